// Panels drawn from artwork, on the offscreen platform: the nine-part box, the three-part strip
// and the grey frame, checked on their grabbed pixels, and the shipped artwork at both densities.
#include "app/drawn_views.h"

#include "support/offscreen_widget_main.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QImage grabbed(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QImage artworkImage(const char* folder, const char* name) {
    return LoadArtwork(folder, name, 1).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of `part` that are fully opaque must appear unchanged at `origin` in `shot`; returns
// how many differ (the count of opaque pixels compared goes to `compared`).
int opaqueMismatches(const QImage& shot, const QImage& part, QPoint origin, int& compared) {
    int bad = 0;
    compared = 0;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const QRgb p = part.pixel(x, y);
            if (qAlpha(p) != 255) continue;
            ++compared;
            if ((shot.pixel(origin.x() + x, origin.y() + y) & 0xFFFFFF) != (p & 0xFFFFFF)) ++bad;
        }
    }
    return bad;
}

// Smooth stretching may round a channel by a level or two.
int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QPixmap filled(QSize size, QColor colour) {
    QPixmap p(size);
    p.fill(colour);
    return p;
}

// The artwork the window draws with, at 1x and @2x.
TEST(Artwork, EveryPictureShipsAtBothDensities) {
    const std::pair<const char*, const char*> pictures[] = {
        {"Background", "toolbar_L"},  {"Background", "toolbar_M"},  {"Background", "toolbar_R"},
        {"Background", "preview_LT"}, {"Background", "preview_T"},  {"Background", "preview_RT"},
        {"Background", "preview_L"},  {"Background", "preview_M"},  {"Background", "preview_R"},
        {"Background", "preview_LB"}, {"Background", "preview_B"},  {"Background", "preview_RB"},
        {"Images", "home_24"},        {"Images", "import_24"},      {"Images", "save_24"},
        {"Images", "AppIcon"},        {"Background", "light_T"},    {"Background", "light_M"},
        {"Background", "light_B"},    {"Images", "skin"},           {"Images", "skin_check"},
        {"Images", "faces"},          {"Images", "face_check"},     {"Images", "eyes"},
        {"Images", "eyes_check"},     {"Images", "mouth"},          {"Images", "mouth_check"}};
    for (const auto& [folder, name] : pictures) {
        SCOPED_TRACE(name);
        const QPixmap one = LoadArtwork(folder, name, 1), two = LoadArtwork(folder, name, 2);
        ASSERT_FALSE(one.isNull());
        ASSERT_FALSE(two.isNull());
        EXPECT_EQ(two.size(), one.size() * 2);
        EXPECT_EQ(two.devicePixelRatio(), 2);
        EXPECT_EQ(two.deviceIndependentSize(), QSizeF(one.size()));
    }
    EXPECT_EQ(LoadArtwork("Images", "home_24", 1).size(), QSize(24, 24));
    EXPECT_TRUE(LoadArtwork("Images", "no_such_picture", 2).isNull());
    EXPECT_EQ(ArtworkIcon("save_24").availableSizes().size(), 2);
}

TEST(DrawnViews, BoxKeepsItsCornersAndStretchesItsEdgesAndCentre) {
    KBBoxView box;
    box.resize(200, 120);
    const QImage shot = grabbed(box);
    const QImage lt = artworkImage("Background", "preview_LT"), rb = artworkImage("Background", "preview_RB");
    const QImage top = artworkImage("Background", "preview_T"), centre = artworkImage("Background", "preview_M");
    ASSERT_FALSE(lt.isNull());
    int compared = 0;
    EXPECT_EQ(opaqueMismatches(shot, lt, {0, 0}, compared), 0);
    EXPECT_GT(compared, 20);
    EXPECT_EQ(opaqueMismatches(shot, rb, {200 - rb.width(), 120 - rb.height()}, compared), 0);
    EXPECT_GT(compared, 20);
    // The top edge is stretched across: each of its rows keeps its colour all along.
    for (int y = 0; y < top.height(); ++y) {
        if (qAlpha(top.pixel(0, y)) != 255) continue;
        for (int x : {lt.width(), 100, 200 - rb.width() - 1}) EXPECT_LE(channelDifference(shot.pixel(x, y), top.pixel(0, y)), 2) << x << "," << y;
    }
    EXPECT_LE(channelDifference(shot.pixel(100, 60), centre.pixel(6, 6)), 2);
}

TEST(DrawnViews, ThreePartStripPlacesCapsAndFillsBetween) {
    const QPixmap start = filled({10, 10}, Qt::red), centre = filled({2, 2}, Qt::green), end = filled({6, 6}, Qt::blue);
    struct Case {
        bool vertical;
        QSize size;
        int startUntil;  // along the strip: start cap below this, end cap from endFrom
        int endFrom;
    };
    const Case cases[] = {
        {false, {100, 20}, 10, 94},  // caps keep their length and take the breadth
        {true, {20, 100}, 10, 94},
        {false, {12, 20}, 6, 6},  // shorter than both caps: they share it half and half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "upright " : "across ") << c.size.width() << "x" << c.size.height());
        KBThreePartView strip;
        strip.setImages(start, centre, end);
        strip.setVertical(c.vertical);
        strip.resize(c.size);
        const QImage shot = grabbed(strip);
        const int length = c.vertical ? c.size.height() : c.size.width();
        const int breadth = c.vertical ? c.size.width() : c.size.height();
        for (int along = 0; along < length; ++along) {
            const QColor expected = along < c.startUntil ? Qt::red : along >= c.endFrom ? Qt::blue : Qt::green;
            for (int across : {0, breadth - 1}) {
                const QPoint at = c.vertical ? QPoint(across, along) : QPoint(along, across);
                ASSERT_EQ(QColor(shot.pixel(at)), expected) << "at " << at.x() << "," << at.y();
            }
        }
    }
}

TEST(DrawnViews, BorderIsOneGreyPointWithTheInsideLeftAlone) {
    QWidget parent;
    parent.resize(60, 50);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    auto* frame = new KBBorderView(&parent);
    frame->setGeometry(5, 5, 50, 40);
    const QImage shot = grabbed(parent);
    const QRgb grey = qRgb(155, 155, 155), ground = qRgb(10, 200, 30);
    for (QPoint p : {QPoint(5, 5), QPoint(54, 5), QPoint(5, 44), QPoint(54, 44), QPoint(30, 5), QPoint(5, 25)})
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, grey & 0xFFFFFF) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(6, 6), QPoint(30, 25), QPoint(53, 43), QPoint(4, 4), QPoint(55, 45)})
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, ground & 0xFFFFFF) << p.x() << "," << p.y();
}

}  // namespace

int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }
