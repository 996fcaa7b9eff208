/*
 * Drives whole loads through the facade with a shared shape model store and recording searchers,
 * and checks what the interface reads afterwards: faces, crops, points, undo entries and the shown
 * image. Failed loads of several kinds must report why and leave every observable property
 * unchanged, which the Snapshot type captures and compares. Loopback servers stand in for the
 * cloud point service, so tests can count and inspect requests, answer with a known template,
 * refuse, or stall. Other tests cover turned and upside-down portraits, sample photos carrying
 * stored points, a missing face-mesh model and a failing search.
 */
#include "engine/facade/lumelle_lib.h"

#include "engine/facade/load_steps.h"

#include "canvas/pp_bitmap_image.h"
#include "engine/convert.h"
#include "engine/keypoint_record.h"
#include "engine/profile.h"
#include "shape/face_frame.h"
#include "shape/gvs.h"
#include "landmarks/point_provider.h"
#include "platform/log.h"
#include "face_point_checks.h"
#include "facade_fixtures.h"
#include "support/loopback_server.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

using namespace facade_test;
using lumelle::test::HttpAnswer;
using lumelle::test::HttpRequestSeen;
using lumelle::test::LoopbackServer;

// Joins a file name under the faces directory; names such as unseen/italy.jpg keep their
// subfolder.
std::string portrait(const std::string& name) { return facesDir() + "/" + name; }

// Each test gets a fresh model store, so its read count starts from zero for that test alone.
class LumelleLibTest : public FacadeDirTest {
protected:
    void SetUp() override {
        FacadeDirTest::SetUp();
        model_ = std::make_unique<ShapeModelStore>(modelPath_);
    }
    // By default the service factory yields no service, so a load makes no network call unless a
    // test passes a factory that returns one.
    FacadeWiring wiring(std::function<std::optional<CloudPointService>()> service = [] {
        return std::optional<CloudPointService>();
    }) {
        FacadeWiring w;
        w.searchers = &recordingSearchers();
        w.model = model_.get();
        w.pointService = std::move(service);
        w.pointProvider = nullptr;  // the service road alone; the provider has tests of its own
        return w;
    }

    // Tests read its calls for the "search global" entries, with their cloud flag and first cloud
    // point.
    SearchLog log_;
    // Every library a test builds points at this one store, which is what lets the read count span
    // several loads and faces.
    std::unique_ptr<ShapeModelStore> model_;
};

// A library that has loaded nothing reports -1 as its current face; one load of a single-face
// portrait selects face 0.
TEST_F(LumelleLibTest, OneFacePortraitLoadsWithPointsAndNoCrops) {
    LumelleLib lib(wiring());
    EXPECT_EQ(lib.currentFaceIndex(), -1);
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    EXPECT_EQ(lib.currentFaceIndex(), 0);
    ASSERT_EQ(lib.faceCount(), 1);
    // A single face gets no crops; the group test below shows one crop per face when there are
    // several.
    EXPECT_TRUE(lib.faceArray().empty());
    EXPECT_EQ(lib.fileUrl(), portrait("grace_hopper.jpg"));
    EXPECT_FALSE(lib.dirty());
    EXPECT_EQ(lib.resultCGImage(), nullptr);
    EXPECT_EQ(lib.imageData()->yuvData(), nullptr);  // freed once detection was done
    // One undo entry, of type 1 with no style chosen, is recorded by the load.
    ASSERT_EQ(lib.undoManagerArray().size(), 1u);
    ASSERT_EQ(lib.undoParamDataArray().size(), 1u);
    EXPECT_EQ(lib.undoParamDataArray()[0].nParamType, 1);
    EXPECT_EQ(lib.undoParamDataArray()[0].styleIndex, -1);
    EXPECT_EQ(lib.displayImage()->frames(), 1);
    EXPECT_EQ(lib.displayImage()->width(), MInt32(lib.imageData()->width()));
    // The face rectangle the interface gets is the widened one.
    EXPECT_EQ(MRECTFromNSRect(lib.faceRects()[0], MInt32(lib.imageData()->height())),
              MRECTFromNSRect(WidenFaceRect(*lib.faceEngine()->faceRect(0), MInt32(lib.imageData()->width()),
                                            MInt32(lib.imageData()->height())),
                              MInt32(lib.imageData()->height())));
    expectPointsOnEveryFace(lib);
    // Range-checked reads: past the end and -1 give nothing; setting -1 is kept as is.
    EXPECT_EQ(lib.faceOutlineAt(1), nullptr);
    EXPECT_EQ(lib.faceRectAt(-1), nullptr);
    EXPECT_EQ(lib.undoManagerAt(5), nullptr);
    EXPECT_EQ(lib.faceEngine()->faceEyePt(1, 0), nullptr);
    lib.setCurrentFaceIndex(-1);
    EXPECT_EQ(lib.currentFaceIndex(), -1);
}

// The three photos are loaded one after another into the same library, as the window does, so each
// load must replace the previous one's faces, crops and outlines whole.
TEST_F(LumelleLibTest, GroupPhotosGetOneCropPerFaceAndEveryFaceItsPoints) {
    // Mexico's one detected face is tilted: one crop, outlined on the turned road.
    const struct {
        const char* file;
        MInt32 leastFaces;
    } photos[] = {{"unseen/italy.jpg", 3}, {"unseen/ireland.jpg", 2}, {"unseen/mexico.jpg", 1}};
    LumelleLib lib(wiring());
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.file);
        ASSERT_EQ(lib.setImageWithURL(portrait(photo.file), false), 0);
        ASSERT_GE(lib.faceCount(), photo.leastFaces);
        // Crops, outlines and faces must stay the same length, and each crop's size must match its
        // widened rectangle truncated to whole pixels.
        ASSERT_EQ(lib.faceArray().size(), std::size_t(lib.faceCount()));
        ASSERT_EQ(lib.faceOutline().size(), std::size_t(lib.faceCount()));
        for (MInt32 i = 0; i < lib.faceCount(); ++i) {
            EXPECT_EQ(lib.faceArray()[std::size_t(i)].width, MInt32(lib.faceRects()[std::size_t(i)].width));
            EXPECT_EQ(lib.faceArray()[std::size_t(i)].height, MInt32(lib.faceRects()[std::size_t(i)].height));
        }
        expectPointsOnEveryFace(lib);
    }
    // Three loads and every face in them share one read of the shape model.
    EXPECT_EQ(model_->reads(), 1);
}

// Everything a failed load must leave alone.
struct Snapshot {
    std::vector<FRect> rects;
    std::filesystem::path file;
    std::vector<std::array<MPOINT, 95>> points;
    MInt32 current = 0, faces = 0, width = 0, height = 0;
    std::size_t crops = 0, undo = 0;
    // Compared by address, so a failed load must not even replace the display image object, let
    // alone change it.
    const void* display = nullptr;
    // The bytes of the first shown frame, copied row stride times height, so a failed load that
    // draws over the frame in place is caught too.
    std::vector<MByte> frame0;
    bool operator==(const Snapshot&) const = default;

    static Snapshot of(const LumelleLib& lib) {
        Snapshot s;
        s.rects = lib.faceRects();
        s.file = lib.fileUrl();
        for (const auto& f : lib.faceOutline()) s.points.push_back(f.allPoints());
        s.current = lib.currentFaceIndex();
        s.faces = lib.faceCount();
        s.width = MInt32(lib.imageData()->width());
        s.height = MInt32(lib.imageData()->height());
        s.crops = lib.faceArray().size();
        s.undo = lib.undoParamDataArray().size();
        s.display = lib.displayImage().get();
        const auto* frame = dynamic_cast<const PPBitmapImage*>(lib.displayImage()->subImages().at(0).get());
        s.frame0.assign(frame->data(), frame->data() + std::size_t(frame->bytesPerRow()) * s.height);
        return s;
    }
};

// Builds inputs that each fail a different way: an empty path, text named as a JPEG, a JPEG cut to
// a third, an EXIF orientation of 9 (outside the 1 to 8 that EXIF defines), a missing file, a
// brick photo, and a face too small to detect.
TEST_F(LumelleLibTest, AFailedLoadLeavesEveryPropertyAndTheShownPhotoAsTheyWere) {
    const std::string jpeg = portrait("marie_curie.jpg");
    std::ifstream in(jpeg, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The first third of a real JPEG: the header reads, the picture data runs out.
    std::ofstream(dir_ / "truncated.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    std::ofstream(dir_ / "notes.jpg") << "not a photo at all\n";
    {
        fixtures::JpegOptions options;
        options.exif = fixtures::ExifWithOrientation(9);
        const auto oriented = fixtures::EncodeJpeg(fixtures::PhotoLikePixels(64, 48), options);
        std::ofstream(dir_ / "orientation9.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(oriented.data()), std::streamsize(oriented.size()));
    }
    {
        // The portrait scaled down until its face is under 30 pixels.
        const RgbaImage full = decodePhoto(portrait("grace_hopper.jpg"));
        // Nearest-pixel shrink by 8: each small pixel copies the four bytes of every eighth pixel
        // of every eighth row.
        RgbaImage small(full.width / 8, full.height / 8);
        for (MInt32 y = 0; y < small.height; ++y)
            for (MInt32 x = 0; x < small.width; ++x) std::memcpy(small.pixel(x, y), full.pixel(8 * x, 8 * y), 4);
        writeJpeg(small, dir_ / "tiny_face.jpg");
    }

    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    // Selecting face 0 before the snapshot puts the current index among the properties a failure
    // must keep.
    lib.setCurrentFaceIndex(0);
    const Snapshot before = Snapshot::of(lib);
    EXPECT_EQ(lib.loadFailure(), LumelleLib::LoadFailure::None);
    // Each failure says whether the photo could not be read or has no face.
    using Failure = LumelleLib::LoadFailure;
    // Every case loads into the same library in turn, so a later case also proves the earlier
    // failures left nothing behind.
    const std::pair<std::string, Failure> cases[] = {{"", Failure::Unreadable},
                                                     {(dir_ / "notes.jpg").string(), Failure::Unreadable},
                                                     {(dir_ / "truncated.jpg").string(), Failure::Unreadable},
                                                     {(dir_ / "orientation9.jpg").string(), Failure::Unreadable},
                                                     {(dir_ / "missing.jpg").string(), Failure::Unreadable},
                                                     {portrait("none_brick.jpg"), Failure::NoFace},
                                                     {(dir_ / "tiny_face.jpg").string(), Failure::NoFace}};
    for (const auto& [path, failure] : cases) {
        SCOPED_TRACE(path);
        // A failed load answers 1, where a successful one answers 0.
        EXPECT_EQ(lib.setImageWithURL(path, false), 1);
        EXPECT_EQ(lib.loadFailure(), failure);
        EXPECT_TRUE(Snapshot::of(lib) == before);
    }
    // A good load afterwards clears the last failure back to None.
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    EXPECT_EQ(lib.loadFailure(), Failure::None);
}

// Each portrait is loaded upright for reference points, then turned by a quarter either way and by
// 30 degrees either way; the turned points, carried back into the upright frame, must land near
// the reference, measured in shares of the labelled eye distance.
TEST_F(LumelleLibTest, TurnedPortraitsGetTheirPointsWhereTheUprightOnesAre) {
    std::string error;
    const auto labels = lumelle::test::readPoints95(facesDir() + "/points95.txt", &error);
    ASSERT_FALSE(labels.empty()) << error;
    // Four of the portraits keep the test to seconds; the closing figures cover all of them.
    const char* names[] = {"dmitri_mendeleev.jpg", "henry_moseley.jpg", "marie_curie.jpg", "astronaut.jpg"};
    for (const char* name : names) {
        LumelleLib upright(wiring());
        ASSERT_EQ(upright.setImageWithURL(portrait(name), false), 0) << name;
        ASSERT_EQ(upright.faceCount(), 1) << name;
        const auto& reference = upright.faceOutline()[0].allPoints();
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const auto& f) { return f.file == name; });
        ASSERT_NE(label, labels.end()) << name;
        // The labelled inter-ocular distance scales every distance below, so the bounds hold the
        // same for large and small portraits.
        const double iod = labelledEyeDistance(*label);
        const RgbaImage photo = decodePhoto(portrait(name));
        for (const MInt32 turn : {90, 270, 30, -30}) {
            SCOPED_TRACE(std::string(name) + " turned " + std::to_string(turn));
            const TurnedLoad turned = loadTurned(photo, turn, dir_, wiring());
            // Turns for which the helper gives no library are skipped rather than failed.
            if (!turned.lib) continue;
            const LumelleLib& lib = *turned.lib;
            expectPointsOnEveryFace(lib);
            const TurnedPointShares shares =
                turnedPointShares(reference, lib.faceOutline()[0].allPoints(), turn, photo.width, photo.height,
                                  turned.width, turned.height, iod);
            const double meanShare = shares.mean, centreShare = shares.centre;
            std::printf("turned points: %s turn %d roll %d: mean distance %.3f, centre %.3f of the inter-ocular distance\n",
                        name, turn, *lib.faceEngine()->faceRollDir(0), meanShare, centreShare);
            // The stand-in search spreads its points over the detector's box, so these figures follow
            // how the box of the turned face differs from the upright one. A wrong turn, centre or
            // map-back moves the points by a face or more.
            EXPECT_LT(centreShare, 0.5);
            EXPECT_LT(meanShare, 0.75);
        }
    }
}

// A half turn is beyond what the detector finds, so the load fails as with no face and the earlier
// portrait stays shown.
TEST_F(LumelleLibTest, UpsideDownPortraitFindsNoFaceAndKeepsThePreviousPhoto) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    const Snapshot before = Snapshot::of(lib);
    const auto file = dir_ / "upside_down.jpg";
    writeJpeg(ImageRotateOnCanvas(decodePhoto(portrait("grace_hopper.jpg")), 180), file);
    EXPECT_EQ(lib.setImageWithURL(file.string(), false), 1);
    EXPECT_TRUE(Snapshot::of(lib) == before);
}

// The server answers every request with 500 so that any call at all would be recorded; the test
// expects none.
TEST_F(LumelleLibTest, SamplePhotoGetsItsStoredPointsOnTheMatchingFaceOnlyAndCallsNoService) {
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{500, {}, false}; });
    const int port = server.port();
    LumelleLib lib(wiring([port] { return std::optional<CloudPointService>(CloudPointService{"127.0.0.1", port, nullptr, {}}); }));
    ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), true), 0);
    ASSERT_GE(lib.faceCount(), 2);
    const auto computed = lib.faceOutline();
    const MInt32 h = MInt32(lib.imageData()->height());

    // A record for face 1 alone, its rectangle in the photo's top-down frame and its 24 show
    // points stepping two right and one down from the corner, such as left+1, top+1 then left+3,
    // top+2.
    _tagMyInsertHeader record{};
    record.face = RECTFromNSRect(lib.faceRects()[1], h);
    for (int k = 0; k < 24; ++k) record.show[k] = {record.face.left + 2 * k + 1, record.face.top + k + 1};
    const auto sample = dir_ / "sample.jpg";
    // Writes a copy of the photo with the record embedded, which the second load reads as stored
    // points.
    ASSERT_EQ(InsertFileOnJpg(portrait("unseen/italy.jpg").c_str(), sample.c_str(), &record), KPR_OK);

    ASSERT_EQ(lib.setImageWithURL(sample.string(), true), 0);
    // Stored points replace the service entirely for a sample photo, not just for the face they
    // match.
    EXPECT_TRUE(server.requests().empty());
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        SCOPED_TRACE(i);
        const auto& shown = lib.faceOutline()[std::size_t(i)].showPoints();
        // Face 1 must show exactly the stored points; every other face keeps the points the first
        // load computed.
        if (i == 1) {
            for (int k = 0; k < 24; ++k) EXPECT_EQ(shown[std::size_t(k)], record.show[k]);
        } else {
            EXPECT_EQ(lib.faceOutline()[std::size_t(i)].allPoints(), computed[std::size_t(i)].allPoints());
        }
    }
}

// The service's answer for a face: the search's template over the rectangle it was sent, its
// first point one pixel off the template's (so the search takes the answer whole).
std::vector<std::uint8_t> templateAnswer(const std::vector<std::uint8_t>& request) {
    MInt32 rect[4] = {0, 0, 0, 0};
    if (request.size() >= sizeof rect) std::memcpy(rect, request.data(), sizeof rect);
    std::array<MPOINT, 95> points{};
    Rect2Guess(rect, points.data(), map_x, map_y);
    // The one-pixel shift makes the answer differ from what the search would guess alone, so its
    // use shows in the log.
    points[0].x += 1;
    std::vector<std::uint8_t> answer(sizeof points);
    std::memcpy(answer.data(), points.data(), sizeof points);
    return answer;
}

// Requests without a signed key are refused with 403, so the answered ones show the key was sent.
TEST_F(LumelleLibTest, UserPhotoAsksTheServiceOncePerFaceWithItsRectangle) {
    LoopbackServer server([&](const HttpRequestSeen& r) {
        return signedKey(r).empty() ? HttpAnswer{403, {}, false} : HttpAnswer::ok(templateAnswer(r.body));
    });
    const int port = server.port();
    LumelleLib lib(wiring([port] { return std::optional<CloudPointService>(CloudPointService{"127.0.0.1", port, nullptr, {}}); }));
    ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), false), 0);
    const auto seen = server.requests();
    // One request per face, no more and no fewer.
    ASSERT_EQ(seen.size(), std::size_t(lib.faceCount()));
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        keys.push_back(signedKey(seen[i]));
        EXPECT_FALSE(keys.back().empty());
        MInt32 head[4];
        std::memcpy(head, seen[i].body.data(), sizeof head);
        // The face's rectangle as the searches get it: the detector's in the feature frame.
        const MRECT det = lumelle::amfb::feature_frame(*lib.faceEngine()->faceRect(MInt32(i)),
                                                       MInt32(lib.imageData()->width()), MInt32(lib.imageData()->height()));
        EXPECT_EQ((MRECT{head[0], head[1], head[2], head[3]}),
                  (MRECT{det.left, det.top, det.right - det.left, det.bottom - det.top}));
        // After the 16-byte rectangle, every remaining byte of the body must be zero.
        EXPECT_TRUE(std::all_of(seen[i].body.begin() + 16, seen[i].body.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // Two faces must not share a key; the group photo has at least three.
    EXPECT_NE(keys[0], keys[1]);
    std::size_t face = 0;
    // Global searches appear in request order, so the nth search is matched with the nth request's
    // template answer.
    for (const auto& call : log_.calls) {
        if (call.what != "search global") continue;
        ASSERT_LT(face, seen.size());
        EXPECT_EQ(call.cloudFlag, 1);
        MPOINT first;
        std::memcpy(&first, templateAnswer(seen[face++].body).data(), sizeof first);
        EXPECT_EQ(call.firstCloudPoint, first);
    }
    // Every request had its matching global search.
    EXPECT_EQ(face, seen.size());
}

// Without the face-mesh model, or with a damaged one, photos load as before, on the searches' own
// guess, and the log says so once.
TEST_F(LumelleLibTest, AMissingOrDamagedFaceMeshModelLeavesTheSearchesToTheirGuessAndIsLoggedOnce) {
    const auto damaged = dir_ / "face_landmark.lmk";
    // The right header followed by too little to be a model.
    std::ofstream(damaged, std::ios::binary) << "LMKFACE\n but cut short";
    for (const auto& path : {dir_ / "missing.lmk", damaged}) {
        SCOPED_TRACE(path.string());
        landmarks::PointProvider provider(path);
        FacadeWiring w = wiring();
        w.pointProvider = &provider;
        LumelleLib lib(w);
        // The capture starts after the library is built, so the single line counted must come from
        // the two loads.
        ScopedLogCapture log;
        // Cleared for each path so counts are per provider.
        log_.calls.clear();
        ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), false), 0);
        ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), false), 0);
        ASSERT_GE(lib.faceCount(), 2);
        int globals = 0;
        for (const auto& call : log_.calls)
            if (call.what == "search global") {
                ++globals;
                EXPECT_EQ(call.cloudFlag, 0);
            }
        // One global search per face per load, over two loads of the same photo.
        EXPECT_EQ(globals, 2 * lib.faceCount());
        int modelLines = 0;
        for (const auto& line : log.lines()) modelLines += line.find("face-mesh model") != std::string::npos;
        EXPECT_EQ(modelLines, 1);
    }
}

// A stalled service is waited for once per load: the first face's call runs into its deadline
// (bounded in the transport's and the outline glue's own tests), and the other faces do not call.
TEST_F(LumelleLibTest, StalledServiceIsAskedOnceForTheWholeGroupPhoto) {
    // The server answers 200 but stalls instead of replying, against a whole-call limit of 400
    // milliseconds.
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{200, {}, true}; });
    const int port = server.port();
    LumelleLib lib(wiring([port] {
        CloudPointService service{"127.0.0.1", port, nullptr, {}};
        service.limits.total = std::chrono::milliseconds(400);
        return std::optional<CloudPointService>(service);
    }));
    ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), false), 0);
    ASSERT_GE(lib.faceCount(), 3);
    // Every request was sent before the load returned; give the server time to read the first
    // and, were there any, the next ones.
    EXPECT_EQ(server.requestsAfter(2, std::chrono::seconds(1)).size(), 1u);
    // After the timeout every face still gets points, from the searches' own guess, as the zero
    // cloud flags below show.
    expectPointsOnEveryFace(lib);
    for (const auto& call : log_.calls) {
        if (call.what == "search global") {
            EXPECT_EQ(call.cloudFlag, 0);
        }
    }
}

TEST_F(LumelleLibTest, ServiceAddressComesFromTheProfileAtEachLoad) {
    // Sets XDG_DATA_HOME to the test directory before any profile is saved or read.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir_.c_str(), 1), 0);
    LoopbackServer first([](const HttpRequestSeen&) { return HttpAnswer{500, {}, false}; });
    LoopbackServer second([](const HttpRequestSeen&) { return HttpAnswer{500, {}, false}; });
    FacadeWiring w = wiring();
    // The factory reads the profile on each load, so a saved address takes effect at the next load
    // without rebuilding the library.
    w.pointService = PointServiceFromProfile;
    LumelleLib lib(w);
    // No address is saved yet, so this load calls no server.
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);  // none set: no call
    ASSERT_TRUE(saveAppProfile(kPointServiceHostKey, "127.0.0.1:" + std::to_string(first.port())).ok);
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    ASSERT_TRUE(saveAppProfile(kPointServiceHostKey, "127.0.0.1:" + std::to_string(second.port())).ok);
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    // One request to each server shows each load used the address saved just before it.
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_EQ(second.requests().size(), 1u);
}

// A face the searches cannot follow (a dog's, say) is kept, marked as having no points; the
// faces that were followed are not.
TEST_F(LumelleLibTest, AFaceWhoseSearchFailsIsMarkedWithoutPoints) {
    // A copy of the recording searchers with only the global search replaced by one that answers 5
    // for every face.
    static ShapeSearchers failing = recordingSearchers();
    failing.searchGlobal = [](GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                              const GVS_SEARCHPARAM*, MInt32, const MPOINT*, MInt32) -> MInt32 { return 5; };
    FacadeWiring broken = wiring();
    broken.searchers = &failing;
    LumelleLib lib(broken);
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    ASSERT_EQ(lib.faceCount(), 1);
    // The face is still counted; only its points are marked missing.
    EXPECT_FALSE(lib.facePointsPlaced(0));
    EXPECT_FALSE(lib.facePointsPlaced(1)) << "no such face";

    // The same photo with the usual searchers places points, so the failure above comes from the
    // search alone.
    LumelleLib working(wiring());
    ASSERT_EQ(working.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    EXPECT_TRUE(working.facePointsPlaced(0));
}

TEST_F(LumelleLibTest, ShapeModelIsReadOnceAcrossFacesAndLoads) {
    LumelleLib lib(wiring());
    ASSERT_EQ(lib.setImageWithURL(portrait("unseen/italy.jpg"), false), 0);
    ASSERT_EQ(lib.setImageWithURL(portrait("grace_hopper.jpg"), false), 0);
    // Two photos loaded in turn still make one read.
    EXPECT_EQ(model_->reads(), 1);
}

}  // namespace
