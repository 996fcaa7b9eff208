// The styles page: the shipped looks as a grid of thumbnails with titles, a search field over the
// titles, and a pick that applies the look to the current face. A look is a thumbnail "X.jpg" in
// the resources' "Style" folder and its style file "X.txt" beside it.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListView;

// What the browser asks of the panel. The panel's own selection changes (restoring a face's look)
// raise beingUpdate first, so they are shown without being applied again.
class StyleReceiver {
public:
    virtual ~StyleReceiver() = default;
    // Applies the style file at `stylePath` as one undo step with `index` (its place among all the
    // styles) as the block's style index; an empty path applies the default look.
    virtual void applyStyle(const QString& stylePath, int index) = 0;
    virtual bool beingUpdate() const = 0;
    virtual void setBeingUpdate(bool value) = 0;
};

struct StyleEntry {
    QString path;   // the thumbnail
    QString title;
    QImage thumb;   // decoded once, scaled to the cell
};

// The thumbnail "*.jpg" files of `folder` (plain files only, any case of the suffix), sorted by
// file name, with their titles.
std::vector<StyleEntry> ReadStyleFolder(const QString& folder, QSize thumbSize);
// The style file of a thumbnail: its ".jpg" suffix (any case) becomes ".txt"; nothing else in the
// path changes.
QString StyleFileOf(const QString& thumbnailPath);

// Every style, the shown ones in their full-list order. Rows are shown styles; fullIndex() maps
// a row back to the style's place in the full list.
class StyleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StyleListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setStyles(std::vector<StyleEntry> styles);
    // Shows the styles whose title contains `text`, ignoring case; an empty text shows all.
    void setFilter(const QString& text);
    int fullIndex(int row) const;
    int rowOf(int fullIndex) const;  // -1 when hidden or out of range
    int styleCount() const { return int(styles_.size()); }
    const StyleEntry& style(int fullIndex) const { return styles_.at(std::size_t(fullIndex)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<StyleEntry> styles_;
    std::vector<int> shown_;
};

// Draws one cell: the thumbnail fitted into the cell above its title on a light frame, and the
// selection as a blue frame with a white veil.
class StyleCellDelegate : public QStyledItemDelegate {
public:
    static constexpr QSize kCellSize{112, 132};
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return kCellSize; }

    // The cell's parts for a thumbnail of `imageSize` in the cell `cell` (y grows downwards).
    struct Frames {
        QRect image, background, selection, title;
    };
    static Frames framesFor(const QRect& cell, QSize imageSize);
};

class StyleBrowser : public QWidget {
    Q_OBJECT
public:
    StyleBrowser(StyleReceiver& receiver, QWidget* parent = nullptr);
    // Lists the styles of `folder` again (the resources' "Style" folder by default).
    void reload(const QString& folder = {});

    // Shows the style `fullIndex` (-1: none) as selected without applying it: the panel restoring
    // a face's look.
    void showStyleIndex(int fullIndex);
    // The full-list index of the selected style, -1 for none.
    int selectedStyleIndex() const { return selected_; }

    QLineEdit* searchField() const { return search_; }
    QListView* view() const { return view_; }
    StyleListModel* model() const { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchChanged(const QString& text);
    void selectionChanged();
    void selectRowQuietly(int row);

    StyleReceiver& receiver_;
    QLineEdit* search_ = nullptr;
    QListView* view_ = nullptr;
    StyleListModel* model_ = nullptr;
    int selected_ = -1;        // full-list index of the shown selection
    int pressedRow_ = -1;      // the only selected row, pressed again
    bool quiet_ = false;       // selection changed by the browser itself
};
