// The share sheet's two helper sheets, window-modal over it:
// - AuthorizeWindowController ("Authorize"): sign-in of every service. It says that it asks the
//   service for its sign-in page, opens that page in the user's browser and then says that it
//   waits, with an indicator and Cancel, for the answer to come back on the application's URL
//   scheme. It ends with 1 when the answer arrived (then the tokens are asked for) and with 0 on
//   Cancel or when sign-in failed.
// - ProgressWindowController: the upload run's progress, the current file's percent and, for two
//   or more files, the run's; Cancel stops the request in flight and ends the run silently.
// Each holds the modal flag while it is up.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <memory>

class ModalScope;
class QLabel;
class QProgressBar;
class QPushButton;
class ShareWindowController;
class UploadController;

class AuthorizeWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AuthorizeWindowController(QWidget* parent);
    ~AuthorizeWindowController() override;

    void setControler(UploadController* controller) { controller_ = controller; }
    // Starts sign-in of the controller's service and waits for it in this sheet, over `parent`'s
    // window.
    void showAuthorizeWindow();
    // The service's sign-in page: opened in the browser unless the sheet was cancelled; the sheet
    // then says that it waits for the browser.
    void loadURL(const QUrl& url);
    // An answer on the URL scheme: ends the sheet with 1 when it is waiting and the answer is the
    // one sign-in waits for; otherwise nothing.
    void answerArrived(const QString& url);
    bool isCanceled() const { return isCanceled_; }
    bool isWaiting() const { return isVisible() && !isCanceled_; }

    QProgressBar* indicator() const { return indicator_; }
    QLabel* messageField() const { return message_; }
    QPushButton* cancelButton() const { return cancelButton_; }

public slots:
    void cancel();
    void reject() override { cancel(); }

private:
    void sheetDidEnd(int code);
    QString serviceName() const;
    void setMessage(const QString& text);

    QLabel* message_ = nullptr;
    QProgressBar* indicator_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    UploadController* controller_ = nullptr;
    bool isCanceled_ = false;
    QString urlString_;
    std::unique_ptr<ModalScope> modal_;
};

class ProgressWindowController : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindowController(QWidget* parent);
    ~ProgressWindowController() override;

    void setShareWindowController(ShareWindowController* sheet) { shareWindowController_ = sheet; }
    void showProgressWindow();
    // Ends the sheet with 0.
    void doCloseWindow();
    void setDownloadPrecent(int percent);
    void setCurrentFileName(const QString& path);
    void setCurrentIndex(int index);
    // The current file and its number, from the share sheet.
    void newUpdateUI();
    bool isCanceled() const { return isCanceled_; }

    QLabel* imageView() const { return image_; }
    QProgressBar* progress() const { return progress_; }
    QProgressBar* progressAll() const { return progressAll_; }
    QLabel* textfield() const { return textfield_; }
    QLabel* textfieldAll() const { return textfieldAll_; }
    QPushButton* cancelButton() const { return cancelBtn_; }

public slots:
    // Closes the sheet and stops the run.
    void cancel();
    void reject() override { cancel(); }

private:
    QLabel* image_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QProgressBar* progressAll_ = nullptr;
    QLabel* textfield_ = nullptr;
    QLabel* textfieldAll_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    ShareWindowController* shareWindowController_ = nullptr;
    bool isCanceled_ = false;
    std::unique_ptr<ModalScope> modal_;
};
