/*
 * Tests PPImage's size bookkeeping under orientation and crop, its listener notices, its stepped
 * loader and where notices are delivered. SizedImage only sets a raw size, from which the
 * orientation code and crop derive the displayed size and matrices. Notices raised on the main
 * thread reach listeners at once. Those raised elsewhere are posted through the dispatcher
 * installed with PPSetMainThreadDispatcher and delivered when the posted call runs.
 */
#include "canvas/pp_image.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace {

// An image with a raw size, as subclasses give one.
class SizedImage : public PPImage {
public:
    SizedImage(MInt32 w, MInt32 h) { setRawSize(w, h); }
};

struct Recorder {
    std::vector<PPImageChange> seen;
    // Returns the listener id that removeListener takes.
    MInt32 attach(PPImage& image) {
        return image.addListener([this](PPImage&, PPImageChange c) { seen.push_back(c); });
    }
};

TEST(PPImage, SizesUnderOrientationAndCrop) {
    SizedImage image(300, 200);
    // Code 6 is a quarter turn, so the 300 x 200 raw image shows as 200 x 300.
    image.setOrientation(6);
    EXPECT_EQ(image.width(), 200);
    EXPECT_EQ(image.height(), 300);
    EXPECT_EQ(image.fullWidth(), 200);
    EXPECT_EQ(image.fullHeight(), 300);
    EXPECT_FALSE(image.isCropped());

    image.setOrientation(1);
    image.setCroppingRect({10, 20, 100, 50});
    EXPECT_EQ(image.width(), 100);
    EXPECT_EQ(image.height(), 50);
    EXPECT_TRUE(image.isCropped());
    EXPECT_TRUE(image.isTransformed());
    // The crop origin maps to the displayed origin. In a 200 x 100 target, the crop's far corner
    // (110, 70) maps to (200, 100).
    EXPECT_EQ(PP_TransformPoint(image.transformationMatrix(), {10, 20}), (PPPoint{0, 0}));
    EXPECT_EQ(image.croppingRect(), (PPRect{10, 20, 100, 50}));
    EXPECT_EQ(PP_TransformPoint(image.transformationMatrixInRect({0, 0, 200, 100}), {110, 70}), (PPPoint{200, 100}));

    image.setCroppingRect({0, 0, 300, 200});  // the whole image clears the crop
    EXPECT_FALSE(image.isCropped());
    EXPECT_EQ(image.rawCroppingRect(), (PPRect{0, 0, 300, 200}));

    // A crop given in displayed pixels of a turned image lands in raw pixels.
    image.setOrientation(6);
    image.setCroppingRect({0, 0, 50, 100});
    // Under code 6 the displayed image is 200 x 300, and its top-left 50 x 100 is raw columns
    // 0..100 of rows 150..200.
    EXPECT_EQ(image.rawCroppingRect(), (PPRect{0, 150, 100, 50}));
    EXPECT_EQ(image.width(), 50);
    EXPECT_EQ(image.height(), 100);
}

TEST(PPImage, OrientationNotices) {
    SizedImage image(30, 20);
    image.setOrientation(1);
    Recorder r;
    r.attach(image);
    // Going from 1 to 6 turns 30 x 20 into 20 x 30 and sends SizeDidChange, while 6 to 8 keeps the
    // size and sends DidChange. Each change also sends PropertiesDidChange.
    image.setOrientation(6);
    image.setOrientation(8);
    image.setOrientation(8);  // same code: nothing
    image.setOrientation(3);
    using C = PPImageChange;
    EXPECT_EQ(r.seen, (std::vector<C>{C::SizeDidChange, C::PropertiesDidChange, C::DidChange, C::PropertiesDidChange,
                                      C::SizeDidChange, C::PropertiesDidChange}));
    r.seen.clear();
    // A value of 0 leaves the current code alone, while 2 sets the code and sends no notice.
    image.setCorrectOrientation(0);
    EXPECT_EQ(image.orientation(), 3u);
    image.setCorrectOrientation(2);
    EXPECT_EQ(image.orientation(), 2u);
    EXPECT_TRUE(r.seen.empty());
    image.setOrientation(4);
    image.setCroppingRect({1, 1, 5, 5});
    EXPECT_TRUE(image.isTransformed());
    r.seen.clear();
    // The crop is dropped and the orientation returns to 2 rather than 1. Going from the 5 x 5
    // crop back to 30 x 20 is a size change.
    image.resetTransformations();
    EXPECT_FALSE(image.isTransformed());
    EXPECT_EQ(image.orientation(), 2u);
    EXPECT_EQ(r.seen, (std::vector<C>{C::SizeDidChange, C::PropertiesDidChange}));
}

TEST(PPImage, ListenersCanBeRemovedAndLoadingRunsSteps) {
    SizedImage image(4, 4);
    Recorder a, b;
    const MInt32 ida = a.attach(image);
    b.attach(image);
    image.triggerChangeAction();
    // a is removed between the two triggers, so it sees only the change notice while b sees both.
    image.removeListener(ida);
    image.triggerLoadingAction();
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 2u);

    class Stepped : public PPImage {
    public:
        int steps = 0;
        bool cleaned = false;
        // Each step returns the next one until the third returns an empty step, which ends
        // loading.
        PPLoadStep initLoader() override { return {[this] { return step(); }}; }
        void deallocLoader() override { cleaned = true; }

    private:
        PPLoadStep step() {
            if (++steps == 3) return {};
            return {[this] { return step(); }};
        }
    };
    Stepped s;
    EXPECT_TRUE(s.needsLoading());
    // The loader runs all its steps and deallocLoader is called before this call returns.
    s.initWithFile("/some/photo.png");
    EXPECT_EQ(s.steps, 3);
    EXPECT_TRUE(s.cleaned);
    EXPECT_TRUE(s.loaded());
    EXPECT_FALSE(s.failed());
    EXPECT_FALSE(s.needsLoading());
    EXPECT_EQ(s.filename(), "/some/photo.png");
    // The default background is opaque black.
    EXPECT_EQ(s.backgroundColor(), (PPColor{0, 0, 0, 1}));
}

TEST(PPImage, BackgroundThreadNoticesArriveOnTheMainThread) {
    std::deque<std::function<void()>> mainQueue;
    std::mutex lock;
    const std::thread::id mainId = std::this_thread::get_id();
    // The first function tells whether the caller is on the main thread. The second queues a call
    // under the lock, because a worker thread pushes into mainQueue.
    PPSetMainThreadDispatcher({[mainId] { return std::this_thread::get_id() == mainId; },
                               [&](std::function<void()> call) {
                                   std::lock_guard g(lock);
                                   mainQueue.push_back(std::move(call));
                               }});
    auto image = std::make_shared<SizedImage>(8, 8);
    std::vector<std::thread::id> deliveredOn;
    image->addListener([&](PPImage&, PPImageChange) { deliveredOn.push_back(std::this_thread::get_id()); });
    // Raised on a worker, the notice is posted to mainQueue instead of running.
    std::thread([&] { image->triggerChangeAction(); }).join();
    EXPECT_TRUE(deliveredOn.empty());  // not yet: posted
    image->triggerChangeAction();      // the main thread's own notice is immediate
    EXPECT_EQ(deliveredOn.size(), 1u);
    for (auto& call : mainQueue) call();
    mainQueue.clear();
    ASSERT_EQ(deliveredOn.size(), 2u);
    EXPECT_EQ(deliveredOn[1], mainId);

    // An image gone before its posted notice runs: the notice is dropped.
    auto shortLived = std::make_shared<SizedImage>(2, 2);
    bool called = false;
    shortLived->addListener([&](PPImage&, PPImageChange) { called = true; });
    std::thread([&] { shortLived->triggerSizeChangeAction(); }).join();
    // The image is destroyed while its notice is still queued, so running the queue must not reach
    // the listener.
    shortLived.reset();
    for (auto& call : mainQueue) call();
    EXPECT_FALSE(called);
    // Clears the dispatcher so that no later post uses this test's mainQueue after it is gone.
    PPSetMainThreadDispatcher({});
}

}  // namespace
