/*
 * Builds the share sheet's widgets and runs everything behind them: keeping Share, Sign out and
 * the remaining-character count in step with the sign-in state, the comment and the selection, and
 * carrying out an upload run. Control arrives from the buttons and from named notices on
 * NotificationHub, which the constructor subscribes to and the destructor drops. A run fixes its
 * files in runFiles_, and uploadFromCurrent starts them one at a time. Each "next upload" notice
 * counts the result and advances currentUploadId_, until finishRun shows the summary alert and
 * endRun clears the run and removes its JPEG. The ModalScope in modal_ lives from showShareWindow
 * until the sheet finishes.
 */
#include "app/share_sheet.h"

#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/notification_hub.h"
#include "app/run_folder.h"
#include "engine/photo_encoder.h"
#include "engine/system_info.h"
#include "netvault/nv_service_config.h"
#include "platform/file_io.h"
#include "platform/log.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr QSize kPreviewSize(300, 225);
constexpr QSize kBrowserColumnsRows(3, 2);
const QColor kSelectionColor(0, 122, 216);
const QColor kCountColor(Qt::darkGray);
const QColor kCountOverColor(Qt::red);
// Both tables are indexed by the controller's host(), so their order has to follow the service
// numbering used by ShareServiceAt.
constexpr const char* kUploadTitleKeys[kShareServiceCount] = {"UploadtoFacebook", "UploadtoFlickr", "UploadtoTwitter"};
constexpr const char* kFinishKeys[kShareServiceCount] = {"IDS_FINISH_FACEBOOK", "IDS_FINISH_FLICKR", "IDS_FINISH_TWITTER"};

// "[Flickr] AppKey, AppSecret; [FaceBook] AppKey": the settings grouped by section, in order.
QString settingsText(const std::vector<NVSetting>& settings) {
    // Only neighbouring settings share a header. For {Flickr, AppKey}, {Flickr, AppSecret},
    // {FaceBook, AppKey} this gives "[Flickr] AppKey" then ", AppSecret" then "; [FaceBook]
    // AppKey". A section that comes back later gets a second header.
    QString out;
    QString section;
    for (const NVSetting& setting : settings) {
        const QString next = QString::fromStdString(setting.section);
        // The isEmpty test makes the first setting open a header even when its section is empty,
        // because `section` also starts out empty.
        if (next != section || out.isEmpty()) {
            if (!out.isEmpty()) out += QStringLiteral("; ");
            out += QStringLiteral("[%1] ").arg(next);
            section = next;
        } else {
            out += QStringLiteral(", ");
        }
        out += QString::fromStdString(setting.key);
    }
    return out;
}
}  // namespace

QValidator::State MessageInputFormatter::validate(QString& input, int&) const {
    // An edit that would pass 110 characters, typed or pasted, is Invalid, so QLineEdit refuses
    // all of it instead of cutting it short.
    return input.size() <= ShareWindowController::kMaxCommentLength ? Acceptable : Invalid;
}

ShareWindowController::ShareWindowController(QWidget* parent)
    : QDialog(parent), networkAlive_([] { return IsNetworkAlive() != 0; }), store_(&VAdozUrManager::sharedVAdozUrManager()) {
    setObjectName("shareSheet");
    setWindowTitle(AppText("SharetoSNS"));
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The services, side by side.
    auto* services = new QHBoxLayout;
    websitMatrix_ = new QButtonGroup(this);
    // Each button's id is its service number, so idClicked hands websitMatrixClicked the service
    // directly and checkedId() is the service too.
    for (int service = 0; service < kShareServiceCount; ++service) {
        const char* key = ShareServiceAt(service).textKey;
        auto* button = new QPushButton(AppText(key), this);
        button->setCheckable(true);
        button->setObjectName(key);
        websitMatrix_->addButton(button, service);
        services->addWidget(button);
    }
    websitMatrix_->button(kShareFacebook)->setChecked(true);
    layout->addLayout(services);

    // Who is signed in, and the sign-in buttons.
    auto* account = new QHBoxLayout;
    account->addWidget(userNameField_ = new QLabel(this), 1);
    userNameField_->setObjectName("userName");
    account->addWidget(spinner_ = new QProgressBar(this));
    spinner_->setObjectName("spinner");
    // A range of 0 to 0 turns the bar into a busy indicator with no value.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(60);
    spinner_->hide();
    account->addWidget(logoutButn_ = new QPushButton(AppText("Sign out"), this));
    logoutButn_->hide();
    account->addWidget(loginButn_ = new QPushButton(AppText("Login"), this));
    layout->addLayout(account);

    // What is shared: the photo, or the favourites.
    layout->addWidget(currentImageView_ = new QLabel(this), 0, Qt::AlignHCenter);
    currentImageView_->setFixedSize(kPreviewSize);
    currentImageView_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lovedImagesView_ = new LovedImageBrowser(this), 0, Qt::AlignHCenter);
    // The browser is sized to show three columns by two rows of cells.
    lovedImagesView_->setFixedSize(lovedImagesView_->sizeForCells(kBrowserColumnsRows.width(), kBrowserColumnsRows.height()));
    lovedImagesView_->setSelectionColor(kSelectionColor);
    lovedImagesView_->hide();
    layout->addWidget(showLovedButn_ = new QCheckBox(AppText("ShowAll"), this));

    // The comment and what is left of it.
    auto* comment = new QHBoxLayout;
    comment->addWidget(commentField_ = new QLineEdit(this), 1);
    commentField_->setPlaceholderText(AppText("Comments"));
    // The validator is parented to the field and is deleted with it.
    commentField_->setValidator(new MessageInputFormatter(commentField_));
    comment->addWidget(wordCountLabel_ = new QLabel(this));
    wordCountLabel_->setObjectName("wordCount");
    layout->addLayout(comment);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButn_ = new QPushButton(AppText("Cancel"), this));
    buttons->addWidget(shareButn_ = new QPushButton(AppText("Share"), this));
    // Share stays disabled until updateShareButn finds a signed-in service and a comment that
    // fits.
    shareButn_->setEnabled(false);
    shareButn_->setDefault(true);
    layout->addLayout(buttons);

    snsController_ = new UploadController(this);
    snsController_->setShareWindowController(this);
    // The helper sheets are children of this sheet, so they open window-modal over it and are
    // deleted with it.
    authorizeController_ = new AuthorizeWindowController(this);
    authorizeController_->setControler(snsController_);
    progressController_ = new ProgressWindowController(this);
    progressController_->setShareWindowController(this);

    connect(websitMatrix_, &QButtonGroup::idClicked, this, &ShareWindowController::websitMatrixClicked);
    connect(loginButn_, &QPushButton::clicked, this, &ShareWindowController::login);
    connect(logoutButn_, &QPushButton::clicked, this, &ShareWindowController::logout);
    connect(shareButn_, &QPushButton::clicked, this, &ShareWindowController::share);
    connect(cancelButn_, &QPushButton::clicked, this, &ShareWindowController::cancel);
    connect(showLovedButn_, &QCheckBox::toggled, this, &ShareWindowController::showLoved);
    connect(commentField_, &QLineEdit::textChanged, this, &ShareWindowController::updateShareButn);
    connect(lovedImagesView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ShareWindowController::updateShareButn);
    // finished is emitted for every done() call, whatever its path, so sheetDidEnd's cleanup runs
    // on every close.
    connect(this, &QDialog::finished, this, &ShareWindowController::sheetDidEnd);
    // The connection is kept so the destructor can cut it before the sheet's members go away.
    hubConnection_ = connect(&NotificationHub::instance(), &NotificationHub::posted, this, &ShareWindowController::notice);
    // Shows the full count of 110 before anything is typed.
    calculateTextLength();
}

ShareWindowController::~ShareWindowController() {
    disconnect(hubConnection_);
    // A sheet destroyed during a run still removes that run's JPEG.
    if (!uploadFile_.isEmpty()) QFile::remove(uploadFile_);
}

// ---- Opening and closing.

void ShareWindowController::showShareWindow(const QImage& image) {
    // The first opening restores a stored sign-in of the chosen service.
    if (snsController_->engine(snsController_->host()) == nullptr) {
        snsController_->switchHost(websitMatrix_->checkedId());
        updataLoginState();
    }
    // updataLoginState and loginFinish do nothing while this flag is set, so a sheet closed with 0
    // would otherwise never update its labels again.
    isCanceled_ = false;
    sharedImage_ = image;
    {
        // The blocker stops toggled from calling showLoved. It is called once below, which also
        // covers a box that was already unchecked.
        const QSignalBlocker quiet(showLovedButn_);
        showLovedButn_->setChecked(false);
    }
    showLoved(false);
    commentField_->clear();
    commentField_->show();
    currentImageView_->setPixmap(QPixmap::fromImage(ScaledImageToFitSize(image, kPreviewSize, true)));
    modal_ = std::make_unique<ModalScope>();
    // open() returns at once for a window-modal dialog, so the lines below run with the sheet
    // already up.
    QDialog::open();
    // The favourites are read afresh on each opening. ShowAll stays disabled when there are none.
    reloadData();
    showLovedButn_->setEnabled(!lovedItems_.isEmpty());
    updataLoginState();
}

void ShareWindowController::cancel() {
    // The sheet stays while a run is under way: the progress sheet's Cancel ends that first.
    if (!running_) done(0);
}

void ShareWindowController::sheetDidEnd(int code) {
    currentImageView_->clear();
    sharedImage_ = QImage();
    commentField_->hide();
    // From here on, sign-in results that arrive late are ignored until the next showShareWindow.
    if (code == 0) isCanceled_ = true;
    modal_.reset();
}

void ShareWindowController::reloadData() {
    lovedItems_ = store_->lovedImages();
    lovedImagesView_->reloadData(lovedItems_);
}

void ShareWindowController::showLoved(bool on) {
    lovedImagesView_->setVisible(on);
    currentImageView_->setVisible(!on);
    // The browser keeps one favourite selected to begin with.
    if (on && !lovedItems_.isEmpty() && lovedImagesView_->selectedRows().isEmpty()) lovedImagesView_->selectRow(0);
    updateShareButn();
}

// ---- Controls.

bool ShareWindowController::calculateTextLength() {
    // 100 characters leave 10 in the normal colour, 110 leave 0 and still pass, and anything more
    // shows a negative count in red and returns false.
    const int left = kMaxCommentLength - int(commentField_->text().size());
    wordCountLabel_->setText(QString::number(left));
    QPalette palette = wordCountLabel_->palette();
    palette.setColor(QPalette::WindowText, left < 0 ? kCountOverColor : kCountColor);
    wordCountLabel_->setPalette(palette);
    return left >= 0;
}

void ShareWindowController::updateShareButn() {
    // Share is disabled and Sign out hidden first; both come back only when the comment fits and
    // the service is signed in.
    shareButn_->setEnabled(false);
    logoutButn_->hide();
    if (calculateTextLength() && snsController_->getAlreadyLogin()) {
        logoutButn_->show();
        // With favourites shown, at least one must be selected. The single photo needs no
        // selection.
        shareButn_->setEnabled(!showLovedButn_->isChecked() || !lovedImagesView_->selectedRows().isEmpty());
    }
    loginButn_->setEnabled(true);
}

void ShareWindowController::updataLoginState() {
    if (isCanceled_) return;
    if (snsController_->getAlreadyLogin()) {
        userNameField_->setText(AppText("Logged").arg(snsController_->getUserName()));
        loginButn_->setText(AppText("Switch"));
    } else {
        loginButn_->setText(AppText("Login"));
        userNameField_->clear();
    }
    updateShareButn();
}

void ShareWindowController::websitMatrixClicked(int service) {
    snsController_->switchHost(service);
    updataLoginState();
}

void ShareWindowController::login() {
    // Offline, the authorize sheet is never opened and only the alert appears.
    if (!networkAlive_()) return alert(AppText("InternetConnectionError"));
    authorizeController_->showAuthorizeWindow();
}

void ShareWindowController::logout() {
    snsController_->doSignout();
    updataLoginState();
}

// The upload title of the current host is used as the title of every alert.
QString ShareWindowController::serviceTitle() const { return AppText(kUploadTitleKeys[snsController_->host()]); }

void ShareWindowController::alert(const QString& message) {
    QMessageBox* box = ShowAlertSheet(this, message);
    box->setWindowTitle(serviceTitle());
}

// ---- Notices of the controller.

void ShareWindowController::notice(const QString& name, const QVariant& object) {
    // The payload is unpacked from the QVariant according to the notice's name. Names not listed
    // here are ignored.
    if (name == kStartLoginNotification) startLogin();
    else if (name == kSetLoginNotification) setLogin(object.value<SetLoginInfo>());
    else if (name == kDoUploadNextNotification) doUploadNext(object.value<NextUploadInfo>());
    else if (name == kShowProgressNotification) showProgress(object.value<ProgressInfo>());
}

void ShareWindowController::startLogin() {
    spinner_->show();
    // The service buttons stay disabled until setLogin, so the host cannot change while a sign-in
    // is under way.
    for (QAbstractButton* button : websitMatrix_->buttons()) button->setEnabled(false);
}

void ShareWindowController::setLogin(const SetLoginInfo& info) {
    spinner_->hide();
    for (QAbstractButton* button : websitMatrix_->buttons()) button->setEnabled(true);
    // A sign-in that ended while the authorize sheet waits ends that sheet too.
    if (authorizeController_->isVisible()) authorizeController_->done(0);
    loginFinish(info);
}

void ShareWindowController::loginFinish(const SetLoginInfo& info) {
    // A closed sheet shows neither the new state nor an error alert.
    if (isCanceled_) return;
    if (info.isSuccessed) updataLoginState();
    else alert(loginErrorText(info.failure));
}

QString ShareWindowController::loginErrorText(SignInFailure cause) const {
    const int host = snsController_->host();
    const QString service = AppText(ShareServiceAt(host).textKey);
    const QString file = QString::fromStdString(NVServicesFile().string());
    switch (cause) {
    // The alert lists the settings still missing for this service, grouped by settingsText, and
    // names the services file they belong in.
    case SignInFailure::NotConfigured: {
        const auto services = NVServices();
        const QString missing = settingsText(NVMissingSignInSettings(*services, ShareServiceAt(host).webType));
        return AppText("SignInNotConfigured").arg(service, missing, file);
    }
    case SignInFailure::Unreachable: return AppText("InternetConnectionError");
    case SignInFailure::Refused: return AppText("SignInRefused").arg(service, file);
    case SignInFailure::Declined: return AppText("SignInDeclined").arg(service);
    case SignInFailure::NoBrowser: return AppText("SignInBrowserError");
    // None and Failed both fall through to the generic "LoginError" text.
    case SignInFailure::None:
    case SignInFailure::Failed: break;
    }
    return AppText("LoginError");
}

// ---- The upload run.

void ShareWindowController::share() {
    if (!networkAlive_()) return alert(AppText("InternetConnectionError"));
    doUploadStart();
}

int ShareWindowController::getFileNum() const {
    // During a run the count is fixed by runFiles_. Before one it is 1 for the photo, or the
    // number of favourites selected, where 0 stops doUploadStart.
    if (running_) return int(runFiles_.size());
    if (!showLovedButn_->isChecked()) return 1;
    return int(lovedImagesView_->selectedRows().size());
}

QString ShareWindowController::getFileName() const {
    // Past the last file, or after endRun clears runFiles_, the name is empty.
    return currentUploadId_ >= 0 && currentUploadId_ < runFiles_.size() ? runFiles_[currentUploadId_] : QString();
}

bool ShareWindowController::saveImage(const QImage& image, const QString& path) {
    if (image.isNull()) return false;
    // A photo larger than kSharedSize in either side is scaled to fit it first; a smaller one
    // keeps its size.
    const bool fits = image.width() <= kSharedSize.width() && image.height() <= kSharedSize.height();
    // RGBX8888 gives the row layout that JpegRows::Rgbx describes, and bytesPerLine is passed as
    // the row stride.
    const QImage rows =
        (fits ? image : ScaledImageToRealFitSize(image, kSharedSize)).convertToFormat(QImage::Format_RGBX8888);
    const std::vector<std::uint8_t> jpeg = EncodeJpegRows(rows.constBits(), rows.width(), rows.height(),
                                                          MInt32(rows.bytesPerLine()), JpegRows::Rgbx, kPhotoJpegQuality);
    // An empty encoding or a failed write both return false.
    return !jpeg.empty() && Write_Memory(path.toStdString(), jpeg.data(), jpeg.size(), 0600);
}

bool ShareWindowController::doUploadStart() {
    // Returns false with nothing to upload or while a run is already under way.
    if (getFileNum() == 0 || running_) return false;
    QStringList files;
    if (showLovedButn_->isChecked()) {
        for (int row : lovedImagesView_->selectedRows()) {
            // Selected rows past the end of lovedItems_ are skipped.
            if (row < lovedItems_.size()) files << lovedItems_[row];
        }
    } else {
        // A name of its own for each run, in a folder no other user can enter.
        static int runNumber = 0;
        const QString folder = PrivateRunFolder();
        const QString path = folder.isEmpty() ? QString() : folder + QStringLiteral("/share-%1.jpg").arg(++runNumber);
        // When there is no folder or the photo cannot be written, no run starts and only the error
        // alert is shown.
        if (path.isEmpty() || !saveImage(sharedImage_, path)) {
            LumelleLog("%s", "share: the photo could not be written for the upload");
            alert(AppText("IDS_UPLOAD_ERROR"));
            return true;
        }
        uploadFile_ = path;
        files << path;
    }
    runFiles_ = files;
    running_ = true;
    currentUploadId_ = 0;
    successedNum_ = 0;
    unreadableNum_ = 0;
    // The comment is handed to the controller once per run, before the first file starts.
    snsController_->setDescription(commentField_->text());
    uploadFromCurrent();
    return true;
}

bool ShareWindowController::startCurrentUpload() {
    const int count = getFileNum();
    // Only Twitter with two or more files gets the file's number and the count: the second of
    // three files is sent as doUpload(path, 2, 3).
    if (snsController_->host() == kShareTwitter && count >= 2) {
        return snsController_->doUpload(getFileName(), currentUploadId_ + 1, count);
    }
    return snsController_->doUpload(getFileName());
}

void ShareWindowController::uploadFromCurrent() {
    // A file that does not start counts as failed; the run goes on with the next.
    for (; currentUploadId_ < getFileNum(); ++currentUploadId_) {
        if (!startCurrentUpload()) continue;
        // The first file to start opens the progress sheet. Each later one resets the file bar and
        // refreshes the name and number.
        if (progressController_->isVisible()) {
            // The bar of the file just started begins again.
            progressController_->setDownloadPrecent(0);
            progressController_->newUpdateUI();
        } else {
            progressController_->showProgressWindow();
        }
        return;
    }
    // Reached when no file is left to start. If none ever started, every count is 0 and the alert
    // says "IDS_UPLOAD_ERROR".
    finishRun();
}

void ShareWindowController::doUploadNext(const NextUploadInfo& info) {
    // Notices that come after a run was cancelled or finished are ignored.
    if (!running_) return;
    if (info.isSuccessed) ++successedNum_;
    if (info.fileUnreadable) ++unreadableNum_;
    // The finished file is counted, then the next one starts, or the run ends when none is left.
    ++currentUploadId_;
    uploadFromCurrent();
}

void ShareWindowController::showProgress(const ProgressInfo& info) {
    // Progress reports outside a run do not reach the progress sheet.
    if (running_) progressController_->setDownloadPrecent(info.progressValue);
}

void ShareWindowController::finishRun() {
    if (progressController_->isVisible()) {
        // The sheet shows the last file before it closes.
        progressController_->newUpdateUI();
        progressController_->doCloseWindow();
    }
    const int host = snsController_->host();
    QStringList lines;
    // With 3 files, of which 2 arrived and 1 could not be read, the alert has two lines.
    if (successedNum_ > 0) lines << AppText(kFinishKeys[host]).arg(successedNum_);
    if (unreadableNum_ > 0) lines << AppText("IDS_UPLOAD_UNREADABLE").arg(unreadableNum_);
    alert(lines.isEmpty() ? AppText("IDS_UPLOAD_ERROR") : lines.join(QLatin1Char('\n')));
    endRun();
}

void ShareWindowController::doUploadCancel() {
    if (!running_) return;
    // A cancelled run ends with no summary alert.
    snsController_->doUploadCancel();
    endRun();
}

void ShareWindowController::endRun() {
    running_ = false;
    runFiles_.clear();
    // std::exchange empties uploadFile_ while removing the old path, so the destructor does not
    // try to remove it again.
    if (!uploadFile_.isEmpty()) QFile::remove(std::exchange(uploadFile_, QString()));
}
