// Feature detector: the entry points, the road of one detection and the border stage.
//
// Road: checks → gray patch → eye centres → nose and mouth → eye corners, eyebrow ends, lip
// centres → points back to the image → (border modes) colour patch and face border → output.
#include "shape/amfb_internal.h"
#include "shape/face_frame.h"

#include "eyes/asfl.h"
#include "platform/pool_ptr.h"
#include "shape/tables/amfb_models.h"

#include <algorithm>
#include <cmath>

namespace lumelle::amfb {

namespace {

// Lists, for each mode 1..8, which internal slots become output points and in what order. Row 0 is
// empty because modes start at 1, and each row's length matches AMFB_PointCount. Only the rows for
// modes 3, 4, 7 and 8 include slots 12 to 14, which border_stage fills.
constexpr MInt32 kModeSlots[9][16] = {
    {},
    {0, 7, 8, 10},
    {0, 7, 8, 10, 15},
    {0, 7, 8, 10, 12, 13, 14},
    {0, 7, 8, 10, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// These are the modes whose output includes slots 12 to 14.
bool border_mode(MInt32 mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

// The call's progress total.
MInt32 progress_total(MInt32 mode) { return border_mode(mode) ? 85 : 100; }

// Bytes one row of the format needs in the first plane.
MInt64 row_bytes(MUInt32 format, MInt32 width) {
    // Width times bits is taken in 64 bits before the division.
    return static_cast<MInt64>(width) * format_bits(format) / 8;
}

// Releases its arena when the scope ends, so early returns need no cleanup. Copying is deleted so
// the arena is released only once.
struct Arena {
    AfMemManager* p = nullptr;
    explicit Arena(std::size_t size, MHandle mem) : p(afCreateMemManager(size, mem)) {}
    ~Arena() { afDestroyMemManager(&p); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
};

// Holds the nose and mouth cascades for one patch_road call and releases both when it leaves
// scope, whichever loads succeeded.
struct Cascades {
    MHandle mem = nullptr;
    NoseMouthModels m;
    ~Cascades() {
        amfb_afReleaseHidHaarClassifierCascade(&m.nose, mem);
        amfb_afReleaseHidHaarClassifierCascade(&m.mouth, mem);
    }
};

// Loads a model; an empty one gives null with success, a broken one fails.
bool load_model(MHandle mem, const AMFB_MODEL& model, HaarCascade** out) {
    *out = nullptr;
    // A model with no bytes is optional: the call reports success with a null cascade.
    // face_feature_detect then finds no face and uses its fallback points.
    if (model.bytes == nullptr || model.size == 0) return true;
    *out = amfb_LoadHidCascade(mem, {model.bytes, model.size});
    return *out != nullptr;
}

}  // namespace

// Runs the eye locator on the whole gray patch as one face box. The two eye centres go into slots
// 0 and 7, the one with the smaller x in slot 0. The engine is uninitialised whatever the search
// returns, and a search error takes precedence over the uninitialise result.
MRESULT eye_centres(MHandle mem, const AfImage* patch, MPOINT* slots) {
    ASFL_ENGINE engine = nullptr;
    MRESULT rc = AS_DUDIVERIZ_InitialEngine(mem, &engine);
    if (rc != 0) return rc;
    AFD_OFFSCREEN img;
    // This format code is one that format_bits counts as 8 bits, matching the one-byte patch.
    img.u32PixelArrayFormat = 0x701;
    img.i32Width = patch->width;
    img.i32Height = patch->height;
    img.ppu8Plane[0] = patch->data;
    img.pi32Pitch[0] = patch->pitch;
    MRECT rect{0, 0, patch->width - 1, patch->height - 1};
    MInt32 orientation = 1;
    ASFL_FACEINPUT faces{&rect, &orientation, 1};
    ASFL_EYERES result;
    rc = AS_DUDIVERIZ_EyeCenterLocation(engine, &img, &faces, &result);
    if (rc == 0) {
        const MInt32* e = result.eyeData;
        // Each eye box is x, y, width and height, with the first in e[0..3] and the second in
        // e[4..7]; its centre is origin plus half its size. A box at (10, 20) sized 8×6 gives (14,
        // 23).
        MPOINT a{e[0] + (e[2] >> 1), e[1] + (e[3] >> 1)};
        MPOINT b{e[4] + (e[6] >> 1), e[5] + (e[7] >> 1)};
        if (e[8] == 0) {  // no boxes at all: the usual eye places of a face box
            a = {patch->width * 3 / 10, patch->width * 2 / 5};
            b = {patch->width * 7 / 10, patch->width * 2 / 5};
        }
        // Sorting by x keeps slot 0 on the patch's left whatever order the locator reports.
        if (b.x < a.x) std::swap(a, b);
        slots[0] = a;
        slots[7] = b;
    }
    const MRESULT un = AS_DUDIVERIZ_UnInitialEngine(engine);
    return rc != 0 ? rc : un;
}

// The point is scaled by scale in 1/1024 steps with rounding, placed in the image for the
// orientation, then clipped into width × height. Example: scale 1.5 gives f = 1536, and 10 becomes
// (15360 + 512) >> 10 = 15.
MPOINT patch_to_image(MPOINT p, const MRECT& rect, MInt32 orientation, float scale, MInt32 patchWidth,
                      MInt32 width, MInt32 height) {
    const MInt32 f = static_cast<MInt32>(1024.0f * scale);
    auto sc = [f](MInt32 v) { return static_cast<MInt32>((static_cast<MInt64>(f) * v + 512) >> 10); };
    MPOINT out;
    if (orientation == AMFB_OC_90) {
        out = {sc(p.y) + rect.left, sc(patchWidth - p.x) + rect.top};
    } else if (orientation == AMFB_OC_270) {
        out = crop_to_image(rect, orientation, {sc(p.x), sc(p.y)});
    } else {
        out = {sc(p.x) + rect.left, sc(p.y) + rect.top};
    }
    out.x = std::clamp(out.x, 0, width - 1);
    out.y = std::clamp(out.y, 0, height - 1);
    return out;
}

namespace {

// Gray patch, eye centres, nose and mouth, corners; slots back in image pixels.
MRESULT patch_road(MHandle mem, const AfImage* header, MUInt32 format, const MRECT& rect,
                   MInt32 orientation, MPOINT* slots, const AMFB_MODELS& models, const Progress& progress,
                   DetectTrace* trace = nullptr) {
    // The gray patch and every image made from it live in this 256 KB arena and are freed together
    // when it leaves scope.
    Arena arena(256 * 1024, mem);
    if (arena.p == nullptr) return AMFB_ERR_MEMORY;
    MInt32 sizeValue = 0;
    MFloat scale = 1.0f;
    AfImage* patch = CropToGray(arena.p, header, rect, orientation, format, &sizeValue, &scale);
    if (patch == nullptr) return AMFB_ERR_MEMORY;
    // Half the progress total is reported before the eye search. A non-zero return from the
    // callback abandons the detection.
    if (progress.callback != nullptr && progress.callback(progress.total / 2, 0, progress.param) != 0) {
        return AMFB_ERR_STOPPED;
    }
    MRESULT rc = eye_centres(mem, patch, slots);
    if (rc != 0) return rc;
    // The trace takes the eye centres now, in image pixels, because Add8Point later overwrites
    // slots 0 and 7 with corners.
    if (trace != nullptr) {
        for (int k = 0; k < 2; ++k)
            trace->eyes[k] = patch_to_image(slots[k * 7], rect, orientation, scale, patch->width, header->width,
                                            header->height);
    }
    Cascades cascades{mem, {}};
    // A failed nose load skips the detection. A failed mouth load still lets it run, but turns a
    // successful result into a memory error.
    if (!load_model(mem, models.nose, &cascades.m.nose)) {
        rc = AMFB_ERR_MEMORY;
    } else {
        const bool mouthLoaded = load_model(mem, models.mouth, &cascades.m.mouth);
        rc = DetectEyeNoseMouth(mem, cascades.m, patch, slots, sizeValue, progress, trace);
        if (rc == AMFB_OK && !mouthLoaded) rc = AMFB_ERR_MEMORY;
    }
    // Add8Point runs whatever rc holds, so the slots are mapped back in either case.
    Add8Point(mem, slots, patch);
    // Every slot is mapped, including those no stage has set.
    for (MInt32 i = 0; i < AMFB_SLOTS; ++i) {
        slots[i] = patch_to_image(slots[i], rect, orientation, scale, patch->width, header->width,
                                  header->height);
    }
    return rc;
}

// The final report: told T once; a host that keeps asking to stop gets AMFB_ERR_STOPPED.
MRESULT final_report(const Progress& progress, MRESULT rc) {
    if (progress.callback != nullptr && progress.callback(progress.total, 0, progress.param) != 0) {
        return AMFB_ERR_STOPPED;
    }
    return rc;
}

// Colour patch of `r` (inclusive) in the format's layout, bilinear at steps of d (16.16).
// Planar and gray formats give 24-bit pixels with the luma in all three bytes.
AfImage* colour_patch(MHandle mem, const AMFB_IMAGE& image, const MRECT& r, MInt32 pw, MInt32 ph,
                      MInt64 d, MInt32* bitsOut) {
    const MUInt32 fmt = image.format;
    const MInt32 srcBits = format_bits(fmt);
    const bool gray = srcBits == 8;
    const MInt32 bits = gray ? 24 : srcBits;
    *bitsOut = bits;
    AfImage* out = afCreateImage(pw, ph, AF_DEPTH_8U, bits / 8, mem);
    if (out == nullptr) return nullptr;
    const MInt32 rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
    // Returns the start of image row r.top + y. Callers index it with absolute image columns such
    // as ax0 and ax1.
    auto src = [&](MInt32 x, MInt32 y) {
        return image.data + static_cast<std::ptrdiff_t>(r.top + y) * image.pitch;
    };
    // Blends a toward b by f/65536. With f = 32768 the result is the mean, rounded down.
    auto lerp = [](MInt64 a, MInt64 b, MInt64 f) { return (a * (65536 - f) + b * f) >> 16; };
    for (MInt32 j = 0; j < ph; ++j) {
        const MInt64 py = static_cast<MInt64>(j) * d;
        // y0 is the source row under the sample and y1 the next one, both capped at r's last row,
        // so the bottom row blends with itself.
        const MInt32 y0 = std::min(rh - 1, static_cast<MInt32>(py >> 16));
        const MInt32 y1 = std::min(rh - 1, y0 + 1);
        const MInt64 fy = py & 0xFFFF;
        MUInt8* o = out->data + static_cast<std::ptrdiff_t>(j) * out->pitch;
        for (MInt32 i = 0; i < pw; ++i) {
            const MInt64 px = static_cast<MInt64>(i) * d;
            const MInt32 x0 = std::min(rw - 1, static_cast<MInt32>(px >> 16));
            const MInt32 x1 = std::min(rw - 1, x0 + 1);
            const MInt64 fx = px & 0xFFFF;
            const MInt32 ax0 = r.left + x0, ax1 = r.left + x1;
            // Bilinear value of a byte picked by `byteAt(row, imageX)`.
            auto interp = [&](auto byteAt) {
                const MInt64 top = lerp(byteAt(src(0, y0), ax0), byteAt(src(0, y0), ax1), fx);
                const MInt64 bottom = lerp(byteAt(src(0, y1), ax0), byteAt(src(0, y1), ax1), fx);
                return static_cast<MInt32>(lerp(top, bottom, fy));
            };
            // Three-byte pixels interpolate each byte on its own.
            if (bits == 24 && !gray) {
                for (int ch = 0; ch < 3; ++ch)
                    o[3 * i + ch] = static_cast<MUInt8>(interp([ch](const MUInt8* row, MInt32 x) { return row[3 * x + ch]; }));
            } else if (gray) {
                const MUInt8 v = static_cast<MUInt8>(interp([](const MUInt8* row, MInt32 x) { return row[x]; }));
                o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = v;
            } else if (fmt == 0x101 || fmt == 0x105) {
                // For two-byte 5-6-5 pixels each field is interpolated separately and masked back
                // to its width before repacking, so one field cannot carry into the next.
                auto word = [](const MUInt8* row, MInt32 x) { return static_cast<MInt32>(row[2 * x] | row[2 * x + 1] << 8); };
                const MInt32 hi = interp([&](const MUInt8* row, MInt32 x) { return (word(row, x) >> 8) & 0xF8; });
                const MInt32 mid = interp([&](const MUInt8* row, MInt32 x) { return (word(row, x) >> 3) & 0xFC; });
                const MInt32 lo = interp([&](const MUInt8* row, MInt32 x) { return (word(row, x) << 3) & 0xF8; });
                const MUInt32 p = static_cast<MUInt32>((hi & 0xF8) << 8 | (mid & 0xFC) << 3 | (lo & 0xF8) >> 3);
                o[2 * i] = static_cast<MUInt8>(p & 0xFF);
                o[2 * i + 1] = static_cast<MUInt8>(p >> 8);
            } else {  // packed 4:2:2: luma, then the pair's chroma byte 1 (even) or 3 (odd)
                o[2 * i] = static_cast<MUInt8>(interp([](const MUInt8* row, MInt32 x) { return row[2 * x]; }));
                const MInt32 cb = (i & 1) == 0 ? 1 : 3;
                o[2 * i + 1] = static_cast<MUInt8>(
                    interp([cb](const MUInt8* row, MInt32 x) { return row[4 * (x >> 1) + cb]; }));
                if ((i & 1) == 0 && i == pw - 1) {  // an odd width: the last pair's second chroma byte
                    o[2 * i + 3] = static_cast<MUInt8>(
                        interp([](const MUInt8* row, MInt32 x) { return row[4 * (x >> 1) + 3]; }));
                }
            }
        }
    }
    return out;
}

// The border stage on slots in image pixels. `rescale` false copies the rectangle 1:1.
MRESULT border_stage(MHandle mem, const AMFB_IMAGE& image, const MRECT& crop, MPOINT* slots,
                     const Progress& progress, bool rescale) {
    // The sampled rectangle widens the crop by 50 pixels on each side and 100 below, clipped to
    // the image.
    const MRECT r{std::max(0, crop.left - 50), std::max(0, crop.top), std::min(image.width - 1, crop.right + 50),
                  std::min(image.height - 1, crop.bottom + 100)};
    const MInt32 width = r.right - r.left + 1, height = r.bottom - r.top + 1;
    MInt64 w = static_cast<MInt64>(width) << 16, h = static_cast<MInt64>(height) << 16;
    // The size shrinks by 4/5 until the area is at most 40000, then grows by about 5/4 while under
    // 400. Sizes are in 16.16 fixed point, so fractions carry between steps. Example: 300×300 goes
    // to 240×240 and then 192×192 (36864).
    if (rescale) {
        while ((w >> 16) * (h >> 16) > 40000) w = (w / 5) * 4, h = (h / 5) * 4;
        while ((w >> 16) * (h >> 16) < 400) w = (w & ~MInt64{3}) + (w >> 2), h = (h >> 2) * 5;
    }
    const MInt32 pw = static_cast<MInt32>(w >> 16), ph = static_cast<MInt32>(h >> 16);
    if (pw < 1 || ph < 1) return AMFB_ERR_MEMORY;
    // d is source pixels per patch pixel in 16.16, taken from the width alone, so both axes use
    // the same step.
    const MInt64 d = (static_cast<MInt64>(width) << 16) / pw;
    MInt32 bits = 0;
    AfImage* patch = colour_patch(mem, image, r, pw, ph, d, &bits);
    if (patch == nullptr) return AMFB_ERR_MEMORY;
    MPOINT local[AMFB_SLOTS];
    for (MInt32 i = 0; i < AMFB_SLOTS; ++i) {
        // Slots are moved into patch coordinates with the same step d and clipped, so the border
        // search works on a local copy.
        local[i] = {static_cast<MInt32>((static_cast<MInt64>(slots[i].x - r.left) << 16) / d),
                    static_cast<MInt32>((static_cast<MInt64>(slots[i].y - r.top) << 16) / d)};
        local[i].x = std::clamp(local[i].x, 0, pw - 1);
        local[i].y = std::clamp(local[i].y, 0, ph - 1);
    }
    // Gray sources were expanded to three-byte pixels, so the border search is given a three-byte
    // format code.
    const MUInt32 fmt = format_bits(image.format) == 8 ? 0x201 : image.format;
    const MRESULT rc = afLocateFaceBorderGradientFast(mem, patch, bits, fmt, local, progress);
    // Only slots 12 to 14 are read back, scaled by d and shifted by r's origin. The other slots
    // keep their image values whatever the border search did to its local copy.
    for (MInt32 i = 12; i <= 14; ++i) {
        slots[i] = {static_cast<MInt32>(((d * local[i].x) >> 16) + r.left),
                    static_cast<MInt32>(((d * local[i].y) >> 16) + r.top)};
        slots[i].x = std::clamp(slots[i].x, 0, image.width - 1);
        slots[i].y = std::clamp(slots[i].y, 0, image.height - 1);
    }
    afReleaseImage(&patch, mem);
    return rc;
}

// Copies the mode's slots in kModeSlots order. Both callers have checked that mode is 1..8, so the
// row and count exist.
void write_output(const MPOINT* slots, AMFB_FACEINFO* face) {
    const MInt32 n = AMFB_PointCount(face->mode);
    for (MInt32 i = 0; i < n; ++i) face->points[i] = slots[kModeSlots[face->mode][i]];
}

}  // namespace

// Checks the box and image, then runs the patch stages and the final progress report. Border modes
// then fill slots 12–14 before the mode's points are written. Points are written only when the
// patch stages and the report succeed. A border-stage error is returned, but the points are still
// written.
MRESULT feature_detect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                       AMFB_FNPROGRESS callback, MVoid* param, const AMFB_MODELS& models,
                       DetectTrace* trace) {
    if (image == nullptr || face == nullptr) return AMFB_ERR_ARGUMENT;
    // Each box edge must lie inside the image, and the box must span at least 20 pixels each way,
    // which also forces left < right and top < bottom.
    if (face->left < 0 || face->left >= image->width) return AMFB_ERR_ARGUMENT;
    if (face->right < 0 || face->right >= image->width) return AMFB_ERR_ARGUMENT;
    if (face->top < 0 || face->top >= image->height) return AMFB_ERR_ARGUMENT;
    if (face->bottom < 0 || face->bottom >= image->height) return AMFB_ERR_ARGUMENT;
    if (face->right - face->left < 20 || face->bottom - face->top < 20) return AMFB_ERR_ARGUMENT;
    if (format_bits(image->format) == 0) return AMFB_ERR_ARGUMENT;
    if (image->width < 1 || image->height < 1 || image->data == nullptr) return AMFB_ERR_ARGUMENT;
    if (face->mode < 1 || face->mode > 8 || face->points == nullptr) return AMFB_ERR_ARGUMENT;
    // The pitch must cover at least one row of the format's first plane.
    if (image->pitch < row_bytes(image->format, image->width)) return AMFB_ERR_ARGUMENT;

    const Progress progress{callback, param, progress_total(face->mode)};
    MPOINT slots[AMFB_SLOTS] = {};
    const MRECT rect{face->left, face->top, face->right, face->bottom};
    // rc stays a memory error if the arena or the header cannot be made.
    MRESULT rc = AMFB_ERR_MEMORY;
    {
        // The header only wraps the caller's pixels and pitch. Its 1 KB arena ends before the
        // border stage, which reads the AMFB_IMAGE directly.
        Arena arena(1024, mem);
        AfImage* header = arena.p != nullptr
            ? afCreateImageHeader(image->width, image->height, AF_DEPTH_8U, format_bits(image->format) / 8,
                                  image->data, arena.p)
            : nullptr;
        if (header != nullptr) {
            header->pitch = image->pitch;
            rc = patch_road(mem, header, image->format, rect, face->orientation, slots, models, progress, trace);
        }
    }
    // The final report runs even when the patch stages failed, so the host sees the full total.
    rc = final_report(progress, rc);
    if (rc != AMFB_OK) return rc;
    if (border_mode(face->mode)) rc = border_stage(mem, *image, rect, slots, progress, true);
    write_output(slots, face);
    return rc;
}

// Finds the face itself on a small gray work image with a skin mask and writes the found box into
// face. It then runs the patch stages in the framing given by feature_frame. Without a detection,
// including when no face model is compiled in, it places four points at fixed fractions of the
// image and skips the border stage.
MRESULT face_feature_detect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                            AMFB_FNPROGRESS callback, MVoid* param, const AMFB_MODELS& models) {
    if (image == nullptr || face == nullptr) return AMFB_ERR_ARGUMENT;
    const MUInt32 fmt = image->format;
    // Only the four colour codes and two one-byte codes are accepted. One-byte images cannot be
    // tested for colour, so every mask pixel counts as skin.
    const bool rgb = fmt == 0x201 || fmt == 0x204 || fmt == 0x101 || fmt == 0x105;
    if (!rgb && fmt != 0x602 && fmt != 0x801) return AMFB_ERR_ARGUMENT;
    if (image->width < 1 || image->height < 1 || image->data == nullptr) return AMFB_ERR_ARGUMENT;
    if (face->mode < 1 || face->mode > 8 || face->points == nullptr) return AMFB_ERR_ARGUMENT;
    if (image->pitch < row_bytes(fmt, image->width)) return AMFB_ERR_ARGUMENT;

    const Progress progress{callback, param, progress_total(face->mode)};
    const MInt32 W = image->width, H = image->height;
    MPOINT slots[AMFB_SLOTS] = {};
    Arena arena(64 * 1024, mem);
    if (arena.p == nullptr) return AMFB_ERR_MEMORY;
    AfImage* header = afCreateImageHeader(W, H, AF_DEPTH_8U, format_bits(fmt) / 8, image->data, arena.p);
    if (header == nullptr) return AMFB_ERR_MEMORY;
    header->pitch = image->pitch;

    // Work image at most 160 on its longer side, and a half-size skin mask.
    double s = 1.0;
    MInt32 ww = W, wh = H;
    // Example: a 640×480 image gives s = 4, a 160×120 work image, an 80×60 mask and step 4096.
    if (W >= 160 || H >= 160) {
        s = std::max(W, H) / 160.0;
        ww = std::max(1, static_cast<MInt32>(std::lround(W / s)));
        wh = std::max(1, static_cast<MInt32>(std::lround(H / s)));
    }
    const MInt64 step = static_cast<MInt64>(1024.0 * s);
    AfImage* work = afCreateImage(ww, wh, AF_DEPTH_8U, 1, arena.p);
    AfImage* mask = afCreateImage(std::max(1, ww / 2), std::max(1, wh / 2), AF_DEPTH_8U, 1, arena.p);
    if (work == nullptr || mask == nullptr) return AMFB_ERR_MEMORY;
    // This is the nearest source pixel for work index i, (step/2 + i·step) >> 10 capped at n − 1.
    // With step 4096, index 0 reads pixel 2 and index 1 reads pixel 6.
    auto srcAt = [&](MInt32 i, MInt32 n) { return std::min(n - 1, static_cast<MInt32>((step / 2 + i * step) >> 10)); };
    for (MInt32 y = 0; y < wh; ++y)
        for (MInt32 x = 0; x < ww; ++x)
            work->data[static_cast<std::ptrdiff_t>(y) * work->pitch + x] =
                static_cast<MUInt8>(gray_at(header, fmt, srcAt(x, W), srcAt(y, H)));
    for (MInt32 y = 0; y < mask->height; ++y)
        for (MInt32 x = 0; x < mask->width; ++x) {
            bool skin = true;
            if (rgb) {
                const MInt32 ix = srcAt(2 * x, W), iy = srcAt(2 * y, H);
                const MUInt8* row = image->data + static_cast<std::ptrdiff_t>(iy) * image->pitch;
                MInt32 r = 0, g = 0, b = 0;
                // For the first three-byte code the bytes run blue, green, red; for the second,
                // red comes first. For the two-byte codes, 0x105 keeps red in the top field and
                // 0x101 keeps it in the bottom.
                if (fmt == 0x201) b = row[3 * ix], g = row[3 * ix + 1], r = row[3 * ix + 2];
                else if (fmt == 0x204) r = row[3 * ix], g = row[3 * ix + 1], b = row[3 * ix + 2];
                else {
                    const MInt32 p = row[2 * ix] | row[2 * ix + 1] << 8;
                    const MInt32 hi = (p >> 8) & 0xF8, lo = (p << 3) & 0xF8;
                    g = (p >> 3) & 0xFC;
                    r = fmt == 0x105 ? hi : lo;
                    b = fmt == 0x105 ? lo : hi;
                }
                // A pixel counts as skin when red is at least blue and at least green minus 10.
                skin = r >= b && r >= g - 10;
            }
            mask->data[static_cast<std::ptrdiff_t>(y) * mask->pitch + x] = skin ? 1 : 0;
        }

    HaarCascade* faceModel = nullptr;
    // A face model that fails to load ends the call with a memory error after the final report.
    if (!load_model(mem, models.face, &faceModel)) return final_report(progress, AMFB_ERR_MEMORY);
    MRECT boxes[2];
    MInt32 count = 0;
    // boxes has room for two detections; only boxes[0] is used.
    if (faceModel != nullptr) count = DetectObject(mem, work, mask, faceModel, boxes, 0, nullptr, progress);
    amfb_afReleaseHidHaarClassifierCascade(&faceModel, mem);
    MRESULT rc = AMFB_OK;
    MRECT rect{};
    if (count > 0) {
        // The work-image box is scaled back by s, truncating, and clipped so that right ≥ left and
        // bottom ≥ top.
        rect = {static_cast<MInt32>(boxes[0].left * s), static_cast<MInt32>(boxes[0].top * s),
                static_cast<MInt32>(boxes[0].right * s), static_cast<MInt32>(boxes[0].bottom * s)};
        rect.left = std::clamp(rect.left, 0, W - 1);
        rect.right = std::clamp(rect.right, rect.left, W - 1);
        rect.top = std::clamp(rect.top, 0, H - 1);
        rect.bottom = std::clamp(rect.bottom, rect.top, H - 1);
        // The caller gets the face as found; the points are searched in the template's framing.
        face->left = rect.left, face->top = rect.top, face->right = rect.right, face->bottom = rect.bottom;
        rect = feature_frame(rect, W, H, kFaceFirstFraming);
        rc = patch_road(mem, header, fmt, rect, AMFB_OC_0, slots, models, progress);
        rc = final_report(progress, rc);
        if (rc != AMFB_OK) return rc;
    } else {
        rc = final_report(progress, AMFB_OK);
        if (rc != AMFB_OK) return rc;
        // The fallback places slots 0, 7, 8 and 10 at fixed fractions of W and H, clipped into the
        // image.
        slots[0] = {W / 4, H / 4};
        slots[7] = {W - 1 - W / 4, W / 8};
        slots[8] = {W / 4 + W / 8, H / 8 + H / 2};
        slots[10] = {W / 2 + W / 8, H / 8 + H / 2};
        for (MPOINT& p : slots) p = {std::clamp(p.x, 0, W - 1), std::clamp(p.y, 0, H - 1)};
        rect = {W / 4, H / 4, W - 1 - W / 4, H - 1 - H / 4};
    }
    // Only a detected face gets the border stage, and its rectangle is sampled without rescaling.
    if (border_mode(face->mode) && count > 0) rc = border_stage(mem, *image, rect, slots, progress, false);
    write_output(slots, face);
    return rc;
}

}  // namespace lumelle::amfb

using namespace lumelle::amfb;

// Modes outside 1..8 give 0 points. The other counts equal the row lengths of kModeSlots.
MInt32 AMFB_PointCount(MInt32 mode) {
    static constexpr MInt32 kCounts[9] = {0, 4, 5, 7, 8, 12, 13, 15, 16};
    return mode >= 1 && mode <= 8 ? kCounts[mode] : 0;
}

MRESULT AMFB_FeatureDetect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                           AMFB_FNPROGRESS callback, MVoid* param) {
    return feature_detect(mem, image, face, callback, param, AMFB_DefaultModels());
}

MRESULT AMFB_FaceFeatureDetect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                               AMFB_FNPROGRESS callback, MVoid* param) {
    return face_feature_detect(mem, image, face, callback, param, AMFB_DefaultModels());
}

const AMFB_Version* Korvane_Funny_Base_GetVersion() {
    static const AMFB_Version version{3, 0, 3000, 2, "3.0.3000.2", "05/13/2010",
                                      "Lumelle feature detector"};
    return &version;
}

// The nose and mouth models are included only when their macros are defined. Otherwise they stay
// empty, and load_model gives a null cascade with success.
const AMFB_MODELS& AMFB_DefaultModels() {
    namespace tables = lumelle::amfb::tables;
    static const AMFB_MODELS models{tables::kAmfbFaceModel,
#if defined(LUMELLE_AMFB_NOSE_MODEL)
                                    tables::kAmfbNoseModel,
#else
                                    {},
#endif
#if defined(LUMELLE_AMFB_MOUTH_MODEL)
                                    tables::kAmfbMouthModel,
#else
                                    {},
#endif
    };
    return models;
}

// Wraps face_feature_detect for a 24- or 16-bit buffer whose rows are padded to 4 bytes: width 101
// at 24 bits gives pitch 304. It runs mode 1 with no progress callback. After the inner call
// returns, face receives the box it left and points the four mode-1 points, whatever the result.
MRESULT DetectFaceAndFeature(MHandle mem, const AMFB_MODELS* models, MUInt8* pixels, MInt32 width,
                             MInt32 height, MInt32 bitsPerPixel, MRECT* face, MPOINT points[4]) {
    if (pixels == nullptr || face == nullptr || points == nullptr) return AMFB_ERR_ARGUMENT;
    if (width < 1 || height < 1 || (bitsPerPixel != 24 && bitsPerPixel != 16)) return AMFB_ERR_ARGUMENT;
    AMFB_IMAGE image{width, height, bitsPerPixel == 24 ? 0x201u : 0x101u,
                     ((bitsPerPixel / 8) * width + 3) & ~3, pixels};
    MPOINT out[4] = {};
    AMFB_FACEINFO info;
    info.left = face->left, info.top = face->top, info.right = face->right, info.bottom = face->bottom;
    info.points = out;
    info.mode = 1;
    const MRESULT rc = face_feature_detect(mem, &image, &info, nullptr, nullptr,
                                           models != nullptr ? *models : AMFB_DefaultModels());
    *face = {info.left, info.top, info.right, info.bottom};
    for (int i = 0; i < 4; ++i) points[i] = out[i];
    return rc;
}
