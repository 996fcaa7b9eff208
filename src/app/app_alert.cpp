#include "app/app_alert.h"

#include "app/app_modal.h"
#include "app/app_texts.h"

#include <memory>

QMessageBox* ShowAlertSheet(QWidget* parent, const QString& message, std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Warning, AppText("title"), message, QMessageBox::NoButton, parent);
    box->setObjectName("alert");
    box->addButton(AppText("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto scope = std::make_shared<ModalScope>();
    QObject::connect(box, &QMessageBox::finished, box, [scope, done = std::move(done)]() mutable {
        scope.reset();
        if (done) done();
    });
    box->open();
    return box;
}
