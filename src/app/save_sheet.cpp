/*
 * A window-modal save dialog for one RGBA image. It either writes the image once, after its fields
 * are checked and an optional replace question, or writes the selected favourites as a batch on a
 * single-thread pool. present() fills the fields from the settings and the image, opens the sheet
 * and resets the favourites view, and save() branches on the ShowAll box. While a batch runs,
 * setBusy disables the controls and reject is refused, and the worker reports back through a
 * queued call to batchFinished. A confirmed success ends the sheet with 1, and the finished
 * handler releases the modal scope, the image and the preview.
 */
#include "app/save_sheet.h"

#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/drawn_views.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/makeup_panel.h"
#include "app/save_rules.h"
#include "engine/image_file.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The preview label's fixed size; the image is scaled into it.
constexpr QSize kPreviewSize(240, 180);
constexpr int kPreviewInset = 4;
// The "Upto600" limit, which savedSize returns for the fit choice.
constexpr QSize kReducedSize(600, 600);
// Button ids in the size group, and also the values stored under "SaveSize".
constexpr int kSizeFit = 0, kSizeFull = 1;
// Width is columns and height is rows: 3 by 2 cells for the favourites browser.
constexpr QSize kBrowserColumnsRows(3, 2);
}  // namespace

bool WriteSavedImage(const RgbaImage& image, const QString& path, PhotoFileFormat format, QSize size,
                     const PhotoMetadata* source) {
    // An empty image writes nothing and reports failure.
    if (image.empty()) return false;
    const std::filesystem::path file = path.toStdString();
    // No scaling when size is empty (full size) or the image already fits: 500 x 400 within 600 x
    // 600 is written as is, while 1200 x 800 goes through ScaledImageToFitWithin.
    if (size.isEmpty() || (image.width <= size.width() && image.height <= size.height()))
        return WritePhotoFile(image, file, format, source);
    const QImage scaled = ScaledImageToFitWithin(QImageFromRgba(image), size);
    // A failed conversion or scaling gives a null image, and so false.
    if (scaled.isNull()) return false;
    return WritePhotoFile(RgbaFromQImage(scaled), file, format, source);
}

SaveSheet::SaveSheet(QWidget* parent)
    : QDialog(parent), store_(&VAdozUrManager::sharedVAdozUrManager()), batchQueue_(std::make_unique<QThreadPool>()) {
    // One thread, so batch jobs run one after another and two batches never probe for free names
    // at the same time.
    batchQueue_->setMaxThreadCount(1);
    setObjectName("saveSheet");
    setWindowTitle(AppText("Save"));
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    // The sheet takes the size of what it shows: the preview or the favourites.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The preview sits in a thin grey frame.
    auto* previewFrame = new KBBorderView(this);
    previewFrame->setObjectName("previewFrame");
    auto* framed = new QVBoxLayout(previewFrame);
    framed->setContentsMargins(kPreviewInset, kPreviewInset, kPreviewInset, kPreviewInset);
    framed->addWidget(preview_ = new QLabel(previewFrame));
    preview_->setFixedSize(kPreviewSize);
    // The favourites take the preview's place while "ShowAll" is on.
    framed->addWidget(lovedImagesView_ = new LovedImageBrowser(previewFrame));
    // Sized to exactly 3 columns by 2 rows of cells, so its size does not depend on how many
    // favourites there are.
    lovedImagesView_->setFixedSize(lovedImagesView_->sizeForCells(kBrowserColumnsRows.width(), kBrowserColumnsRows.height()));
    lovedImagesView_->setSelectionColor(QColor(0, 122, 216));
    lovedImagesView_->hide();
    layout->addWidget(previewFrame, 0, Qt::AlignHCenter);
    auto* showAllRow = new QHBoxLayout;
    showAllRow->addWidget(showLovedButn_ = new QCheckBox(AppText("ShowAll"), this));
    showAllRow->addStretch();
    showAllRow->addWidget(spinner_ = new QProgressBar(this));
    spinner_->setObjectName("spinner");
    spinner_->setRange(0, 0);  // turns while it is shown
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(80);
    spinner_->hide();
    layout->addLayout(showAllRow);

    auto* options = new QFormLayout;
    layout->addWidget(new QLabel(AppText("OutputOptions"), this));
    layout->addLayout(options);

    auto* sizeRows = new QVBoxLayout;
    saveSize_ = new QButtonGroup(this);
    auto* fit = new QRadioButton(AppText("Upto600"), this);
    auto* full = new QRadioButton(AppText("OriginalSize"), this);
    // The ids tie each button to kSizeFit or kSizeFull, which savedSize and storeChoices read.
    saveSize_->addButton(fit, kSizeFit);
    saveSize_->addButton(full, kSizeFull);
    sizeRows->addWidget(fit);
    sizeRows->addWidget(full);
    options->addRow(AppText("Size:"), sizeRows);

    options->addRow(AppText("Name:"), saveName_ = new QLineEdit(this));
    // Typing stops at kMaxSaveNameLength characters.
    saveName_->setMaxLength(kMaxSaveNameLength);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(savePath_ = new QLineEdit(this));
    pathRow->addWidget(choosePath_ = new QPushButton(AppText("Choose..."), this));
    options->addRow(AppText("Location:"), pathRow);

    options->addRow(AppText("Format:"), saveFormat_ = new QComboBox(this));
    // Index 0 is JPEG and 1 is TIFF; save casts the index straight to PhotoFileFormat, so this
    // order must match that enum's.
    saveFormat_->addItems({"JPEG", "TIFF"});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButn_ = new QPushButton(AppText("Cancel"), this));
    buttons->addWidget(saveButn_ = new QPushButton(AppText("Save"), this));
    saveButn_->setDefault(true);
    layout->addLayout(buttons);

    QSettings settings;
    // A stored index outside 0..1 is clamped, so a stray setting still picks a format.
    saveFormat_->setCurrentIndex(std::clamp(settings.value("SaveFormat", 0).toInt(), 0, 1));
    const QString folder = settings.value("SaveDirectory").toString();
    // A stored folder that no longer exists is not offered, and the field stays empty.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) savePath_->setText(folder);

    connect(saveButn_, &QPushButton::clicked, this, &SaveSheet::save);
    connect(cancelButn_, &QPushButton::clicked, this, &SaveSheet::cancel);
    connect(choosePath_, &QPushButton::clicked, this, &SaveSheet::chooseFolder);
    // Format and size choices are saved as soon as they change, not only on save.
    connect(saveFormat_, &QComboBox::currentIndexChanged, this, &SaveSheet::storeChoices);
    connect(saveSize_, &QButtonGroup::idClicked, this, &SaveSheet::storeChoices);
    connect(showLovedButn_, &QCheckBox::toggled, this, &SaveSheet::showLoved);
    // With ShowAll on, Save is enabled only while a favourite is selected.
    connect(lovedImagesView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SaveSheet::updateSaveButn);
    // A folder typed in is kept as one chosen with Choose... is.
    connect(savePath_, &QLineEdit::editingFinished, this, [this] { storeSaveURL(savePath_->text()); });
    // Runs on any finish, save or cancel: it releases the modal scope and drops the kept image and
    // the preview pixmap.
    connect(this, &QDialog::finished, this, [this] {
        modal_.reset();
        savedImage_ = {};
        preview_->clear();
    });
}

SaveSheet::~SaveSheet() {
    // A batch still being written finishes before the sheet goes.
    batchQueue_->waitForDone();
}

void SaveSheet::showSaveWindow(const RgbaImage& image, std::function<void()> onSaved) {
    present(image, std::move(onSaved), false);
}

void SaveSheet::showQuitSaveWindow(const RgbaImage& image, std::function<void()> onSaved) {
    present(image, std::move(onSaved), true);
}

void SaveSheet::present(const RgbaImage& image, std::function<void()> onSaved, bool forQuit) {
    // Each presentation replaces the image, the callback and the mode, and resets the name field
    // to the program title cut to the field's limit.
    isForQuit_ = forQuit;
    savedImage_ = image;
    onSaved_ = std::move(onSaved);
    saveName_->setText(AppText("title").left(kMaxSaveNameLength));
    // Any stored value other than kSizeFull selects fit.
    const int size = QSettings().value("SaveSize", kSizeFit).toInt();
    saveSize_->button(size == kSizeFull ? kSizeFull : kSizeFit)->setChecked(true);
    preview_->setPixmap(QPixmap::fromImage(ScaledImageToFitSize(QImageFromRgba(savedImage_), kPreviewSize, true)));
    // Favourites are offered in normal mode only.
    {
        // The blocker keeps this reset from calling showLoved through the toggled signal;
        // showLoved(false) is called once, after the data is reloaded.
        const QSignalBlocker quiet(showLovedButn_);
        showLovedButn_->setChecked(false);
    }
    // Disabled when there are no favourites, and hidden altogether in quit mode.
    showLovedButn_->setEnabled(store_->lovedImagesCount() > 0);
    showLovedButn_->setVisible(!forQuit);
    // Taken before open and released by the finished handler.
    modal_ = std::make_unique<ModalScope>();
    QDialog::open();
    reloadData();
    showLoved(false);
}

void SaveSheet::reloadData() { lovedImagesView_->reloadData(store_->lovedImages()); }

void SaveSheet::showLoved(bool on) {
    lovedImagesView_->setVisible(on);
    preview_->setVisible(!on);
    // Turning ShowAll on with nothing selected selects the first favourite, so Save is usable at
    // once.
    if (on && store_->lovedImagesCount() > 0 && lovedImagesView_->selectedRows().isEmpty()) {
        lovedImagesView_->selectRow(0);
    }
    updateSaveButn();
}

void SaveSheet::updateSaveButn() {
    // While busy, setBusy keeps Save disabled and calls this again when the batch ends.
    if (busy_) return;
    saveButn_->setEnabled(!showLovedButn_->isChecked() || !lovedImagesView_->selectedRows().isEmpty());
}

void SaveSheet::reject() {
    // Escape and closing are ignored while a batch is being written, so the sheet stays open until
    // batchFinished.
    if (!busy_) QDialog::reject();
}

// The empty size tells WriteSavedImage to write at full size.
QSize SaveSheet::savedSize() const { return saveSize_->checkedId() == kSizeFull ? QSize() : kReducedSize; }

void SaveSheet::storeChoices() {
    QSettings settings;
    // A combo with no current item (-1) is stored as 0, JPEG.
    settings.setValue("SaveFormat", std::max(saveFormat_->currentIndex(), 0));
    settings.setValue("SaveSize", saveSize_->checkedId() == kSizeFull ? kSizeFull : kSizeFit);
    settings.sync();
}

void SaveSheet::chooseFolder() {
    auto* dialog = new QFileDialog(this, AppText("Location:"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto scope = std::make_shared<ModalScope>();
    connect(dialog, &QFileDialog::finished, dialog, [scope]() mutable { scope.reset(); });
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        savePath_->setText(folder);
        storeSaveURL(folder);
    });
    dialog->open();
}

void SaveSheet::storeSaveURL(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) return;  // only a folder that is there is worth keeping
    QSettings settings;
    // Stored as an absolute path, so a relative folder typed in is kept as its full path.
    settings.setValue("SaveDirectory", info.absoluteFilePath());
    settings.sync();
}

void SaveSheet::save() {
    const QString name = saveName_->text();
    const QString folder = savePath_->text();
    // Only an empty name moves focus back to the name field; other problems just show the alert.
    if (const QString problem = CheckSaveFields(name, folder); !problem.isEmpty()) {
        ShowAlertSheet(this, AppText(problem.toStdString()));
        if (problem == "FilenameEmptyError") saveName_->setFocus();
        return;
    }
    // The folder is stored even if the write later fails or the replace question is declined.
    storeSaveURL(folder);
    // Guards the cast below against -1.
    if (saveFormat_->currentIndex() < 0) saveFormat_->setCurrentIndex(0);
    const auto format = PhotoFileFormat(saveFormat_->currentIndex());
    if (showLovedButn_->isChecked()) batchExport(folder, name, format, savedSize());
    else exportTo(folder, name, format, savedSize(), false);
}

void SaveSheet::batchExport(const QString& folder, const QString& name, PhotoFileFormat format, QSize size) {
    // A second Save during a batch is ignored.
    if (busy_) return;
    // The selection as it stands now; the worker reads nothing of the sheet.
    QStringList chosen;
    const QStringList& paths = lovedImagesView_->items()->paths();
    for (int row : lovedImagesView_->selectedRows()) chosen << paths[row];
    // With no selection nothing starts and the sheet stays idle.
    if (chosen.isEmpty()) return;
    setBusy(true);
    // Everything the job needs is captured by value; only this is shared, and the destructor waits
    // for the pool, so the sheet outlives the job.
    batchQueue_->start([this, chosen, folder, name, format, size] {
        int failed = 0;
        for (const QString& favourite : chosen) {
            // A favourite that does not decode counts as one failure, and the rest are still
            // written.
            const RgbaImage image = DecodeImageFile(favourite.toStdString());
            // Each name is free when it is chosen: the one before it is already written.
            const QString path = QDir(folder).filePath(MakeSaveName(name, folder, format, true));
            // Favourites are written without source metadata.
            if (image.empty() || !WriteSavedImage(image, path, format, size)) ++failed;
        }
        // batchFinished runs later on the sheet's thread through the event loop, not on the
        // worker.
        QMetaObject::invokeMethod(this, [this, folder, failed] { batchFinished(folder, failed); }, Qt::QueuedConnection);
    });
}

void SaveSheet::batchFinished(const QString& folder, int failed) {
    setBusy(false);
    if (failed > 0) {
        // The sheet stays open: the user may try again, elsewhere or with other favourites.
        ShowAlertSheet(this, AppText("BatchSaveFailed").arg(failed));
        return;
    }
    // The folder is revealed, and the sheet ends with 1, only when the info sheet's callback runs.
    ShowInfoSheet(this, AppText("BatchSaveSuccessIn").arg(QDir::toNativeSeparators(folder)), [this, folder] {
        if (reveal_) reveal_(folder);
        else RevealFolderInFileManager(folder);
        finishSheet(1);
    });
}

void SaveSheet::setBusy(bool busy) {
    busy_ = busy;
    // The favourites view and the size buttons are included so nothing on the sheet can be changed
    // while the batch runs.
    for (QWidget* w : std::initializer_list<QWidget*>{saveName_, savePath_, choosePath_, saveFormat_, saveButn_,
                                                     cancelButn_, showLovedButn_, lovedImagesView_}) {
        w->setEnabled(!busy);
    }
    for (QAbstractButton* b : saveSize_->buttons()) b->setEnabled(!busy);
    spinner_->setVisible(busy);
    if (!busy) {
        // Re-enabling restores ShowAll only when favourites exist, and restores Save only as
        // updateSaveButn allows.
        showLovedButn_->setEnabled(store_->lovedImagesCount() > 0);
        updateSaveButn();
    }
}

void SaveSheet::exportTo(const QString& folder, const QString& name, PhotoFileFormat format, QSize size,
                         bool replace) {
    // isUnique is false, so an existing file leads to the replace question instead of a numbered
    // name.
    const QString fileName = MakeSaveName(name, folder, format, false);
    const QString path = QDir(folder).filePath(fileName);
    // replace is true only on the question's OK path, which skips this check.
    if (!replace && QFileInfo::exists(path)) {
        auto* question = new QMessageBox(QMessageBox::Question, AppText("title"),
                                         AppText("FileExistError").arg(fileName), QMessageBox::NoButton, this);
        question->setObjectName("replaceQuestion");
        QPushButton* keep = question->addButton(AppText("Cancel"), QMessageBox::RejectRole);
        question->addButton(AppText("OK"), QMessageBox::AcceptRole);
        // Cancel is the default, so Return keeps the existing file.
        question->setDefaultButton(keep);
        question->setWindowModality(Qt::WindowModal);
        question->setAttribute(Qt::WA_DeleteOnClose);
        // The scope lives in the lambda's shared_ptr and is released when the question finishes.
        auto scope = std::make_shared<ModalScope>();
        connect(question, &QMessageBox::finished, this, [this, question, keep, scope]() mutable {
            scope.reset();
            // Closing the question without a button (clickedButton null) counts as keeping the
            // file.
            if (question->clickedButton() == keep || question->clickedButton() == nullptr) return;
            // Replace: the fields are read again, as they stand now.
            if (saveFormat_->currentIndex() < 0) saveFormat_->setCurrentIndex(0);
            exportTo(savePath_->text(), saveName_->text(), PhotoFileFormat(saveFormat_->currentIndex()), savedSize(),
                     true);
        });
        question->open();
        return;
    }
    // A failed write leaves the sheet open for another try.
    if (!saveImage(path, format, size)) {
        ShowAlertSheet(this, AppText("SaveFailed"));
        return;
    }
    // onSaved_ runs right after the write, before the info sheet is confirmed.
    if (onSaved_) onSaved_();
    // The sheet ends with 1 only when the info sheet's callback runs.
    ShowInfoSheet(this, AppText("SaveSuccessAt").arg(QDir::toNativeSeparators(path)), [this] { finishSheet(1); });
}

bool SaveSheet::saveImage(const QString& path, PhotoFileFormat format, QSize size) const {
    // The single image is written with the metadata set through setSourceMetadata.
    return WriteSavedImage(savedImage_, path, format, size, &sourceMetadata_);
}

// Ends with 0; while busy, setBusy disables the Cancel button.
void SaveSheet::cancel() { finishSheet(0); }

// done emits finished, which runs the cleanup handler set up in the constructor.
void SaveSheet::finishSheet(int code) { done(code); }
