// Test doubles and fixtures of the facade's tests: a searcher table that records every call and
// can be told to fail, a shape-model file of the right size, and portraits turned and written
// as JPEG files.
#pragma once

#include "engine/facade/face_outline.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/md5.h"
#include "engine/image_data.h"
#include "engine/rgba_image.h"
#include "landmarks/point_provider.h"
#include "photo_fixtures.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace facade_test {

// What the recording searchers saw and are told to do. One at a time (the searchers are plain
// functions); the constructor makes it the current one.
struct SearchLog {
    struct Call {
        std::string what;  // "create global", "search lefteye", "release mouth", ...
        MRECT rect{};      // x, y, width, height as passed to a search (in the MRECT's four fields)
        MInt32 cloudFlag = -1;
        MPOINT firstCloudPoint{};
        MInt32 imageWidth = 0, imageHeight = 0, imagePitch = 0;
        MUInt32 imageFormat = 0;
        bool modelGiven = false;
    };
    std::vector<Call> calls;
    std::string nullCreate;   // kind whose create answers null ("global", "lefteye", ...)
    std::string failSearch;   // kind whose search answers 4
    int liveHandles = 0;

    SearchLog() { current() = this; }
    ~SearchLog() { current() = nullptr; }
    static SearchLog*& current() {
        static SearchLog* log = nullptr;
        return log;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.what);
        return out;
    }
    int count(const std::string& what) const {
        int n = 0;
        for (const Call& c : calls) n += c.what == what;
        return n;
    }
};

// The whole-face search's stand-in: a 10 x 10 grid (95 used) spread over the face rectangle,
// face-aligned as a real search is.
inline void gridPoints(MInt32 x, MInt32 y, MInt32 w, MInt32 h, MPOINT* points) {
    for (int k = 0; k < 95; ++k)
        points[k] = {x + static_cast<MInt32>(w * ((k % 10) + 0.5) / 10), y + static_cast<MInt32>(h * ((k / 10) + 0.5) / 10)};
}

template <const char* Kind>
struct Recorder {
    static GVS_HANDLE create(MHandle, const MByte* model) {
        SearchLog* log = SearchLog::current();
        log->calls.push_back({std::string("create ") + Kind});
        log->calls.back().modelGiven = model != nullptr;
        if (log->nullCreate == Kind) return nullptr;
        ++log->liveHandles;
        static int token;
        return &token;
    }
    static MVoid release(GVS_HANDLE* handle, MHandle) {
        SearchLog* log = SearchLog::current();
        log->calls.push_back({std::string("release ") + Kind});
        if (*handle) --log->liveHandles;
        *handle = nullptr;
    }
    static MInt32 record(const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MInt32 flag,
                         const MPOINT* cloud) {
        SearchLog* log = SearchLog::current();
        SearchLog::Call call{std::string("search ") + Kind, {x, y, w, h}, flag};
        if (cloud) call.firstCloudPoint = cloud[0];
        call.imageWidth = image->width, call.imageHeight = image->height, call.imagePitch = image->pitch;
        call.imageFormat = image->format;
        log->calls.push_back(call);
        return log->failSearch == Kind ? 4 : 0;
    }
    static MInt32 searchGlobal(GVS_HANDLE, MHandle, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                               MPOINT* points, const GVS_SEARCHPARAM*, MInt32, const MPOINT* cloud, MInt32 flag) {
        const MInt32 r = record(image, x, y, w, h, flag, cloud);
        if (r == 0) gridPoints(x, y, w, h, points);
        return r;
    }
    static MInt32 searchPart(GVS_HANDLE, MHandle, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                             MPOINT*, const GVS_SEARCHPARAM*, MInt32, MInt32 flag) {
        return record(image, x, y, w, h, flag, nullptr);
    }
};

inline constexpr char kGlobal[] = "global";
inline constexpr char kLeftEye[] = "lefteye";
inline constexpr char kRightEye[] = "righteye";
inline constexpr char kMouth[] = "mouth";

inline const ShapeSearchers& recordingSearchers() {
    static const ShapeSearchers table{
        Recorder<kGlobal>::create,
        Recorder<kGlobal>::searchGlobal,
        Recorder<kGlobal>::release,
        {Recorder<kLeftEye>::create, Recorder<kLeftEye>::searchPart, Recorder<kLeftEye>::release},
        {Recorder<kRightEye>::create, Recorder<kRightEye>::searchPart, Recorder<kRightEye>::release},
        {Recorder<kMouth>::create, Recorder<kMouth>::searchPart, Recorder<kMouth>::release},
    };
    return table;
}

inline void writeFile(const std::filesystem::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> zeros(bytes, 0);
    out.write(zeros.data(), std::streamsize(zeros.size()));
}

// The application key of a request as the point service checks it: a POST of a raw 760-byte
// body to "/corekey/?appkey=KEY&appsig=SIG" with SIG the MD5 hex digest of
// "tov_gleam_keeper&appkey=KEY". Empty when any of that is wrong.
inline std::string signedKey(const lumelle::test::HttpRequestSeen& r) {
    const std::string prefix = "/corekey/?appkey=";
    const std::size_t amp = r.target.find("&appsig=");
    if (r.method != "POST" || r.target.rfind(prefix, 0) != 0 || amp == std::string::npos || r.body.size() != 760)
        return {};
    const std::string key = r.target.substr(prefix.size(), amp - prefix.size());
    if (key.size() != 33 || key[0] != 'p') return {};
    return r.target.substr(amp + 8) == MD5Hex("tov_gleam_keeper&appkey=" + key) ? key : std::string();
}

// A fresh folder per test, removed afterwards.
class FacadeDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) c = (c == '/') ? '_' : c;
        dir_ = std::filesystem::temp_directory_path() / ("lumelle-facade-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        modelPath_ = dir_ / "config.dat";
        writeFile(modelPath_, kGvsModelFileMinBytes);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::filesystem::path modelPath_;
};

#ifdef LUMELLE_SOURCE_RESOURCES
// A facade wired as the program wires it, with no point service: the shipped shape model and the
// shipped face-mesh provider (one for the process: its model is read once), or no provider.
class ShippedFacadeTest : public FacadeDirTest {
protected:
    FacadeWiring wiring(bool withProvider = true) {
        FacadeWiring w;
        w.model = &model_;
        w.pointService = [] { return std::optional<CloudPointService>(); };
        w.pointProvider = withProvider ? &provider() : nullptr;
        return w;
    }
    static landmarks::PointProvider& provider() {
        static landmarks::PointProvider shipped(std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "landmarks" /
                                                "face_landmark.lmk");
        return shipped;
    }

    ShapeModelStore model_{std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "config.dat"};
};
#endif

inline std::string facesDir() {
    const char* dir = std::getenv("LUMELLE_TEST_DATA");
    return std::string(dir ? dir : "tests/data") + "/faces";
}

// The photo decoded upright as RGBA.
inline RgbaImage decodePhoto(const std::string& path) {
    ImageData data;
    RgbaImage rgba;
    data.loadImageURL(path, &rgba);
    return rgba;
}

// Writes the image as a JPEG of quality 95 (alpha dropped: transparent areas become black).
inline void writeJpeg(const RgbaImage& image, const std::filesystem::path& path) {
    fixtures::Pixels p(image.width, image.height, 3);
    for (MInt32 y = 0; y < image.height; ++y)
        for (MInt32 x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) p.at(x, y)[c] = image.pixel(x, y)[c];
    fixtures::JpegOptions options;
    options.quality = 95;
    const fixtures::Bytes bytes = fixtures::EncodeJpeg(p, options);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace facade_test
