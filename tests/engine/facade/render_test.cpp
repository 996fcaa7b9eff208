// The facade's renders on real portraits with the engines this build has: frame 1, the result
// image, dirty, the working image with the other faces' looks, per-face undo, the shown key
// points and the key-point file. Writes before/after PNGs to render_png/ beside the test.
#include "engine/facade/lumelle_lib.h"

#include "canvas/pp_bitmap_image.h"
#include "engine/convert.h"
#include "engine/image_file.h"
#include "engine/keypoint_record.h"
#include "platform/huge_pages.h"
#include "facade_fixtures.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
#endif

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <fstream>

namespace {

using namespace facade_test;

std::string portrait(const std::string& name) { return facesDir() + "/" + name; }

// Every switch of the parameter block on but the layers painted through the iris masks: a
// facade's first render fits the iris circles to their masks, its later renders take the circles
// as detected, so those layers' first result is not the next one's. The frames and the history
// tested here come from looks that render the same every time.
FaceBeautifulParams DefaultLook() {
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(nullptr, -1);
    block.Organ.EyeRegion.IRIS.bEnable = 0;
    block.Organ.EyeRegion.ContactLens.bEnable = 0;
    block.Organ.EyeRegion.CatchLight.bEnable = 0;
    return block;
}

// The default look with softening at `level` and everything but the skin stage off, so that
// two looks differ visibly on any build with a softening engine.
FaceBeautifulParams SkinLook(MInt32 level) {
    FaceBeautifulParams block = DefaultLook();
    block.Organ.SkinRegion.SkinSoften.nIntensity = level;
    block.Organ.SkinRegion.SkinWhiten.nIntensity = level;
    return block;
}

// Tone brightening at `level` and no softening: looks that differ on every build with the skin
// engines.
FaceBeautifulParams ToneLook(MInt32 level) {
    FaceBeautifulParams block = DefaultLook();
    block.Organ.SkinRegion.SkinSoften.bEnable = 0;
    block.Organ.SkinRegion.SkinWhiten.nIntensity = level;
    return block;
}

std::vector<MByte> Frame1(const LumelleLib& lib) {
    const auto& frames = lib.displayImage()->subImages();
    if (frames.size() < 2) return {};
    const auto* frame = dynamic_cast<const PPBitmapImage*>(frames[1].get());
    const std::size_t bytes = std::size_t(4) * lib.imageData()->width() * lib.imageData()->height();
    return std::vector<MByte>(frame->data(), frame->data() + bytes);
}

// The bytes of a 4-byte-per-pixel image of the photo's width inside `r`.
std::vector<MByte> Region(const std::vector<MByte>& argb, MInt32 width, const MRECT& r) {
    std::vector<MByte> out;
    for (MInt32 y = r.top; y < r.bottom; ++y)
        out.insert(out.end(), argb.begin() + (std::ptrdiff_t(y) * width + r.left) * 4,
                   argb.begin() + (std::ptrdiff_t(y) * width + r.right) * 4);
    return out;
}

void WritePng(const RgbaImage& image, const std::string& name) {
    std::filesystem::create_directories("render_png");
    fixtures::Pixels p(image.width, image.height, 3);
    for (MInt32 y = 0; y < image.height; ++y)
        for (MInt32 x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) p.at(x, y)[c] = image.pixel(x, y)[c];
    const auto bytes = fixtures::EncodePng(p);
    std::ofstream("render_png/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class RenderTest : public FacadeDirTest {
protected:
    void SetUp() override {
        FacadeDirTest::SetUp();
        model_ = std::make_unique<ShapeModelStore>(modelPath_);
        std::string error;
        labels_ = lumelle::test::readPoints95(facesDir() + "/points95.txt", &error);
        ASSERT_FALSE(labels_.empty()) << error;
    }
    FacadeWiring wiring() {
        FacadeWiring w;
        w.searchers = &recordingSearchers();
        w.model = model_.get();
        w.pointService = [] { return std::optional<CloudPointService>(); };
        return w;
    }
    std::array<MPOINT, 95> label(const std::string& file, MInt32 dx) const {
        std::array<MPOINT, 95> p{};
        for (const auto& f : labels_)
            if (f.file == file && f.face == 0)
                for (int k = 0; k < 95; ++k) p[k] = {MInt32(f.points[k].x) + dx, MInt32(f.points[k].y)};
        return p;
    }
    // Hopper's portrait blown up k times, written as a JPEG and loaded into `lib` with her labels
    // scaled to match. Returns the photo's size.
    std::pair<MInt32, MInt32> loadEnlargedHopper(LumelleLib& lib, MInt32 k) {
        const RgbaImage small = decodePhoto(portrait("grace_hopper.jpg"));
        RgbaImage big(small.width * k, small.height * k);
        for (MInt32 y = 0; y < big.height; ++y)
            for (MInt32 x = 0; x < big.width; ++x) std::memcpy(big.pixel(x, y), small.pixel(x / k, y / k), 4);
        const auto path = dir_ / "big.jpg";
        writeJpeg(big, path);
        EXPECT_EQ(lib.setImageWithURL(path.string(), false), 0);
        if (lib.faceCount() < 1) return {big.width, big.height};
        std::array<MPOINT, 95> p = label("grace_hopper.jpg", 0);
        for (MPOINT& q : p) q.x *= k, q.y *= k;
        lib.faceOutlineAt(0)->setAllPoint(p);
        return {big.width, big.height};
    }
    // Two labelled portraits side by side in one JPEG; loads it and gives each face its labels.
    void loadPair(LumelleLib& lib) {
        const RgbaImage a = decodePhoto(portrait("grace_hopper.jpg")), b = decodePhoto(portrait("dmitri_mendeleev.jpg"));
        RgbaImage both(a.width + b.width, std::max(a.height, b.height));
        std::fill(both.pixels.begin(), both.pixels.end(), MByte{200});
        for (MInt32 y = 0; y < a.height; ++y)
            std::memcpy(both.pixels.data() + std::size_t(y) * both.width * 4, a.pixels.data() + std::size_t(y) * a.width * 4,
                        std::size_t(a.width) * 4);
        for (MInt32 y = 0; y < b.height; ++y)
            std::memcpy(both.pixels.data() + (std::size_t(y) * both.width + a.width) * 4,
                        b.pixels.data() + std::size_t(y) * b.width * 4, std::size_t(b.width) * 4);
        const auto path = dir_ / "pair.jpg";
        writeJpeg(both, path);
        ASSERT_EQ(lib.setImageWithURL(path.string(), false), 0);
        ASSERT_EQ(lib.faceCount(), 2);
        for (MInt32 i = 0; i < 2; ++i) {
            const MRECT* r = lib.faceEngine()->faceRect(i);
            const bool left = (r->left + r->right) / 2 < a.width;
            lib.faceOutlineAt(i)->setAllPoint(left ? label("grace_hopper.jpg", 0) : label("dmitri_mendeleev.jpg", a.width));
        }
        splitX_ = a.width;
    }
    MRECT widened(const LumelleLib& lib, MInt32 face) const {
        return MRECTFromNSRect(*lib.faceRectAt(face), MInt32(lib.imageData()->height()));
    }

    SearchLog log_;
    std::unique_ptr<ShapeModelStore> model_;
    std::vector<lumelle::test::LabelledFace> labels_;
    MInt32 splitX_ = 0;
};

TEST_F(RenderTest, RenderBeforeALoadReturnsAtOnceAndShowsNothing) {
    LumelleLib lib(wiring());
    lib.doFaceBeautifulWithParam(DefaultLook(), true);
    EXPECT_EQ(lib.resultCGImage(), nullptr);
    EXPECT_FALSE(lib.dirty());
    EXPECT_EQ(lib.getFaceBeautifulForAdjustPoint(), nullptr);
    lib.rebuildOffscreenWithOtherFaces();
    lib.updateDispalyFaceBeautifulForAdjustPoint();
    EXPECT_NE(lib.SaveKeyPointsToFile((dir_ / "keyPoint.jpg").string()), KPR_OK);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "keyPoint.jpg"));
}

TEST_F(RenderTest, FirstRenderAddsFrameOneLaterRendersReuseItAndDirtyOnlyWhenAsked) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    ASSERT_EQ(lib.displayImage()->subImages().size(), 1u);

    lib.doFaceBeautifulWithParam(SkinLook(80), false);
    ASSERT_EQ(lib.displayImage()->subImages().size(), 2u);
    EXPECT_EQ(lib.displayImage()->currindex(), 1);
    EXPECT_FALSE(lib.dirty());
    const PPImage* frame1 = lib.displayImage()->subImages()[1].get();
    ASSERT_NE(lib.resultCGImage(), nullptr);
    EXPECT_EQ(lib.resultCGImage()->pixels, frame1->createCGImage().pixels);
    // The result is frame 1 itself, not a copy of it.
    EXPECT_EQ(lib.resultCGImage()->pixels.data(), dynamic_cast<const PPBitmapImage*>(frame1)->data());
    WritePng(lib.sourceCGImage(), "hopper_before.png");
    WritePng(*lib.resultCGImage(), "hopper_after.png");
    const std::vector<MByte> first = Frame1(lib);

    lib.doFaceBeautifulCurrent(true);
    EXPECT_EQ(lib.displayImage()->subImages().size(), 2u);
    EXPECT_EQ(lib.displayImage()->subImages()[1].get(), frame1);
    EXPECT_TRUE(lib.dirty());
    EXPECT_EQ(Frame1(lib), first) << "one look, one result";

    lib.setDirty(false);
    lib.doFaceBeautifulCurrent(false);
    EXPECT_FALSE(lib.dirty());

    // A current index that is no face draws nothing.
    lib.setCurrentFaceIndex(5);
    lib.doFaceBeautifulCurrent(true);
    EXPECT_EQ(lib.resultCGImage(), nullptr);
    EXPECT_FALSE(lib.dirty());
    EXPECT_EQ(lib.getFaceBeautifulParambyIndex(5), nullptr);
    EXPECT_NE(lib.getFaceBeautifulParambyIndex(0), nullptr);
}

// Each render says whether the result it shows differs from what frame 1 showed before it.
TEST_F(RenderTest, ARenderSaysWhetherTheShownResultChanged) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    struct Step { FaceBeautifulParams look; bool changed; const char* what; };
    const Step steps[] = {
        {SkinLook(80), true, "the first render makes frame 1"},
        {SkinLook(80), false, "the same look again"},
        {SkinLook(20), true, "another strength"},
        {SkinLook(20), false, "that look again"},
        {SkinLook(80), true, "back to the first look"},
    };
    for (const Step& step : steps) {
        lib.doFaceBeautifulWithParam(step.look, false);
        ASSERT_NE(lib.resultCGImage(), nullptr) << step.what;
        EXPECT_EQ(lib.lastRender().changed, step.changed) << step.what;
    }
    const std::vector<MByte> shown = Frame1(lib);
    lib.setCurrentFaceIndex(5);  // no face: nothing drawn, nothing changed
    lib.doFaceBeautifulCurrent(false);
    EXPECT_FALSE(lib.lastRender().changed);
    EXPECT_TRUE(lib.lastRender().layers.empty());
    EXPECT_EQ(Frame1(lib), shown);
}

// Frame 1 converts only the rows a render changes and those the previous render had changed. A
// second facade refills its working image before every render (the photo holds one face, so
// the working image stays the photo), which makes it convert the whole frame each time: after
// every step of a sequence of looks, views and rebuilds both show the same frame.
TEST_F(RenderTest, FrameOneAfterEveryStepEqualsAWholeConversion) {
    FaceBeautifulParams none = DefaultLook();
    std::memset(&none.Organ, 0, sizeof none.Organ);
    struct Step {
        const char* name;
        FaceBeautifulParams look;
        bool adjustViewFirst = false;
        bool rebuildFirst = false;
    };
    const Step steps[] = {
        {"skin 80", SkinLook(80)},
        {"tone 30", ToneLook(30)},
        {"default", DefaultLook()},
        {"nothing", none},
        {"nothing again", none},
        {"skin 40 after an adjust view", SkinLook(40), true},
        {"tone 90 after a rebuild", ToneLook(90), false, true},
        {"default after both", DefaultLook(), true, true},
        {"nothing last", none},
    };
    LumelleLib lib(wiring()), whole(wiring());
    for (LumelleLib* l : {&lib, &whole}) {
        ASSERT_EQ(l->setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
        l->faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    }
    std::vector<MByte> previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.adjustViewFirst) {
            ASSERT_NE(lib.getFaceBeautifulForAdjustPoint(), nullptr);
        }
        if (step.rebuildFirst) lib.rebuildOffscreenWithOtherFaces();
        lib.doFaceBeautifulWithParam(step.look, false);
        whole.rebuildOffscreenWithOtherFaces();
        whole.doFaceBeautifulWithParam(step.look, false);
        const std::vector<MByte> shown = Frame1(lib);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown == Frame1(whole)) << "frame 1 differs from a whole conversion";
        EXPECT_EQ(lib.resultCGImage()->pixels.data(), dynamic_cast<const PPBitmapImage*>(lib.displayImage()->subImages()[1].get())->data());
        if (!previous.empty() && std::string_view(step.name) != "nothing again") {
            EXPECT_TRUE(shown != previous) << "the look shows";
        }
        previous = shown;
    }
}

// With no other face to draw, the working image would be the photo: it is not held, and renders
// show the same frames as before the rebuild. With two faces it holds the other face's look.
TEST_F(RenderTest, ARebuildWithOnlyTheCurrentFaceHoldsNoWorkingImage) {
    struct Case {
        bool pair;
        bool workingImageHeld;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.pair ? "two faces" : "one face");
        LumelleLib lib(wiring());
        if (c.pair) {
            loadPair(lib);
        } else {
            ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
            lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
        }
        lib.doFaceBeautifulWithParam(ToneLook(70), false);
        const std::vector<MByte> before = Frame1(lib);
        lib.rebuildOffscreenWithOtherFaces();
        EXPECT_EQ(lib.imageData()->showData() != nullptr, c.workingImageHeld);
        lib.doFaceBeautifulCurrent(false);
        if (!c.pair) {
            EXPECT_TRUE(Frame1(lib) == before) << "the frame changed with the rebuild";
        }
    }
}

TEST_F(RenderTest, AdjustViewGoesToTheKeyPointFrameOnly) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    lib.doFaceBeautifulWithParam(DefaultLook(), false);
    const std::vector<MByte> result = Frame1(lib);
    const RgbaImage photo = lib.displayImage()->subImages()[0]->createCGImage();

    lib.updateDispalyFaceBeautifulForAdjustPoint();  // no key-point frame yet: nothing changes
    EXPECT_EQ(Frame1(lib), result);
    EXPECT_EQ(lib.displayImage()->subImages()[0]->createCGImage().pixels, photo.pixels);

    std::shared_ptr<PPBitmapImage> view = lib.getFaceBeautifulForAdjustPoint();
    ASSERT_NE(view, nullptr);
    const std::size_t bytes = result.size();
    std::vector<MByte> drawn(view->data(), view->data() + bytes);
    std::memset(view->data(), 0, bytes);
    lib.displayImage()->addSubImage(view);
    lib.displayImage()->setCurrindex(2);
    lib.updateDispalyFaceBeautifulForAdjustPoint();
    EXPECT_EQ(std::vector<MByte>(view->data(), view->data() + bytes), drawn);
    EXPECT_EQ(Frame1(lib), result);
}

// Renders `face` of the pair with `look` on top of the working image (which holds the other
// face's look, if any) and checks that the other face's widened rectangle is byte-identical.
void RenderOneAndCheckTheOther(LumelleLib& lib, MInt32 face, const FaceBeautifulParams& look,
                               const std::function<MRECT(MInt32)>& widened) {
    const auto w = MInt32(lib.imageData()->width()), h = MInt32(lib.imageData()->height());
    lib.setCurrentFaceIndex(face);
    lib.rebuildOffscreenWithOtherFaces();
    std::vector<MByte> working(std::size_t(4) * w * h);
    YUYVToRGBA(lib.imageData()->showData(), working.data(), w, h, 4 * w);
    lib.doFaceBeautifulWithParam(look, true);
    ASSERT_NE(lib.resultCGImage(), nullptr);
    const std::vector<MByte> after = Frame1(lib);
    EXPECT_EQ(Region(after, w, widened(1 - face)), Region(working, w, widened(1 - face)));
    EXPECT_NE(Region(after, w, widened(face)), Region(working, w, widened(face)));
}

TEST_F(RenderTest, RenderingOneFaceLeavesTheOtherFaceByteIdentical) {
    LumelleLib lib(wiring());
    loadPair(lib);
    const auto widen = [&](MInt32 f) { return widened(lib, f); };
    RenderOneAndCheckTheOther(lib, 0, DefaultLook(), widen);
    WritePng(lib.sourceCGImage(), "pair_before.png");
    WritePng(*lib.resultCGImage(), "pair_after_face0.png");
    RenderOneAndCheckTheOther(lib, 1, ToneLook(50), widen);
    WritePng(*lib.resultCGImage(), "pair_after_face1.png");
}

// Softening the right-hand face of the pair (faces taken from their rectangles, model 2): its
// mask reaches the grey margin under the left-hand portrait, so one strip spans the whole photo,
// yet the left-hand face, outside the mask, stays as it was.
TEST_F(RenderTest, SofteningOneFaceLeavesTheOtherFaceByteIdentical) {
    LumelleLib lib(wiring());
    loadPair(lib);
    RenderOneAndCheckTheOther(lib, 1, SkinLook(50), [&](MInt32 f) { return widened(lib, f); });
    WritePng(*lib.resultCGImage(), "pair_softened_face1.png");
}

// Blush at level 80 with the shipped template `name` ("" for none), everything else off.
FaceBeautifulParams BlushLook(const char* name) {
    FaceBeautifulParams block = DefaultLook();
    block.Organ.SkinRegion.SkinSoften.bEnable = 0;
    block.Organ.SkinRegion.SkinWhiten.bEnable = 0;
    block.Organ.SkinRegion.Blush.bEnable = 1;
    block.Organ.SkinRegion.Blush.nIntensity = 80;
    block.Organ.SkinRegion.Blush.cArray = {{0x8a7cf4, 0x5a70c8}, 2};
    std::snprintf(block.Organ.SkinRegion.Blush.strTemplate, sizeof block.Organ.SkinRegion.Blush.strTemplate, "%s", name);
    return block;
}

// The templates come from the source tree's resources while the object lives.
struct SourceResources {
    SourceResources() { ::setenv("LUMELLE_RESOURCES", LUMELLE_SOURCE_RESOURCES, 1); }
    ~SourceResources() { ::unsetenv("LUMELLE_RESOURCES"); }
};

// Each new look frees and reloads every template of the record; the makeup engine must not
// draw the next look from a template the previous look brought. Runs under the address
// sanitizer in the test build.
TEST_F(RenderTest, ALookWithoutThePreviousLooksBlushTemplateDrawsFromNoFreedTemplate) {
    const SourceResources resources;
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    lib.setCurrentFaceIndex(0);

    FaceBeautifulParams plain = BlushLook("");
    plain.Organ.SkinRegion.Blush.bEnable = 0;
    lib.doFaceBeautifulWithParam(plain, true);
    const auto none = Frame1(lib);

    lib.doFaceBeautifulWithParam(BlushLook("blush_duo.jpg"), true);
    ASSERT_NE(lib.getFaceBeautifulParambyIndex(0)->templateModels[kTemplateBlush], nullptr);
    const auto withTemplate = Frame1(lib);
    EXPECT_NE(withTemplate, none) << "blush drawn";
    WritePng(*lib.resultCGImage(), "hopper_blush_duo.png");

    // No template named: the record's model is empty and the engine falls back to its own.
    lib.doFaceBeautifulWithParam(BlushLook(""), true);
    const AFM_MODEL* model = lib.getFaceBeautifulParambyIndex(0)->templateModels[kTemplateBlush].get();
    EXPECT_TRUE(model == nullptr || model->image.ppu8Plane[0] == nullptr);
    ASSERT_NE(lib.resultCGImage(), nullptr);
    EXPECT_NE(Frame1(lib), none) << "blush drawn";
    EXPECT_NE(Frame1(lib), withTemplate) << "not with the template of the previous look";
    WritePng(*lib.resultCGImage(), "hopper_blush_after_template.png");
}

// A face whose outline failed keeps an empty point set: a render of any look draws nothing at
// all for it, not at the photo's corner either.
TEST_F(RenderTest, AFaceWithoutPointsGetsNoLook) {
    const SourceResources resources;
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    *lib.faceOutlineAt(0) = faceFeaturePoints{};
    lib.setCurrentFaceIndex(0);
    FaceBeautifulParams nothing = FaceBeautifulParams::NewBlock();
    nothing.bEnable = 0;
    lib.doFaceBeautifulWithParam(nothing, false);
    const auto photo = Frame1(lib);
    ASSERT_FALSE(photo.empty());
    for (const char* style : {"Style_0000.txt", "Style_0003.txt", "Style_0006.txt"}) {
        FaceBeautifulParams look = FaceBeautifulParams::NewBlock();
        look.LoadFromFile((std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "Style" / style).c_str(), 0);
        lib.doFaceBeautifulWithParam(look, true);
        ASSERT_NE(lib.resultCGImage(), nullptr) << style;
        EXPECT_EQ(Frame1(lib), photo) << style;
    }
}

// The engines work on the even width and height; a full-size result has the photo's own size,
// its cut top row and right column taken from the photo.
TEST_F(RenderTest, FullSizeResultHasThePhotosOwnSize) {
    const RgbaImage hopper = decodePhoto(portrait("grace_hopper.jpg"));
    RgbaImage odd(hopper.width + 1, hopper.height + 1);
    for (MInt32 y = 0; y < odd.height; ++y)
        for (MInt32 x = 0; x < odd.width; ++x)
            std::memcpy(odd.pixel(x, y), hopper.pixel(std::min(x, hopper.width - 1), std::max(y - 1, 0)), 4);
    const auto path = dir_ / "odd.jpg";
    writeJpeg(odd, path);
    const RgbaImage stored = DecodeImageFile(path);  // the whole photo, no even cut
    ASSERT_EQ(stored.width % 2, 1);
    ASSERT_EQ(stored.height % 2, 1);

    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(path.string(), false), 0);
    EXPECT_EQ(lib.fullSizeResult().pixels, stored.pixels) << "before a render: the photo itself";
    lib.setCurrentFaceIndex(0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    lib.doFaceBeautifulWithParam(SkinLook(60), true);
    ASSERT_NE(lib.resultCGImage(), nullptr);
    const RgbaImage full = lib.fullSizeResult();
    ASSERT_EQ(full.width, stored.width);
    ASSERT_EQ(full.height, stored.height);
    const RgbaImage& result = *lib.resultCGImage();
    for (MInt32 y = 0; y < full.height; ++y)
        for (MInt32 x = 0; x < full.width; ++x) {
            const bool cut = y == 0 || x == full.width - 1;
            const MByte* want = cut ? stored.pixel(x, y) : result.pixel(x, y - 1);
            ASSERT_EQ(std::memcmp(full.pixel(x, y), want, 4), 0) << x << "," << y;
        }
    EXPECT_NE(full.pixels, stored.pixels) << "the look is in it";
}

// The interface's history, as its makeup panel keeps it: one undo manager and one stored block
// per face; applying registers the re-application of the previous block.
void ApplyLookWithUndo(LumelleLib& lib, const FaceBeautifulParams& data) {
    const MInt32 face = lib.currentFaceIndex();
    UndoManager* manager = lib.undoManagerAt(face);
    FaceBeautifulParams* stored = lib.undoParamDataAt(face);
    if (manager == nullptr || stored == nullptr) return;
    const FaceBeautifulParams previous = *stored;
    manager->registerUndo([&lib, previous] { ApplyLookWithUndo(lib, previous); });
    *stored = data;
    lib.doFaceBeautifulWithParam(data, true);
}

TEST_F(RenderTest, UndoAndRedoPerFaceGiveBackTheFramesOfEachState) {
    LumelleLib lib(wiring());
    loadPair(lib);
    const auto w = MInt32(lib.imageData()->width());
    const FaceBeautifulParams A = ToneLook(30), B = ToneLook(90), C = ToneLook(60);

    ApplyLookWithUndo(lib, A);
    const auto stateA = Frame1(lib);
    ApplyLookWithUndo(lib, B);
    const auto stateB = Frame1(lib);
    ASSERT_NE(stateA, stateB);
    ASSERT_TRUE(lib.undoManagerAt(0)->undo());
    EXPECT_EQ(Frame1(lib), stateA);
    EXPECT_EQ(lib.resultCGImage()->pixels, lib.displayImage()->subImages()[1]->createCGImage().pixels);
    ASSERT_TRUE(lib.undoManagerAt(0)->redo());
    EXPECT_EQ(Frame1(lib), stateB);

    lib.setCurrentFaceIndex(1);
    lib.rebuildOffscreenWithOtherFaces();
    ApplyLookWithUndo(lib, ToneLook(50));
    const auto state1Default = Frame1(lib);
    ApplyLookWithUndo(lib, C);
    ASSERT_NE(Frame1(lib), state1Default);
    EXPECT_FALSE(lib.undoManagerAt(1)->canRedo());
    ASSERT_TRUE(lib.undoManagerAt(1)->undo());
    EXPECT_EQ(Frame1(lib), state1Default);
    EXPECT_TRUE(lib.undoManagerAt(0)->canUndo());  // face 0's history is its own

    lib.setCurrentFaceIndex(0);
    lib.rebuildOffscreenWithOtherFaces();
    lib.doFaceBeautifulCurrent(false);
    const auto back = Frame1(lib);
    EXPECT_EQ(Region(back, w, widened(lib, 0)), Region(stateB, w, widened(lib, 0)));
    EXPECT_EQ(Region(back, w, widened(lib, 1)), Region(state1Default, w, widened(lib, 1)));
}

TEST_F(RenderTest, ShownPointsAreReadMovedAndSet) {
    LumelleLib lib(wiring());
    loadPair(lib);
    const auto h = MInt32(lib.imageData()->height());
    faceFeaturePoints& face = *lib.faceOutlineAt(1);
    std::array<MPOINT, 24> shown{};
    face.getShowPoint(shown);

    std::array<FPoint, 24> got{};
    lib.getShowPointArrayByIndex(1, got.data());
    for (int k = 0; k < 24; ++k) EXPECT_EQ(got[k], (FPoint{float(shown[k].x), float(h - shown[k].y)}));
    std::array<FPoint, 24> untouched{};
    untouched.fill(FPoint{-1, -1});
    lib.getShowPointArrayByIndex(2, untouched.data());
    EXPECT_EQ(untouched[0], (FPoint{-1, -1}));

    lib.offsetPointByIndex(1, 5, FPoint{0.9f, -0.9f});
    lib.offsetPointByIndex(1, 24, FPoint{7, 7});
    lib.offsetPointByIndex(7, 5, FPoint{7, 7});
    std::array<MPOINT, 24> now{};
    face.getShowPoint(now);
    EXPECT_EQ(now, shown);

    // A drag down the screen moves the point down the photo.
    lib.offsetPointByIndex(1, 5, FPoint{2, 6});
    face.getShowPoint(now);
    EXPECT_EQ(now[5], (MPOINT{shown[5].x + 2, shown[5].y + 6}));

    // Shown point 19 stands for two eyebrow points.
    const std::array<MPOINT, 95> all = face.allPoints();
    lib.offsetPointByIndex(1, 19, FPoint{0, 4});
    EXPECT_EQ(face.allPoints()[21].y, all[21].y + 4);
    EXPECT_EQ(face.allPoints()[26].y, all[26].y + 4);

    lib.setShowPointByIndex(1, 3, FPoint{100.5f, float(h) - 40.5f});
    face.getShowPoint(now);
    EXPECT_EQ(now[3], (MPOINT{100, 40}));
}

// Fresh memory taken while `work` runs. Under the address sanitizer, whose allocator never hands
// freed memory straight back, the allocations of 1 MB or more are counted; otherwise the pages
// touched for the first time (minor faults), 256 of them being 1 MB.
#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> gCounting{false};
std::atomic<long> gLargeAllocations{0};
long FreshMemory(const std::function<void()>& work) {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t size) {
            if (gCounting && size >= (std::size_t(1) << 20)) ++gLargeAllocations;
        },
        [](const volatile void*) {});
    (void)installed;
    gLargeAllocations = 0;
    gCounting = true;
    work();
    gCounting = false;
    return gLargeAllocations * 256;
}
#else
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
long FreshMemory(const std::function<void()>& work) {
    const long before = MinorFaults();
    work();
    return MinorFaults() - before;
}
#endif

TEST_F(RenderTest, AReRenderTakesNoFreshMemory) {
    // A portrait blown up to 3 megapixels, where a whole-image buffer is 1500 pages and more.
    LumelleLib lib(wiring());
    loadEnlargedHopper(lib, 4);
    ASSERT_GE(lib.faceCount(), 1);
    FaceBeautifulParams look = DefaultLook();  // every stage, reshaping too
    lib.doFaceBeautifulWithParam(look, false);
    lib.doFaceBeautifulCurrent(false);
    const long fresh = FreshMemory([&] { lib.doFaceBeautifulCurrent(false); });
    ASSERT_NE(lib.resultCGImage(), nullptr);
    // The YUYV copy alone would be 2 x 1600 x 1876 bytes, 1466 pages; the work block's pool,
    // the reshaping work image and frame 1 are all kept. What is left is the engines' small
    // buffers on the C heap.
    EXPECT_LT(fresh, 256) << "pages of fresh memory taken by a re-render";
}

// The load maps in the frame its first render will show, on a helper while it detects and
// outlines: a block of the frame's size is in memory before anyone has written to it.
TEST_F(RenderTest, ALoadMapsInTheFrameOfItsFirstRender) {
    LumelleLib lib(wiring());
    // Five times: a frame size no other test of this program leaves behind.
    const auto [width, height] = loadEnlargedHopper(lib, 5);
    ASSERT_GE(lib.faceCount(), 1);

    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    void* frame = huge_pages::Allocate(bytes);
    ASSERT_NE(frame, nullptr);
    std::vector<unsigned char> pages((bytes + 4095) / 4096);
    ASSERT_EQ(::mincore(frame, bytes, pages.data()), 0);
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [](unsigned char v) { return (v & 1) == 0; }), 0)
        << "pages of the frame not yet in memory, of " << pages.size();
    huge_pages::Free(frame);  // the render takes it
    lib.doFaceBeautifulWithParam(DefaultLook(), false);
    EXPECT_NE(lib.resultCGImage(), nullptr);
}

TEST_F(RenderTest, KeyPointFileCarriesFaceZeroAndReportsFailures) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    lib.faceOutlineAt(0)->setAllPoint(label("grace_hopper.jpg", 0));
    const auto out = dir_ / "keyPoint.jpg";
    ASSERT_EQ(lib.SaveKeyPointsToFile(out.string()), KPR_OK);
    _tagMyInsertHeader record{};
    ASSERT_TRUE(GetInsertHead(out.c_str(), &record));
    EXPECT_EQ(record.face, RECTFromNSRect(*lib.faceRectAt(0), lib.sourceCGImage().height));
    std::array<MPOINT, 24> shown{};
    lib.faceOutlineAt(0)->getShowPoint(shown);
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), std::begin(record.show)));

    // A photo that is no JPEG gives the writer's code and writes nothing.
    const auto png = dir_ / "hopper.png";
    {
        const RgbaImage photo = decodePhoto(portrait("grace_hopper.jpg"));
        fixtures::Pixels p(photo.width, photo.height, 3);
        for (MInt32 y = 0; y < photo.height; ++y)
            for (MInt32 x = 0; x < photo.width; ++x)
                for (int c = 0; c < 3; ++c) p.at(x, y)[c] = photo.pixel(x, y)[c];
        const auto bytes = fixtures::EncodePng(p);
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_EQ(lib.setImageWithURL(png.string(), false), 0);
    const auto out2 = dir_ / "keyPoint2.jpg";
    EXPECT_EQ(lib.SaveKeyPointsToFile(out2.string()), KPR_ERR_FORMAT);
    EXPECT_FALSE(std::filesystem::exists(out2));
}

}  // namespace
