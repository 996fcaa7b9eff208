#include "app/makeup_panel.h"

#include "app/app_alert.h"
#include "app/app_texts.h"
#include "app/busy_indicator.h"
#include "app/busy_wait.h"
#include "app/drawn_views.h"
#include "app/face_image_view.h"
#include "app/manual_panel.h"
#include "app/point_guide.h"
#include "app/run_folder.h"
#include "app/style_browser.h"
#include "app/support_site.h"
#include "app/image_scaling.h"
#include "engine/facade/lumelle_lib.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>

namespace {
// Face rectangles are grown by this many pixels on each side before the canvas zooms to them.
constexpr float kFaceMargin = 10.0f;
// The tool strip's height and the canvas's place inside the work-area frame (its dark panel
// and rounded corners), in points.
constexpr int kToolBarHeight = 30;
constexpr QMargins kWorkAreaInsets(8, 7, 8, 9);
// The adjust bar's width, that of its artwork.
constexpr int kAdjustBarWidth = 180;

FaceBeautifulParams defaultLook() {
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(nullptr, -1);
    return block;
}

bool sameBlock(const FaceBeautifulParams& a, const FaceBeautifulParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A row of tool buttons acting as one segmented control.
template <std::size_t N>
QHBoxLayout* segmentRow(QWidget* parent, std::array<QToolButton*, N>& segments, const char* const (&tips)[N]) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    for (std::size_t i = 0; i < N; ++i) {
        auto* button = new QToolButton(parent);
        button->setToolTip(AppText(tips[i]));
        button->setText(AppText(tips[i]));
        segments[i] = button;
        row->addWidget(button);
    }
    return row;
}
}  // namespace

// ---- The look object.

void BeautifulLook::doFaceBeautifulActionWithParam(const FaceBeautifulParams& block) {
    const MInt32 face = lib_.currentFaceIndex();
    UndoManager* history = lib_.undoManagerAt(face);
    FaceBeautifulParams* stored = lib_.undoParamDataAt(face);
    if (history == nullptr || stored == nullptr) return;
    // A face without points takes no look: nothing would change, so no undo step either.
    if (panel_.noticeIfFaceHasNoPoints()) {
        panel_.updatePages();
        return;
    }
    const FaceBeautifulParams previous = *stored;
    const bool wasDirty = lib_.dirty();
    *stored = block;
    lib_.doFaceBeautifulWithParam(block, true);
    if (lib_.lastRender().changed || history->isUndoing() || history->isRedoing()) {
        // The steps of undo and redo always record their way back.
        history->registerUndo([this, previous] { doFaceBeautifulActionWithParam(previous); });
        panel_.updateDirty();
    } else {
        // A change that draws nothing (a layer this face cannot take, a look drawn as the one
        // shown) is no step of the history, yet a new change all the same: what was undone is
        // forgotten. The result is the one shown, so the photo stays as saved as it was.
        history->removeRedoActions();
        panel_.keepSavedResult(face, previous);
        lib_.setDirty(wasDirty);
    }
    panel_.updateUndoUI();
    panel_.showDisplayImage();
    panel_.noticeLayersNotDrawn();
}

void BeautifulLook::doFaceBeautifulActionWithFile(const char* path, int index) {
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(path, index);
    doFaceBeautifulActionWithParam(block);
}

void BeautifulLook::doFaceBeautifulActionCurrent(bool markDirty) {
    lib_.doFaceBeautifulCurrent(markDirty);
    panel_.showDisplayImage();
    panel_.noticeLayersNotDrawn();
}

void BeautifulLook::clearFaceBeautiful(const FaceBeautifulParams& block) { lib_.doFaceBeautifulWithParam(block, false); }

// ---- The styles page's receiver: picks become looks applied through the look object.

class PanelStyleReceiver : public StyleReceiver {
public:
    PanelStyleReceiver(LumelleLib& lib, BeautifulLook& look, std::function<void(int)> picked)
        : lib_(lib), look_(look), picked_(std::move(picked)) {}
    void applyStyle(const QString& stylePath, int index) override {
        picked_(stylePath.isEmpty() ? -1 : index);
        if (lib_.currentFaceIndex() < 0) return;
        if (stylePath.isEmpty()) {
            look_.doFaceBeautifulActionWithFile(nullptr);
            return;
        }
        const QByteArray path = stylePath.toLocal8Bit();
        look_.doFaceBeautifulActionWithFile(path.constData(), index);
    }
    bool beingUpdate() const override { return lib_.beingUpdate(); }
    void setBeingUpdate(bool value) override { lib_.setBeingUpdate(value); }

private:
    LumelleLib& lib_;
    BeautifulLook& look_;
    std::function<void(int)> picked_;
};

// ---- The fine-tune page's receiver.

class PanelManualReceiver : public ManualLookReceiver {
public:
    PanelManualReceiver(LumelleLib& lib, BeautifulLook& look, std::function<void()> unselect)
        : lib_(lib), look_(look), unselect_(std::move(unselect)) {}
    void doFaceBeautifulActionWithParam(const FaceBeautifulParams& block) override {
        if (lib_.currentFaceIndex() >= 0) look_.doFaceBeautifulActionWithParam(block);
    }
    void unselectStyle() override { unselect_(); }

private:
    LumelleLib& lib_;
    BeautifulLook& look_;
    std::function<void()> unselect_;
};

// ---- The panel.

MakeupPanel::MakeupPanel(LumelleLib& lib, QWidget* parent) : QWidget(parent), lib_(lib), look_(lib, *this) {
    setObjectName("makeupPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The tool row sits on a drawn strip, the canvas inside the drawn work-area frame.
    imageToolsView_ = new KBThreePartView(this);
    imageToolsView_->setObjectName("imageToolsView");
    imageToolsView_->setFixedHeight(kToolBarHeight);
    setupToolsView();
    workAreaView_ = new KBBoxView(this);
    workAreaView_->setObjectName("workAreaView");
    canvas_ = new FaceImageView(workAreaView_);
    auto* workArea = new QVBoxLayout(workAreaView_);
    workArea->setContentsMargins(kWorkAreaInsets);
    workArea->addWidget(canvas_);

    auto* imageTools = new QHBoxLayout(imageToolsView_);
    // Narrow gaps and margins: the row sets the window's least width, which must fit a screen
    // of 800 logical pixels (1600 at a scale factor of 2) with the window's frame.
    constexpr int kRowMargin = 4, kGroupGap = 6;
    imageTools->setContentsMargins(kRowMargin, 2, kRowMargin, 2);
    imageTools->addLayout(segmentRow(this, zoomControl_, {"IDS_ZoomIn", "IDS_ZoomOut"}));
    imageTools->addSpacing(kGroupGap);
    imageTools->addLayout(segmentRow(this, fitController_, {"IDS_ActualSize", "IDS_FitIn", "IDS_FittoFace"}));
    imageTools->addSpacing(kGroupGap);
    imageTools->addLayout(segmentRow(this, undoController_, {"IDS_Reset", "IDS_Undo", "IDS_Redo"}));
    // The busy indicator turns at the end of the row's free middle, which asks no width of the
    // row: shown during a load, it must not widen the window past the screen.
    auto* busySlot = new QWidget(imageToolsView_);
    busySlot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* busyRow = new QHBoxLayout(busySlot);
    busyRow->setContentsMargins(0, 0, kGroupGap, 0);
    busyRow->addStretch();
    busyRow->addWidget(spinner_ = new BusyIndicator(busySlot));
    imageTools->addWidget(busySlot, 1);
    changePointsButn_ = new QPushButton(AppText("AdjustKeyPoints"), this);
    changePointsButn_->setObjectName("changePointsButn");
    changePointsButn_->setCheckable(true);
    changePointsButn_->setEnabled(false);
    imageTools->addWidget(changePointsButn_);
    imageTools->addWidget(beforeAfterButn_ = new BeforeAfterButton(AppText("BeforeAfter"), canvas_, this));
    layout->addWidget(imageToolsView_);
    layout->addWidget(workAreaView_, 1);

    spinner_->hide();
    beforeAfterButn_->setEnabled(false);

    for (int i = 0; i < 2; ++i) connect(zoomControl_[std::size_t(i)], &QToolButton::clicked, this, [this, i] { zoom(i); });
    for (int i = 0; i < 3; ++i) {
        connect(fitController_[std::size_t(i)], &QToolButton::clicked, this, [this, i] { fit(i); });
        connect(undoController_[std::size_t(i)], &QToolButton::clicked, this, [this, i] { undoSegment(i); });
    }
    updateFitUI();
    updateZoomUI();
    updateUndoUI();

    // The face strip; the main window shows it in its toolbar.
    faceTableViewController_ = new KBTableViewController(this);
    faceTableViewController_->setFixedSize(kFaceStripSize);
    faceTableViewController_->hide();
    faceTableViewController_->tableView()->setDelegate(this);
    faceTableViewController_->tableView()->setDataSource(this);
    faceTableViewController_->tableView()->setBackgroundColor(Qt::transparent);
    // The tabs and their pages (filled by the style browser and the manual panel), beside the
    // canvas: the panel's last row becomes a row of two.
    adjustingTabView_ = new KBTabView(this);
    auto* work = new QHBoxLayout;
    work->addItem(layout->takeAt(layout->count() - 1));
    work->addWidget(adjustingTabView_);
    work->setStretch(0, 1);
    layout->addLayout(work, 1);
    adjustingTabView_->setObjectName("adjustingTabView");
    adjustingTabView_->setFixedWidth(kTabViewWidth);
    adjustingTabView_->setDelegate(this);
    auto* pages = new QVBoxLayout(adjustingTabView_);
    pages->setContentsMargins(0, int(KBTabView::kHeaderHeight), 0, 0);
    pages->addWidget(adjustingStyleView_ = new QWidget(adjustingTabView_));
    pages->addWidget(adjustingManualView_ = new QWidget(adjustingTabView_));
    adjustingManualView_->hide();

    // The adjust bar beside the work area: captions over the key-point guide on an upright
    // drawn strip, shown only in adjust mode.
    adjustPointsView_ = new KBThreePartView(this);
    adjustPointsView_->setObjectName("adjustPointsView");
    adjustPointsView_->setFixedWidth(kAdjustBarWidth);
    setupPointsView();
    auto* adjustColumn = new QVBoxLayout(adjustPointsView_);
    adjustColumn->setContentsMargins(10, 14, 10, 14);
    auto* adjustKey = new QLabel(AppText("Adjustkey"), adjustPointsView_);
    auto* adjustMethod = new QLabel(AppText("Adjustingmethod"), adjustPointsView_);
    adjustKey->setWordWrap(true);
    adjustMethod->setWordWrap(true);
    changePointImageView_ = new ChangePointImageView(adjustPointsView_);
    adjustColumn->addWidget(adjustKey);
    adjustColumn->addWidget(changePointImageView_, 1);
    adjustColumn->addWidget(adjustMethod);
    adjustPointsView_->hide();
    work->insertWidget(1, adjustPointsView_);
    canvas_->setLumelleLib(&lib_);
    canvas_->setKeyPointListeners([this](int index) { changePointImageView_->setCurrentKeyPointIndex(index); },
                                  [this] {
                                      pointsMoved_ = true;
                                      updateDirty();
                                  });
    connect(changePointsButn_, &QPushButton::clicked, this, &MakeupPanel::adjustPoint);

    // The styles page and the fine-tune page.
    styleReceiver_ = std::make_unique<PanelStyleReceiver>(lib_, look_, [this](int index) {
        selectedStyle_ = index;
        setUnSelect_ = false;
    });
    auto* styleColumn = new QVBoxLayout(adjustingStyleView_);
    styleColumn->setContentsMargins(0, 0, 0, 0);
    styleBrowser_ = new StyleBrowser(*styleReceiver_, adjustingStyleView_);
    styleBrowser_->reload();
    styleColumn->addWidget(styleBrowser_, 1);
    auto* more = new QPushButton(AppText("IDS_MoreStyles"), adjustingStyleView_);
    connect(more, &QPushButton::clicked, this, &MakeupPanel::moreStyle);
    styleColumn->addWidget(more);
    manualReceiver_ = std::make_unique<PanelManualReceiver>(lib_, look_, [this] { unselectStyle(); });
    auto* manualColumn = new QVBoxLayout(adjustingManualView_);
    manualColumn->setContentsMargins(0, 0, 0, 0);
    manualColumn->addWidget(manual_ = new ManualPanel(*manualReceiver_, adjustingManualView_));
    updatePages();
}

MakeupPanel::~MakeupPanel() = default;

void MakeupPanel::setupToolsView() {
    const qreal ratio = devicePixelRatioF();
    imageToolsView_->setImages(LoadArtwork("Background", "toolbar_L", ratio), LoadArtwork("Background", "toolbar_M", ratio),
                               LoadArtwork("Background", "toolbar_R", ratio));
    imageToolsView_->setVertical(false);
}

void MakeupPanel::setupPointsView() {
    const qreal ratio = devicePixelRatioF();
    adjustPointsView_->setImages(LoadArtwork("Background", "light_T", ratio), LoadArtwork("Background", "light_M", ratio),
                                 LoadArtwork("Background", "light_B", ratio));
    adjustPointsView_->setVertical(true);
}

int MakeupPanel::setImageURL(const QString& path, bool isSample) {
    // The load and the first render wait painting: the spinner turns, input waits.
    spinner_->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string file = path.toStdString();
    const MInt32 result = BusyWait::run([&] { return lib_.setImageWithURL(file, isSample); });
    if (result == 0) {
        if (canvas_->modeAdjustKeyPoint()) changePointImageView_->setCurrentKeyPointIndex(-1);
        pointsMoved_ = false;
        // The facade has let go of the previous photo; the canvas lets go of it too, keeping its
        // last frame on screen, so that the photo's memory (mapped already) serves the first
        // render's result frame, as large as the photo, instead of fresh pages.
        if (canvas_->image() != lib_.displayImage()) canvas_->releaseImageKeepingFrame();
        const FaceBeautifulParams block = defaultLook();
        BusyWait::run([&] { look_.clearFaceBeautiful(block); });
        updateFaceStrip();
        setUnSelect_ = false;
        unselectStyle();
        canvas_->setImage(lib_.displayImage());
        gotoFaceByIndex(lib_.currentFaceIndex());
        if (canvas_->modeAdjustKeyPoint()) canvas_->beginAdjustKeyPoints();
        canvas_->setTool(std::make_unique<PPMoveTool>(*canvas_));
        canvas_->setFocus();
        layersNotDrawn_.assign(std::size_t(std::max<MInt32>(lib_.faceCount(), 0)), {});
        if (!noticeIfFaceHasNoPoints()) noticeLayersNotDrawn();
        savedBlocks_ = lib_.undoParamDataArray();
        displayMode_ = FitToFace;
        updateFitUI();
        updateZoomUI();
        updateUndoUI();
        beforeAfterButn_->setEnabled(true);
        changePointsButn_->setEnabled(true);
    }
    QApplication::restoreOverrideCursor();
    spinner_->hide();
    return result;
}

void MakeupPanel::gotoFaceByIndex(int index) {
    if (lib_.faceRectAt(index) == nullptr) return;
    lib_.setCurrentFaceIndex(index);
    lib_.rebuildOffscreenWithOtherFaces();
    // In adjust mode the key-point frame shows the new face and its points.
    if (canvas_->modeAdjustKeyPoint()) {
        canvas_->updateAdjustKeyPointsImage();
        canvas_->invalidate();
    }
    FRect r = *lib_.faceRectAt(index);
    r = {r.x - kFaceMargin, r.y - kFaceMargin, r.width + 2 * kFaceMargin, r.height + 2 * kFaceMargin};
    const double ratio = canvas_->devicePixelRatioF();
    const double W = std::trunc(canvas_->width() * ratio), H = std::trunc(canvas_->height() * ratio);
    if (W < 1 || H < 1 || !canvas_->image()) return;
    const double s = W * r.height > H * r.width ? H / r.height : W / r.width;
    canvas_->zoom(s);
    // Face rectangles are y-up; the canvas is y-down.
    const double yDown = canvas_->image()->height() - r.height - r.y;
    canvas_->setFocusPoint({float((r.x + 0.5 * r.width) * s), float((yDown + 0.5 * r.height) * s)});
}

void MakeupPanel::showDisplayImage() {
    canvas_->setImage(lib_.displayImage());
    canvas_->invalidate();
}

// ---- Zoom and fit.

void MakeupPanel::zoom(int segment) {
    if (!canvas_->image()) return;
    canvas_->zoom(canvas_->zoomValue() * (segment == 0 ? 1.2 : 0.8));
    displayMode_ = FreeZoom;
    updateFitUI();
    updateZoomUI();
}

void MakeupPanel::fit(int segment) {
    if (segment == 0 && displayMode_ != ActualSize) {
        displayMode_ = ActualSize;
        canvas_->zoomToActual();
        canvas_->invalidate();
    } else if (segment == 1 && displayMode_ != FitIn) {
        displayMode_ = FitIn;
        canvas_->zoomToFit();
        canvas_->invalidate();
    } else if (segment == 2 && displayMode_ != FitToFace) {
        gotoFaceByIndex(lib_.currentFaceIndex());
        displayMode_ = FitToFace;
    }
    updateFitUI();
    updateZoomUI();
}

void MakeupPanel::zoomToFace() { fit(2); }

void MakeupPanel::updateZoomUI() {
    for (QToolButton* b : zoomControl_) b->setEnabled(canvas_->image() != nullptr);
}

void MakeupPanel::updateFitUI() {
    const bool image = canvas_->image() != nullptr;
    for (int i = 0; i < 3; ++i) {
        const bool current = (i == 0 && displayMode_ == ActualSize) || (i == 1 && displayMode_ == FitIn) ||
                             (i == 2 && displayMode_ == FitToFace);
        fitController_[std::size_t(i)]->setEnabled(image && !current);
    }
}

// ---- History.

bool MakeupPanel::canUndo() const {
    auto* history = lib_.undoManagerAt(lib_.currentFaceIndex());
    return history && lib_.resultCGImage() && !lib_.sourceCGImage().empty() && history->canUndo();
}

bool MakeupPanel::canRedo() const {
    auto* history = lib_.undoManagerAt(lib_.currentFaceIndex());
    return history && lib_.resultCGImage() && !lib_.sourceCGImage().empty() && history->canRedo();
}

bool MakeupPanel::canUndoForDirty() const {
    for (MInt32 i = 0; i < lib_.faceCount(); ++i) {
        if (auto* history = lib_.undoManagerAt(i); history && history->canUndo()) return true;
    }
    return false;
}

void MakeupPanel::undoSegment(int segment) {
    if (segment == 0) reset();
    if (segment == 1) undo();
    if (segment == 2) redo();
}

void MakeupPanel::undo() {
    if (auto* history = lib_.undoManagerAt(lib_.currentFaceIndex())) history->undo();
    updateDirty();
    updateUndoUI();
    updataStyle();  // the browser frames the style of the look now shown
}

void MakeupPanel::redo() {
    if (auto* history = lib_.undoManagerAt(lib_.currentFaceIndex())) history->redo();
    updateDirty();
    updateUndoUI();
    updataStyle();  // the browser frames the style of the look now shown
}

void MakeupPanel::reset() {
    const MInt32 face = lib_.currentFaceIndex();
    UndoManager* history = lib_.undoManagerAt(face);
    if (history == nullptr) return;
    look_.doFaceBeautifulActionWithFile(nullptr);
    history->removeAllActions();
    if (FaceBeautifulParams* stored = lib_.undoParamDataAt(face)) *stored = defaultLook();
    updateDirty();
    updateUndoUI();
    updataStyle();
}

void MakeupPanel::updateUndoUI() {
    const bool face = lib_.currentFaceIndex() >= 0;
    undoController_[0]->setEnabled(face && canUndo());
    undoController_[1]->setEnabled(face && canUndo());
    undoController_[2]->setEnabled(face && canRedo());
    updatePages();
    emit historyChanged();
}

void MakeupPanel::updateDirty() {
    const auto& blocks = lib_.undoParamDataArray();
    bool dirty = pointsMoved_ || blocks.size() != savedBlocks_.size();
    for (std::size_t i = 0; !dirty && i < blocks.size(); ++i) dirty = !sameBlock(blocks[i], savedBlocks_[i]);
    lib_.setDirty(dirty);
}

void MakeupPanel::keepSavedResult(MInt32 face, const FaceBeautifulParams& previous) {
    const FaceBeautifulParams* stored = lib_.undoParamDataAt(face);
    // Only a result on show vouches for the block: a render that failed showed nothing of it.
    if (stored == nullptr || face < 0 || std::size_t(face) >= savedBlocks_.size() || lib_.resultCGImage() == nullptr)
        return;
    FaceBeautifulParams& saved = savedBlocks_[std::size_t(face)];
    if (sameBlock(saved, previous)) saved = *stored;
}

void MakeupPanel::markSaved() {
    savedBlocks_ = lib_.undoParamDataArray();
    pointsMoved_ = false;
    lib_.setDirty(false);
}

// ---- Key points.

QString MakeupPanel::saveKeyPointFile() {
    const QString folder = PrivateRunFolder();
    if (folder.isEmpty()) return {};
    const QString path = folder + "/keyPoint.jpg";
    if (lib_.SaveKeyPointsToFile(path.toStdString()) != 0) return {};
    if (reveal_) reveal_(path);
    else RevealInFileManager(path);
    return path;
}

// ---- Styles.

void MakeupPanel::updatePages() {
    if (manual_ == nullptr) return;  // still being built
    // The style selection is the browser's, not the history's: it follows face changes only.
    manual_->setParam(lib_.undoParamDataAt(lib_.currentFaceIndex()));
}

void MakeupPanel::moreStyle() { QDesktopServices::openUrl(SupportPage("/gallery/new-makeovers.html")); }

// ---- Key-point adjust mode.

void MakeupPanel::adjustPoint() {
    if (changePointsButn_->isChecked()) {
        if (canvas_->modeAdjustKeyPoint()) return;
        canvas_->beginAdjustKeyPoints();
        changePointImageView_->setupChangePointImageView();
        adjustPointsView_->show();
        return;
    }
    if (!canvas_->modeAdjustKeyPoint()) return;
    // Render the face with its edited points. A moved point keeps the photo dirty until it is
    // saved; leaving without a move keeps the flag as it was.
    const bool wasDirty = lib_.dirty();
    look_.doFaceBeautifulActionCurrent(true);
    if (!wasDirty && !pointsMoved_) lib_.setDirty(false);
    canvas_->endAdjustKeyPoints();
    changePointImageView_->setCurrentKeyPointIndex(-1);
    adjustPointsView_->hide();
}

// ---- Face strip.

void MakeupPanel::updateFaceStrip() {
    faceImages_.clear();
    for (const RgbaImage& face : lib_.faceArray()) faceImages_.push_back(QImageFromRgba(face));
    const int n = int(faceImages_.size());
    KBTableView* strip = faceTableViewController_->tableView();
    if (n < 2) {
        faceTableViewController_->hide();
        return;
    }
    strip->setSelectionIndex(0);
    strip->setStartIndex(0);
    strip->update();
    faceTableViewController_->show();
    const bool arrows = n > maxVisibleCells();
    faceTableViewController_->previousButn()->setVisible(arrows);
    faceTableViewController_->nextButn()->setVisible(arrows);
    if (arrows) faceTableViewController_->updateLeftRight();
}

int MakeupPanel::numberOfItems(const KBTableView*) { return int(lib_.faceArray().size()); }

QImage MakeupPanel::imageOfItems(KBTableView*, int index) {
    return index >= 0 && std::size_t(index) < faceImages_.size() ? faceImages_[std::size_t(index)] : QImage();
}

void MakeupPanel::tableViewStartIndexChanged(KBTableView*) { faceTableViewController_->updateLeftRight(); }

void MakeupPanel::tableViewSelectionDidChange(KBTableView* strip) {
    const int index = strip->selectionIndex();
    gotoFaceByIndex(index);
    displayMode_ = index >= 0 ? FitToFace : FitIn;
    updateFitUI();
    updateZoomUI();
    updateUndoUI();
    updataStyle();
    noticeIfFaceHasNoPoints();
}

bool MakeupPanel::noticeIfFaceHasNoPoints() {
    const MInt32 face = lib_.currentFaceIndex();
    if (face < 0 || lib_.facePointsPlaced(face)) return false;
    if (!pointsNotice_) pointsNotice_ = ShowAlertSheet(window(), AppText("FacePointsMissing"));
    return true;
}

namespace {
// The text key of each layer: its check box's caption on the fine-tune page.
constexpr const char* kLayerTextKeys[] = {
    "DeBlemish", "DePouch", "SkinSoften", "SkinWhiten", "Fundation", "TeethWhiten", "EyeBrighten", "Blush",
    "EyeBrow", "Lipstick", "EyeShadow", "IRIS", "ContactLens", "EyeLiner", "EyeLash", "TZone", "EyeEnlarger",
    "Smile", "CheckUp", "SlenderFace"};
static_assert(std::size(kLayerTextKeys) == std::size_t(LookLayer::Count));
}  // namespace

void MakeupPanel::noticeLayersNotDrawn() {
    const MInt32 face = lib_.currentFaceIndex();
    if (face < 0 || std::size_t(face) >= layersNotDrawn_.size()) return;
    // Each layer is named once, until it draws on the face again.
    std::bitset<std::size_t(LookLayer::Count)>& told = layersNotDrawn_[std::size_t(face)];
    QStringList names;
    for (const LayerResult& r : lib_.lastRender().layers) {
        const auto layer = std::size_t(r.layer);
        if (r.code == 0) {
            told.reset(layer);
        } else if (!told.test(layer)) {
            told.set(layer);
            names << AppText(kLayerTextKeys[layer]);
        }
    }
    if (names.isEmpty()) return;
    ShowAlertSheet(window(), AppText("LayerNotDrawn").arg(QLocale().createSeparatedList(names)));
}

void MakeupPanel::updataStyle() {
    const FaceBeautifulParams* stored = lib_.undoParamDataAt(lib_.currentFaceIndex());
    if (stored == nullptr) return;
    if (stored->styleIndex >= 0) {
        selectedStyle_ = stored->styleIndex;
        if (styleBrowser_) styleBrowser_->showStyleIndex(selectedStyle_);
    } else {
        unselectStyle();
    }
}

// ---- Tabs.

QString MakeupPanel::titleOfTabsInTabView(KBTabView*, int index) {
    if (index == 0) return AppText("IDS_Styles");
    if (index == 1) return AppText("IDS_FineTune");
    return {};
}

void MakeupPanel::tabViewDidSwitched(KBTabView*, int index) {
    if (index == 1) {
        adjustingStyleView_->hide();
        adjustingManualView_->show();
        modeManual_ = true;
    } else if (index == 0) {
        adjustingStyleView_->show();
        adjustingManualView_->hide();
        modeManual_ = false;
        if (setUnSelect_) unselectStyle();
    }
}

void MakeupPanel::unselectStyle() {
    if (selectedStyle_ < 0) return;
    // While the fine-tuning page shows, the styles page keeps its selection until it shows again.
    if (modeManual_) {
        setUnSelect_ = true;
        return;
    }
    selectedStyle_ = -1;
    setUnSelect_ = false;
    if (styleBrowser_) styleBrowser_->showStyleIndex(-1);
}

namespace {
// Asks the desktop's file manager to show `target` (its `method` on `bus`); opens `fallback`
// when no file manager answers or there is no bus.
void AskFileManager(const char* method, const QString& target, const QUrl& fallback, QDBusConnection bus) {
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(fallback);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", method);
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallback](QDBusPendingCallWatcher* done) {
        if (done->isError()) QDesktopServices::openUrl(fallback);
        done->deleteLater();
    });
}
}  // namespace

void RevealInFileManager(const QString& path, QDBusConnection bus) {
    // The file selected in its folder; without a file manager, the folder.
    AskFileManager("ShowItems", path, QUrl::fromLocalFile(QFileInfo(path).absolutePath()), bus);
}

void RevealFolderInFileManager(const QString& folder, QDBusConnection bus) {
    // The folder's own contents, not the folder selected in its parent.
    AskFileManager("ShowFolders", folder, QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()), bus);
}
