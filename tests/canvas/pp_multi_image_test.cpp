/*
 * Tests that PPMultiImage keeps a list of shared frames and a current index, answers size and
 * image queries from the current frame, and gives a base answer of zero or null while empty.
 * Change notices from the current frame alone reach the multi-image's listeners. setFrame clamps
 * the index and reports what changed, orientation and reset calls go to the frames, and a
 * multi-image's destruction removes its listener from frames that outlive it.
 */
#include "canvas/pp_multi_image.h"

#include "canvas/pp_bitmap_image.h"

#include <gtest/gtest.h>

namespace {

// Builds a zeroed frame at 4 bytes per pixel with 4 * w bytes per row, so 40 x 30 gives a
// 4800-byte buffer of 160-byte rows, and marks it completed.
std::shared_ptr<PPBitmapImage> frame(MInt32 w, MInt32 h) {
    auto image = std::make_shared<PPBitmapImage>();
    EXPECT_TRUE(image->setData(PoolPtr<MByte>::zeroed(nullptr, std::size_t(w) * h * 4), w, h, 32, 8, 4 * w, 1, 2, 0));
    image->setCompleted();
    return image;
}

TEST(PPMultiImage, FramesAndRemoval) {
    PPMultiImage multi;
    EXPECT_EQ(multi.width(), 0);  // the base answer while empty
    EXPECT_EQ(multi.currentSubImage(), nullptr);
    EXPECT_EQ(multi.frames(), 0);
    auto f0 = frame(40, 30), f1 = frame(40, 30), f2 = frame(20, 10);
    multi.addSubImage(f0);
    multi.addSubImages({f1, f2});
    EXPECT_EQ(multi.frames(), 3);
    EXPECT_EQ(multi.currindex(), 0);
    multi.setCurrindex(2);
    EXPECT_EQ(multi.currentSubImage(), f2);
    EXPECT_EQ(multi.width(), 20);
    EXPECT_EQ(multi.frame(), 2);
    // Removing the current last frame moves the index back to the new last frame, 1.
    multi.removeSubImage(2);
    EXPECT_EQ(multi.currindex(), 1);
    // With two frames, index 5 matches none, so neither the list nor the current index changes.
    multi.removeSubImage(5);  // nothing to remove; the index is in range and stays
    EXPECT_EQ(multi.frames(), 2);
    EXPECT_EQ(multi.currindex(), 1);
    multi.removeSubImage(0);
    multi.removeSubImage(0);
    // Once no frames are left the index becomes -1, and currentSubImage turns null.
    EXPECT_EQ(multi.currindex(), -1);
    EXPECT_EQ(multi.currentSubImage(), nullptr);
}

TEST(PPMultiImage, OnlyTheCurrentFramesNoticesPassOn) {
    PPMultiImage multi;
    auto f0 = frame(4, 4), f1 = frame(4, 4);
    multi.addSubImages({f0, f1});
    multi.setCurrindex(1);
    std::vector<PPImageChange> seen;
    multi.addListener([&](PPImage&, PPImageChange c) { seen.push_back(c); });
    // f0 is not the current frame, so its notice is dropped.
    f0->invalidate();
    EXPECT_TRUE(seen.empty());
    f1->invalidate();
    EXPECT_EQ(seen, std::vector<PPImageChange>{PPImageChange::DidChange});
    // Removing f1 also stops the multi-image listening to it.
    multi.removeSubImage(1);
    seen.clear();
    f1->invalidate();  // no longer a frame
    EXPECT_TRUE(seen.empty());
}

TEST(PPMultiImage, SetFrameAndForwarding) {
    PPMultiImage multi;
    auto f0 = frame(40, 30), f1 = frame(40, 30), f2 = frame(20, 10);
    multi.addSubImages({f0, f1, f2});
    std::vector<PPImageChange> seen;
    multi.addListener([&](PPImage&, PPImageChange c) { seen.push_back(c); });
    using C = PPImageChange;
    // Frames 0 and 1 share a size, so no SizeDidChange is sent.
    multi.setFrame(1);
    EXPECT_EQ(multi.currindex(), 1);
    EXPECT_EQ(seen, (std::vector<C>{C::DidChange, C::PropertiesDidChange}));
    seen.clear();
    multi.setFrame(7);  // past the end: the last frame, whose size differs
    EXPECT_EQ(multi.currindex(), 2);
    EXPECT_EQ(seen, (std::vector<C>{C::SizeDidChange, C::PropertiesDidChange}));
    seen.clear();
    multi.setFrame(2);  // already there
    EXPECT_TRUE(seen.empty());
    // A negative request clamps to the first frame.
    multi.setFrame(-4);
    EXPECT_EQ(multi.currindex(), 0);

    multi.setOrientation(6);  // goes to frame 0, whose notices come back through the multi-image
    EXPECT_EQ(f0->orientation(), 6u);
    EXPECT_EQ(f1->orientation(), 0u);
    // Orientation 6 swaps the current frame's sides, so 40 x 30 reads as 30 x 40.
    EXPECT_EQ(multi.width(), 30);
    EXPECT_EQ(multi.height(), 40);
    // Unlike setOrientation, this reaches every frame, not just the current one.
    multi.setCorrectOrientation(3);
    EXPECT_EQ(f1->orientation(), 3u);
    EXPECT_EQ(f2->correctOrientation(), 3u);
    auto f3 = frame(2, 2);
    multi.addSubImage(f3);
    EXPECT_EQ(f3->orientation(), 3u);  // new frames take the multi-image's correct orientation
    f0->setCroppingRect({0, 0, 10, 10});
    // Clears f0's crop, so the image it makes has its full width of 40 again.
    multi.resetTransformations();
    EXPECT_FALSE(f0->isCropped());
    EXPECT_EQ(multi.createCGImage().width, 40);
    EXPECT_EQ(multi.backgroundColor(), (PPColor{0, 0, 0, 1}));
}

// The frame is shared, so it lives on after the multi-image's scope ends.
TEST(PPMultiImage, FramesOutliveTheMultiImage) {
    auto f0 = frame(4, 4);
    {
        PPMultiImage multi;
        multi.addSubImage(f0);
    }
    int calls = 0;
    f0->addListener([&](PPImage&, PPImageChange) { ++calls; });
    f0->invalidate();  // reaches its own listener; the gone multi-image's was removed with it
    EXPECT_EQ(calls, 1);
}

}  // namespace
