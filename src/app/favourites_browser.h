// Views of the favourites:
// - LovedImageBrowser: an icon grid over a list of favourite paths, thumbnails decoded lazily on
//   worker threads and kept at cell size; the selection is framed 2 pixels wide in the browser's
//   colour. An unreadable file shows as an empty cell that can still be selected (and removed).
//   The popup, the save sheet and the share sheet use it.
// - VAdozUrViewController: the popup's content: the browser with remove and slideshow buttons.
// - SlideshowWindow: the favourites full screen, one every half second, until Escape or a click.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>

class ModalScope;
class QThreadPool;
class QTimer;
class QToolButton;
class VAdozUrManager;

// The paths as items; the decoration of an item is its thumbnail once decoded.
class LovedItemsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LovedItemsModel(QSize thumbnailSize, QObject* parent = nullptr);
    ~LovedItemsModel() override;

    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return paths_; }
    void removePath(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The thumbnail of `path` when it has been decoded (null while pending or when unreadable).
    QImage thumbnail(const QString& path) const { return thumbnails_.value(path); }
    // Whether every requested thumbnail has come back (tests; the popup's first paint).
    bool idle() const { return pending_.isEmpty(); }
    qsizetype cachedCount() const { return thumbnails_.size(); }

private:
    void request(const QString& path) const;
    void arrived(const QString& path, const QImage& image);

    QSize thumbnailSize_;
    QStringList paths_;
    mutable QHash<QString, QImage> thumbnails_;  // an unreadable file keeps a null image
    mutable QSet<QString> pending_;
    std::unique_ptr<QThreadPool> decoders_;
};

class LovedImageBrowser : public QListView {
    Q_OBJECT
public:
    static constexpr QSize kCellSize{96, 96};
    static constexpr int kCellInset = 6;

    explicit LovedImageBrowser(QWidget* parent = nullptr);

    // The size that shows `columns` x `rows` cells with room for the scroll bar.
    QSize sizeForCells(int columns, int rows) const;

    // Replaces the items, scrolls to the top and clears the selection.
    void reloadData(const QStringList& paths);
    LovedItemsModel* items() const { return model_; }

    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& color);

    // The selected rows, ascending.
    QList<int> selectedRows() const;
    void selectRow(int row);

private:
    LovedItemsModel* model_ = nullptr;
    QColor selectionColor_ = Qt::white;
};

class VAdozUrViewController : public QWidget {
    Q_OBJECT
public:
    VAdozUrViewController(VAdozUrManager& store, QWidget* parent = nullptr);
    ~VAdozUrViewController() override;

    LovedImageBrowser* lovedImageView() const { return lovedImageView_; }
    QToolButton* removeButton() const { return removeButn_; }
    QToolButton* previewButton() const { return previewButn_; }

    // Rebuilds the items from the store and disables remove until something is selected.
    void reloadData();

public slots:
    // Removes the first selected favourite; selects the one before it, or asks to close the
    // popup when none is left.
    void remove();
    // Starts the slideshow at the selection (or the first favourite) and asks to close the popup.
    void slideshow();

signals:
    void closeRequested();
    void slideshowStarted(QWidget* window);

private:
    VAdozUrManager& store_;
    LovedImageBrowser* lovedImageView_ = nullptr;
    QToolButton* removeButn_ = nullptr;
    QToolButton* previewButn_ = nullptr;
};

class SlideshowWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAdvanceMs = 500;

    // Shows `paths` full screen from `start`, holding the modal flag until it ends.
    SlideshowWindow(QStringList paths, int start);
    ~SlideshowWindow() override;

    int currentIndex() const { return index_; }
    void start();

signals:
    void ended();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void advance();
    void showSlide(int index);

    QStringList paths_;
    int index_ = 0;
    QImage image_;
    QTimer* timer_ = nullptr;
    std::unique_ptr<ModalScope> modal_;
};
