// The editing panel: a tool row (zoom, fit, history, before/after and the busy spinner) over the
// canvas. It loads photos through the facade, applies the default look to each new photo and
// carries undo, redo and reset per face. Every look reaches the facade through BeautifulLook.
#pragma once

#include "app/kb_tab_view.h"
#include "app/kb_table_view.h"
#include "engine/face_params.h"
#include "engine/facade/effect_pipeline.h"

#include <QDBusConnection>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <vector>

class BeforeAfterButton;
class FaceImageView;
class KBBoxView;
class KBThreePartView;
class LumelleLib;
class MakeupPanel;
class BusyIndicator;
class QLabel;
class QPushButton;
class ChangePointImageView;
class StyleBrowser;
class PanelStyleReceiver;
class PanelManualReceiver;
class ManualPanel;
class QToolButton;

// The panel's look object: applies a parameter block to the current face as one undo step, or
// renders without one.
class BeautifulLook {
public:
    BeautifulLook(LumelleLib& lib, MakeupPanel& panel) : lib_(lib), panel_(panel) {}
    // One undo step on the current face's history; undo re-applies the previous block.
    void doFaceBeautifulActionWithParam(const FaceBeautifulParams& block);
    // Reads a style file (null: the default style) into a fresh block with `index` as its style
    // index and applies it as one undo step.
    void doFaceBeautifulActionWithFile(const char* path, int index = -1);
    // Renders the current face again with its stored block; no undo step.
    void doFaceBeautifulActionCurrent(bool markDirty);
    // Renders `block` on the current face without an undo step or marking the photo dirty.
    void clearFaceBeautiful(const FaceBeautifulParams& block);

private:
    LumelleLib& lib_;
    MakeupPanel& panel_;
};

// Shows `path` selected in the desktop's file manager (its ShowItems call on `bus`), or opens
// its folder when no file manager answers or there is no bus.
void RevealInFileManager(const QString& path, QDBusConnection bus = QDBusConnection::sessionBus());
// Opens `folder` itself in the desktop's file manager (its ShowFolders call on `bus`), or as a
// URL when no file manager answers or there is no bus.
void RevealFolderInFileManager(const QString& folder, QDBusConnection bus = QDBusConnection::sessionBus());

class MakeupPanel : public QWidget,
                    public KBTableViewDataSource,
                    public KBTableViewDelegate,
                    public KBTabViewDelegate {
    Q_OBJECT
public:
    enum DisplayMode { FitIn = 0, ActualSize = 1, FitToFace = 2, FreeZoom = 3 };

    MakeupPanel(LumelleLib& lib, QWidget* parent);
    ~MakeupPanel() override;

    // Loads a photo: 0 loaded (default look rendered, history empty, not dirty), 1 not loaded
    // (the previous photo, look and history stay).
    int setImageURL(const QString& path, bool isSample);
    void gotoFaceByIndex(int index);

    bool canUndo() const;
    bool canRedo() const;
    bool canUndoForDirty() const;

    // The blocks on file now match the faces' blocks (after a successful save).
    void markSaved();

    FaceImageView* canvas() const { return canvas_; }
    KBBoxView* workAreaView() const { return workAreaView_; }
    KBThreePartView* imageToolsView() const { return imageToolsView_; }
    BeforeAfterButton* beforeAfterButton() const { return beforeAfterButn_; }
    QToolButton* zoomSegment(int i) const { return zoomControl_.at(std::size_t(i)); }
    QToolButton* fitSegment(int i) const { return fitController_.at(std::size_t(i)); }
    QToolButton* undoSegmentButton(int i) const { return undoController_.at(std::size_t(i)); }
    BusyIndicator* spinner() const { return spinner_; }
    StyleBrowser* styleBrowser() const { return styleBrowser_; }
    ManualPanel* manualPanel() const { return manual_; }
    // Key-point adjust mode: the on/off button, the bar beside the canvas and its guide.
    QPushButton* changePointsButton() const { return changePointsButn_; }
    KBThreePartView* adjustPointsView() const { return adjustPointsView_; }
    ChangePointImageView* changePointImageView() const { return changePointImageView_; }
    BeautifulLook& look() { return look_; }
    int displayMode() const { return displayMode_; }

signals:
    // Undo or redo availability may have changed (menus follow it).
    void historyChanged();

public slots:
    void zoom(int segment);
    void fit(int segment);
    void zoomToFace();
    void undoSegment(int segment);
    void undo();
    void redo();
    void reset();
    // Writes the current face's key points into a JPEG in this run's private folder and reveals
    // it; returns the file's path, empty on failure.
    QString saveKeyPointFile();
    // Opens the product's page of further looks in the default browser.
    void moreStyle();
    // Enters or leaves key-point adjust mode by the adjust button's state.
    void adjustPoint();

public:
    // How a written file is shown to the user (default: RevealInFileManager).
    void setRevealer(std::function<void(const QString& path)> reveal) { reveal_ = std::move(reveal); }

    // ---- The face strip (one cell per face; shown from two faces, arrows above four) and the
    // two tabs over the style and fine-tuning pages.
    static constexpr QSize kFaceStripSize{258, 44};
    static constexpr int kTabViewWidth = 260;
    KBTableViewController* faceTableViewController() const { return faceTableViewController_; }
    KBTabView* adjustingTabView() const { return adjustingTabView_; }
    QWidget* adjustingStyleView() const { return adjustingStyleView_; }
    QWidget* adjustingManualView() const { return adjustingManualView_; }
    bool modeManual() const { return modeManual_; }
    // The style chosen in the style browser (-1: none). A face change clears it, or, while the
    // fine-tuning page shows, when the styles page shows again.
    int selectedStyle() const { return selectedStyle_; }
    void setSelectedStyle(int index) { selectedStyle_ = index; }

    int numberOfItems(const KBTableView* strip) override;
    QImage imageOfItems(KBTableView* strip, int index) override;
    int maxVisibleCells() override { return 4; }
    float cellSpace() override { return 14.0f; }
    void tableViewStartIndexChanged(KBTableView* strip) override;
    void tableViewSelectionDidChange(KBTableView* strip) override;
    int numberOfTabsInTabView(KBTabView*) override { return 2; }
    QString titleOfTabsInTabView(KBTabView* tabs, int index) override;
    void tabViewDidSwitched(KBTabView* tabs, int index) override;

private:
    friend class BeautifulLook;
    // When the current face's points could not be placed, says so (one alert at a time) and
    // returns true: such a face is offered no look.
    bool noticeIfFaceHasNoPoints();
    // Names, in one alert, the layers of the last render that the engines could not draw on the
    // current face, each once until it draws there again.
    void noticeLayersNotDrawn();
    void updateUndoUI();
    void updateFitUI();
    void updateZoomUI();
    // Dirty: a key point moved, or some face's block differs from its saved block: the block at
    // the last load or save, or one that draws the same result (keepSavedResult).
    void updateDirty();
    // Face `face`'s block changed from `previous` without changing the result shown: when
    // `previous` drew the saved result, the new block draws it too and becomes the saved block.
    void keepSavedResult(MInt32 face, const FaceBeautifulParams& previous);
    void showDisplayImage();
    // The pages show the current face's look: the styles page its style (the panel's own
    // change: not applied again), the fine-tune page its block.
    void updatePages();
    // Dress the tool strip and the adjust bar with their artwork.
    void setupToolsView();
    void setupPointsView();

    void updateFaceStrip();
    void unselectStyle();
    // The style selection follows the current face's stored look.
    void updataStyle();

    LumelleLib& lib_;
    BeautifulLook look_;
    std::array<QToolButton*, 2> zoomControl_{};
    std::array<QToolButton*, 3> fitController_{};
    std::array<QToolButton*, 3> undoController_{};
    BeforeAfterButton* beforeAfterButn_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    FaceImageView* canvas_ = nullptr;
    KBBoxView* workAreaView_ = nullptr;
    KBThreePartView* imageToolsView_ = nullptr;
    int displayMode_ = FitToFace;
    // Per face, a block that draws the result last saved (or loaded).
    std::vector<FaceBeautifulParams> savedBlocks_;
    std::function<void(const QString&)> reveal_;
    // The pages' contents.
    std::unique_ptr<PanelStyleReceiver> styleReceiver_;
    StyleBrowser* styleBrowser_ = nullptr;
    std::unique_ptr<PanelManualReceiver> manualReceiver_;
    ManualPanel* manual_ = nullptr;
    QPushButton* changePointsButn_ = nullptr;
    KBThreePartView* adjustPointsView_ = nullptr;
    ChangePointImageView* changePointImageView_ = nullptr;
    // A key point moved since the last load or save: the photo has changes to keep.
    QPointer<QMessageBox> pointsNotice_;  // the no-points alert while it is up
    bool pointsMoved_ = false;
    // Per face, the layers already named as not drawn.
    std::vector<std::bitset<std::size_t(LookLayer::Count)>> layersNotDrawn_;

    KBTableViewController* faceTableViewController_ = nullptr;
    std::vector<QImage> faceImages_;  // the faces' thumbnails, made once per photo
    KBTabView* adjustingTabView_ = nullptr;
    QWidget* adjustingStyleView_ = nullptr;
    QWidget* adjustingManualView_ = nullptr;
    bool modeManual_ = false;
    bool setUnSelect_ = false;
    int selectedStyle_ = -1;
};
