// A load of a photo the size of those before takes no fresh large block: the photo buffers,
// the face crops, a turned face's working images and the engines' pools are the ones earlier
// loads left, and the points come out the same whatever that reused memory held before.
//
// Fresh blocks are counted where the memory layer takes them from the C heap, and, under the
// address sanitizer, wherever anyone takes a megabyte or more. The detector's own scratch on the
// C heap is measured alone on the same images and allowed for.
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/load_steps.h"
#include "engine/facade/lumelle_lib.h"
#include "landmarks/point_provider.h"
#include "platform/huge_pages.h"
#include "facade_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LOAD_MEMORY_SEES_ALL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOAD_MEMORY_SEES_ALL 1
#endif
#endif
#ifdef LOAD_MEMORY_SEES_ALL
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
#endif

namespace {

using namespace facade_test;

// Large blocks taken while some work ran: those the memory layer took fresh from the C heap, and
// (-1 where the build cannot see them) every allocation of kLarge bytes or more in the process.
struct Taken {
    std::size_t freshBlocks = 0;
    int large = -1;
};

#ifdef LOAD_MEMORY_SEES_ALL
constexpr std::size_t kLarge = std::size_t(1) << 20;
std::atomic<bool> gCounting{false};
std::atomic<int> gLarge{0};
#endif

Taken TakenBy(const std::function<void()>& work) {
    Taken taken;
#ifdef LOAD_MEMORY_SEES_ALL
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t size) {
            if (gCounting && size >= kLarge) ++gLarge;
        },
        [](const volatile void*) {});
    (void)installed;
    gLarge = 0;
    gCounting = true;
#endif
    const std::size_t before = huge_pages::FreshBlocks();
    work();
    taken.freshBlocks = huge_pages::FreshBlocks() - before;
#ifdef LOAD_MEMORY_SEES_ALL
    gCounting = false;
    taken.large = gLarge;
#endif
    return taken;
}

// What a load found, face by face: the detector's box, the 95 points and the smile rating.
struct Found {
    std::vector<MRECT> boxes;
    std::vector<std::array<MPOINT, 95>> points;
    std::vector<MInt32> smiles;
    friend bool operator==(const Found&, const Found&) = default;
};

Found FoundBy(const LumelleLib& lib) {
    Found f;
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        f.boxes.push_back(*lib.faceEngine()->faceRect(i));
        f.points.push_back(lib.faceOutline()[std::size_t(i)].allPoints());
        f.smiles.push_back(lib.faceOutline()[std::size_t(i)].nSmile());
    }
    return f;
}

// Large allocations the detector itself makes for the detections a load of `path` runs (the
// whole photo, then each turned face's crop as the load turns it), counted with nothing else.
int DetectorLarge(const std::string& path, const LumelleLib& loaded) {
    ImageData data;
    RgbaImage source;
    if (!data.loadImageRgba(path, source)) return -1;
    int large = TakenBy([&] { FaceDetectionEngine().faceDection(data); }).large;
    for (MInt32 i = 0; i < loaded.faceCount(); ++i) {
        const MInt32* roll = loaded.faceEngine()->faceRollDir(i);
        if (roll == nullptr || !IsTiltedRoll(*roll) || loaded.faceAt(i) == nullptr) continue;
        const RgbaImage turned = ImageRotateOnCanvas(*loaded.faceAt(i), *roll);
        std::vector<MByte> yuyv, i420;
        if (!ImageToYuyvData(turned, yuyv, i420)) return -1;
        std::array<MRECT, 1> box{};
        std::array<MInt32, 1> code{};
        AFD_FACERES record{box.data(), 0, code.data()};
        large += TakenBy([&] { FaceDetectionEngine::faceDection(i420.data(), turned.width, turned.height, record); }).large;
    }
    return large;
}

class LoadMemoryTest : public ShippedFacadeTest {
protected:

    // Loads the photos in turn into one facade, twice over, after two loads of their size (the
    // first photo, then the last): a load keeps the photo before it until it has succeeded, so
    // the blocks it can find free are those of the photo before that. Checks that every load
    // after those two takes no fresh large block and finds what the first load of its photo
    // found. All photos have one size.
    void loadInTurn(const std::vector<std::string>& photos) {
        LumelleLib lib(wiring());
        std::vector<Found> first(photos.size());
        ASSERT_EQ(lib.setImageWithURL(photos.front(), false), 0);
        first.front() = FoundBy(lib);
        ASSERT_EQ(lib.setImageWithURL(photos.back(), false), 0);
        first.back() = FoundBy(lib);
        ASSERT_GE(lib.faceCount(), 1);
        std::vector<int> detector(photos.size(), -1);
        for (std::size_t round = 0; round < 2; ++round) {
            for (std::size_t k = 0; k < photos.size(); ++k) {
                SCOPED_TRACE(photos[k] + (round == 0 ? " (a load after two of its size)" : " (again)"));
                MInt32 result = -1;
                const Taken taken = TakenBy([&] { result = lib.setImageWithURL(photos[k], false); });
                ASSERT_EQ(result, 0);
                if (first[k].boxes.empty()) first[k] = FoundBy(lib);
                EXPECT_EQ(FoundBy(lib), first[k]) << "the same photo, other points";
                EXPECT_EQ(taken.freshBlocks, 0u) << "blocks the memory layer took fresh";
                if (taken.large >= 0) {
                    if (detector[k] < 0) detector[k] = DetectorLarge(photos[k], lib);
                    ASSERT_GE(detector[k], 0);
                    EXPECT_LE(taken.large, detector[k])
                        << "allocations of a megabyte or more beyond the detector's " << detector[k];
                }
            }
        }
    }

};

// The photo mirrored left to right: the same size, other pixels.
RgbaImage Mirrored(const RgbaImage& photo) {
    RgbaImage out(photo.width, photo.height);
    for (MInt32 y = 0; y < photo.height; ++y)
        for (MInt32 x = 0; x < photo.width; ++x) std::memcpy(out.pixel(photo.width - 1 - x, y), photo.pixel(x, y), 4);
    return out;
}

// A group photo of 0.7 megapixels, whose photo buffers take one to three megabytes each, and
// the same photo mirrored (each load after the first finds the other photo's leftovers).
TEST_F(LoadMemoryTest, AGroupPhotoOfTheLastSizeTakesNoFreshLargeBlock) {
    const std::string group = facesDir() + "/unseen/italy.jpg";
    const auto mirrored = dir_ / "mirrored.jpg";
    writeJpeg(Mirrored(decodePhoto(group)), mirrored);
    loadInTurn({group, mirrored.string()});
}

// A portrait turned by 30 degrees: its face takes the tilted road, whose crop, turned canvas and
// working images each take one to four megabytes.
TEST_F(LoadMemoryTest, ATurnedPortraitOfTheLastSizeTakesNoFreshLargeBlock) {
    const RgbaImage small = decodePhoto(facesDir() + "/grace_hopper.jpg");
    RgbaImage big(small.width * 2, small.height * 2);
    for (MInt32 y = 0; y < big.height; ++y)
        for (MInt32 x = 0; x < big.width; ++x) std::memcpy(big.pixel(x, y), small.pixel(x / 2, y / 2), 4);
    const auto turned = dir_ / "turned.jpg";
    writeJpeg(ImageRotateOnCanvas(big, 30), turned);
    {
        LumelleLib lib(wiring());
        ASSERT_EQ(lib.setImageWithURL(turned.string(), false), 0);
        ASSERT_EQ(lib.faceCount(), 1);
        const MInt32* roll = lib.faceEngine()->faceRollDir(0);
        ASSERT_TRUE(roll != nullptr && IsTiltedRoll(*roll)) << "the face must take the tilted road";
    }
    loadInTurn({turned.string()});
}

}  // namespace
