// Rates the marked portraits with the smile detector and prints a table: for each photo its
// hand-given label, the verdict on the photo itself (face box from the marks, YUYV as the facade
// passes it) and the verdicts over augmented copies (turned, mirrored, relit, moved face box).
//
//   smile_rate PHOTO_DIR [--copies N] [--seed S] [--level L]
#include "photo_io.h"
#include "portraits.h"
#include "samples.h"

#include "platform/pool_ptr.h"
#include "smile/assd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace smiletools;

namespace {

// The verdict stays −1 and the mouth all zero when engine setup or detection fails.
struct Rating {
    MInt32 verdict = -1;
    MRECT mouth{};
};

// Each call sets up and releases its own pool and engine, so ratings share no state.
Rating rate(const Raster& gray, const MRECT& face, MInt32 level) {
    // The facade's form: packed YUYV, luma in the even bytes, pitch twice the width.
    std::vector<MUInt8> yuyv(static_cast<std::size_t>(gray.width) * gray.height * 2, 128);
    for (std::size_t i = 0; i < gray.pixels.size(); ++i) yuyv[2 * i] = gray.pixels[i];
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = gray.width;
    img.i32Height = gray.height;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * gray.width;
    MemPool pool(0x500000);
    ASSD_ENGINE engine = nullptr;
    const ASSD_ENGINEPARAM p{12, level, 0};
    Rating r;
    // On a failed init the call returns at once without uninitialising, since no engine was made.
    if (ASSD_InitSmileEngine(pool.handle(), &engine, &p) != ASSD_OK) return r;
    MRECT f = face;
    MInt32 orient = 1;
    // One face with orientation 1 is passed, so only the first result entry is read.
    ASSD_FACEINPUT in{&f, &orient, 1};
    ASSD_SMILERES res;
    if (ASSD_SmileDetect_STATICIMG(engine, &img, &in, &res, nullptr, nullptr) == ASSD_OK) {
        r.verdict = res.plResult[0];
        r.mouth = res.prtMouth[0];
    }
    ASSD_UninitSmileEngine(engine);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: smile_rate PHOTO_DIR [--copies N] [--seed S] [--level L]\n");
        return 2;
    }
    // Arguments after the folder are read in pairs. An unknown flag or a trailing flag with no
    // value is ignored, and atoi turns a bad number into 0, which for --copies means no copies are
    // rated.
    int copies = 40, level = 1;
    std::uint64_t seed = 2026;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--copies")) copies = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--level")) level = std::atoi(argv[i + 1]);
    }
    std::printf("%-22s %-8s %-8s %-26s %s\n", "photo", "marked", "verdict", "mouth (l, t, r, b)",
                "copies rated smile / no smile / no mouth");
    // One generator serves all portraits. Each portrait's copies therefore depend on how many
    // copies came before, and the same seed and count reproduce a run.
    Rng rng(seed);
    int smileHits = 0, smileAll = 0, neutralHits = 0, neutralAll = 0;
    for (std::size_t i = 0; i < portraits().size(); ++i) {
        const Portrait& pt = portraits()[i];
        Raster photo;
        std::string err;
        if (!read_photo(std::string(argv[1]) + "/" + pt.file, photo, err)) {
            std::fprintf(stderr, "%s: %s\n", pt.file.c_str(), err.c_str());
            return 1;
        }
        photo = to_gray(photo);
        const FaceBox b = face_box(pt);
        const MRECT face{static_cast<MInt32>(std::lround(b.cx - b.side / 2)), static_cast<MInt32>(std::lround(b.cy - b.side / 2)),
                         static_cast<MInt32>(std::lround(b.cx + b.side / 2)), static_cast<MInt32>(std::lround(b.cy + b.side / 2))};
        const Rating whole = rate(photo, face, level);
        int counts[3] = {0, 0, 0};
        // The augmentation is milder than the defaults. cornerLift stays 0, so every copy keeps
        // its portrait's marked label.
        AugmentParams a;
        a.maxRoll = 5;
        a.shift = 0.04;
        a.sizeJitter = 0.06;
        for (int c = 0; c < copies; ++c) {
            const Shot s = make_shot(photo, pt, static_cast<int>(i), rng, a);
            const Rating r = rate(s.gray, s.face, level);
            // Slot 2 collects every verdict that is neither result, including the −1 left by a
            // failed call.
            ++counts[r.verdict == ASSD_SMILE ? 0 : r.verdict == ASSD_NO_SMILE ? 1 : 2];
        }
        (pt.smile ? smileHits : neutralHits) += pt.smile ? counts[0] : counts[1];
        (pt.smile ? smileAll : neutralAll) += copies;
        char mouth[64];
        std::snprintf(mouth, sizeof mouth, "%d, %d, %d, %d", whole.mouth.left, whole.mouth.top, whole.mouth.right,
                      whole.mouth.bottom);
        std::printf("%-22s %-8s %-8d %-26s %d / %d / %d\n", pt.file.c_str(), pt.smile ? "smile" : "neutral",
                    whole.verdict, mouth, counts[0], counts[1], counts[2]);
    }
    std::printf("smiling copies rated 80: %d of %d; neutral copies rated 30: %d of %d\n", smileHits, smileAll, neutralHits,
                neutralAll);
    return 0;
}
