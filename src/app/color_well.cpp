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

MUInt32 QColorToColorRef(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return MUInt32(rgb.red()) | MUInt32(rgb.green()) << 8 | MUInt32(rgb.blue()) << 16;
}

std::vector<QColor> ReadRecommendedColors(const QString& iniFile) {
    const QByteArray path = iniFile.toLocal8Bit();
    const int count = GetPrivateProfileInt("RecommendColor", "nRecommendColor", 0, path.constData());
    std::vector<QColor> colors;
    // A count beyond any real list is a damaged file: read no more than a list can show.
    constexpr int kMostColors = 256;
    for (int i = 0; i < std::clamp(count, 0, kMostColors); ++i) {
        char text[260] = {};
        const QByteArray key = QByteArray("Color") + QByteArray::number(i) + "_";
        GetPrivateProfileString("RecommendColor", key.constData(), "#000000", text, int(sizeof text), path.constData());
        colors.push_back(ColorRefToQColor(TransString2Color(text)));
    }
    return colors;
}

// ---- The popup list.

ColorListPopup::ColorListPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName("colorListPopup");
    setFrameShape(QFrame::Box);
    setStyleSheet("#colorListPopup { background: white; border: 1px solid rgba(0, 0, 0, 166); border-radius: 5px; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    list_ = new QListWidget(this);
    list_->setSpacing(3);
    list_->setIconSize(QSize(72, 16));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chosen row is framed, so its colour stays visible.
    list_->setStyleSheet("QListWidget::item { border: 2px solid transparent; }"
                         "QListWidget::item:selected { background: transparent; border: 2px solid #007ad8; }");
    layout->addWidget(list_);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (updating_ || row < 0) return;
        emit colorChosen(list_->item(row)->data(Qt::UserRole).value<QColor>());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit colorChosen(item->data(Qt::UserRole).value<QColor>());
        close();
    });
}

void ColorListPopup::setColors(const std::vector<QColor>& colors, const QColor& selected) {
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
        if (selectedRow < 0 && colour.rgb() == selected.rgb()) selectedRow = list_->count() - 1;
    }
    list_->setCurrentRow(selectedRow);
    if (selectedRow >= 0) list_->scrollToItem(list_->item(selectedRow));
    // Up to eight rows without scrolling; the popup wraps the list.
    const int rowHeight = colors.empty() ? 0 : list_->sizeHintForRow(0) + 2 * list_->spacing();
    const int rows = std::min(int(colors.size()), 8);
    const bool scrolls = int(colors.size()) > rows;
    list_->setFixedSize(list_->sizeHintForColumn(0) + 2 * list_->spacing() +
                            (scrolls ? list_->verticalScrollBar()->sizeHint().width() : 0),
                        std::max(rows * rowHeight + list_->spacing(), 8));
    setFixedSize(layout()->sizeHint());
    updating_ = false;
}

// ---- The well.

ColorWell::ColorWell(int type, const QString& iniName, QWidget* parent) : QWidget(parent), type_(type) {
    setFixedSize(36, 22);
    setCursor(Qt::PointingHandCursor);
    if (!iniName.isEmpty()) colors_ = ReadRecommendedColors(iniName);
}

void ColorWell::setColor(const QColor& colour) {
    colour_ = colour;
    update();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, isEnabled() ? palette().button() : palette().window());
    painter.setPen(palette().mid().color());
    painter.drawRect(r);
    QColor swatch = colour_;
    if (!isEnabled()) swatch.setAlphaF(0.35f);
    painter.fillRect(r.adjusted(4, 4, -3, -3), swatch);
}

void ColorWell::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (popup_ == nullptr) {
        popup_ = new ColorListPopup(this);
        connect(popup_, &ColorListPopup::colorChosen, this, [this](const QColor& colour) {
            setColor(colour);
            emit colorChosen(colour);
        });
    }
    popup_->setColors(colors_, colour_);
    // Beside the well (its right edge, 10 away, centred on it), or at the click.
    const QPoint anchor = opensBeside(type_) ? mapToGlobal(QPoint(width() + 10, height() / 2 - popup_->height() / 2))
                                             : mapToGlobal(event->position().toPoint() + QPoint(10, -popup_->height() / 2));
    popup_->move(anchor);
    popup_->show();
}

// ---- Template strips.

QStringList ListTemplateFiles(const QString& folder) {
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.suffix().compare("jpg", Qt::CaseInsensitive) == 0) names << entry.fileName();
    return names;
}

TemplateStrip::TemplateStrip(int templateType, const QString& folder, QWidget* parent)
    : QWidget(parent), type_(templateType) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kCellSpace);
    previous_ = new QToolButton(this);
    previous_->setArrowType(Qt::LeftArrow);
    row->addWidget(previous_);
    for (const QString& name : ListTemplateFiles(folder)) {
        QImageReader reader(QDir(folder).filePath(name));
        const QSize full = reader.size();
        if (full.isValid()) reader.setScaledSize(full.scaled(kCellSize - 6, kCellSize - 6, Qt::KeepAspectRatio));
        QImage thumb = reader.read();
        if (thumb.isNull()) continue;  // unreadable: skipped
        names_ << name;
        thumbs_.push_back(std::move(thumb));
    }
    for (int i = 0; i < kVisibleCells; ++i) {
        auto* cell = new QToolButton(this);
        cell->setCheckable(true);
        cell->setFixedSize(kCellSize, kCellSize);
        cell->setIconSize(QSize(kCellSize - 6, kCellSize - 6));
        connect(cell, &QToolButton::clicked, this, [this, i] { choose(start_ + i); });
        cells_.push_back(cell);
        row->addWidget(cell);
    }
    next_ = new QToolButton(this);
    next_->setArrowType(Qt::RightArrow);
    row->addWidget(next_);
    row->addStretch();
    connect(previous_, &QToolButton::clicked, this, [this] {
        start_ = std::max(0, start_ - 1);
        showCells();
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        start_ = std::min(std::max(0, int(names_.size()) - kVisibleCells), start_ + 1);
        showCells();
    });
    showCells();
}

void TemplateStrip::setName(const char* name) {
    if (names_.isEmpty()) return;
    const int found = names_.indexOf(QString::fromUtf8(name ? name : ""));
    const int index = found < 0 ? 0 : found;
    if (index == selected_) return;
    selected_ = index;
    if (selected_ < start_ || selected_ >= start_ + kVisibleCells)
        start_ = std::clamp(selected_ - 1, 0, std::max(0, int(names_.size()) - kVisibleCells));
    showCells();
}

void TemplateStrip::choose(int index) {
    if (index < 0 || index >= names_.size()) {
        showCells();
        return;
    }
    selected_ = index;
    showCells();
    emit templateChosen(names_[index]);
}

void TemplateStrip::setEnabled(bool enabled) {
    QWidget::setEnabled(enabled);
    showCells();
}

void TemplateStrip::showCells() {
    for (int i = 0; i < kVisibleCells; ++i) {
        QToolButton* cell = cells_[std::size_t(i)];
        const int index = start_ + i;
        const bool has = index < int(thumbs_.size());
        cell->setIcon(has ? QIcon(QPixmap::fromImage(thumbs_[std::size_t(index)])) : QIcon());
        cell->setToolTip(has ? names_[index] : QString());
        cell->setVisible(has);
        cell->setChecked(has && index == selected_);
    }
    previous_->setEnabled(isEnabled() && start_ > 0);
    next_->setEnabled(isEnabled() && start_ + kVisibleCells < names_.size());
}
