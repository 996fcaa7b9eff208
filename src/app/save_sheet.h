// The save sheet: name, folder, format (JPEG or TIFF) and size (fit within 600 x 600 or full
// size) for the photo on show. Choices of size, format and folder persist in the preferences.
// In quit mode the owner quits when the sheet finishes with 1 (a successful save, confirmed).
#pragma once

#include "engine/photo_encoder.h"
#include "engine/rgba_image.h"

#include <QDialog>

#include <functional>
#include <memory>

class ModalScope;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SaveSheet : public QDialog {
    Q_OBJECT
public:
    explicit SaveSheet(QWidget* parent);
    ~SaveSheet() override;

    // Opens over the parent window for `image`; `onSaved` runs after each successful write.
    void showSaveWindow(const RgbaImage& image, std::function<void()> onSaved);
    void showQuitSaveWindow(const RgbaImage& image, std::function<void()> onSaved);
    bool isForQuit() const { return isForQuit_; }

    // 600 x 600 for "fit within", the empty size for full size.
    QSize savedSize() const;
    // Writes the kept image at `path` (scaled to fit `size` unless it is empty).
    bool saveImage(const QString& path, PhotoFileFormat format, QSize size) const;

    // Fields, for the owner's tests.
    QLineEdit* nameField() const { return saveName_; }
    QLineEdit* folderField() const { return savePath_; }
    QComboBox* formatCombo() const { return saveFormat_; }
    QButtonGroup* sizeGroup() const { return saveSize_; }

public slots:
    void save();
    void cancel();

private slots:
    void chooseFolder();
    void storeChoices();

private:
    void open(const RgbaImage& image, std::function<void()> onSaved, bool forQuit);
    void exportTo(const QString& folder, const QString& name, PhotoFileFormat format, QSize size, bool replace);
    void finishSheet(int code);

    QLabel* preview_ = nullptr;
    QLineEdit* saveName_ = nullptr;
    QLineEdit* savePath_ = nullptr;
    QPushButton* choosePath_ = nullptr;
    QComboBox* saveFormat_ = nullptr;
    QButtonGroup* saveSize_ = nullptr;
    QPushButton* saveButn_ = nullptr;
    QPushButton* cancelButn_ = nullptr;

    RgbaImage savedImage_;
    std::function<void()> onSaved_;
    bool isForQuit_ = false;
    std::unique_ptr<ModalScope> modal_;
};
