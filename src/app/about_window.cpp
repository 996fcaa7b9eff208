#include "app/about_window.h"

#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/drawn_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr QSize kIconSize(64, 64);
}  // namespace

#ifndef LUMELLE_VERSION
#error "LUMELLE_VERSION is set by the build"
#endif

AboutWindowController::AboutWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutWindow");
    setWindowTitle(AppText("About"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 20);
    auto* icon = new QLabel(this);
    icon->setPixmap(ArtworkIcon("AppIcon").pixmap(kIconSize));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel("Lumelle", this);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    // The build must define LUMELLE_VERSION, which replaces the %@ placeholder of the Version
    // text.
    version_ = new QLabel(AppText("Version").replace("%@", LUMELLE_VERSION), this);
    version_->setAlignment(Qt::AlignCenter);
    copyright_ = new QLabel(AppText("IDS_DOD_COPYRIGHT"), this);
    copyright_->setAlignment(Qt::AlignCenter);
    copyright_->setWordWrap(true);
    auto* ok = new QPushButton(AppText("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version_);
    layout->addWidget(copyright_);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    setWindowModality(Qt::ApplicationModal);
}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::showAbout() {
    // Only one ModalScope exists at a time, so showing the dialog again while it is open keeps the
    // existing one.
    if (!modal_) modal_ = std::make_unique<ModalScope>();
    // QDialog::open() would make it window-modal; shown, it stays application-modal, and no
    // nested event loop runs.
    setResult(0);
    show();
    raise();
    activateWindow();
}

void AboutWindowController::done(int result) {
    QDialog::done(result);
    // Released after QDialog::done, which hides the dialog, so the modal scope ends with it.
    modal_.reset();
}
