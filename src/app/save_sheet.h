// The save sheet: name, folder, format (JPEG or TIFF) and size (fit within 600 x 600 or full
// size) for the photo on show. Choices of size, format and folder persist in the preferences.
// In quit mode the owner quits when the sheet finishes with 1 (a successful save, confirmed).
// With "ShowAll" on, the favourites browser replaces the preview and Save writes the selected
// favourites into the folder under free names, on a worker while the sheet waits, disabled.
#pragma once

#include "engine/photo_encoder.h"
#include "engine/rgba_image.h"

#include <QDialog>

#include <functional>
#include <memory>

class LovedImageBrowser;
class ModalScope;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThreadPool;
class VAdozUrManager;

class SaveSheet : public QDialog {
    Q_OBJECT
public:
    explicit SaveSheet(QWidget* parent);
    ~SaveSheet() override;

    // Opens over the parent window for `image`; `onSaved` runs after each successful write.
    void showSaveWindow(const RgbaImage& image, std::function<void()> onSaved);
    void showQuitSaveWindow(const RgbaImage& image, std::function<void()> onSaved);
    // The metadata of the photo the next shown image was made from; saved with it. Favourites
    // saved from the sheet carry none of it.
    void setSourceMetadata(PhotoMetadata metadata) { sourceMetadata_ = std::move(metadata); }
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
    QCheckBox* showLovedButton() const { return showLovedButn_; }
    LovedImageBrowser* lovedImagesView() const { return lovedImagesView_; }
    QPushButton* saveButton() const { return saveButn_; }
    QProgressBar* spinner() const { return spinner_; }
    // Whether a batch is being written.
    bool isBusy() const { return busy_; }

    // The favourites it offers (default: the process's store).
    void setStore(VAdozUrManager& store) { store_ = &store; }
    // How the folder of a finished batch is shown (default: RevealFolderInFileManager).
    void setRevealer(std::function<void(const QString&)> reveal) { reveal_ = std::move(reveal); }

public slots:
    void save();
    void cancel();
    // Favourites instead of the photo (on) or the photo (off).
    void showLoved(bool on);
    void reject() override;

private slots:
    void chooseFolder();
    void storeChoices();

private:
    // Keeps `folder` as the folder to offer next time, when it is an existing folder.
    void storeSaveURL(const QString& folder);
    void present(const RgbaImage& image, std::function<void()> onSaved, bool forQuit);
    void exportTo(const QString& folder, const QString& name, PhotoFileFormat format, QSize size, bool replace);
    void finishSheet(int code);
    void batchExport(const QString& folder, const QString& name, PhotoFileFormat format, QSize size);
    void batchFinished(const QString& folder, int failed);
    void setBusy(bool busy);
    void updateSaveButn();
    void reloadData();

    QLabel* preview_ = nullptr;
    QLineEdit* saveName_ = nullptr;
    QLineEdit* savePath_ = nullptr;
    QPushButton* choosePath_ = nullptr;
    QComboBox* saveFormat_ = nullptr;
    QButtonGroup* saveSize_ = nullptr;
    QPushButton* saveButn_ = nullptr;
    QPushButton* cancelButn_ = nullptr;
    QCheckBox* showLovedButn_ = nullptr;
    LovedImageBrowser* lovedImagesView_ = nullptr;
    QProgressBar* spinner_ = nullptr;

    RgbaImage savedImage_;
    PhotoMetadata sourceMetadata_;
    std::function<void()> onSaved_;
    bool isForQuit_ = false;
    std::unique_ptr<ModalScope> modal_;
    VAdozUrManager* store_ = nullptr;
    std::function<void(const QString&)> reveal_;
    bool busy_ = false;
    std::unique_ptr<QThreadPool> batchQueue_;
};

// Writes `image` at `path` in `format`, reduced to fit within `size` first unless it is empty
// or the image fits already (never enlarged), with the source photo's metadata when given.
bool WriteSavedImage(const RgbaImage& image, const QString& path, PhotoFileFormat format, QSize size,
                     const PhotoMetadata* source = nullptr);
