// Panels drawn from the shipped artwork instead of the platform style: a nine-part box (the work
// area's frame), a three-part strip (tool bars) and a thin grey frame.
//
// Artwork lives in the resource folders "Background" (panel parts) and "Images" (named images)
// as <name>.png with a double-density copy <name>@2x.png, both drawn by tools/resgen.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <array>

// The picture `name` (without ".png") of a resource folder, for a screen of `devicePixelRatio`
// device pixels per point: the @2x copy above 1.5 when it exists, else the 1x file. Its device
// pixel ratio is set, so it draws at its size in points. Null when the file is missing.
QPixmap LoadArtwork(const char* folder, const char* name, qreal devicePixelRatio);

// A named image of "Images" at both densities, for buttons and tool-bar items.
QIcon ArtworkIcon(const char* name);

// Draws a start cap, a centre fill and an end cap over `rect`, across or upright: caps keep their
// length in points and take the rectangle's breadth; the centre fills the rest.
void DrawThreePartImage(QPainter& painter, const QRectF& rect, const QPixmap& start, const QPixmap& center,
                        const QPixmap& end, bool vertical);

// A box drawn from the nine "preview_*" parts of "Background": corners at their own size, edges
// stretched along, the centre stretched over the rest. The parts are read on the first paint.
class KBBoxView : public QWidget {
    Q_OBJECT
public:
    explicit KBBoxView(QWidget* parent = nullptr);

    // The picture `name` of "Background" at this view's density (null when missing).
    QPixmap boxImage(const char* name) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the nine parts over the whole view; subclasses call it before their own drawing.
    void drawBox(QPainter& painter);

private:
    // Top-left, top, top-right, left, centre, right, bottom-left, bottom, bottom-right.
    std::array<QPixmap, 9> parts_;
    qreal loadedRatio_ = 0;
};

// A strip drawn from a start cap, a centre fill and an end cap, across (caps at the left and
// right) or upright (caps at the top and bottom). Caps keep their length and take the strip's
// breadth; the centre fills the rest. The owner gives the images.
class KBThreePartView : public QWidget {
    Q_OBJECT
public:
    explicit KBThreePartView(QWidget* parent = nullptr);

    // Keeps the images; the next paint uses them.
    void setImages(const QPixmap& start, const QPixmap& center, const QPixmap& end);
    void setVertical(bool vertical) { vertical_ = vertical; }
    bool isVertical() const { return vertical_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap start_;
    QPixmap center_;
    QPixmap end_;
    bool vertical_ = false;
};

// A one-point frame in grey 155 around the view; the inside is left undrawn.
class KBBorderView : public QWidget {
    Q_OBJECT
public:
    explicit KBBorderView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
