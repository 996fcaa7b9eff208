/*
 * Tests DoFaceOutline, which rates the smile and then runs four shape searches (global, left eye,
 * right eye, mouth) on one face, each created, searched and released in turn, through recording
 * searchers whose calls land in a log. The fixture feeds a flat gray 160 x 120 packed buffer and
 * presets the points to (-7, -7) and the smile to -5, so any output left untouched shows. Later
 * tests add start points from a loopback HTTP service (CloudPointsForLoad) and from a local
 * callback. They check which source wins, that a failed or hostile answer leaves the searches on
 * their own guess, and that one failed call stops further calls for the load.
 */
#include "engine/facade/face_outline.h"

#include "facade_fixtures.h"
#include "http/http_request_transport.h"
#include "shape/gvs.h"
#include "support/loopback_server.h"
#include "support/reserved_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using namespace facade_test;
using lumelle::test::HttpAnswer;
using lumelle::test::HttpRequestSeen;
using lumelle::test::LoopbackServer;
using lumelle::test::ReservedPort;

constexpr MInt32 kW = 160, kH = 120;
const MRECT kFace{40, 30, 100, 90};  // x 40, y 30, 60 x 60
// What the searches and the cloud call get: the face in the feature detector's framing, 0.66 ×
// 0.64 of the detector's 60-pixel box about a centre 0.055 of its side lower (70, 63.3).
const MRECT kFrame{50, 44, 40, 39};  // x, y, width, height

class FaceOutlineTest : public FacadeDirTest {
protected:
    // The buffer holds two bytes per pixel, all 128, and the sentinels let each test tell written
    // outputs from untouched ones.
    void SetUp() override {
        FacadeDirTest::SetUp();
        model_ = std::make_unique<ShapeModelStore>(modelPath_);
        yuyv_.assign(std::size_t(kW) * kH * 2, 128);
        points_.fill(MPOINT{-7, -7});
    }
    // Builds the road from the recording searchers, the model store and the optional cloud and
    // local providers, and passes a pitch of 2 * kW and room for 95 points; isSample marks a
    // sample photo, which the cloud tests show never calls the service.
    MInt32 outline(const MRECT* rect, bool isSample = false, CloudPointsForLoad* cloud = nullptr,
                   LocalPointsCall local = {}) {
        const OutlineRoad road{&recordingSearchers(), model_.get(), cloud, std::move(local)};
        return DoFaceOutline(kW, kH, yuyv_.data(), 2 * kW, rect, points_.data(), 95, &smile_, isSample, road);
    }
    bool pointsUntouched() const {
        for (const MPOINT& p : points_)
            if (p != MPOINT{-7, -7}) return false;
        return true;
    }

    // Read after each outline for the order of calls, the rectangles and image fields each search
    // saw, and the count of handles still open.
    SearchLog log_;
    std::unique_ptr<ShapeModelStore> model_;
    std::vector<MByte> yuyv_;
    std::array<MPOINT, 95> points_{};
    MInt32 smile_ = -5;

};

TEST_F(FaceOutlineTest, RunsTheFourSearchesInOrderEachMadeSearchedAndReleased) {
    ASSERT_EQ(outline(&kFace), OUTLINE_OK);
    const std::vector<std::string> expected = {
        "create global",   "search global",   "release global",   "create lefteye", "search lefteye",
        "release lefteye", "create righteye", "search righteye",  "release righteye", "create mouth",
        "search mouth",    "release mouth"};
    EXPECT_EQ(log_.names(), expected);
    // Each search call gets kFrame, no cloud points and the photo's size and pitch, and each
    // create call gets the model.
    for (const auto& call : log_.calls) {
        if (call.what.rfind("search", 0) != 0) {
            if (call.what.rfind("create", 0) == 0) {
                EXPECT_TRUE(call.modelGiven);
            }
            continue;
        }
        SCOPED_TRACE(call.what);
        EXPECT_EQ(call.rect, kFrame);
        EXPECT_EQ(call.cloudFlag, 0);
        EXPECT_EQ(call.imageFormat, 0x501u);
        EXPECT_EQ(call.imageWidth, kW);
        EXPECT_EQ(call.imageHeight, kH);
        EXPECT_EQ(call.imagePitch, 2 * kW);
    }
    // The points written back equal the grid the recording searchers lay over kFrame, so they
    // reach the caller unchanged.
    std::array<MPOINT, 95> grid{};
    gridPoints(kFrame.left, kFrame.top, kFrame.right, kFrame.bottom, grid.data());
    EXPECT_EQ(points_, grid);
    EXPECT_NE(smile_, -5);  // the smile step wrote its verdict
    // Zero open handles: every handle created was released.
    EXPECT_EQ(log_.liveHandles, 0);
}

TEST_F(FaceOutlineTest, AFaceOverThePhotosEdgeReachesTheSearchesClippedToThePhoto) {
    // The detector's 80-pixel face reaching past the right and bottom edges of the 160 x 120
    // photo: its frame (centre (160, 124.4), 52.8 x 51.2) is cut at the last column and row.
    const MRECT overTheEdge{120, 80, 200, 160};
    ASSERT_EQ(outline(&overTheEdge), OUTLINE_OK);
    for (const auto& call : log_.calls)
        if (call.what.rfind("search", 0) == 0) {
            // 134 + 25 = 159 and 99 + 20 = 119, the last column and row of the 160 x 120 photo.
            EXPECT_EQ(call.rect, (MRECT{134, 99, 25, 20})) << call.what;
        }
}

TEST_F(FaceOutlineTest, AFailedStepEndsTheChainWithPointsUntouchedAndEveryHandleReleased) {
    struct Case {
        const char* kind;
        bool nullCreate;  // else the search fails
        MInt32 result;
    };
    // A null handle at any kind's create gives OUTLINE_ERR_MEMORY; a failed search of any kind
    // gives OUTLINE_ERR_SEARCH.
    const Case cases[] = {{"global", true, OUTLINE_ERR_MEMORY},    {"lefteye", true, OUTLINE_ERR_MEMORY},
                          {"righteye", true, OUTLINE_ERR_MEMORY},  {"mouth", true, OUTLINE_ERR_MEMORY},
                          {"global", false, OUTLINE_ERR_SEARCH},   {"lefteye", false, OUTLINE_ERR_SEARCH},
                          {"righteye", false, OUTLINE_ERR_SEARCH}, {"mouth", false, OUTLINE_ERR_SEARCH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.nullCreate ? " create" : " search"));
        // Log and sentinels are reset for each case so that output from one case cannot mask a
        // missing write in the next.
        log_.calls.clear();
        log_.nullCreate = c.nullCreate ? c.kind : "";
        log_.failSearch = c.nullCreate ? "" : c.kind;
        points_.fill(MPOINT{-7, -7});
        smile_ = -5;
        EXPECT_EQ(outline(&kFace), c.result);
        EXPECT_TRUE(pointsUntouched());
        EXPECT_NE(smile_, -5);  // the smile runs before the searches
        EXPECT_EQ(log_.liveHandles, 0);
        // A null create ends the log on that create, as there is no handle to release; a failed
        // search ends it on that kind's release, so no later kind is ever created.
        const std::string last = c.nullCreate ? std::string("create ") + c.kind : std::string("release ") + c.kind;
        EXPECT_EQ(log_.calls.back().what, last);
    }
}

TEST_F(FaceOutlineTest, NullRectangleWritesNeitherPointsNorSmile) {
    // A null rectangle is refused before the smile, any search or any read of the model.
    EXPECT_EQ(outline(nullptr), OUTLINE_ERR_ARGUMENT);
    EXPECT_TRUE(pointsUntouched());
    EXPECT_EQ(smile_, -5);
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_EQ(model_->reads(), 0);
}

// Each failed attempt counts as a read, so 3 is missing file, short file and whole file; a file
// one byte under kGvsModelFileMinBytes is refused like a missing one.
TEST_F(FaceOutlineTest, ModelIsReadOnceAndAMissingOrShortOneIsTriedAgainAtTheNextFace) {
    std::filesystem::remove(modelPath_);
    EXPECT_EQ(outline(&kFace), OUTLINE_ERR_MODEL);
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_TRUE(pointsUntouched());

    writeFile(modelPath_, kGvsModelFileMinBytes - 1);
    EXPECT_EQ(outline(&kFace), OUTLINE_ERR_MODEL);
    EXPECT_TRUE(log_.calls.empty());

    writeFile(modelPath_, kGvsModelFileMinBytes);
    EXPECT_EQ(outline(&kFace), OUTLINE_OK);
    EXPECT_EQ(model_->reads(), 3);
    std::filesystem::remove(modelPath_);  // kept in memory: later faces do not look again
    EXPECT_EQ(outline(&kFace), OUTLINE_OK);
    EXPECT_EQ(outline(&kFace), OUTLINE_OK);
    EXPECT_EQ(model_->reads(), 3);
}

// A face's 95 points over the feature frame (the search's template), the first one moved to
// `first`.
InitialPoints templatePoints(MPOINT first = {11, 22}) {
    // Rect2Guess takes the frame as x, y, width, height and fills all 95 points, after which only
    // the first is overwritten so tests can tell which source the search started from.
    InitialPoints points{};
    const MInt32 rect[4] = {kFrame.left, kFrame.top, kFrame.right, kFrame.bottom};  // x, y, w, h
    Rect2Guess(rect, points.data(), map_x, map_y);
    points[0] = first;
    return points;
}

// The cloud service's answer: 95 points of a face, the first one (11, 22).
std::vector<std::uint8_t> pointsAnswer(std::size_t bytes = 760) {
    // The body is `bytes` long and zero-filled, with at most one point set copied in: 100 gives a
    // cut answer and 800 one with trailing zeros, and the tests expect both to be refused.
    std::vector<std::uint8_t> body(bytes, 0);
    const InitialPoints points = templatePoints();
    std::memcpy(body.data(), points.data(), std::min(bytes, sizeof points));
    return body;
}

// Exactly one point set, so each hostile set arrives as a whole answer and is refused for its
// content alone.
std::vector<std::uint8_t> answerOf(const InitialPoints& points) {
    std::vector<std::uint8_t> body(sizeof points);
    std::memcpy(body.data(), points.data(), sizeof points);
    return body;
}

TEST_F(FaceOutlineTest, CloudPointsOfAWholeAnswerStartTheGlobalSearch) {
    // Requests without a signed key get 403, so a successful outline shows the call carries one.
    LoopbackServer server([](const HttpRequestSeen& r) {
        return !signedKey(r).empty() ? HttpAnswer::ok(pointsAnswer()) : HttpAnswer{403, {}, false};
    });
    HttpRequestTransport post;
    CloudPointsForLoad cloud{{"127.0.0.1", server.port(), &post, {}}};
    ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
    // Cloud points reach all four searches, and calls[1], the global search, starts from the
    // answer's first point.
    for (const auto& call : log_.calls)
        if (call.what.rfind("search", 0) == 0) {
            EXPECT_EQ(call.cloudFlag, 1) << call.what;
        }
    EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{11, 22}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The request body starts with the frame as four MInt32 (x, y, width, height); every byte
    // after those 16 is zero.
    MInt32 header[4];
    std::memcpy(header, seen[0].body.data(), sizeof header);
    EXPECT_EQ((MRECT{header[0], header[1], header[2], header[3]}), kFrame);
    EXPECT_TRUE(std::all_of(seen[0].body.begin() + 16, seen[0].body.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(FaceOutlineTest, AnythingButAWholeAnswerLeavesTheSearchOnItsOwnGuess) {
    struct Case {
        const char* name;
        HttpAnswer answer;
        bool refused;
        bool noHost;
    };
    // Error status, cut body, overlong body, a refused connection and an empty host each leave the
    // searches without cloud points.
    const Case cases[] = {
        {"error page", {500, pointsAnswer(), false}, false, false},
        {"short body", HttpAnswer::ok(pointsAnswer(100)), false, false},
        {"long body", HttpAnswer::ok(pointsAnswer(800)), false, false},
        {"refused", {}, true, false},
        {"no address", {}, false, true},
    };
    HttpRequestTransport post;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.calls.clear();
        LoopbackServer server([&](const HttpRequestSeen&) { return c.answer; });
        // A reserved port with no listener gives the refused connection.
        const ReservedPort closed;
        const int port = c.refused ? closed.port() : server.port();
        CloudPointsForLoad cloud{{c.noHost ? "" : "127.0.0.1", port, &post, {}}};
        ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
        EXPECT_EQ(log_.calls[1].cloudFlag, 0);
        EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{0, 0}));  // the initial points stay zero
        // Every case that made a call marks the cloud as failed; an empty host makes no call and
        // marks nothing.
        EXPECT_EQ(cloud.failed, !c.noHost);
    }
}

TEST_F(FaceOutlineTest, SamplesNeverCallAndAFailedCallIsNotRepeatedWithinALoad) {
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{500, {}, false}; });
    HttpRequestTransport post;
    CloudPointsForLoad cloud{{"127.0.0.1", server.port(), &post, {}}};
    // The sample face makes no request; the two user faces make one between them, because the
    // first failure stops the second.
    ASSERT_EQ(outline(&kFace, true, &cloud), OUTLINE_OK);
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
    ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FaceOutlineTest, StalledServiceCostsOneDeadlineForAllFacesOfALoad) {
    // The server holds every answer for half a minute: only the call's deadline ends the wait.
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{200, {}, true}; }, std::chrono::seconds(30));
    HttpRequestTransport post;
    CloudPointsForLoad cloud{{"127.0.0.1", server.port(), &post, {}}};
    // A total deadline of 300 ms per call, against the server's 30 s hold.
    cloud.service.limits.total = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    for (int face = 0; face < 3; ++face) ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(cloud.failed);
    // The first face waited out its deadline, and the deadline (not the server) ended the wait.
    EXPECT_GE(took, std::chrono::milliseconds(280));
    EXPECT_LT(took, std::chrono::seconds(10));
    // The other faces did not call again: one request, and so one deadline, for the whole load.
    EXPECT_EQ(server.requestsAfter(2, std::chrono::seconds(1)).size(), 1u);
}

// Hostile or broken point sets: each counts as no answer, whoever gives it.
struct HostileCase {
    const char* name;
    InitialPoints points;
};
std::vector<HostileCase> hostilePointSets() {
    // A point five million pixels off, all 95 on the frame's centre (70, 63), all on the row y =
    // 63, and all zeros.
    InitialPoints far = templatePoints();
    far[40] = {5'000'000, -5'000'000};
    InitialPoints heap{};
    heap.fill({70, 63});
    InitialPoints line = templatePoints({70, 63});
    for (MPOINT& p : line) p.y = 63;
    return {{"all zeros", InitialPoints{}}, {"one point far away", far}, {"all on one spot", heap}, {"on one line", line}};
}

TEST_F(FaceOutlineTest, HostileServiceAnswersNeverReachTheSearchesAndEndTheServicesTurn) {
    HttpRequestTransport post;
    for (const HostileCase& c : hostilePointSets()) {
        SCOPED_TRACE(c.name);
        log_.calls.clear();
        // Each set comes back whole with status 200, yet the global search gets no cloud points
        // and the cloud is marked failed.
        LoopbackServer server([&](const HttpRequestSeen&) { return HttpAnswer::ok(answerOf(c.points)); });
        CloudPointsForLoad cloud{{"127.0.0.1", server.port(), &post, {}}};
        ASSERT_EQ(outline(&kFace, false, &cloud), OUTLINE_OK);
        EXPECT_EQ(log_.calls[1].cloudFlag, 0);
        EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{0, 0}));
        EXPECT_TRUE(cloud.failed);
    }
}

TEST_F(FaceOutlineTest, LocalProviderAnswersWhenNoServiceDoesAndForSamples) {
    int asked = 0;
    MRECT askedFor{};
    // Counts its calls, keeps the rectangle it was given and answers the template with first point
    // (12, 34).
    const LocalPointsCall local = [&](const MRECT& rect, InitialPoints& points) {
        ++asked;
        askedFor = rect;
        points = templatePoints({12, 34});
        return true;
    };
    struct Case {
        const char* name;
        bool isSample;
        bool serviceAnswers;
        MPOINT expectedFirst;
        int expectedAsks;
    };
    // With an empty host the provider answers; for a sample it answers even though the service
    // would; when the service answers the provider is never asked and the first point is the
    // service's (11, 22).
    const Case cases[] = {
        {"user photo, no service", false, false, {12, 34}, 1},
        {"sample photo", true, true, {12, 34}, 1},
        {"user photo, service answers", false, true, {11, 22}, 0},
    };
    HttpRequestTransport post;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.calls.clear();
        asked = 0;
        LoopbackServer server([&](const HttpRequestSeen&) { return HttpAnswer::ok(pointsAnswer()); });
        CloudPointsForLoad cloud{{c.serviceAnswers ? "127.0.0.1" : "", server.port(), &post, {}}};
        ASSERT_EQ(outline(&kFace, c.isSample, &cloud, local), OUTLINE_OK);
        EXPECT_EQ(asked, c.expectedAsks);
        // Points from either source set the cloud flag on the global search.
        EXPECT_EQ(log_.calls[1].cloudFlag, 1);
        EXPECT_EQ(log_.calls[1].firstCloudPoint, c.expectedFirst);
        if (c.isSample) {
            EXPECT_TRUE(server.requests().empty());
        }
        if (asked > 0) {
            EXPECT_EQ(askedFor, kFace);  // the detector's rectangle, not the feature frame
        }
    }
}

TEST_F(FaceOutlineTest, ProviderAfterAFailedServiceAndNothingWhenBothFail) {
    HttpRequestTransport post;
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{500, {}, false}; });
    CloudPointsForLoad cloud{{"127.0.0.1", server.port(), &post, {}}};
    // The service's 500 sends the outline to the provider, whose first point (13, 21) reaches the
    // global search.
    ASSERT_EQ(outline(&kFace, false, &cloud, [](const MRECT&, InitialPoints& p) {
                  p = templatePoints({13, 21});
                  return true;
              }),
              OUTLINE_OK);
    EXPECT_EQ(log_.calls[1].cloudFlag, 1);
    EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{13, 21}));

    log_.calls.clear();
    // The cloud is already marked failed, so when the provider also declines the search gets no
    // points.
    ASSERT_EQ(outline(&kFace, false, &cloud, [](const MRECT&, InitialPoints&) { return false; }), OUTLINE_OK);
    EXPECT_EQ(log_.calls[1].cloudFlag, 0);
    EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{0, 0}));
}

TEST_F(FaceOutlineTest, HostileProviderResultsNeverReachTheSearches) {
    for (const HostileCase& c : hostilePointSets()) {
        SCOPED_TRACE(c.name);
        log_.calls.clear();
        // No cloud at all: the provider is the only source, and each hostile set it returns is
        // refused as the service's were.
        ASSERT_EQ(outline(&kFace, false, nullptr,
                          [&](const MRECT&, InitialPoints& p) {
                              p = c.points;
                              return true;
                          }),
                  OUTLINE_OK);
        EXPECT_EQ(log_.calls[1].cloudFlag, 0);
        EXPECT_EQ(log_.calls[1].firstCloudPoint, (MPOINT{0, 0}));
    }
}

}  // namespace
