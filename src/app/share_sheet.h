// The share sheet ("SharetoSNS"): uploads the photo on show, or a selection of favourites, to
// Facebook, Flickr or Twitter with one comment of at most 110 characters. The service is chosen
// with three checkable buttons; Login (Switch once signed in) signs in through the upload
// controller, Sign out forgets the service's sign-in, Share starts the run under the progress
// sheet and ends it with an alert titled for the service.
//
// The photo is uploaded from a JPEG written for the run into this run's private folder (mode
// 0600) and removed when the run ends. A run goes on past a file that fails or cannot start, and
// its closing alert counts the files that arrived ("IDS_UPLOAD_ERROR" when none did) and those
// that could not be read from the disk.
#pragma once

#include "app/share_dialogs.h"
#include "app/upload_controller.h"

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <QValidator>

#include <functional>
#include <memory>

class LovedImageBrowser;
class ModalScope;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class VAdozUrManager;

// Accepts a comment only while it is at most kMaxCommentLength characters long.
class MessageInputFormatter : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

class ShareWindowController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxCommentLength = 110;
    // The uploaded photo fits within this box.
    static constexpr QSize kSharedSize{600, 600};

    explicit ShareWindowController(QWidget* parent);
    ~ShareWindowController() override;

    // Opens over the parent window for `image` (already fitted by the caller).
    void showShareWindow(const QImage& image);

    // Seams: the network check (default: the system's routes), the favourites offered (default:
    // the process's store); the controller has the browser, services file and clock.
    void setNetworkCheck(std::function<bool()> check) { networkAlive_ = std::move(check); }
    void setStore(VAdozUrManager& store) { store_ = &store; }

    UploadController* snsController() const { return snsController_; }
    AuthorizeWindowController* authorizeController() const { return authorizeController_; }
    ProgressWindowController* progressController() const { return progressController_; }

    // The run, for the progress sheet: the number of files (the run's while one is under way,
    // else what Share would upload), the 0-based number of the current file and its path.
    int getFileNum() const;
    int getCurrentID() const { return currentUploadId_; }
    QString getFileName() const;
    bool isRunning() const { return running_; }
    int successedNum() const { return successedNum_; }
    bool isCanceled() const { return isCanceled_; }
    // Writes `image` (fitted into kSharedSize when larger) as the upload JPEG at `path`, mode 0600.
    static bool saveImage(const QImage& image, const QString& path);

    // Widgets, for tests.
    QLabel* currentImageView() const { return currentImageView_; }
    QCheckBox* showLovedButton() const { return showLovedButn_; }
    LovedImageBrowser* lovedImagesView() const { return lovedImagesView_; }
    QLabel* userNameField() const { return userNameField_; }
    QLineEdit* commentField() const { return commentField_; }
    QLabel* wordCountLabel() const { return wordCountLabel_; }
    QButtonGroup* websitMatrix() const { return websitMatrix_; }
    QPushButton* loginButton() const { return loginButn_; }
    QPushButton* logoutButton() const { return logoutButn_; }
    QPushButton* shareButton() const { return shareButn_; }
    QPushButton* cancelButton() const { return cancelButn_; }
    QProgressBar* spinner() const { return spinner_; }

public slots:
    void share();
    void cancel();
    void login();
    void logout();
    void showLoved(bool on);
    void reject() override { cancel(); }
    // The service's button: switches the controller to it.
    void websitMatrixClicked(int service);
    // Stops the run in flight (the progress sheet's Cancel).
    void doUploadCancel();

private:
    void sheetDidEnd(int code);
    void reloadData();
    bool calculateTextLength();
    void updateShareButn();
    void updataLoginState();
    void notice(const QString& name, const QVariant& object);
    void startLogin();
    void setLogin(const SetLoginInfo& info);
    void loginFinish(const SetLoginInfo& info);
    // What the alert of a failed sign-in of the current service says.
    QString loginErrorText(SignInFailure cause) const;
    bool doUploadStart();
    void doUploadNext(const NextUploadInfo& info);
    void showProgress(const ProgressInfo& info);
    // Starts the current file, or the next that starts; ends the run when none is left.
    void uploadFromCurrent();
    bool startCurrentUpload();
    void finishRun();
    void endRun();
    void alert(const QString& message);
    QString serviceTitle() const;

    QLabel* currentImageView_ = nullptr;
    QCheckBox* showLovedButn_ = nullptr;
    LovedImageBrowser* lovedImagesView_ = nullptr;
    QLabel* userNameField_ = nullptr;
    QLineEdit* commentField_ = nullptr;
    QLabel* wordCountLabel_ = nullptr;
    QButtonGroup* websitMatrix_ = nullptr;
    QPushButton* loginButn_ = nullptr;
    QPushButton* logoutButn_ = nullptr;
    QPushButton* shareButn_ = nullptr;
    QPushButton* cancelButn_ = nullptr;
    QProgressBar* spinner_ = nullptr;

    UploadController* snsController_ = nullptr;
    AuthorizeWindowController* authorizeController_ = nullptr;
    ProgressWindowController* progressController_ = nullptr;

    QImage sharedImage_;
    QStringList lovedItems_;
    int currentUploadId_ = 0;
    int successedNum_ = 0;
    int unreadableNum_ = 0;  // files of the run that could not be read
    bool isCanceled_ = false;
    bool running_ = false;
    QStringList runFiles_;   // the run's files, in order
    QString uploadFile_;     // the run's own JPEG of the photo, removed when the run ends
    std::function<bool()> networkAlive_;
    VAdozUrManager* store_ = nullptr;
    std::unique_ptr<ModalScope> modal_;
    QMetaObject::Connection hubConnection_;
};
