/*
 * Opens warning and information boxes as window-modal sheets over `parent`, with one accept button
 * and labels from AppText. open() returns at once. The finished handler owns a ModalScope, so the
 * modal flag stays set until the box is dismissed, and the box then deletes itself.
 */
#include "app/app_alert.h"

#include "app/app_modal.h"
#include "app/app_texts.h"

#include <memory>

namespace {
QMessageBox* showSheet(QMessageBox::Icon icon, QWidget* parent, const QString& message, std::function<void()> done) {
    auto* box = new QMessageBox(icon, AppText("title"), message, QMessageBox::NoButton, parent);
    box->setObjectName("alert");
    box->addButton(AppText("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto scope = std::make_shared<ModalScope>();
    QObject::connect(box, &QMessageBox::finished, box, [scope, done = std::move(done)]() mutable {
        // Dropping the scope first lets `done` run with the flag already cleared when no other
        // scope is open.
        scope.reset();
        if (done) done();
    });
    box->open();
    return box;
}
}  // namespace

QMessageBox* ShowAlertSheet(QWidget* parent, const QString& message, std::function<void()> done) {
    return showSheet(QMessageBox::Warning, parent, message, std::move(done));
}

QMessageBox* ShowInfoSheet(QWidget* parent, const QString& message, std::function<void()> done) {
    return showSheet(QMessageBox::Information, parent, message, std::move(done));
}
