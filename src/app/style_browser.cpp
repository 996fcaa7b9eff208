/*
 * Reads style thumbnails (.jpg) from a folder, each titled from its matching .txt file, offers
 * them through a filterable list model, and paints each cell with its own delegate. The model
 * keeps every entry in styles_ and the rows on show as indices into it in shown_; fullIndex and
 * rowOf convert between a view row and a full index. StyleBrowser keeps the chosen style as a full
 * index in selected_, so the choice survives filtering and reloading. While quiet_ is set,
 * selection changes made by the code itself are not passed on, and only changes made by the user
 * reach StyleReceiver::applyStyle. A second click on the selected cell clears the selection.
 */
#include "app/style_browser.h"

#include "app/app_texts.h"
#include "engine/app_paths.h"
#include "engine/ini_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {
// The same colour draws both the selection frame and the titles.
const QColor kSelectionBlue = QColor::fromRgbF(0.0f, 0.478f, 0.847f);
// Longest title text read from a style file, as every profile string the panel reads.
constexpr int kTitleBytes = 260;

QString titleOf(const QString& thumbnailPath) {
    // The buffer starts zeroed, so a read that fails leaves an empty title and the file name is
    // used, as in "Warm.jpg".
    char text[kTitleBytes] = {};
    const QByteArray style = StyleFileOf(thumbnailPath).toLocal8Bit();
    if (CIniHelper::read_profile_string("Style", "EnglishName", text, kTitleBytes, nullptr, style.constData()) &&
        text[0] != '\0')
        return AppText(text);
    return QFileInfo(thumbnailPath).fileName();
}
}  // namespace

QString StyleFileOf(const QString& thumbnailPath) {
    // "a/Warm.JPG" becomes "a/Warm.txt". A path that does not end in .jpg is returned unchanged.
    if (!thumbnailPath.endsWith(".jpg", Qt::CaseInsensitive)) return thumbnailPath;
    return thumbnailPath.left(thumbnailPath.size() - 4) + ".txt";
}

std::vector<StyleEntry> ReadStyleFolder(const QString& folder, QSize thumbSize) {
    std::vector<StyleEntry> styles;
    const QDir dir(folder);
    // Only readable files are listed, sorted by name; files that are not .jpg are skipped below.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.suffix().compare("jpg", Qt::CaseInsensitive) != 0) continue;
        StyleEntry entry;
        entry.path = file.absoluteFilePath();
        entry.title = titleOf(entry.path);
        QImageReader reader(entry.path);
        const QSize full = reader.size();
        // The thumbnail is scaled to fit thumbSize, keeping its aspect. When the size cannot be
        // read it is read at full size, and an image that fails to read stays null while its entry
        // is still kept.
        if (full.isValid()) reader.setScaledSize(full.scaled(thumbSize, Qt::KeepAspectRatio));
        entry.thumb = reader.read();
        styles.push_back(std::move(entry));
    }
    return styles;
}

// ---- The model.

void StyleListModel::setStyles(std::vector<StyleEntry> styles) {
    beginResetModel();
    styles_ = std::move(styles);
    shown_.resize(styles_.size());
    // After a reset every style is on show: 3 styles give shown_ {0, 1, 2}.
    for (std::size_t i = 0; i < shown_.size(); ++i) shown_[i] = int(i);
    endResetModel();
}

void StyleListModel::setFilter(const QString& text) {
    beginResetModel();
    shown_.clear();
    for (std::size_t i = 0; i < styles_.size(); ++i)
        if (text.isEmpty() || styles_[i].title.contains(text, Qt::CaseInsensitive)) shown_.push_back(int(i));
    endResetModel();
}

int StyleListModel::fullIndex(int row) const {
    // A row outside the visible list maps to -1.
    return row >= 0 && row < int(shown_.size()) ? shown_[std::size_t(row)] : -1;
}

int StyleListModel::rowOf(int full) const {
    for (std::size_t row = 0; row < shown_.size(); ++row)
        if (shown_[row] == full) return int(row);
    // -1 means the style is filtered out or does not exist.
    return -1;
}

// A flat list: no item has children.
int StyleListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant StyleListModel::data(const QModelIndex& index, int role) const {
    const int full = fullIndex(index.row());
    if (full < 0) return {};
    const StyleEntry& entry = styles_[std::size_t(full)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.title;
    case Qt::DecorationRole:
        return entry.thumb;
    default:
        return {};
    }
}

// ---- The cells.

StyleCellDelegate::Frames StyleCellDelegate::framesFor(const QRect& cell, QSize imageSize) {
    Frames frames;
    // The image container leaves 15 at the bottom for the title; the image sits 8 inside it.
    const QRectF container(cell.x(), cell.y(), cell.width(), cell.height() - 15);
    const QRectF inner = container.adjusted(8, 8, -8, -8);
    // Without a thumbnail size, or in a cell too small, every frame stays an empty rect.
    if (imageSize.isEmpty() || container.height() <= 0 || inner.isEmpty()) return frames;
    QRectF image;
    const double imageAspect = double(imageSize.width()) / imageSize.height();
    // A 100×100 cell gives an inside of 84×69. For a 160×120 image (aspect 1.33) the inside is
    // relatively narrower, so the image gets the full width, 84×63, at the top.
    if (inner.width() / inner.height() > imageAspect) {
        // Relatively wider container: full height, centred across.
        const double width = inner.height() * imageAspect;
        image = QRectF(inner.x() + (inner.width() - width) / 2, inner.y(), width, inner.height());
    } else {
        // Full width, at the container's top.
        image = QRectF(inner.x(), inner.y(), inner.width(), inner.width() / imageAspect);
    }
    // Flooring the origin and ceiling the size makes the whole-pixel rect cover the fractional
    // one.
    frames.image = QRect(int(std::floor(image.x())), int(std::floor(image.y())), int(std::ceil(image.width())),
                         int(std::ceil(image.height())));
    // The background reaches from 8 above the image to 20 below it: for the 63-high image it is 91
    // high, at the cell's top.
    frames.background = QRect(cell.x(), frames.image.y() - 8, cell.width(), frames.image.height() + 28);
    // The selection frame sticks out 5 pixels past the cell, into the spacing between cells.
    frames.selection = frames.background.adjusted(-5, -5, 5, 5);
    const int titleHeight = 15;
    const int inset = 7;
    // The title sits 3 above the background's bottom: in that example it covers y+73 to y+87 and
    // is 86 wide.
    frames.title = QRect(frames.background.x() + inset, frames.background.bottom() - 3 - titleHeight + 1,
                         frames.background.width() - 2 * inset, titleHeight);
    return frames;
}

void StyleCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QImage thumb = index.data(Qt::DecorationRole).value<QImage>();
    const Frames frames = framesFor(option.rect, thumb.size());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(kSelectionBlue, 2.0));
        painter->setBrush(Qt::NoBrush);
        // Pulling each rect in by 1 keeps the 2-pixel pen inside the rect.
        painter->drawRect(QRectF(frames.selection).adjusted(1, 1, -1, -1));
        painter->setPen(QPen(QColor(255, 255, 255, int(0.9 * 255)), 2.0));
        painter->setBrush(QColor(255, 255, 255, int(0.3 * 255)));
        painter->drawRect(QRectF(frames.background).adjusted(1, 1, -1, -1));
    }
    if (!thumb.isNull()) painter->drawImage(frames.image, thumb);
    QFont font = painter->font();
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(kSelectionBlue);
    // The title is cut in the middle to fit the title frame's width.
    const QString title = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                            frames.title.width());
    painter->drawText(frames.title, Qt::AlignHCenter | Qt::AlignVCenter, title);
    painter->restore();
}

// ---- The browser.

StyleBrowser::StyleBrowser(StyleReceiver& receiver, QWidget* parent) : QWidget(parent), receiver_(receiver) {
    setObjectName("styleBrowser");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(AppText("IDS_Search"));
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);

    model_ = new StyleListModel(this);
    view_ = new QListView(this);
    view_->setViewMode(QListView::IconMode);
    view_->setMovement(QListView::Static);
    view_->setResizeMode(QListView::Adjust);
    view_->setUniformItemSizes(true);
    view_->setSpacing(6);
    view_->setDragEnabled(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setItemDelegate(new StyleCellDelegate(view_));
    view_->setModel(model_);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    view_->setPalette(palette);
    // Mouse events go to the viewport, not to the view, so the filter watches the viewport.
    view_->viewport()->installEventFilter(this);
    layout->addWidget(view_, 1);

    connect(search_, &QLineEdit::textChanged, this, &StyleBrowser::searchChanged);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &StyleBrowser::selectionChanged);
    // The selection frame reaches past its cell into the spacing around it, where the view's
    // own repaint of the cell does not go: every change of selection repaints the whole view,
    // so that no part of an old frame stays on screen.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, view_->viewport(),
            qOverload<>(&QWidget::update));
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, view_->viewport(),
            qOverload<>(&QWidget::update));
}

void StyleBrowser::reload(const QString& folder) {
    // An empty folder means the application's "Style" folder.
    const QString where = folder.isEmpty() ? QString::fromStdString(GetFullFileName("Style", "").string()) : folder;
    quiet_ = true;
    // The thumbnail box is the cell less 16 across and 31 down, the room framesFor leaves for the
    // insets and the title.
    model_->setStyles(ReadStyleFolder(where, StyleCellDelegate::kCellSize - QSize(16, 31)));
    // setStyles shows every style, so the current search is applied again.
    model_->setFilter(search_->text());
    quiet_ = false;
    // The chosen style is selected again by its full index, or the selection is cleared when it is
    // gone or filtered out.
    selectRowQuietly(model_->rowOf(selected_));
}

void StyleBrowser::selectRowQuietly(int row) {
    quiet_ = true;
    if (row < 0) view_->selectionModel()->clearSelection();
    else view_->selectionModel()->select(model_->index(row), QItemSelectionModel::ClearAndSelect);
    quiet_ = false;
}

void StyleBrowser::showStyleIndex(int fullIndex) {
    // An index out of range means no style, which clears the selection.
    if (fullIndex < 0 || fullIndex >= model_->styleCount()) fullIndex = -1;
    if (fullIndex == selected_) return;
    selected_ = fullIndex;
    // The face's own look: shown, not applied again.
    selectRowQuietly(model_->rowOf(fullIndex));
}

void StyleBrowser::searchChanged(const QString& text) {
    // Filtering only shows and hides: nothing is applied, and the selection follows the style.
    quiet_ = true;
    model_->setFilter(text);
    quiet_ = false;
    selectRowQuietly(model_->rowOf(selected_));
    // Repaints the whole view because selection frames reach outside their cells.
    view_->viewport()->update();
}

void StyleBrowser::selectionChanged() {
    // Selections made by the browser itself apply nothing.
    if (quiet_) return;
    // While the receiver reports beingUpdate, one change is swallowed and the flag is cleared.
    if (receiver_.beingUpdate()) {
        receiver_.setBeingUpdate(false);
        return;
    }
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        selected_ = -1;
        // An empty selection asks for no style, with an empty path and -1.
        receiver_.applyStyle({}, -1);
        return;
    }
    const int full = model_->fullIndex(rows.first().row());
    if (full < 0) return;
    selected_ = full;
    // The receiver gets the style's .txt path and its full index.
    receiver_.applyStyle(StyleFileOf(model_->style(full).path), full);
}

bool StyleBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_->viewport()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex under = view_->indexAt(mouse->position().toPoint());
        const QModelIndexList rows = view_->selectionModel()->selectedRows();
        // A press is remembered only on the single selected row, so a click on any other row
        // selects it as usual.
        pressedRow_ = under.isValid() && rows.size() == 1 && rows.first().row() == under.row() ? under.row() : -1;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex under = view_->indexAt(mouse->position().toPoint());
        const int pressed = pressedRow_;
        pressedRow_ = -1;
        // Clearing the selection passes through selectionChanged, not quietly, so the receiver
        // gets applyStyle({}, -1). Returning true keeps the view from selecting the row again.
        if (pressed >= 0 && under.isValid() && under.row() == pressed) {
            // The selected look clicked again: back to the default look.
            view_->selectionModel()->clearSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
