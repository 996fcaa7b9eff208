// A horizontal strip of square picture cells with one selected cell, scrolled by whole cells.
// The strip holds no items: it asks its data source on every layout, paint and hit test. Its
// controller adds the previous and next arrows, a logo and a background picture.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QWidget>

class KBTableView;
class QLabel;
class QToolButton;

// Supplies the strip's items; the strip calls every method without checking.
class KBTableViewDataSource {
public:
    virtual ~KBTableViewDataSource() = default;
    virtual int numberOfItems(const KBTableView* strip) = 0;
    // The picture of item `index` (0 .. numberOfItems - 1). Return the same shared image for an
    // unchanged item: the strip keeps its fitted copy by the image's cache key.
    virtual QImage imageOfItems(KBTableView* strip, int index) = 0;
    virtual int maxVisibleCells() = 0;
    virtual float cellSpace() = 0;
};

// Hears of the user's choices; both calls are optional (default: nothing).
class KBTableViewDelegate {
public:
    virtual ~KBTableViewDelegate() = default;
    // The user changed the selection (a click at once; a key 0.2 s after the move, or once the
    // sheets and alerts up at that time have ended).
    virtual void tableViewSelectionDidChange(KBTableView*) {}
    // A scroll step changed the first visible item.
    virtual void tableViewStartIndexChanged(KBTableView*) {}
};

class KBTableView : public QWidget {
    Q_OBJECT
public:
    // Delay between a key move and the selection notice, in milliseconds.
    static constexpr int kKeySelectionDelayMs = 200;

    explicit KBTableView(QWidget* parent = nullptr);

    void setDataSource(KBTableViewDataSource* source) { dataSource_ = source; }
    KBTableViewDataSource* dataSource() const { return dataSource_; }
    void setDelegate(KBTableViewDelegate* delegate) { delegate_ = delegate; }
    KBTableViewDelegate* delegate() const { return delegate_; }

    // Neither setter notifies the delegate; both repaint only on a change.
    void setStartIndex(int index);
    int startIndex() const { return startIndex_; }
    void setSelectionIndex(int index);
    int selectionIndex() const { return selectionIndex_; }

    // Whether the strip takes the keyboard focus (and so the arrow keys) while enabled.
    void supportKeyborad(bool support);
    // Fill of each cell; white until one is set.
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }

    // The bounds inset by 4 on every side.
    QRectF contentsRect(const QRectF& bounds) const;
    // Cell rectangle of item `index`, also for items outside the visible window.
    QRectF cellRect(int index) const;
    bool canLeft() const;
    bool canRight() const;
    // How many pictures the strip has fitted to a cell since it was made (a repaint of unchanged
    // items fits none).
    int fittedPictureCount() const { return fits_; }

public slots:
    // Scroll by one cell (the arrows' actions).
    void left();
    void right();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int itemCount() const;
    int visibleSlots() const;
    // The item shown in slot `slot` (0 .. visibleSlots() - 1).
    int itemInSlot(int slot) const;
    void drawCell(QPainter& painter, const QRectF& rect, int index, bool selected);
    void notifySelectionLater();
    void deliverSelectionNotice();
    void updateFocusPolicy();

    KBTableViewDataSource* dataSource_ = nullptr;
    KBTableViewDelegate* delegate_ = nullptr;
    bool trackingPart_ = false;
    int startIndex_ = 0;
    int selectionIndex_ = 0;
    bool supportKeyboard_ = false;
    QColor backgroundColor_;

    // Fitted pictures by the source image's cache key, for the cell size they were made for.
    struct Fitted {
        QSize cell;
        QPixmap pixmap;
    };
    QHash<qint64, Fitted> fitted_;
    int fits_ = 0;
};

// The strip with its arrows, logo and background, sized by its owner.
class KBTableViewController : public QWidget {
    Q_OBJECT
public:
    explicit KBTableViewController(QWidget* parent = nullptr);

    QToolButton* previousButn() const { return previousButn_; }
    QToolButton* nextButn() const { return nextButn_; }
    QLabel* logoImageView() const { return logoImageView_; }
    QLabel* backgroundImageView() const { return backgroundImageView_; }
    KBTableView* tableView() const { return tableView_; }

    // Arrows enabled by whether the strip can scroll that way.
    void updateLeftRight();
    // Shows the strip and its arrows, or the logo in their place.
    void showTable(bool show);
    // Off disables the arrows and the strip; on enables the strip and updates the arrows.
    void setEnable(bool enable);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* backgroundImageView_ = nullptr;
    QLabel* logoImageView_ = nullptr;
    QToolButton* previousButn_ = nullptr;
    QToolButton* nextButn_ = nullptr;
    KBTableView* tableView_ = nullptr;
};
