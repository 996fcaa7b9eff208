/*
 * Converts between packed 0x00BBGGRR values and QColor, reads a feature's recommended colours from
 * an ini file, and builds two panel widgets. A ColorWell paints its colour. A left press on an
 * enabled well that has a presenter builds a ColorTable from the well's list and hands it to the
 * presenter; when the table reports a row, the well takes that colour and re-emits it. A
 * TemplateViewController reads one folder's jpg thumbnails once into names_ and thumbs_, kept
 * index for index. It serves them to its KBTableView as data source and delegate, reports the
 * picked file name, and keeps its arrow buttons in step with the strip's canLeft and canRight.
 */
#include "app/color_well.h"

#include "engine/color.h"
#include "engine/ini_helper.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Whole 8-bit channels both ways, so a colour read from a block goes back unchanged.
QColor ColorRefToQColor(MUInt32 ref) { return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF)); }

// toRgb comes first, so a colour held as HSV or CMYK still yields its RGB channels; red goes to
// the low byte, e.g. red 0x12, green 0x34, blue 0x56 pack to 0x563412.
MUInt32 QColorToColorRef(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return MUInt32(rgb.red()) | MUInt32(rgb.green()) << 8 | MUInt32(rgb.blue()) << 16;
}

std::vector<QColor> ReadRecommendedColors(const QString& iniFile) {
    const QByteArray path = iniFile.toLocal8Bit();
    // The count key defaults to 0, so a missing file or section gives an empty list.
    const int count = GetPrivateProfileInt("RecommendColor", "nRecommendColor", 0, path.constData());
    std::vector<QColor> colors;
    // A count beyond any real list is a damaged file: read no more than a list can show.
    constexpr int kMostColors = 256;
    // A negative count runs no iterations; a count of 1000 reads only Color0_ to Color255_.
    for (int i = 0; i < std::clamp(count, 0, kMostColors); ++i) {
        char text[260] = {};
        // Keys run "Color0_", "Color1_" and so on; a missing key yields the default text
        // "#000000".
        const QByteArray key = QByteArray("Color") + QByteArray::number(i) + "_";
        GetPrivateProfileString("RecommendColor", key.constData(), "#000000", text, int(sizeof text), path.constData());
        colors.push_back(ColorRefToQColor(TransString2Color(text)));
    }
    return colors;
}

// ---- The colour table.

ColorTable::ColorTable(QWidget* parent) : QFrame(parent) {
    setObjectName("colorTable");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(this);
    list_->setSpacing(3);
    list_->setIconSize(QSize(72, 16));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chosen row is framed, so its colour stays visible.
    list_->setStyleSheet("QListWidget { background: white; }"
                         "QListWidget::item { border: 2px solid transparent; }"
                         "QListWidget::item:selected { background: transparent; border: 2px solid #007ad8; }");
    layout->addWidget(list_);
    // Row changes made by setColors itself are muted through updating_; row -1 (a cleared list)
    // reports nothing.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (updating_ || row < 0) return;
        emit colorChosen(list_->item(row)->data(Qt::UserRole).value<QColor>());
    });
    // A double click reports the row and then closes the popup's top-level window.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit colorChosen(item->data(Qt::UserRole).value<QColor>());
        window()->close();
    });
}

void ColorTable::setColors(const std::vector<QColor>& colors, const QColor& selected) {
    // Held for the whole rebuild, so clearing and reselecting emit no colorChosen.
    updating_ = true;
    list_->clear();
    int selectedRow = -1;
    for (const QColor& colour : colors) {
        QPixmap swatch(72, 16);
        swatch.fill(colour);
        QPainter frame(&swatch);
        frame.setPen(Qt::lightGray);
        frame.drawRect(0, 0, swatch.width() - 1, swatch.height() - 1);
        frame.end();
        QIcon icon;
        icon.addPixmap(swatch, QIcon::Normal);
        icon.addPixmap(swatch, QIcon::Selected);  // the row's frame shows the choice, not a tint
        auto* item = new QListWidgetItem(icon, QString(), list_);
        item->setData(Qt::UserRole, colour);
        // rgb() leaves alpha out, so colours match on their RGB channels alone; only the first
        // equal row is kept.
        if (selectedRow < 0 && colour.rgb() == selected.rgb()) selectedRow = list_->count() - 1;
    }
    // With no match the row is -1, which leaves nothing selected.
    list_->setCurrentRow(selectedRow);
    if (selectedRow >= 0) list_->scrollToItem(list_->item(selectedRow));
    // Up to eight rows without scrolling; the table wraps the list.
    const int rowHeight = colors.empty() ? 0 : list_->sizeHintForRow(0) + 2 * list_->spacing();
    const int rows = std::min(int(colors.size()), 8);
    const bool scrolls = int(colors.size()) > rows;
    // Example: 10 colours give 8 visible rows and scrolls true, so the width gains the scroll
    // bar's width; an empty list gets height max(0 + 3, 8) = 8.
    list_->setFixedSize(list_->sizeHintForColumn(0) + 2 * list_->spacing() +
                            (scrolls ? list_->verticalScrollBar()->sizeHint().width() : 0),
                        std::max(rows * rowHeight + list_->spacing(), 8));
    // The frame takes the list's fixed size, so the popup fits the list.
    resize(layout()->sizeHint());
    updating_ = false;
}

// ---- The well.

ColorWell::ColorWell(int type, const QString& iniName, QWidget* parent) : QWidget(parent), type_(type) {
    setFixedSize(36, 22);
    setCursor(Qt::PointingHandCursor);
    // An empty ini name leaves the list empty, and the table then shows no rows.
    if (!iniName.isEmpty()) colors_ = ReadRecommendedColors(iniName);
}

void ColorWell::setColor(const QColor& colour) {
    colour_ = colour;
    update();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Shrunk by one pixel so drawRect's one-pixel pen stays inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, isEnabled() ? palette().button() : palette().window());
    painter.setPen(palette().mid().color());
    painter.drawRect(r);
    QColor swatch = colour_;
    if (!isEnabled()) swatch.setAlphaF(0.35f);
    // The swatch sits inset inside the border; a disabled well shows it at 35 % opacity.
    painter.fillRect(r.adjusted(4, 4, -3, -3), swatch);
}

void ColorWell::mousePressEvent(QMouseEvent* event) {
    // Never the colour dialog: only the recommended colours, and only from an enabled well.
    if (!isEnabled() || presenter_ == nullptr || event->button() != Qt::LeftButton ||
        !rect().contains(event->position().toPoint()))
        return;
    // The table gets no parent, because the presenter takes it over; popup_ is a QPointer, so it
    // turns null once the table is destroyed.
    auto* table = new ColorTable;
    table->setColors(colors_, colour_);
    connect(table, &ColorTable::colorChosen, this, [this](const QColor& colour) {
        setColor(colour);
        emit colorChosen(colour);
    });
    popup_ = table;
    // Types 0, 1, 2 and 10 anchor the table beside the well; the others open it at the press
    // point, mapped into window coordinates.
    if (opensBeside(type_)) presenter_->showColor(this, table);
    else presenter_->showColorByPoint(mapTo(window(), event->position()), table);
}

// ---- Template strips.

QStringList ListTemplateFiles(const QString& folder) {
    QStringList names;
    // Only plain files, sorted by name; the suffix test keeps "a.JPG" but not "a.jpeg".
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.suffix().compare("jpg", Qt::CaseInsensitive) == 0) names << entry.fileName();
    return names;
}

TemplateViewController::TemplateViewController(int templateType, const QString& folder, QWidget* parent)
    : QWidget(parent), type_(templateType) {
    setFixedHeight(kStripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto arrow = [this](Qt::ArrowType type) {
        auto* button = new QToolButton(this);
        button->setArrowType(type);
        button->setAutoRaise(true);
        button->setFixedSize(18, kStripHeight);
        return button;
    };
    previous_ = arrow(Qt::LeftArrow);
    tableView_ = new KBTableView(this);
    next_ = arrow(Qt::RightArrow);
    row->addWidget(previous_);
    row->addWidget(tableView_, 1);
    row->addWidget(next_);
    // The thumbnails are read once, at a size the cells show without enlarging.
    constexpr int kThumbSide = 2 * kStripHeight;
    for (const QString& name : ListTemplateFiles(folder)) {
        // With kThumbSide 112, an 800 x 600 file is decoded at 112 x 84; smaller files and files
        // of unknown size are read at full size.
        QImageReader reader(QDir(folder).filePath(name));
        const QSize full = reader.size();
        if (full.isValid() && (full.width() > kThumbSide || full.height() > kThumbSide))
            reader.setScaledSize(full.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio));
        QImage thumb = reader.read();
        // Skipped before either list grows, so names_ and thumbs_ keep the same indices.
        if (thumb.isNull()) continue;  // unreadable: skipped
        names_ << name;
        thumbs_.push_back(std::move(thumb));
    }
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->supportKeyborad(true);
    // Starts on the first thumbnail, or -1 when the folder gave none.
    tableView_->setSelectionIndex(names_.isEmpty() ? -1 : 0);
    connect(previous_, &QToolButton::clicked, tableView_, &KBTableView::left);
    connect(next_, &QToolButton::clicked, tableView_, &KBTableView::right);
    // Sets the arrows' first state once the strip has its items.
    updateLeftRight();
}

int TemplateViewController::numberOfItems(const KBTableView*) { return int(thumbs_.size()); }

QImage TemplateViewController::imageOfItems(KBTableView*, int index) {
    // An index out of range gives a null image.
    return index >= 0 && std::size_t(index) < thumbs_.size() ? thumbs_[std::size_t(index)] : QImage();
}

int TemplateViewController::selectedIndex() const { return tableView_->selectionIndex(); }
int TemplateViewController::startIndex() const { return tableView_->startIndex(); }

void TemplateViewController::setName(const char* name) {
    if (names_.isEmpty()) return;
    // A null name counts as empty; a name that is not found falls back to index 0.
    const int found = names_.indexOf(QString::fromUtf8(name ? name : ""));
    const int index = found < 0 ? 0 : found;
    // If it is already selected, nothing scrolls and the arrows are left as they are.
    if (index == tableView_->selectionIndex()) return;
    // Unlike choose, this calls tableViewSelectionDidChange nowhere here.
    tableView_->setSelectionIndex(index);
    // The chosen thumbnail scrolls into view.
    const int start = tableView_->startIndex();
    // The start goes one cell before the chosen one, so it sits in the middle, clamped to the last
    // full window; with 10 names, index 9 gives clamp(8, 0, 7) = 7, showing cells 7 to 9, and
    // index 0 gives 0.
    if (index < start || index >= start + kVisibleCells)
        tableView_->setStartIndex(std::clamp(index - 1, 0, std::max(0, int(names_.size()) - kVisibleCells)));
    updateLeftRight();
}

void TemplateViewController::choose(int index) {
    if (index < 0 || index >= names_.size()) return;
    tableView_->setSelectionIndex(index);
    // Reports the pick through the same delegate path that the strip's own selection changes use.
    tableViewSelectionDidChange(tableView_);
}

void TemplateViewController::tableViewSelectionDidChange(KBTableView* strip) {
    const int index = strip->selectionIndex();
    // Emits only for an index within names_, so a cleared selection (-1) reports nothing.
    if (index >= 0 && index < names_.size()) emit templateChosen(names_[index]);
}

void TemplateViewController::tableViewStartIndexChanged(KBTableView*) { updateLeftRight(); }

void TemplateViewController::setEnabled(bool enabled) {
    QWidget::setEnabled(enabled);
    // QWidget::setEnabled(false) disables the arrows along with their parent. On re-enabling,
    // buttons that were disabled explicitly stay disabled, so their state is worked out again.
    if (enabled) updateLeftRight();
}

void TemplateViewController::updateLeftRight() {
    // An arrow works only while the strip is enabled and the view can still move that way.
    previous_->setEnabled(isEnabled() && tableView_->canLeft());
    next_->setEnabled(isEnabled() && tableView_->canRight());
}
