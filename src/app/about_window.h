// The About window: the program's name, its version ("Version(%@)") and the copyright line. It
// is application-modal while up and holds the modal flag.
#pragma once

#include <QDialog>

#include <memory>

class ModalScope;
class QLabel;

class AboutWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindowController(QWidget* parent = nullptr);
    ~AboutWindowController() override;

    // Shows the window application-modal, without a nested event loop (as open() does, but
    // open() would make it window-modal).
    void showAbout();

    QLabel* version() const { return version_; }
    QLabel* copyright() const { return copyright_; }

protected:
    void done(int result) override;

private:
    QLabel* version_ = nullptr;
    QLabel* copyright_ = nullptr;
    std::unique_ptr<ModalScope> modal_;
};
