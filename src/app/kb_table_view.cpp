/*
 * Lays out, paints and handles input for the horizontal picture strip and its controller. The
 * strip keeps only `startIndex_`, `selectionIndex_` and a cache of fitted pixmaps. Every count,
 * picture, cell limit and gap comes from the data source on each call. Clicks, the arrow keys and
 * the wheel change the selection or the first visible item, then tell the delegate. A click
 * notifies at once. A key move notifies after a timer, and later still while a modal or busy state
 * lasts. The controller places the arrows, the strip, the logo and the background, and wires the
 * arrows to `left` and `right`.
 */
#include "app/kb_table_view.h"

#include "app/app_modal.h"
#include "app/busy_wait.h"
#include "app/drawn_views.h"
#include "app/image_scaling.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace {
constexpr double kContentsInset = 4.0;
constexpr double kSelectionLineWidth = 2.0;
const QColor kSelectionColor(0, 122, 216);
// The selection frame of a disabled strip.
const QColor kDisabledSelectionColor(170, 170, 170);
// Controller layout: arrow width and the gap between an arrow and the strip.
constexpr int kArrowWidth = 18;
}  // namespace

KBTableView::KBTableView(QWidget* parent) : QWidget(parent) {
    // Not opaque: cells are filled one by one and the gaps between them are left unpainted, so the
    // background shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The focus depends on both keyboard support and the enabled state, so it is recomputed here
    // and again on every change to either.
    updateFocusPolicy();
}

void KBTableView::setStartIndex(int index) {
    if (index == startIndex_) return;
    startIndex_ = index;
    update();
}

void KBTableView::setSelectionIndex(int index) {
    if (index == selectionIndex_) return;
    selectionIndex_ = index;
    update();
}

void KBTableView::supportKeyborad(bool support) {
    supportKeyboard_ = support;
    updateFocusPolicy();
}

void KBTableView::updateFocusPolicy() {
    // A disabled or keyboard-less strip takes no focus, so the arrow keys go elsewhere.
    setFocusPolicy(supportKeyboard_ && isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
}

void KBTableView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Enabling or disabling changes both the focus policy and the selection frame's colour.
        updateFocusPolicy();
        update();
    }
    QWidget::changeEvent(event);
}

// ---- Layout.

int KBTableView::itemCount() const { return dataSource_ ? std::max(0, dataSource_->numberOfItems(this)) : 0; }

int KBTableView::visibleSlots() const {
    if (!dataSource_) return 0;
    const int n = itemCount(), m = dataSource_->maxVisibleCells();
    // This is the smaller of the item count and the source's cell limit. For example, 3 items with
    // a limit of 5 give 3 slots, and 7 items give 5.
    return n <= m ? n : m;
}

int KBTableView::itemInSlot(int slot) const {
    // When every item fits, the strip does not scroll, so `startIndex_` is ignored and a slot is
    // its item.
    return itemCount() <= dataSource_->maxVisibleCells() ? slot : startIndex_ + slot;
}

QRectF KBTableView::contentsRect(const QRectF& r) const {
    // For bounds at the origin, the result is the bounds inset by 4. For example, a 300 x 60 strip
    // gives 4, 4, 292 x 52.
    return {kContentsInset, kContentsInset, r.x() + r.width() - 2 * kContentsInset, r.y() + r.height() - 2 * kContentsInset};
}

QRectF KBTableView::cellRect(int index) const {
    if (!dataSource_) return {};
    const QRectF c = contentsRect(QRectF(rect()));
    const int n = itemCount(), m = dataSource_->maxVisibleCells(), k = visibleSlots();
    // Cells are squares as tall as the contents area, and the width only decides where the row
    // starts.
    const double side = c.height(), gap = dataSource_->cellSpace();
    // The row of visible cells is centred. For example, contents at x 4 and 200 wide, 40 high, 3
    // slots and a gap of 10 give a row of 140 starting at 4 + 100 − 70 = 34.
    const double first = c.x() + c.width() / 2 - (k * side + (k - 1) * gap) / 2;
    // Items before `startIndex_` get negative slots, so their rectangles lie to the left of the
    // contents.
    const int slot = n <= m ? index : index - startIndex_;
    return {first + slot * (side + gap), c.y(), side, side};
}

bool KBTableView::canLeft() const { return startIndex_ != 0; }

bool KBTableView::canRight() const {
    if (!dataSource_) return false;
    const int n = itemCount(), m = dataSource_->maxVisibleCells();
    // The last item may reach the last slot but no further. With 7 items and 5 cells,
    // `startIndex_` runs from 0 to 2.
    return n > m && startIndex_ < n - m;
}

// ---- Scrolling.

void KBTableView::left() {
    if (!canLeft()) return;
    --startIndex_;
    update();
    // The strip repaints before the delegate hears of the change, so the delegate can read the new
    // `startIndex` at once.
    if (delegate_) delegate_->tableViewStartIndexChanged(this);
}

void KBTableView::right() {
    if (!canRight()) return;
    ++startIndex_;
    update();
    if (delegate_) delegate_->tableViewStartIndexChanged(this);
}

// ---- Painting.

void KBTableView::paintEvent(QPaintEvent*) {
    if (!dataSource_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const int k = visibleSlots();
    // Pictures of a replaced item list are not kept beyond a few pages.
    if (fitted_.size() > 2 * itemCount() + 8) fitted_.clear();
    for (int slot = 0; slot < k; ++slot) {
        const int item = itemInSlot(slot);
        drawCell(painter, cellRect(item), item, item == selectionIndex_);
    }
}

void KBTableView::drawCell(QPainter& painter, const QRectF& rect, int index, bool selected) {
    // An unset colour is replaced by white on first use, so the setter can be called at any time.
    if (!backgroundColor_.isValid()) backgroundColor_ = Qt::white;
    painter.fillRect(rect, backgroundColor_);
    const QImage image = dataSource_->imageOfItems(this, index);
    if (!image.isNull()) {
        // Fitted once per picture and cell size, in device pixels, not on every paint.
        const qreal ratio = devicePixelRatioF();
        const QSize cell = (rect.size() * ratio).toSize();
        // The same picture, identified by its cache key, is refitted only when the cell's size in
        // device pixels changes, such as on a resize or a move to a screen with another ratio.
        Fitted& entry = fitted_[image.cacheKey()];
        if (entry.cell != cell || entry.pixmap.isNull()) {
            entry.cell = cell;
            entry.pixmap = QPixmap::fromImage(ScaledImageToRealFitSize(image, cell));
            // Tagging the pixmap with the ratio makes its device-independent size match the cell,
            // so high-density screens get full-resolution pixels.
            entry.pixmap.setDevicePixelRatio(ratio);
            // `fits_` counts every refit and is never reset.
            ++fits_;
        }
        const QSizeF size = entry.pixmap.deviceIndependentSize();
        // The fitted picture is centred in the square cell, leaving bands of the cell colour on
        // the short sides.
        const QPointF origin(rect.x() + (rect.width() - size.width()) / 2, rect.y() + (rect.height() - size.height()) / 2);
        painter.drawPixmap(origin, entry.pixmap);
    }
    if (selected) {
        painter.setPen(QPen(isEnabled() ? kSelectionColor : kDisabledSelectionColor, kSelectionLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    }
}

// ---- Input.

void KBTableView::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    QWidget::mousePressEvent(event);
    // Remembers whether the press began inside the contents area. A release counts as a click only
    // after such a press.
    trackingPart_ = contentsRect(QRectF(rect())).contains(event->position());
}

void KBTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (!isEnabled() || !dataSource_ || !trackingPart_) return;
    trackingPart_ = false;
    const QPointF p = event->position();
    const int n = itemCount(), m = dataSource_->maxVisibleCells();
    // When the strip scrolls, a release outside the contents area is ignored. When everything
    // fits, only the cell hit test decides.
    if (n > m && !contentsRect(QRectF(rect())).contains(p)) return;
    for (int slot = 0; slot < visibleSlots(); ++slot) {
        const int item = itemInSlot(slot);
        if (!cellRect(item).contains(p)) continue;
        // This sets the selection directly rather than through `setSelectionIndex`, so the
        // delegate is told even when the same cell is clicked again.
        selectionIndex_ = item;
        if (delegate_) delegate_->tableViewSelectionDidChange(this);
        update();
        return;
    }
}

void KBTableView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keys other than left and right, and all keys while the strip cannot handle them, go to the
    // base class, which passes them on.
    if (!isEnabled() || !supportKeyboard_ || !dataSource_ || (key != Qt::Key_Right && key != Qt::Key_Left)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The selection stays within the items; an empty strip has nothing to move to.
    const int n = itemCount(), m = dataSource_->maxVisibleCells();
    if (key == Qt::Key_Right) {
        // At either end the key is still consumed, but nothing moves and no notice is queued.
        if (n == 0 || selectionIndex_ >= n - 1) return;
        ++selectionIndex_;
        // Moving past the last visible slot scrolls by one cell. `right` repaints and reports the
        // new start to the delegate.
        if (selectionIndex_ > startIndex_ + m - 1) right();
        else update();
    } else {
        if (n == 0 || selectionIndex_ <= 0) return;
        // The minimum pulls a selection left beyond the current items back to the last item.
        selectionIndex_ = std::min(selectionIndex_ - 1, n - 1);
        if (selectionIndex_ < startIndex_) left();
        else update();
    }
    notifySelectionLater();
}

void KBTableView::notifySelectionLater() {
    if (!delegate_) return;
    // One notice per move, as a delayed call: two quick moves give two notices.
    QTimer::singleShot(kKeySelectionDelayMs, this, &KBTableView::deliverSelectionNotice);
}

void KBTableView::deliverSelectionNotice() {
    // A notice that falls while a sheet or an alert is up waits for the last one to end: what
    // the window shows behind it stays as it was. Asked again once control is back in the event
    // loop, as another sheet may have come meanwhile.
    if (g_isAppInModal) {
        // The queued, single-shot connection fires once, after the next modal change, and then
        // re-checks the flag, because another sheet may already be up by then.
        connect(&AppModalNotifier::instance(), &AppModalNotifier::changed, this, &KBTableView::deliverSelectionNotice,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    // One that falls during a load or render waits for its end.
    BusyWait::whenIdle(this, [this] {
        // The delegate is read again when the idle callback runs, so one cleared in the meantime
        // gets no notice.
        if (delegate_) delegate_->tableViewSelectionDidChange(this);
    });
}

void KBTableView::wheelEvent(QWheelEvent* event) {
    if (!isEnabled()) {
        QWidget::wheelEvent(event);
        return;
    }
    // A touchpad's begin and end of a gesture carry no turn.
    if (event->phase() != Qt::NoScrollPhase && event->angleDelta().isNull() && event->pixelDelta().isNull()) return;
    // A mouse wheel reports an angle delta, while a touchpad may report only pixels, so the pixel
    // delta is used when the vertical angle is zero.
    const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    // Turning up or away scrolls back one cell per event, however large the turn.
    if (dy > 0) left();
    else right();
}

// ---- The controller.

KBTableViewController::KBTableViewController(QWidget* parent) : QWidget(parent) {
    // Created first, so the background lies beneath the later children. The logo is created next
    // and so stacks above it.
    backgroundImageView_ = new QLabel(this);
    backgroundImageView_->setScaledContents(true);
    const qreal ratio = devicePixelRatioF();
    backgroundImageView_->setPixmap(LoadArtwork("Background", "strip_background", ratio));
    logoImageView_ = new QLabel(this);
    logoImageView_->setAlignment(Qt::AlignCenter);
    logoImageView_->setPixmap(LoadArtwork("Background", "strip_logo", ratio));
    logoImageView_->hide();
    auto arrow = [this, ratio](const char* image) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIcon(QIcon(LoadArtwork("Background", image, ratio)));
        // The icon is drawn 4 px narrower than the arrow column, leaving margin for the auto-raise
        // frame.
        button->setIconSize(QSize(kArrowWidth - 4, 24));
        return button;
    };
    previousButn_ = arrow("strip_previous");
    nextButn_ = arrow("strip_next");
    tableView_ = new KBTableView(this);
    tableView_->supportKeyborad(true);
    // The arrows only scroll the strip. The controller does not re-enable or disable them after a
    // click; `updateLeftRight` does that when called.
    connect(previousButn_, &QToolButton::clicked, tableView_, &KBTableView::left);
    connect(nextButn_, &QToolButton::clicked, tableView_, &KBTableView::right);
}

void KBTableViewController::resizeEvent(QResizeEvent*) {
    const QRect r = rect();
    backgroundImageView_->setGeometry(r);
    logoImageView_->setGeometry(r);
    previousButn_->setGeometry(0, 0, kArrowWidth, r.height());
    nextButn_->setGeometry(r.width() - kArrowWidth, 0, kArrowWidth, r.height());
    // The strip fills the space between the arrow columns. For example, a 300-wide controller
    // gives arrows at 0 and 282, and a strip at 18 that is 264 wide.
    tableView_->setGeometry(kArrowWidth, 0, r.width() - 2 * kArrowWidth, r.height());
}

void KBTableViewController::updateLeftRight() {
    nextButn_->setEnabled(tableView_->canRight());
    previousButn_->setEnabled(tableView_->canLeft());
}

void KBTableViewController::showTable(bool show) {
    previousButn_->setHidden(!show);
    nextButn_->setHidden(!show);
    tableView_->setHidden(!show);
    // The logo takes the place of the strip and its arrows; the background stays visible either
    // way.
    logoImageView_->setHidden(show);
}

void KBTableViewController::setEnable(bool enable) {
    if (!enable) {
        // Disabling turns off both arrows whatever the scroll position, so a click cannot scroll a
        // disabled strip.
        previousButn_->setEnabled(false);
        nextButn_->setEnabled(false);
        tableView_->setEnabled(false);
        return;
    }
    tableView_->setEnabled(true);
    // Re-enabling takes the arrows' state from where the strip can scroll, not from their state
    // before they were disabled.
    updateLeftRight();
}
