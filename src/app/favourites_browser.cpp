/*
 * Shows the favourites as a grid of lazily decoded thumbnails, lets the popup remove or preview
 * them, and plays them full screen. LovedItemsModel holds the paths and a thumbnail cache. When a
 * cell asks for its decoration, the model queues a decode on a two-thread pool. The result comes
 * back to the model's thread through a queued call, which caches it and emits dataChanged, so the
 * delegate repaints that cell. VAdozUrViewController removes a favourite from the store first and
 * then the browser's row at the same index, since both lists come from the store in the same
 * order. SlideshowWindow takes its own copy of the paths and holds a ModalScope from start() until
 * it closes.
 */
#include "app/favourites_browser.h"

#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "engine/image_file.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The popup's background is nearly black: its buttons' icons are drawn in white (a disabled
// one is greyed from that).
QIcon iconOnDark(const QIcon& icon, QSize size, qreal pixelRatio) {
    // The pixmap is taken at the screen's pixel ratio, so the tinted icon stays sharp on
    // high-density screens.
    QPixmap pixmap = icon.pixmap(size, pixelRatio);
    QPainter painter(&pixmap);
    // With SourceIn the white fill keeps each pixel's alpha from the icon, so only the icon's
    // shape turns white and its transparent parts stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), Qt::white);
    painter.end();
    return QIcon(pixmap);
}

constexpr int kDecoderThreads = 2;
constexpr int kSelectionFrame = 2;
constexpr QSize kPopupColumnsRows(4, 2);
constexpr int kButtonSide = 24;

QImage decodeThumbnail(const QString& path, QSize size) {
    // An unreadable file yields a null image, which is still cached by arrived(), so data() finds
    // it and never asks for that file again.
    const QImage image = QImageFromRgba(DecodeImageFile(path.toStdString()));
    return image.isNull() ? QImage() : ScaledImageToRealFitSize(image, size);
}

// Draws each cell's thumbnail centred, the selected cell's framed in the browser's colour.
class LovedCellDelegate : public QStyledItemDelegate {
public:
    // Parented to the browser, so it is deleted with it; the browser is asked for its selection
    // colour at each paint, so setSelectionColor() takes effect on the next repaint.
    explicit LovedCellDelegate(LovedImageBrowser* browser) : QStyledItemDelegate(browser), browser_(browser) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every cell reports the same size, in step with setGridSize() and setUniformItemSizes()
        // in the browser.
        return LovedImageBrowser::kCellSize;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A 96 x 96 cell inset by 6 on each side leaves 84 x 84, the same size the model decodes
        // thumbnails to.
        const QRect cell = option.rect.adjusted(LovedImageBrowser::kCellInset, LovedImageBrowser::kCellInset,
                                                -LovedImageBrowser::kCellInset, -LovedImageBrowser::kCellInset);
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        // The frame starts as the whole inset cell, so a selected cell without a thumbnail
        // (pending or unreadable) is still framed.
        QRect frame = cell;
        painter->save();
        if (!image.isNull()) {
            // For example, an 84 x 42 thumbnail in an 84 x 84 cell keeps 84 x 42 and is placed (84
            // - 42) / 2 = 21 pixels down.
            const QSize fitted = image.size().scaled(cell.size(), Qt::KeepAspectRatio);
            frame = QRect(cell.x() + (cell.width() - fitted.width()) / 2,
                          cell.y() + (cell.height() - fitted.height()) / 2, fitted.width(), fitted.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(frame, image);
        }
        if (option.state & QStyle::State_Selected) {
            QPen pen(browser_->selectionColor(), kSelectionFrame);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // A 2-pixel pen is centred on the rectangle's edge; growing the rectangle by 1 on each
            // side puts the stroke just outside the image instead of over it.
            painter->drawRect(QRectF(frame).adjusted(-1, -1, 1, 1));
        }
        painter->restore();
    }

private:
    LovedImageBrowser* browser_;
};
}  // namespace

// ---- Items.

LovedItemsModel::LovedItemsModel(QSize thumbnailSize, QObject* parent)
    : QAbstractListModel(parent), thumbnailSize_(thumbnailSize), decoders_(std::make_unique<QThreadPool>()) {
    decoders_->setMaxThreadCount(kDecoderThreads);
}

// clear() drops decodes not yet started and waitForDone() waits for those already running, so no
// worker is left using the model after it is gone.
LovedItemsModel::~LovedItemsModel() {
    // No decoder outlives the model it reports to.
    decoders_->clear();
    decoders_->waitForDone();
}

void LovedItemsModel::setPaths(const QStringList& paths) {
    beginResetModel();
    paths_ = paths;
    // Keep the thumbnails still listed; a path that left may come back as a new file.
    for (auto it = thumbnails_.begin(); it != thumbnails_.end();) {
        // pending_ is left alone: a decode still running for a path that left comes back to
        // arrived(), which drops it because the path is no longer listed.
        it = paths_.contains(it.key()) ? std::next(it) : thumbnails_.erase(it);
    }
    endResetModel();
}

void LovedItemsModel::removePath(int row) {
    // A row outside the list is ignored.
    if (row < 0 || row >= paths_.size()) return;
    beginRemoveRows({}, row, row);
    // takeAt() both removes the row's path and hands it over, so its cached thumbnail can be
    // dropped too.
    thumbnails_.remove(paths_.takeAt(row));
    endRemoveRows();
}

int LovedItemsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(paths_.size()); }

QVariant LovedItemsModel::data(const QModelIndex& index, int role) const {
    // Guards against an index that outlived a reset or removal.
    if (!index.isValid() || index.row() >= paths_.size()) return {};
    const QString& path = paths_[index.row()];
    switch (role) {
    case Qt::DecorationRole:
        // A cached null image also counts as found, so an unreadable file is not decoded again on
        // every paint.
        if (auto it = thumbnails_.constFind(path); it != thumbnails_.constEnd()) return *it;
        // data() is const, so request() and the caches it touches are const or mutable.
        request(path);
        return QImage();
    case Qt::ToolTipRole:
    case Qt::UserRole:
        return path;
    default:
        return {};
    }
}

void LovedItemsModel::request(const QString& path) const {
    // A cell is painted many times before its thumbnail arrives; pending_ keeps it to one decode
    // job per path.
    if (pending_.contains(path)) return;
    pending_.insert(path);
    auto* self = const_cast<LovedItemsModel*>(this);
    // The path and the size are captured by value, so the worker reads nothing of the model while
    // it runs.
    decoders_->start([self, path, size = thumbnailSize_] {
        const QImage image = decodeThumbnail(path, size);
        // The queued call runs arrived() on the model's thread, so the cache, pending_ and
        // dataChanged are only touched there.
        QMetaObject::invokeMethod(self, [self, path, image] { self->arrived(path, image); }, Qt::QueuedConnection);
    });
}

void LovedItemsModel::arrived(const QString& path, const QImage& image) {
    pending_.remove(path);
    const qsizetype row = paths_.indexOf(path);
    if (row < 0) return;  // removed meanwhile
    thumbnails_.insert(path, image);
    const QModelIndex changed = index(int(row));
    emit dataChanged(changed, changed, {Qt::DecorationRole});
}

// ---- The browser.

LovedImageBrowser::LovedImageBrowser(QWidget* parent) : QListView(parent) {
    setObjectName("lovedImageBrowser");
    // Thumbnails are decoded at the cell size minus both insets: 96 - 2 x 6 = 84 on each side.
    model_ = new LovedItemsModel(kCellSize - QSize(2 * kCellInset, 2 * kCellInset), this);
    setModel(model_);
    setItemDelegate(new LovedCellDelegate(this));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // With the grid equal to the cell size and no spacing, cells touch and the delegate's inset
    // alone separates the images.
    setGridSize(kCellSize);
    setSpacing(0);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(false);
    setAcceptDrops(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // A clear background: the popup's or sheet's own shows through.
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QListView { background: transparent; }");
}

QSize LovedImageBrowser::sizeForCells(int columns, int rows) const {
    const int frame = 2 * frameWidth();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Room for the vertical scroll bar is added to the width only, plus 2 spare pixels. With no
    // frame, 4 columns by 2 rows give 4 x 96 + bar + 2 wide and 192 high.
    return {columns * kCellSize.width() + frame + bar + 2, rows * kCellSize.height() + frame};
}

void LovedImageBrowser::reloadData(const QStringList& paths) {
    model_->setPaths(paths);
    // Cleared after the model has been reset, so the new items start unselected and the view
    // starts at its first row.
    clearSelection();
    scrollToTop();
}

void LovedImageBrowser::setSelectionColor(const QColor& color) {
    selectionColor_ = color;
    viewport()->update();
}

QList<int> LovedImageBrowser::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows << index.row();
    // selectedIndexes() follows the order in which items were selected, not row order, hence the
    // sort.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LovedImageBrowser::selectRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const QModelIndex index = model_->index(row);
    // ClearAndSelect makes this the only selection and the current item. The resulting
    // selectionChanged enables the popup's remove button.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

// ---- The popup's content.

VAdozUrViewController::VAdozUrViewController(VAdozUrManager& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName("vAdozUrViewController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(lovedImageView_ = new LovedImageBrowser(this));
    // Fixed at 4 columns by 2 rows; further favourites are reached by scrolling.
    lovedImageView_->setFixedSize(lovedImageView_->sizeForCells(kPopupColumnsRows.width(), kPopupColumnsRows.height()));
    // This overrides the browser's extended selection, so remove() and slideshow() act on one
    // favourite at a time.
    lovedImageView_->setSelectionMode(QAbstractItemView::SingleSelection);
    lovedImageView_->setSelectionColor(Qt::white);

    auto* buttons = new QHBoxLayout;
    auto button = [this](QStyle::StandardPixmap icon, const char* tip) {
        auto* b = new QToolButton(this);
        b->setIcon(iconOnDark(style()->standardIcon(icon), b->iconSize(), devicePixelRatioF()));
        // AppText() looks up the displayed text for the given key.
        b->setToolTip(AppText(tip));
        b->setAutoRaise(true);
        b->setFixedSize(kButtonSide, kButtonSide);
        return b;
    };
    buttons->addWidget(removeButn_ = button(QStyle::SP_TrashIcon, "IDS_Remove"));
    buttons->addStretch();
    buttons->addWidget(previewButn_ = button(QStyle::SP_MediaPlay, "IDS_Preview"));
    removeButn_->setObjectName("removeButn");
    previewButn_->setObjectName("previewButn");
    layout->addLayout(buttons);

    connect(removeButn_, &QToolButton::clicked, this, &VAdozUrViewController::remove);
    connect(previewButn_, &QToolButton::clicked, this, &VAdozUrViewController::slideshow);
    connect(lovedImageView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { removeButn_->setEnabled(lovedImageView_->selectionModel()->hasSelection()); });
    // Disabled until the selection connection above sees a cell selected.
    removeButn_->setEnabled(false);
}

VAdozUrViewController::~VAdozUrViewController() = default;

void VAdozUrViewController::reloadData() {
    lovedImageView_->reloadData(store_.lovedImages());
    // The list was just replaced and the selection cleared, so remove stays off until the user
    // selects a cell again.
    removeButn_->setEnabled(false);
}

void VAdozUrViewController::remove() {
    const QList<int> rows = lovedImageView_->selectedRows();
    if (rows.isEmpty()) return;
    // The model was filled from the store's list in the same order, so the same row index names
    // the same favourite in both.
    const int index = rows.first();
    store_.removeLovedImage(index);
    lovedImageView_->items()->removePath(index);
    // The count is taken after the removal; when the last favourite has gone, the popup asks to
    // close instead of selecting anything.
    if (store_.lovedImagesCount() == 0) {
        emit closeRequested();
        return;
    }
    // The selection moves to the previous row: removing row 3 selects row 2, and removing row 0
    // selects the new row 0.
    lovedImageView_->selectRow(std::max(index - 1, 0));
}

void VAdozUrViewController::slideshow() {
    if (store_.lovedImagesCount() == 0) return;
    const QList<int> rows = lovedImageView_->selectedRows();
    // The window has no parent, takes its own copy of the list and deletes itself when closed; it
    // starts at the selected row, or at 0 with nothing selected.
    auto* show = new SlideshowWindow(store_.lovedImages(), rows.isEmpty() ? 0 : rows.first());
    show->start();
    // Emitted before closeRequested, so the receiver gets the window while the popup is still
    // open.
    emit slideshowStarted(show);
    emit closeRequested();
}

// ---- The slideshow.

SlideshowWindow::SlideshowWindow(QStringList paths, int start)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), paths_(std::move(paths)),
      index_(std::clamp(start, 0, std::max(int(paths_.size()) - 1, 0))) {
    setObjectName("slideshowWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::BlankCursor);
    timer_ = new QTimer(this);
    timer_->setInterval(kAdvanceMs);
    connect(timer_, &QTimer::timeout, this, &SlideshowWindow::advance);
}

SlideshowWindow::~SlideshowWindow() = default;

void SlideshowWindow::start() {
    // Held from here until closeEvent(); only start() sets it, so a window that was never started
    // emits no ended().
    modal_ = std::make_unique<ModalScope>();
    // The first slide is decoded before the window is shown, so its first paint already has the
    // image.
    showSlide(index_);
    showFullScreen();
    activateWindow();
    timer_->start();
}

void SlideshowWindow::advance() {
    if (paths_.isEmpty()) return;
    // Wraps round: with 3 paths, index 2 moves to 0.
    showSlide((index_ + 1) % int(paths_.size()));
}

void SlideshowWindow::showSlide(int index) {
    index_ = index;
    // Each slide is decoded on this thread at each timer tick; an unreadable file leaves a null
    // image and a black screen for that tick.
    image_ = paths_.isEmpty() ? QImage() : QImageFromRgba(DecodeImageFile(paths_[index].toStdString()));
    update();
}

void SlideshowWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    const QSize fitted = ScaledSizeToFitSize(image_.size(), size());
    // The fitted image is centred, and the black fill shows in the margins.
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

void SlideshowWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) close();
    else QWidget::keyPressEvent(event);
}

// A click anywhere closes the slideshow, just as Escape does.
void SlideshowWindow::mousePressEvent(QMouseEvent*) { close(); }

void SlideshowWindow::closeEvent(QCloseEvent* event) {
    timer_->stop();
    // modal_ is reset here, so a second close neither releases the scope nor emits ended() again.
    if (modal_) {
        modal_.reset();
        emit ended();
    }
    QWidget::closeEvent(event);
}
