// The home sheet: the four sample photos and an "Open..." button. As a wizard (the first start)
// it shows no Cancel button; as home (from the toolbar) it does. Escape and the window manager's
// close end it as Cancel in both modes, and the Quit shortcut asks the owner to quit. A choice
// ends the sheet and is passed on through `selected`.
#pragma once

#include <QDialog>

#include <array>
#include <memory>

// The file types the import panels offer.
QString ImportFileFilter();

class ModalScope;
class QLabel;
class QPushButton;
class QToolButton;

class HomeSheet : public QDialog {
    Q_OBJECT
public:
    enum Mode { Wizard = 1, Home = 2 };

    explicit HomeSheet(QWidget* parent);
    ~HomeSheet() override;

    void showAsWizard();
    void showAsHome();
    int homeMode() const { return homeMode_; }

    // The shipped sample photo n (1..4).
    static QString samplePath(int n);

    QToolButton* sampleButton(int n) const { return samples_.at(std::size_t(n - 1)); }
    QPushButton* importButton() const { return importButn_; }
    QPushButton* closeButton() const { return closeButn_; }

signals:
    void selected(const QString& path, bool isSample);
    // Quit was asked for while the sheet is up (the owner's menus wait behind it).
    void quitRequested();

public slots:
    void import();
    void cancel();

private:
    void sample(int n);
    void modalForWindow();

    QLabel* trySamplesLabel_ = nullptr;
    std::array<QToolButton*, 4> samples_{};
    QPushButton* importButn_ = nullptr;
    QPushButton* closeButn_ = nullptr;
    int homeMode_ = Home;
    std::unique_ptr<ModalScope> modal_;
};
