// Colour wells and template strips of the manual panel.
//
// A well shows one colour of the look. A click on an enabled well never opens a colour dialog:
// it shows the feature's recommended colours (an ini file of the resources' "featuremodel"
// folder) in a popup list beside the well or at the click; choosing one (selection or double
// click) sets the well and tells the panel. A strip shows the thumbnails of one template kind,
// three at a time, and tells the panel the file name of the one picked.
#pragma once

#include "app/kb_table_view.h"
#include "platform/mtypes.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QListWidget;
class QToolButton;

// 0x00BBGGRR colour values and Qt colours.
QColor ColorRefToQColor(MUInt32 ref);
MUInt32 QColorToColorRef(const QColor& colour);

// The recommended colours of `iniFile` (full path): "nRecommendColor" of [RecommendColor], then
// "Color<i>_" for each index; a missing key gives black, a missing file no colours.
std::vector<QColor> ReadRecommendedColors(const QString& iniFile);

// The list of a well's recommended colours, shown in a popup by the panel. Choosing a row (a
// user's selection or a double click) reports its colour; a double click also closes the popup.
class ColorTable : public QFrame {
    Q_OBJECT
public:
    explicit ColorTable(QWidget* parent = nullptr);
    // Lists `colors` and selects the first equal to `selected` (none when no colour is equal),
    // reporting nothing; the table sizes itself to show up to eight rows.
    void setColors(const std::vector<QColor>& colors, const QColor& selected);
    QListWidget* list() const { return list_; }

signals:
    void colorChosen(const QColor& colour);

private:
    QListWidget* list_;
    bool updating_ = false;
};

// Shows a well's colour table in a popup: beside the well, or at a point of its window.
class ColorPopupPresenter {
public:
    virtual ~ColorPopupPresenter() = default;
    // The presenter owns `view` from here on.
    virtual void showColor(QWidget* sender, QWidget* view) = 0;
    virtual void showColorByPoint(QPointF pointInWindow, QWidget* view) = 0;
};

class ColorWell : public QWidget {
    Q_OBJECT
public:
    // Wells of these types show their list beside the well; the others at the click.
    static bool opensBeside(int type) { return type == 0 || type == 1 || type == 2 || type == 10; }

    ColorWell(int type, const QString& iniName, QWidget* parent);
    int type() const { return type_; }
    void setColor(const QColor& colour);
    QColor color() const { return colour_; }
    const std::vector<QColor>& colorList() const { return colors_; }
    void setColorList(std::vector<QColor> colors) { colors_ = std::move(colors); }
    // Who shows the colour table; without one a click shows nothing.
    void setPresenter(ColorPopupPresenter* presenter) { presenter_ = presenter; }
    // The colour table shown now for this well, or null.
    ColorTable* popup() const { return popup_; }

signals:
    // A colour chosen from the list (the well already shows it).
    void colorChosen(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int type_;
    QColor colour_{Qt::black};
    std::vector<QColor> colors_;
    ColorPopupPresenter* presenter_ = nullptr;
    QPointer<ColorTable> popup_;
};

// The thumbnails "*.jpg" of a template folder: plain files only, sorted by name.
QStringList ListTemplateFiles(const QString& folder);

// One template kind's thumbnails in a strip of three cells with arrows; picking one reports its
// file name. The strip takes the arrow keys.
class TemplateViewController : public QWidget, public KBTableViewDataSource, public KBTableViewDelegate {
    Q_OBJECT
public:
    static constexpr int kVisibleCells = 3;
    static constexpr int kCellSpace = 5;
    static constexpr int kStripHeight = 56;

    // `folder`: the full path of the template kind's folder.
    TemplateViewController(int templateType, const QString& folder, QWidget* parent);
    int templateType() const { return type_; }
    const QStringList& names() const { return names_; }
    KBTableView* tableView() const { return tableView_; }
    QToolButton* previousButn() const { return previous_; }
    QToolButton* nextButn() const { return next_; }
    // Shows the block's template: the first thumbnail of that name, else the first one.
    void setName(const char* name);
    int selectedIndex() const;
    int startIndex() const;
    // A user's pick (the cell's index in the whole list).
    void choose(int index);
    // Off disables the arrows and the strip; on enables the strip and the arrows it can use.
    void setEnabled(bool enabled);
    void updateLeftRight();

    int numberOfItems(const KBTableView* strip) override;
    QImage imageOfItems(KBTableView* strip, int index) override;
    int maxVisibleCells() override { return kVisibleCells; }
    float cellSpace() override { return float(kCellSpace); }
    void tableViewSelectionDidChange(KBTableView* strip) override;
    void tableViewStartIndexChanged(KBTableView* strip) override;

signals:
    void templateChosen(const QString& name);

private:
    int type_;
    QStringList names_;
    std::vector<QImage> thumbs_;
    QToolButton* previous_;
    QToolButton* next_;
    KBTableView* tableView_;
};
