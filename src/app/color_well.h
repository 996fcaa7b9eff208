// Colour wells and template strips of the manual panel.
//
// A well shows one colour of the look. A click on an enabled well never opens a colour dialog:
// it shows the feature's recommended colours (an ini file of the resources' "featuremodel"
// folder) in a popup list beside the well or at the click; choosing one (selection or double
// click) sets the well and tells the panel. A strip shows the thumbnails of one template kind,
// three at a time, and tells the panel the file name of the one picked.
#pragma once

#include "platform/mtypes.h"

#include <QColor>
#include <QFrame>
#include <QImage>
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

// The popup list of colours. A seam for the window's shared popup: a plain frameless popup.
class ColorListPopup : public QFrame {
    Q_OBJECT
public:
    explicit ColorListPopup(QWidget* parent);
    void setColors(const std::vector<QColor>& colors, const QColor& selected);
    QListWidget* list() const { return list_; }

signals:
    void colorChosen(const QColor& colour);

private:
    QListWidget* list_;
    bool updating_ = false;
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
    // The list shown now, or null.
    ColorListPopup* popup() const { return popup_; }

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
    ColorListPopup* popup_ = nullptr;
};

// The thumbnails "*.jpg" of a template folder: plain files only, sorted by name.
QStringList ListTemplateFiles(const QString& folder);

class TemplateStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kVisibleCells = 3;
    static constexpr int kCellSpace = 5;
    static constexpr int kCellSize = 56;

    // `folder`: the full path of the template kind's folder.
    TemplateStrip(int templateType, const QString& folder, QWidget* parent);
    int templateType() const { return type_; }
    const QStringList& names() const { return names_; }
    // Shows the block's template: the first thumbnail of that name, else the first one.
    void setName(const char* name);
    int selectedIndex() const { return selected_; }
    int startIndex() const { return start_; }
    // A user's pick (the cell's index in the whole list).
    void choose(int index);
    void setEnabled(bool enabled);

signals:
    void templateChosen(const QString& name);

private:
    void showCells();

    int type_;
    QStringList names_;
    std::vector<QImage> thumbs_;
    QToolButton* previous_;
    QToolButton* next_;
    std::vector<QToolButton*> cells_;
    int start_ = 0;
    int selected_ = -1;
};
