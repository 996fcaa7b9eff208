/*
 * Two window-modal sheets around a share upload. The authorize sheet opens with a connecting
 * message and asks its controller to start sign-in, then shows the in-browser message once the
 * sign-in page opens. An answer URL the controller accepts closes it with 1, and only then is the
 * access token requested. The progress sheet reads the file count, name and index from the share
 * controller and shows per-file and overall progress, the overall row only for two or more files.
 * Each sheet holds a ModalScope from opening until it finishes, and marks itself cancelled when it
 * finishes with 0.
 */
#include "app/share_dialogs.h"

#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/image_scaling.h"
#include "app/share_sheet.h"
#include "app/upload_controller.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kAuthorizeWidth = 360;
constexpr QSize kProgressImageSize(96, 96);
constexpr int kProgressBarWidth = 260;

QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);  // turns while it is shown
    bar->setTextVisible(false);
    return bar;
}
}  // namespace

// ---- Authorize.

AuthorizeWindowController::AuthorizeWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("authorizeSheet");
    setWindowTitle(AppText("Authorize"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    // The sheet grows and shrinks with its message.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(message_ = new QLabel(this));
    message_->setObjectName("message");
    message_->setWordWrap(true);
    message_->setFixedWidth(kAuthorizeWidth);
    layout->addWidget(indicator_ = busyIndicator(this));
    indicator_->setObjectName("indicator");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_ = new QPushButton(AppText("Cancel"), this));
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &AuthorizeWindowController::cancel);
    connect(this, &QDialog::finished, this, &AuthorizeWindowController::sheetDidEnd);
}

AuthorizeWindowController::~AuthorizeWindowController() = default;

QString AuthorizeWindowController::serviceName() const {
    // Without a controller the name falls back to the Facebook entry's text.
    return AppText(ShareServiceAt(controller_ ? controller_->host() : kShareFacebook).textKey);
}

void AuthorizeWindowController::showAuthorizeWindow() {
    // Reset before the controller check, so a reopened sheet starts with no cancel and no answer
    // from an earlier sign-in.
    isCanceled_ = false;
    urlString_.clear();
    // With no controller the sheet is not opened at all.
    if (controller_ == nullptr) return;
    // Every service's sign-in waits here: first for its page, then for the browser.
    setMessage(AppText("AuthorizeConnecting").arg(serviceName()));
    modal_ = std::make_unique<ModalScope>();
    indicator_->show();
    QDialog::open();
    // The controller is told to start only once the sheet is open and the modal scope is taken.
    controller_->doAuthorize();
}

void AuthorizeWindowController::loadURL(const QUrl& url) {
    // A URL arriving after a cancel is dropped.
    if (isCanceled_ || controller_ == nullptr) return;
    // A page that does not open ends the sign-in, and this sheet with it.
    if (!controller_->openSignInPage(url)) {
        // done(0) goes through sheetDidEnd, which marks the sign-in cancelled.
        if (isVisible()) done(0);
        return;
    }
    setMessage(AppText("AuthorizeInBrowser").arg(serviceName()));
}

void AuthorizeWindowController::setMessage(const QString& text) {
    message_->setText(text);
    // Fitted to the new text now, not on the next turn of the event loop.
    layout()->activate();
}

void AuthorizeWindowController::answerArrived(const QString& url) {
    // Answers the controller rejects leave the sheet open and waiting.
    if (!isWaiting() || controller_ == nullptr || !controller_->checkUrl(url)) return;
    urlString_ = url;
    done(1);
}

void AuthorizeWindowController::cancel() { done(0); }

void AuthorizeWindowController::sheetDidEnd(int code) {
    modal_.reset();
    if (code == 0) {
        isCanceled_ = true;
        return;
    }
    // std::exchange empties urlString_, so each answer requests the token at most once.
    const QString answer = std::exchange(urlString_, QString());
    if (!answer.isEmpty() && controller_ != nullptr) controller_->doGetAccessToken(answer);
}

// ---- Progress.

ProgressWindowController::ProgressWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("progressSheet");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(image_ = new QLabel(this), 0, Qt::AlignTop);
    image_->setFixedSize(kProgressImageSize);
    image_->setAlignment(Qt::AlignCenter);
    auto* bars = new QVBoxLayout;
    bars->addWidget(textfield_ = new QLabel(this));
    bars->addWidget(progress_ = new QProgressBar(this));
    bars->addWidget(textfieldAll_ = new QLabel(this));
    bars->addWidget(progressAll_ = new QProgressBar(this));
    for (QProgressBar* bar : {progress_, progressAll_}) {
        bar->setRange(0, 100);
        bar->setFixedWidth(kProgressBarWidth);
    }
    progress_->setObjectName("progress");
    progressAll_->setObjectName("progressAll");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelBtn_ = new QPushButton(AppText("Cancel"), this));
    bars->addLayout(buttons);
    layout->addLayout(bars);
    connect(cancelBtn_, &QPushButton::clicked, this, &ProgressWindowController::cancel);
    // Any finish with 0, from Cancel, doCloseWindow or Escape, stops later progress updates.
    connect(this, &QDialog::finished, this, [this](int code) {
        modal_.reset();
        if (code == 0) isCanceled_ = true;
    });
}

ProgressWindowController::~ProgressWindowController() = default;

void ProgressWindowController::showProgressWindow() {
    isCanceled_ = false;
    modal_ = std::make_unique<ModalScope>();
    progress_->setValue(0);
    progressAll_->setValue(0);
    const int count = shareWindowController_ ? shareWindowController_->getFileNum() : 0;
    textfield_->setText(AppText("Uploading").arg(0));
    textfieldAll_->setText(AppText("AllUploadtoing").arg(1).arg(count));
    // The overall row shows only for two or more files; with zero or one it stays hidden.
    progressAll_->setVisible(count >= 2);
    textfieldAll_->setVisible(count >= 2);
    QDialog::open();
    newUpdateUI();
}

void ProgressWindowController::doCloseWindow() { done(0); }

void ProgressWindowController::cancel() {
    // The sheet closes first, so isCanceled_ is set before the upload is told to cancel, and any
    // progress reported after that is ignored.
    doCloseWindow();
    if (shareWindowController_) shareWindowController_->doUploadCancel();
}

void ProgressWindowController::setDownloadPrecent(int percent) {
    if (isCanceled_) return;
    progress_->setValue(percent);
    textfield_->setText(AppText("Uploading").arg(percent));
}

void ProgressWindowController::setCurrentFileName(const QString& path) {
    if (isCanceled_) return;
    if (path.isEmpty()) {
        image_->clear();
        return;
    }
    // A small picture of the file: read reduced where the format allows.
    QImageReader reader(path);
    const QSize size = reader.size();
    // An invalid size reads at full size; a valid one reads at the size ScaledSizeToFitSize gives
    // for the 96 x 96 box.
    if (size.isValid()) reader.setScaledSize(ScaledSizeToFitSize(size, kProgressImageSize));
    image_->setPixmap(QPixmap::fromImage(reader.read()));
}

void ProgressWindowController::setCurrentIndex(int index) {
    const int count = shareWindowController_ ? shareWindowController_->getFileNum() : 0;
    if (isCanceled_ || count == 0) return;
    // The current file counts as done: index 0 of 4 shows 25 and index 3 shows 100, and integer
    // division rounds down, so index 0 of 3 gives 33.
    progressAll_->setValue((index + 1) * 100 / count);
    textfieldAll_->setText(AppText("AllUploadtoing").arg(index + 1).arg(count));
}

void ProgressWindowController::newUpdateUI() {
    // Both updates read the share controller, so nothing happens without one.
    if (isCanceled_ || shareWindowController_ == nullptr) return;
    setCurrentFileName(shareWindowController_->getFileName());
    setCurrentIndex(shareWindowController_->getCurrentID());
}
