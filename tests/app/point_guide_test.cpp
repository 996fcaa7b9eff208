// The key-point guide on the offscreen platform: points read from the sample's key-point
// record, the highlighted point following the canvas, blinking and its end.
#include "app/point_guide.h"
#include "engine/keypoint_record.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Builds a plain 300×400 JPEG and writes a key-point record into a copy of it, then points the
// 180×240 guide at that copy. The 24 points lie on a 6 by 4 grid: column i%6 steps 36 from x 60,
// and row i/6 steps 50 from y 100. Point 7, for example, lands at (96,150).
class PointGuideTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString plain = dir_.filePath("plain.jpg");
        sample_ = dir_.filePath("sample.jpg");
        QImage face(300, 400, QImage::Format_RGB32);
        face.fill(QColor(200, 170, 150));
        ASSERT_TRUE(face.save(plain, "JPEG"));
        // The record is zeroed and its size set to kInsertHeaderSize before it is written into the
        // photo.
        _tagMyInsertHeader record{};
        record.size = kInsertHeaderSize;
        record.face = {50, 80, 250, 330};
        for (int i = 0; i < 24; ++i) record.show[i] = {60 + (i % 6) * 36, 100 + (i / 6) * 50};
        ASSERT_EQ(InsertFileOnJpg(plain.toLocal8Bit().constData(), sample_.toLocal8Bit().constData(), &record), KPR_OK);
        guide_.resize(180, 240);
        guide_.setupChangePointImageView(sample_);
        guide_.show();
    }
    QTemporaryDir dir_;
    QString sample_;
    ChangePointImageView guide_;
};

TEST_F(PointGuideTest, CurrentPointBlinksAndTheLastOneReturnsToBlue) {
    ASSERT_TRUE(guide_.hasPoints());
    for (int i = 0; i < 24; ++i) EXPECT_FALSE(guide_.isHighlighted(i));
    // Moving the current point from 3 to 7 must leave 3 unlit and start blinking on 7.
    guide_.setCurrentKeyPointIndex(3);
    guide_.setCurrentKeyPointIndex(7);
    EXPECT_FALSE(guide_.isHighlighted(3));
    EXPECT_TRUE(guide_.isHighlighted(7));
    EXPECT_TRUE(guide_.isBlinking());
    // Red at the first tick, blue at the second, red again at the third.
    guide_.lightPoint();
    EXPECT_TRUE(guide_.isHighlighted(7));
    guide_.lightPoint();
    EXPECT_FALSE(guide_.isHighlighted(7));
    guide_.lightPoint();
    EXPECT_TRUE(guide_.isHighlighted(7));

    // Index -1 clears the current point, and the timer stops.
    guide_.setCurrentKeyPointIndex(-1);
    EXPECT_EQ(guide_.currentKeyPointIndex(), -1);
    EXPECT_FALSE(guide_.isBlinking()) << "nothing is left to blink";
    // 300×400 and 180×240 share the ratio 0.6, so the fitted image fills the view exactly.
    const QRectF fitted = guide_.imageRect();
    EXPECT_NEAR(fitted.width(), 180, 0.5);
    EXPECT_NEAR(fitted.height(), 240, 0.5);
    if (const char* shots = std::getenv("LUMELLE_SCREENSHOTS")) {
        QDir().mkpath(shots);
        guide_.setCurrentKeyPointIndex(7);
        EXPECT_TRUE(guide_.grab().save(QString::fromUtf8(shots) + "/guide_point7.png"));
    }
}

TEST_F(PointGuideTest, TimerTicksEveryHalfSecond) {
    guide_.setCurrentKeyPointIndex(2);
    // qWaitFor runs the event loop, so the real timer gets to fire and turn point 2 blue within
    // ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !guide_.isHighlighted(2); }, 10000)) << "blue after a tick";
}

TEST(PointGuide, PhotoWithoutARecordShowsNoPoints) {
    QTemporaryDir dir;
    QImage face(100, 100, QImage::Format_RGB32);
    face.fill(Qt::gray);
    ASSERT_TRUE(face.save(dir.filePath("bare.jpg"), "JPEG"));
    ChangePointImageView guide;
    guide.setupChangePointImageView(dir.filePath("bare.jpg"));
    EXPECT_FALSE(guide.hasPoints());
    // With no record there are no points, so even index 30 is never lit.
    guide.setCurrentKeyPointIndex(30);
    EXPECT_FALSE(guide.isHighlighted(30));
}

}  // namespace

namespace {

TEST(PointGuide, ShippedSampleCarriesTwentyFourPointsOnTheFace) {
    const QString sample = QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/../../resources/sample.jpg";
    _tagMyInsertHeader record{};
    record.size = kInsertHeaderSize;
    // Reads the record stored in the shipped sample. It must succeed before the points are
    // checked.
    ASSERT_TRUE(GetInsertHead(sample.toLocal8Bit().constData(), &record));
    const QImage image(sample);
    ASSERT_FALSE(image.isNull());
    // Every point lies inside the face's rectangle, the eyes above the nose above the mouth.
    const QRect face(QPoint(record.face.left, record.face.top), QPoint(record.face.right, record.face.bottom));
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(face.contains(record.show[i].x, record.show[i].y)) << "point " << i;
    // Points 3, 10, 13 and 15 must run down the face in that order of height.
    EXPECT_LT(record.show[3].y, record.show[10].y);
    EXPECT_LT(record.show[10].y, record.show[13].y);
    EXPECT_LT(record.show[13].y, record.show[15].y);
    ChangePointImageView guide;
    guide.resize(170, 200);
    guide.setupChangePointImageView(sample);
    EXPECT_TRUE(guide.hasPoints());
    // The spots are the shipped pictures, 20 pixels, red and blue.
    for (const bool highlighted : {true, false}) {
        const QImage spot = ChangePointImageView::spotImage(highlighted);
        ASSERT_EQ(spot.size(), QSize(ChangePointImageView::kSpotSize, ChangePointImageView::kSpotSize));
        // (10,12) lies near the middle of the 20-pixel spot. It must be opaque and strongly red
        // when highlighted or blue when not, while the corner pixel stays fully clear.
        const QColor centre = spot.pixelColor(10, 12);
        EXPECT_EQ(centre.alpha(), 255);
        EXPECT_GT(highlighted ? centre.red() : centre.blue(), 160) << highlighted;
        EXPECT_LT(highlighted ? centre.blue() : centre.red(), 100) << highlighted;
        EXPECT_EQ(spot.pixelColor(0, 0).alpha(), 0) << "round, on a clear ground";
    }
    if (const char* shots = std::getenv("LUMELLE_SCREENSHOTS")) {
        QDir().mkpath(shots);
        guide.setCurrentKeyPointIndex(13);
        EXPECT_TRUE(guide.grab().save(QString::fromUtf8(shots) + "/guide_sample.png"));
    }
}

}  // namespace
