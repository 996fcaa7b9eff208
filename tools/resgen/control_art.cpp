// lumelle_resgen_controls: draws the artwork of the window's face strip, tab headers and small
// controls with Qt's painter.
//
//   lumelle_resgen_controls --write DIR    writes DIR/Background/*.png and DIR/Images/*.png, each
//                                          with its double-density copy <name>@2x.png
//   lumelle_resgen_controls --check DIR    draws afresh and compares with DIR (pixels within 2)
//
// The output is the same on every run: plain shapes, gradients and no text.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One picture to produce: the folder under the output root, the file's base name and its size in
// points. `draw` gets a painter already scaled to device pixels and the rectangle (0, 0, width,
// height) in points, so the same function serves both the plain and the @2x copy.
struct Art {
    const char* folder;
    const char* name;
    int width;
    int height;
    std::function<void(QPainter&, QRectF)> draw;
};

// The palette shared by the tab headers and the check box. kPanelLight fills the page of the top
// piece, the middle piece and the bottom cap, so the three stack without a seam; kPanelEdge is
// their one-pixel outline.
const QColor kPanelLight(246, 246, 248);
const QColor kPanelEdge(186, 188, 194);
const QColor kTabIdle(214, 217, 224);
const QColor kAccent(0, 122, 216);

// Two tabs side by side in a 25-pixel band; `selected` is drawn light and joined to the page.
void tabHeaderTop(QPainter& p, QRectF r, int selected) {
    // With the 260-point pictures each tab is 130 wide. The tabs take the top 25 points, and the
    // page fills the rest of the height.
    const double half = r.width() / 2, band = 25;
    p.fillRect(r, Qt::transparent);
    for (int i = 0; i < 2; ++i) {
        // The 0.5 offsets put one-pixel lines on pixel centres, so antialiasing keeps them sharp.
        // For a 260-wide picture, tab 0 spans 0.5..129.5 and tab 1 spans 130.5..259.5. The
        // selected tab reaches 6 below the band, and its lower rounded corners end up under the
        // page painted next.
        const QRectF tab(i * half + 0.5, 0.5, half - 1, band + (i == selected ? 6 : 0));
        QPainterPath path;
        path.addRoundedRect(tab, 5, 5);
        QLinearGradient fill(tab.topLeft(), tab.bottomLeft());
        fill.setColorAt(0, i == selected ? Qt::white : kTabIdle.lighter(104));
        fill.setColorAt(1, i == selected ? kPanelLight : kTabIdle);
        p.fillPath(path, fill);
        p.setPen(QPen(kPanelEdge, 1));
        p.drawPath(path);
    }
    // The page below the band.
    const QRectF page(0.5, band, r.width() - 1, r.height() - band);
    // The page is painted after the tabs, so it covers everything from the band down, including
    // the selected tab's extension.
    p.fillRect(page, kPanelLight);
    p.setPen(QPen(kPanelEdge, 1));
    // Only the two side edges are drawn. Their x positions match tabHeaderMiddle, so the top and
    // middle pieces line up when stacked.
    p.drawLine(QPointF(0.5, band), QPointF(0.5, r.height()));
    p.drawLine(QPointF(r.width() - 0.5, band), QPointF(r.width() - 0.5, r.height()));
    // The selected tab opens into the page.
    p.fillRect(QRectF(selected * half + 1.5, band - 1, half - 3, 3), kPanelLight);
    p.setPen(QPen(kAccent, 2));
    // A 2-pixel accent bar near the top, inset 8 from each side of the selected tab. With tab 1
    // selected and half = 130 it runs from x 138 to 252.
    p.drawLine(QPointF(selected * half + 8, 2), QPointF(selected * half + half - 8, 2));
}

// Page fill and side edges at the same x positions as the page of tabHeaderTop, so this slice
// continues the page below the tabs.
void tabHeaderMiddle(QPainter& p, QRectF r) {
    p.fillRect(r, kPanelLight);
    p.setPen(QPen(kPanelEdge, 1));
    p.drawLine(QPointF(0.5, 0), QPointF(0.5, r.height()));
    p.drawLine(QPointF(r.width() - 0.5, 0), QPointF(r.width() - 0.5, r.height()));
}

void tabHeaderBottom(QPainter& p, QRectF r) {
    p.fillRect(r, Qt::transparent);
    QPainterPath path;
    // The rounded rectangle starts 10 above the picture, so its top corners are clipped away and
    // only the lower rounded corners show. For a height of 10 its bottom edge lands at y 9.5, the
    // centre of the last pixel row.
    path.addRoundedRect(QRectF(0.5, -10, r.width() - 1, r.height() + 9.5), 5, 5);
    p.fillPath(path, kPanelLight);
    p.setPen(QPen(kPanelEdge, 1));
    p.drawPath(path);
}

void stripBackground(QPainter& p, QRectF r) {
    QPainterPath path;
    // Insetting by half a pixel keeps the 1-pixel outline inside the 258x44 picture.
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(92, 96, 104));
    fill.setColorAt(1, QColor(58, 61, 67));
    p.fillPath(path, fill);
    p.setPen(QPen(QColor(40, 42, 46), 1));
    p.drawPath(path);
}

void stripArrow(QPainter& p, QRectF r, bool next) {
    p.fillRect(r, Qt::transparent);
    // The triangle spans 0.32 of the width and 0.28 of the height on each side of the centre. For
    // 14x24 that is 4.48 by 6.72 around (7, 12), so the next arrow's tip sits at x 11.48.
    const double cx = r.center().x(), cy = r.center().y(), w = r.width() * 0.32, h = r.height() * 0.28;
    QPainterPath path;
    // The comma operator chains the path calls into one statement per branch; `next` points right,
    // otherwise left.
    if (next) path.moveTo(cx - w, cy - h), path.lineTo(cx + w, cy), path.lineTo(cx - w, cy + h);
    else path.moveTo(cx + w, cy - h), path.lineTo(cx - w, cy), path.lineTo(cx + w, cy + h);
    path.closeSubpath();
    p.fillPath(path, QColor(236, 238, 242));
}

// A face outline with a sparkle: the strip's logo.
void faceMark(QPainter& p, QRectF r) {
    p.fillRect(r, Qt::transparent);
    // Every size is a fraction of the shorter side, so the mark scales with the picture. For
    // 40x40, s = 40 gives a 19.2 by 24 face outline drawn with a 3.2-wide pen.
    const double s = std::min(r.width(), r.height());
    const QPointF c = r.center();
    const QColor ink(236, 238, 242);
    p.setPen(QPen(ink, s * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(c.x() - s * 0.24, c.y() - s * 0.3, s * 0.48, s * 0.6));
    // Qt's arc angles are in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 200° and sweeping 140° draws the lower curve of a smile.
    p.drawArc(QRectF(c.x() - s * 0.12, c.y(), s * 0.24, s * 0.16), 200 * 16, 140 * 16);
    p.setBrush(ink);
    p.drawEllipse(QPointF(c.x() - s * 0.09, c.y() - s * 0.06), s * 0.035, s * 0.035);
    p.drawEllipse(QPointF(c.x() + s * 0.09, c.y() - s * 0.06), s * 0.035, s * 0.035);
    QPainterPath star;
    // The sparkle is centred up and to the right of the face. It has four long points at distance
    // a and four short inner points at b on the diagonals; for s = 40 that is a = 4 and b = 1.
    const QPointF k(c.x() + s * 0.3, c.y() - s * 0.3);
    const double a = s * 0.1, b = s * 0.025;
    star.moveTo(k.x(), k.y() - a), star.lineTo(k.x() + b, k.y() - b), star.lineTo(k.x() + a, k.y());
    star.lineTo(k.x() + b, k.y() + b), star.lineTo(k.x(), k.y() + a), star.lineTo(k.x() - b, k.y() + b);
    star.lineTo(k.x() - a, k.y()), star.lineTo(k.x() - b, k.y() - b), star.closeSubpath();
    p.fillPath(star, ink);
}

void checkBox(QPainter& p, QRectF r, bool on) {
    p.fillRect(r, Qt::transparent);
    QPainterPath box;
    // The one-pixel inset keeps the border inside the 16x16 picture.
    box.addRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, on ? kAccent.lighter(115) : Qt::white);
    fill.setColorAt(1, on ? kAccent : QColor(232, 234, 238));
    p.fillPath(box, fill);
    p.setPen(QPen(on ? kAccent.darker(120) : QColor(150, 153, 160), 1));
    p.drawPath(box);
    // The unchecked box is the empty box alone.
    if (!on) return;
    QPainterPath tick;
    // The tick is measured from the origin with fractions of width and height, which works because
    // the rectangle always starts at (0, 0).
    tick.moveTo(r.width() * 0.26, r.height() * 0.52);
    tick.lineTo(r.width() * 0.44, r.height() * 0.7);
    tick.lineTo(r.width() * 0.76, r.height() * 0.3);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

// The scroller's knob, top cap, middle and bottom cap of a rounded bar.
void thumbPart(QPainter& p, QRectF r, int part) {
    p.fillRect(r, Qt::transparent);
    // For the 8-wide parts the radius is 4, which makes the bar's ends semicircles.
    const double radius = r.width() / 2;
    QPainterPath bar;
    // Each part is a window onto one longer rounded bar. The top cap extends 2·radius below its
    // picture, so only the upper rounded end shows. The bottom cap extends 2·radius above, so only
    // the lower end shows. The middle extends 4·radius both ways, so no rounded end falls inside
    // and it is a straight section (for 8x4, the bar spans y −16..20).
    const QRectF whole = part == 0 ? QRectF(0, 0, r.width(), r.height() + radius * 2)
                       : part == 2 ? QRectF(0, -radius * 2, r.width(), r.height() + radius * 2)
                                   : QRectF(0, -radius * 4, r.width(), r.height() + radius * 8);
    bar.addRoundedRect(whole.adjusted(0.5, 0, -0.5, 0), radius - 0.5, radius - 0.5);
    // The gradient runs across the bar, lighter in the middle, which shades it as a rounded
    // surface.
    QLinearGradient fill(r.topLeft(), r.topRight());
    fill.setColorAt(0, QColor(128, 132, 140));
    fill.setColorAt(0.5, QColor(160, 164, 172));
    fill.setColorAt(1, QColor(118, 122, 130));
    p.fillPath(bar, fill);
}

// Every picture the tool makes; main renders each one at scales 1 and 2, and its name becomes the
// file name. The lambdas fix the selected-tab index or the on/off argument.
std::vector<Art> allArt() {
    using namespace std::placeholders;
    return {
        {"Background", "style_T", 260, 40, [](QPainter& p, QRectF r) { tabHeaderTop(p, r, 0); }},
        {"Background", "style_M", 260, 8, tabHeaderMiddle},
        {"Background", "style_B", 260, 10, tabHeaderBottom},
        {"Background", "manual_T", 260, 40, [](QPainter& p, QRectF r) { tabHeaderTop(p, r, 1); }},
        {"Background", "manual_M", 260, 8, tabHeaderMiddle},
        {"Background", "manual_B", 260, 10, tabHeaderBottom},
        {"Background", "strip_background", 258, 44, stripBackground},
        {"Background", "strip_previous", 14, 24, [](QPainter& p, QRectF r) { stripArrow(p, r, false); }},
        {"Background", "strip_next", 14, 24, [](QPainter& p, QRectF r) { stripArrow(p, r, true); }},
        {"Background", "strip_logo", 40, 40, faceMark},
        {"Images", "check", 16, 16, [](QPainter& p, QRectF r) { checkBox(p, r, true); }},
        {"Images", "uncheck", 16, 16, [](QPainter& p, QRectF r) { checkBox(p, r, false); }},
        {"Images", "thumb_top", 8, 6, [](QPainter& p, QRectF r) { thumbPart(p, r, 0); }},
        {"Images", "thumb_middle", 8, 4, [](QPainter& p, QRectF r) { thumbPart(p, r, 1); }},
        {"Images", "thumb_buttom", 8, 6, [](QPainter& p, QRectF r) { thumbPart(p, r, 2); }},
    };
}

// The picture at `scale` device pixels per point (1, or 2 for the @2x copy).
QImage render(const Art& art, int scale) {
    // The image is sized in device pixels, so strip_logo at scale 2 is 80x80. The painter's scale
    // lets the draw functions work in points.
    QImage image(art.width * scale, art.height * scale, QImage::Format_ARGB32_Premultiplied);
    // The image starts fully transparent because several pictures cover only part of their area.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    art.draw(painter, QRectF(0, 0, art.width, art.height));
    painter.end();
    // The image is converted to unpremultiplied ARGB32 before it is saved or compared.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QString pathOf(const QString& root, const Art& art, int scale) {
    return root + "/" + art.folder + "/" + art.name + (scale == 2 ? "@2x" : "") + ".png";
}

int largestDifference(const QImage& a, const QImage& b) {
    // 256 is larger than any byte difference, so a size mismatch always fails the check. This
    // includes a missing file, which loads as a null image of size 0x0.
    if (a.size() != b.size()) return 256;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        // Four bytes per ARGB32 pixel are compared channel by channel, so the result is the
        // largest single-channel difference anywhere in the picture.
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one mode and one folder are accepted. The exit code is 2 for bad usage, 1 if any
    // picture had a problem, and 0 otherwise.
    if (argc != 3 || (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0)) {
        std::fprintf(stderr, "usage: %s --write DIR | --check DIR\n", argv[0]);
        return 2;
    }
    const bool check = std::strcmp(argv[1], "--check") == 0;
    const QString root = QString::fromLocal8Bit(argv[2]);
    int problems = 0;
    int pictures = 0;
    // Both modes walk the same list at both scales, so --check looks at exactly the files --write
    // makes.
    for (const Art& art : allArt()) for (int scale : {1, 2}) {
        ++pictures;
        const QImage image = render(art, scale);
        const QString path = pathOf(root, art, scale);
        if (check) {
            // A tolerance of 2 per channel absorbs small antialiasing differences between runs of
            // the painter.
            const int diff = largestDifference(image, QImage(path));
            if (diff > 2) {
                std::printf("differs or is missing: %s (by %d)\n", qPrintable(path), diff);
                ++problems;
            }
        } else if (!QDir().mkpath(root + "/" + art.folder) || !image.save(path)) {
            std::printf("cannot write %s\n", qPrintable(path));
            ++problems;
        }
    }
    std::printf("%d pictures, %d problem(s)\n", pictures, problems);
    return problems == 0 ? 0 : 1;
}
