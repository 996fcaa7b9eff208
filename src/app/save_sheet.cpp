#include "app/save_sheet.h"

#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/drawn_views.h"
#include "app/image_scaling.h"
#include "app/save_rules.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr QSize kPreviewSize(240, 180);
constexpr int kPreviewInset = 4;
constexpr QSize kReducedSize(600, 600);
constexpr int kSizeFit = 0, kSizeFull = 1;
}  // namespace

SaveSheet::SaveSheet(QWidget* parent) : QDialog(parent) {
    setObjectName("saveSheet");
    setWindowTitle(AppText("Save"));
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    // The preview sits in a thin grey frame.
    auto* previewFrame = new KBBorderView(this);
    previewFrame->setObjectName("previewFrame");
    auto* framed = new QVBoxLayout(previewFrame);
    framed->setContentsMargins(kPreviewInset, kPreviewInset, kPreviewInset, kPreviewInset);
    framed->addWidget(preview_ = new QLabel(previewFrame));
    preview_->setFixedSize(kPreviewSize);
    layout->addWidget(previewFrame, 0, Qt::AlignHCenter);

    auto* options = new QFormLayout;
    layout->addWidget(new QLabel(AppText("OutputOptions"), this));
    layout->addLayout(options);

    auto* sizeRows = new QVBoxLayout;
    saveSize_ = new QButtonGroup(this);
    auto* fit = new QRadioButton(AppText("Upto600"), this);
    auto* full = new QRadioButton(AppText("OriginalSize"), this);
    saveSize_->addButton(fit, kSizeFit);
    saveSize_->addButton(full, kSizeFull);
    sizeRows->addWidget(fit);
    sizeRows->addWidget(full);
    options->addRow(AppText("Size:"), sizeRows);

    options->addRow(AppText("Name:"), saveName_ = new QLineEdit(this));
    saveName_->setMaxLength(kMaxSaveNameLength);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(savePath_ = new QLineEdit(this));
    pathRow->addWidget(choosePath_ = new QPushButton(AppText("Choose..."), this));
    options->addRow(AppText("Location:"), pathRow);

    options->addRow(AppText("Format:"), saveFormat_ = new QComboBox(this));
    saveFormat_->addItems({"JPEG", "TIFF"});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButn_ = new QPushButton(AppText("Cancel"), this));
    buttons->addWidget(saveButn_ = new QPushButton(AppText("Save"), this));
    saveButn_->setDefault(true);
    layout->addLayout(buttons);

    QSettings settings;
    saveFormat_->setCurrentIndex(std::clamp(settings.value("SaveFormat", 0).toInt(), 0, 1));
    const QString folder = settings.value("SaveDirectory").toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) savePath_->setText(folder);

    connect(saveButn_, &QPushButton::clicked, this, &SaveSheet::save);
    connect(cancelButn_, &QPushButton::clicked, this, &SaveSheet::cancel);
    connect(choosePath_, &QPushButton::clicked, this, &SaveSheet::chooseFolder);
    connect(saveFormat_, &QComboBox::currentIndexChanged, this, &SaveSheet::storeChoices);
    connect(saveSize_, &QButtonGroup::idClicked, this, &SaveSheet::storeChoices);
    connect(this, &QDialog::finished, this, [this] {
        modal_.reset();
        savedImage_ = {};
        preview_->clear();
    });
}

SaveSheet::~SaveSheet() = default;

void SaveSheet::showSaveWindow(const RgbaImage& image, std::function<void()> onSaved) {
    open(image, std::move(onSaved), false);
}

void SaveSheet::showQuitSaveWindow(const RgbaImage& image, std::function<void()> onSaved) {
    open(image, std::move(onSaved), true);
}

void SaveSheet::open(const RgbaImage& image, std::function<void()> onSaved, bool forQuit) {
    isForQuit_ = forQuit;
    savedImage_ = image;
    onSaved_ = std::move(onSaved);
    saveName_->setText(AppText("title").left(kMaxSaveNameLength));
    const int size = QSettings().value("SaveSize", kSizeFit).toInt();
    saveSize_->button(size == kSizeFull ? kSizeFull : kSizeFit)->setChecked(true);
    preview_->setPixmap(QPixmap::fromImage(ScaledImageToFitSize(QImageFromRgba(savedImage_), kPreviewSize, true)));
    modal_ = std::make_unique<ModalScope>();
    QDialog::open();
}

QSize SaveSheet::savedSize() const { return saveSize_->checkedId() == kSizeFull ? QSize() : kReducedSize; }

void SaveSheet::storeChoices() {
    QSettings settings;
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
        QSettings settings;
        settings.setValue("SaveDirectory", folder);
        settings.sync();
    });
    dialog->open();
}

void SaveSheet::save() {
    const QString name = saveName_->text();
    const QString folder = savePath_->text();
    if (const QString problem = CheckSaveFields(name, folder); !problem.isEmpty()) {
        ShowAlertSheet(this, AppText(problem.toStdString()));
        if (problem == "FilenameEmptyError") saveName_->setFocus();
        return;
    }
    if (saveFormat_->currentIndex() < 0) saveFormat_->setCurrentIndex(0);
    const auto format = PhotoFileFormat(saveFormat_->currentIndex());
    exportTo(folder, name, format, savedSize(), false);
}

void SaveSheet::exportTo(const QString& folder, const QString& name, PhotoFileFormat format, QSize size,
                         bool replace) {
    const QString fileName = MakeSaveName(name, folder, format, false);
    const QString path = QDir(folder).filePath(fileName);
    if (!replace && QFileInfo::exists(path)) {
        auto* question = new QMessageBox(QMessageBox::Question, AppText("title"),
                                         AppText("FileExistError").arg(fileName), QMessageBox::NoButton, this);
        question->setObjectName("replaceQuestion");
        QPushButton* keep = question->addButton(AppText("Cancel"), QMessageBox::RejectRole);
        question->addButton(AppText("OK"), QMessageBox::AcceptRole);
        question->setDefaultButton(keep);
        question->setWindowModality(Qt::WindowModal);
        question->setAttribute(Qt::WA_DeleteOnClose);
        auto scope = std::make_shared<ModalScope>();
        connect(question, &QMessageBox::finished, this, [this, question, keep, scope]() mutable {
            scope.reset();
            if (question->clickedButton() == keep || question->clickedButton() == nullptr) return;
            // Replace: the fields are read again, as they stand now.
            if (saveFormat_->currentIndex() < 0) saveFormat_->setCurrentIndex(0);
            exportTo(savePath_->text(), saveName_->text(), PhotoFileFormat(saveFormat_->currentIndex()), savedSize(),
                     true);
        });
        question->open();
        return;
    }
    if (!saveImage(path, format, size)) {
        ShowAlertSheet(this, AppText("SaveFailed"));
        return;
    }
    if (onSaved_) onSaved_();
    ShowAlertSheet(this, AppText("SaveSuccess"), [this] { finishSheet(1); });
}

bool SaveSheet::saveImage(const QString& path, PhotoFileFormat format, QSize size) const {
    if (savedImage_.empty()) return false;
    const std::filesystem::path file = path.toStdString();
    if (size.isEmpty()) return WritePhotoFile(savedImage_, file, format);
    const QImage scaled = ScaledImageToRealFitSize(QImageFromRgba(savedImage_), size);
    if (scaled.isNull()) return false;
    return WritePhotoFile(RgbaFromQImage(scaled), file, format);
}

void SaveSheet::cancel() { finishSheet(0); }

void SaveSheet::finishSheet(int code) { done(code); }
