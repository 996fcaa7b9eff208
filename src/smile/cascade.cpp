// Smile cascade tables: loading, binding and window tests.
#include "smile/cascade.h"

#include "detect/base/alloc.h"
#include "detect/base/isqrt.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lumelle::smile {
namespace {

// Assembles the word little-endian whatever the host byte order, so bytes 01 00 00 80 give
// 0x80000001, which the cast turns negative.
MInt32 read_le32(const MUInt8* p) {
    return static_cast<MInt32>(static_cast<MUInt32>(p[0]) | (static_cast<MUInt32>(p[1]) << 8) |
                               (static_cast<MUInt32>(p[2]) << 16) | (static_cast<MUInt32>(p[3]) << 24));
}

// Bounds-checked reader over a table.
struct TableReader {
    // data and size bound the table and pos is the next unread byte. pos never passes size, so
    // size - pos in has() cannot wrap, and comparing n against it avoids computing pos + n.
    const MUInt8* data;
    std::size_t size;
    std::size_t pos = 0;
    // ok turns false on the first short read and stays false, so every later read fails too and a
    // caller may test it once after a run of reads.
    bool ok = true;
    bool has(std::size_t n) const { return ok && n <= size - pos; }
    // A short read yields 0 without advancing pos.
    MInt32 word() {
        if (!has(4)) {
            ok = false;
            return 0;
        }
        const MInt32 v = read_le32(data + pos);
        pos += 4;
        return v;
    }
    // Returns a pointer into the table itself, or null on a short read; nothing is copied.
    const MUInt8* take(std::size_t n) {
        if (!has(n)) {
            ok = false;
            return nullptr;
        }
        const MUInt8* p = data + pos;
        pos += n;
        return p;
    }
};

// Header limits: a table may have 1..64 stages and 1..65536 weak classifiers in all.
constexpr MInt32 kMaxStages = 64;
constexpr MInt32 kMaxWeak = 1 << 16;

// Rounds up to a multiple of 8, e.g. 13 -> 16 and 16 -> 16, so each piece carved from one block
// stays 8-byte aligned.
std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Rectangle sum of the 16-bit integral image, reduced to 16 bits.
inline MInt32 rect_sum(const MUInt16* o, MInt32 stride, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    // The corners are (x,y), (x+w,y), (x,y+h) and (x+w,y+h). The integral image wraps modulo
    // 65536, but the corner difference taken modulo 65536 is still exact whenever the true
    // rectangle sum fits in 16 bits.
    const MUInt16* top = o + static_cast<std::ptrdiff_t>(y) * stride + x;
    const MUInt16* bottom = top + static_cast<std::ptrdiff_t>(h) * stride;
    return static_cast<MInt32>(static_cast<MUInt16>(top[0] - top[w] - bottom[0] + bottom[w]));
}

// Two rectangle origins (x1,y1) and (x2,y2) that share one size w x h.
struct Geometry {
    MInt32 x1, y1, x2, y2, w, h;
};

// Inverse of haar_pack_geometry: 5 bits each, with x1 in bits 0-4, x2 in 5-9, y1 in 10-14, y2 in
// 15-19, w in 20-24 and h in 25-29.
Geometry unpack(MUInt32 p) {
    return {static_cast<MInt32>(p & 31), static_cast<MInt32>((p >> 10) & 31), static_cast<MInt32>((p >> 5) & 31),
            static_cast<MInt32>((p >> 15) & 31), static_cast<MInt32>((p >> 20) & 31),
            static_cast<MInt32>((p >> 25) & 31)};
}

Geometry geometry_of(MInt32 type, const MUInt8 b[8]) {
    // By default bytes 0-1 give both origins and bytes 6-7 give the size. The types below
    // overwrite only what they define differently.
    Geometry g{b[0], b[1], b[0], b[1], b[6], b[7]};
    switch (type) {
        // Type 2 stores the right edge of the left third, so for b[4] = 9 and b[6] = 3 the strip
        // starts at x = 6. A b[4] below b[6] gives a negative x, which haar_geometry_fits rejects.
        case 2: g.x1 = g.x2 = b[4] - b[6]; g.y1 = g.y2 = b[5]; break;
        case 3: g.x1 = g.x2 = b[4]; g.y1 = g.y2 = b[5] - b[7]; break;
        case 5: case 6: g.w = b[2]; g.h = b[3]; g.x2 = b[4]; g.y2 = b[5]; break;
        case 7: case 9: case 11: g.x2 = b[4]; break;
        case 8: case 10: case 12: g.y2 = b[5]; break;
        default: break;
    }
    return g;
}

// Integral corners of the normalisation window of a w x h cascade window.
template <typename C>
void bind_corners(C* c) {
    // The normalisation window is the cascade window inset by one pixel on every side. Its four
    // corner pointers are fixed here, so c->images must already point at the integral images, and
    // the binding must be redone whenever they move.
    c->area = (c->width - 2) * (c->height - 2);
    const MInt32 xs[4] = {1, c->width - 1, 1, c->width - 1};
    const MInt32 ys[4] = {1, 1, c->height - 1, c->height - 1};
    for (int i = 0; i < 4; ++i) {
        c->sumCorner[i] = c->images.sum + static_cast<std::ptrdiff_t>(ys[i]) * c->images.sumStride + xs[i];
        c->sqCorner[i] = c->images.sqsum + static_cast<std::ptrdiff_t>(ys[i]) * c->images.sqStride + xs[i];
    }
}

template <typename C>
void window_sums(const C* c, MInt32 x, MInt32 y, MUInt32& sum16, MUInt32& sq) {
    // The two images have their own strides, so the same window needs a separate offset into each.
    // The plain sum is cut to 16 bits like rect_sum, while the squared sum keeps 32 bits.
    const std::ptrdiff_t o16 = static_cast<std::ptrdiff_t>(y) * c->images.sumStride + x;
    const std::ptrdiff_t o32 = static_cast<std::ptrdiff_t>(y) * c->images.sqStride + x;
    sum16 = static_cast<MUInt16>(c->sumCorner[0][o16] - c->sumCorner[1][o16] - c->sumCorner[2][o16] + c->sumCorner[3][o16]);
    sq = c->sqCorner[0][o32] - c->sqCorner[1][o32] - c->sqCorner[2][o32] + c->sqCorner[3][o32];
}

}  // namespace

// ---- pieces --------------------------------------------------------------------------------

MUInt32 haar_pack_geometry(MInt32 type, const MUInt8 raw[8]) {
    // Each field is masked to 5 bits, so a negative or oversized value would wrap (for example -1
    // becomes 31). Packing is therefore meaningful only for geometry that haar_geometry_fits
    // accepted.
    const Geometry g = geometry_of(type, raw);
    auto f = [](MInt32 v) { return static_cast<MUInt32>(v) & 31u; };
    return f(g.x1) | (f(g.x2) << 5) | (f(g.y1) << 10) | (f(g.y2) << 15) | (f(g.w) << 20) | (f(g.h) << 25);
}

// Rejects unknown types and any field that cannot survive 5-bit packing, then checks that every
// rectangle the type evaluates ends inside width x height. Type 6 evaluates its second rectangle
// transposed, as h x w.
bool haar_geometry_fits(MInt32 type, const MUInt8 raw[8], MInt32 width, MInt32 height) {
    if (type < 0 || type >= kFeatureTypes) return false;
    const Geometry g = geometry_of(type, raw);
    if (g.x1 < 0 || g.y1 < 0 || g.w < 1 || g.h < 1 || g.x1 > 31 || g.y1 > 31 || g.x2 > 31 || g.y2 > 31 || g.w > 31 ||
        g.h > 31)
        return false;
    // Tests only the right and bottom edges. Negative origins were already refused above.
    auto in = [&](MInt32 x, MInt32 y, MInt32 w, MInt32 h) { return x + w <= width && y + h <= height; };
    switch (type) {
        case 0: return in(g.x1, g.y1, 2 * g.w, g.h);
        case 1: return in(g.x1, g.y1, g.w, 2 * g.h);
        case 2: return in(g.x1, g.y1, 3 * g.w, g.h);
        case 3: return in(g.x1, g.y1, g.w, 3 * g.h);
        case 4: return in(g.x1, g.y1, 2 * g.w, 2 * g.h);
        case 5: return in(g.x1, g.y1, g.w, g.h) && in(g.x2, g.y2, g.w, g.h);
        case 6: return in(g.x1, g.y1, g.w, g.h) && in(g.x2, g.y2, g.h, g.w);
        case 7: return in(g.x1, g.y1, 3 * g.w, g.h) && in(g.x2, g.y1, g.w, g.h);
        case 8: return in(g.x1, g.y1, g.w, 3 * g.h) && in(g.x1, g.y2, g.w, g.h);
        case 9: return in(g.x1, g.y1, 4 * g.w, g.h) && in(g.x2, g.y1, g.w, g.h);
        case 10: return in(g.x1, g.y1, g.w, 4 * g.h) && in(g.x1, g.y2, g.w, g.h);
        case 11: return in(g.x1, g.y1, 2 * g.w, g.h) && in(g.x2, g.y1, g.w, g.h);
        default: return in(g.x1, g.y1, g.w, 2 * g.h) && in(g.x1, g.y2, g.w, g.h);
    }
}

// Each case gives a weighted difference that sums to zero over a flat patch. Type 0 is 2*left -
// (left+right) = left - right, types 2 and 3 compare the middle third with the whole strip, and
// type 4 gives TL + BR - TR - BL. Types 5 and 6 subtract two separate rectangles, and types 7-12
// weight the sub-rectangle at the second origin by the strip's multiple.
MInt32 haar_feature_value(MInt32 type, MUInt32 packed, const MUInt16* o, MInt32 st) {
    const Geometry g = unpack(packed);
    switch (type) {
        case 0: return 2 * rect_sum(o, st, g.x1, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, 2 * g.w, g.h);
        case 1: return 2 * rect_sum(o, st, g.x1, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, 2 * g.h);
        case 2: return 3 * rect_sum(o, st, g.x1 + g.w, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, 3 * g.w, g.h);
        case 3: return 3 * rect_sum(o, st, g.x1, g.y1 + g.h, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, 3 * g.h);
        case 4:
            return 2 * rect_sum(o, st, g.x1, g.y1, g.w, g.h) + 2 * rect_sum(o, st, g.x1 + g.w, g.y1 + g.h, g.w, g.h) -
                   rect_sum(o, st, g.x1, g.y1, 2 * g.w, 2 * g.h);
        case 5: return rect_sum(o, st, g.x2, g.y2, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, g.h);
        case 6: return rect_sum(o, st, g.x2, g.y2, g.h, g.w) - rect_sum(o, st, g.x1, g.y1, g.w, g.h);
        case 7: return 3 * rect_sum(o, st, g.x2, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, 3 * g.w, g.h);
        case 8: return 3 * rect_sum(o, st, g.x1, g.y2, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, 3 * g.h);
        case 9: return 4 * rect_sum(o, st, g.x2, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, 4 * g.w, g.h);
        case 10: return 4 * rect_sum(o, st, g.x1, g.y2, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, 4 * g.h);
        case 11: return 2 * rect_sum(o, st, g.x2, g.y1, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, 2 * g.w, g.h);
        default: return 2 * rect_sum(o, st, g.x1, g.y2, g.w, g.h) - rect_sum(o, st, g.x1, g.y1, g.w, 2 * g.h);
    }
}

MInt32 haar_inverse_deviation(MInt32 area, MUInt32 windowSum16, MUInt32 windowSqSum) {
    // area x Q >= S^2 holds for exact sums, so the unsigned difference is the true variance term.
    const MUInt64 v = static_cast<MUInt64>(area) * windowSqSum - static_cast<MUInt64>(windowSum16) * windowSum16;
    // v is area squared times the variance. The 32-bit root is used when v fits in 32 bits.
    const MUInt32 d = v <= 0xFFFFFFFFu ? afSqrt32(static_cast<MUInt32>(v)) : afSqrt64(v);
    // A flat window has no deviation, so it returns 0, which the caller treats as an immediate
    // rejection.
    if (d < 1) return 0;
    // The result is 2^27 / deviation, so multiplying a feature value by it normalises contrast.
    // For example, v = 10000 gives d = 100 and 1342177.
    return static_cast<MInt32>((1u << 27) / d);
}

// Computes t = (v*inv + offset) >> 14, then bin = (t * scale*48/47) >> 20, clamped into the table.
// For example, v*inv + offset = 2^24 gives t = 1024, and with scale 47000 (k = 48000) the bin is
// 46 before clamping.
MInt32 haar_bin(MInt32 v, MInt32 inv, MInt32 offset, MInt32 scale) {
    const MInt32 t = add32(mul32(v, inv), offset) >> 14;
    const MInt32 k = mul32(scale, 48) / 47;
    return std::clamp(mul32(t, k) >> 20, 0, kBins - 1);
}

// s is half the sum and q a quarter of the squared sum, so term is about a quarter of area*Q -
// S^2. Doubling the root below restores the scale, at the cost of some rounding.
MInt32 mix_inverse_deviation(MInt32 area, MUInt32 windowSum16, MUInt32 windowSqSum) {
    const MInt64 s = windowSum16 >> 1;
    const MInt64 q = static_cast<MInt32>(windowSqSum) >> 2;
    // Halving the sums can leave a flat window with a slightly negative term; such a window has no
    // deviation to normalise by and is rejected like any flat one.
    const MInt64 term = static_cast<MInt64>(area) * q - s * s;
    if (term < 1) return 0;
    const MUInt64 d = 2ull * (term <= 0xFFFFFFFF ? afSqrt32(static_cast<MUInt32>(term)) : afSqrt64(static_cast<MUInt64>(term)));
    if (d < 1) return 0;
    return static_cast<MInt32>((1u << 27) / d);
}

// Same two shifts as haar_bin, but the feature value is already normalised. Adding 2^19 before the
// final >> 20 rounds the bin to nearest.
MInt32 mix_bin(MInt32 v, MInt32 offset, MInt32 scale) {
    const MInt32 t = add32(v, offset) >> 14;
    return std::clamp(add32(mul32(t, scale), 1 << 19) >> 20, 0, kBins - 1);
}

// Spreads the 8-bit code over the bins: code 16 -> 3 and 255 -> 47, then clamps to the last bin.
MInt32 mix_pattern_bin(MInt32 code) { return std::clamp((code * 3) >> 4, 0, kBins - 1); }

// The 16 offsets are a row-major 4 x 4 grid of integral-image points bounding 3 x 3 blocks. Within
// block(a,b,c,d), a, b, c and d are its top-left, top-right, bottom-left and bottom-right corners.
MInt32 afEvalFastLbpFeature(const MInt32 offsets[16], const MUInt16* o) {
    auto p = [&](int i) -> MUInt32 { return o[offsets[i]]; };
    auto block = [&](int a, int b, int c, int d) -> MUInt16 { return static_cast<MUInt16>(p(a) + p(d) - p(b) - p(c)); };
    // The centre block lies between grid points 5, 6, 9 and 10, and sums wrap to 16 bits like
    // rect_sum.
    const MUInt16 centre = block(5, 6, 9, 10);
    MInt32 code = 0;
    // The eight neighbours are compared clockwise from top-left (bit 7) to left (bit 0). A tie
    // sets the bit, so a flat patch gives 255.
    code |= (block(0, 1, 4, 5) >= centre) << 7;
    code |= (block(1, 2, 5, 6) >= centre) << 6;
    code |= (block(2, 3, 6, 7) >= centre) << 5;
    code |= (block(6, 7, 10, 11) >= centre) << 4;
    code |= (block(10, 11, 14, 15) >= centre) << 3;
    code |= (block(9, 10, 13, 14) >= centre) << 2;
    code |= (block(8, 9, 12, 13) >= centre) << 1;
    code |= (block(4, 5, 8, 9) >= centre) << 0;
    return code;
}


namespace {

// The five header words of both table forms; false for a table this detector cannot use.
bool read_table_header(TableReader& r, MInt32& stages, MInt32& weak) {
    // The byte count is not trusted, and the TableReader bounds keep every read inside the bytes
    // actually given.
    r.word();  // byte count: the block is sized from the counts instead
    stages = r.word();
    weak = r.word();
    const MInt32 width = r.word();
    const MInt32 height = r.word();
    // A failed word reads as 0, so one ok test covers all five. The window size must equal the
    // detector's own, because feature geometry is checked against it.
    return r.ok && stages >= 1 && stages <= kMaxStages && weak >= 1 && weak <= kMaxWeak && width == kWindowWidth &&
           height == kWindowHeight;
}

// One cleared block from `mem` holding the cascade record, its stages, the {offset, scale} pairs
// and tables of all weak classifiers, and `tailBytes` more for the form's own per-weak data.
template <typename Cascade, typename Stage>
Cascade* new_cascade_block(MInt32 stages, MInt32 weak, std::size_t tailBytes, MHandle mem, MInt32*& offsetScale,
                           MInt32*& tables, MUInt8*& tail) {
    // The block holds the cascade record, then the stage array, each rounded to 8 bytes. Next come
    // two offset/scale words and kBins table words per weak classifier, and then the form's tail.
    const std::size_t size = round8(sizeof(Cascade)) + round8(sizeof(Stage) * stages) +
                             static_cast<std::size_t>(weak) * (2 + kBins) * 4 + tailBytes;
    auto* block = static_cast<MUInt8*>(afAlloc(size, mem));
    if (block == nullptr) return nullptr;
    // Clearing first leaves zeros in every field and pointer the constructor does not set.
    std::memset(block, 0, size);
    auto* c = new (block) Cascade;
    MUInt8* cursor = block + round8(sizeof(Cascade));
    c->stages = reinterpret_cast<Stage*>(cursor);
    cursor += round8(sizeof(Stage) * stages);
    // The offset/scale pairs come first, the tables follow at 2*weak words, and the tail follows
    // the tables.
    offsetScale = reinterpret_cast<MInt32*>(cursor);
    tables = offsetScale + 2 * static_cast<std::size_t>(weak);
    tail = reinterpret_cast<MUInt8*>(tables + static_cast<std::size_t>(weak) * kBins);
    // stagesUsed starts at the full count, so a window is tested by every stage unless a caller
    // lowers it.
    c->stagesUsed = stages;
    c->stageCount = stages;
    c->weakCount = weak;
    c->width = kWindowWidth;
    c->height = kWindowHeight;
    return c;
}

}  // namespace

// ---- Haar tables ---------------------------------------------------------------------------

AfScaledHaarCascade* afLoadHidScaledHaarCascade_SAVEMEM(const MUInt8* table, std::size_t bytes, MInt32 scales,
                                                        MHandle mem) {
    if (table == nullptr) return nullptr;
    TableReader r{table, bytes};
    MInt32 stages = 0, weak = 0;
    if (!read_table_header(r, stages, weak)) return nullptr;

    // First walk: every count and geometry must hold before anything is allocated.
    const std::size_t firstStage = r.pos;
    MInt64 total = 0;
    for (MInt32 s = 0; s < stages; ++s) {
        // A stage record holds its weak count, one count per feature type and the threshold. Then
        // come n offset/scale pairs with their tables, and last n 8-byte geometries.
        const MInt32 n = r.word();
        MInt64 sum = 0;
        MInt32 types[kFeatureTypes];
        for (MInt32& t : types) {
            t = r.word();
            sum += t;
            // A negative count is flagged, and it would also spoil the sum check below.
            if (t < 0) r.ok = false;
        }
        r.word();
        // Counting in 64 bits keeps the running total from overflowing. The stages together may
        // not claim more weak classifiers than the header declared.
        if (!r.ok || n < 0 || sum != n || total + n > weak) return nullptr;
        // The offsets and tables are only skipped here. The ok test after the geometry take
        // catches a table too short for either.
        r.take(static_cast<std::size_t>(n) * (8 + 4 * kBins));
        const MUInt8* geo = r.take(static_cast<std::size_t>(n) * 8);
        if (!r.ok) return nullptr;
        MInt32 i = 0;
        // Geometries are grouped by type: the first types[0] entries are type 0, the next types[1]
        // are type 1, and so on.
        for (MInt32 t = 0; t < kFeatureTypes; ++t)
            for (MInt32 k = 0; k < types[t]; ++k, ++i)
                if (!haar_geometry_fits(t, geo + 8 * i, kWindowWidth, kWindowHeight)) return nullptr;
        total += n;
    }
    // The stages must account for exactly the header's weak count, since the block is sized from
    // it.
    if (total != weak) return nullptr;

    MInt32* offsetScale = nullptr;
    MInt32* tables = nullptr;
    MUInt8* raw = nullptr;
    // The tail gives each weak classifier 12 bytes: 8 raw geometry bytes, plus one packed word
    // stored after all the raw bytes.
    auto* c = new_cascade_block<AfScaledHaarCascade, AfScaledHaarStage>(stages, weak, static_cast<std::size_t>(weak) * 12,
                                                                        mem, offsetScale, tables, raw);
    if (c == nullptr) return nullptr;
    auto* packed = reinterpret_cast<MUInt32*>(raw + static_cast<std::size_t>(weak) * 8);
    c->scales = scales;
    // The second walk reads exactly the bytes the first walk validated, so it repeats no checks.
    TableReader w{table, bytes, firstStage};
    for (MInt32 s = 0; s < stages; ++s) {
        AfScaledHaarStage* st = new (&c->stages[s]) AfScaledHaarStage;
        st->count = w.word();
        for (MInt32& t : st->typeCount) t = w.word();
        st->threshold = w.word();
        const std::size_t n = static_cast<std::size_t>(st->count);
        for (std::size_t i = 0; i < 2 * n; ++i) offsetScale[i] = w.word();
        for (std::size_t i = 0; i < kBins * n; ++i) tables[i] = w.word();
        // Only the raw bytes are copied. The packed words stay zero until
        // afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage fills them.
        std::memcpy(raw, w.take(8 * n), 8 * n);
        st->offsetScale = offsetScale;
        st->tables = tables;
        st->raw = raw;
        st->packed = packed;
        // The cursors advance so that each stage points at its own slice of the shared arrays.
        offsetScale += 2 * n;
        tables += kBins * n;
        raw += 8 * n;
        packed += n;
    }
    return c;
}

void afReleaseHaarCascade(AfScaledHaarCascade** cascade, MHandle mem) {
    if (cascade == nullptr || *cascade == nullptr) return;
    // The cascade and all its arrays are one block, so a single free releases everything, and the
    // caller's pointer is nulled.
    void* p = *cascade;
    afFree(&p, mem);
    *cascade = nullptr;
}

void afOneTimeForSetImages_SaveMem_ResizeImage(AfScaledHaarCascade* c) { bind_corners(c); }

void afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(AfScaledHaarCascade* c) {
    // Walks each stage's weak classifiers in the same type-grouped order the loader checked. Until
    // this runs, every packed geometry is zero and every feature reads an empty rectangle.
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        AfScaledHaarStage& st = c->stages[s];
        MInt32 i = 0;
        for (MInt32 t = 0; t < kFeatureTypes; ++t)
            for (MInt32 k = 0; k < st.typeCount[t]; ++k, ++i) st.packed[i] = haar_pack_geometry(t, st.raw + 8 * i);
    }
}

// Returns 0 for a flat window, the 1-based number of the first stage whose sum does not exceed its
// threshold, or -1 when all stages pass. *score gets the summed margins of the passed stages: sums
// 120 and 90 against thresholds of 100 give 2 with score 20.
MInt32 afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(const AfScaledHaarCascade* c, MInt32 x, MInt32 y,
                                                            MInt64* score, MInt32 reuse, MInt32* invCache) {
    MInt32 inv = 0;
    // With reuse set and a cache given, the cached value is used as is, and the flat-window test
    // is skipped.
    if (reuse != 0 && invCache != nullptr) {
        inv = *invCache;
    } else {
        MUInt32 sum16, sq;
        window_sums(c, x, y, sum16, sq);
        inv = haar_inverse_deviation(c->area, sum16, sq);
        if (inv == 0) {
            if (score != nullptr) *score = 0;
            return 0;
        }
        if (invCache != nullptr) *invCache = inv;
    }
    const MUInt16* origin = c->images.sum + static_cast<std::ptrdiff_t>(y) * c->images.sumStride + x;
    const MInt32 stride = c->images.sumStride;
    // The clamp keeps an out-of-range stagesUsed from reading past the stage array.
    const MInt32 used = std::clamp(c->stagesUsed, 0, c->stageCount);
    MInt64 total = 0;
    for (MInt32 s = 0; s < used; ++s) {
        const AfScaledHaarStage& st = c->stages[s];
        MInt32 sum = 0;
        MInt32 i = 0;
        for (MInt32 t = 0; t < kFeatureTypes; ++t) {
            for (MInt32 k = 0; k < st.typeCount[t]; ++k, ++i) {
                const MInt32 v = haar_feature_value(t, st.packed[i], origin, stride);
                // Weak classifier i uses pair i of the stage's offset/scale slice and row i of its
                // tables.
                const MInt32 bin = haar_bin(v, inv, st.offsetScale[2 * i], st.offsetScale[2 * i + 1]);
                sum = add32(sum, st.tables[i * kBins + bin]);
            }
        }
        if (sum <= st.threshold) {
            if (score != nullptr) *score = total;
            return s + 1;
        }
        total += static_cast<MInt64>(sum) - st.threshold;
    }
    if (score != nullptr) *score = total;
    return -1;
}

// ---- mixed tables --------------------------------------------------------------------------

namespace {

// Reads one record of the given kind into `out`; false when it is malformed.
bool read_mix_record(TableReader& r, MInt32 kind, MixRecord& out) {
    // Every record starts with its kind and an entry count m. The kind must be the one the stage's
    // counts assign to this position.
    const MInt32 k = r.word();
    const MInt32 m = r.word();
    if (!r.ok || k != kind) return false;
    out.kind = kind;
    // A pattern record always has 16 grid points and m is not used. A point may equal the window
    // width or height because it is an integral-image corner.
    if (kind == 2) {
        const MUInt8* g = r.take(32);
        if (g == nullptr) return false;
        out.count = 16;
        for (int i = 0; i < 16; ++i) {
            out.x[i] = g[2 * i];
            out.y[i] = g[2 * i + 1];
            if (out.x[i] > kWindowWidth || out.y[i] > kWindowHeight) return false;
        }
        return true;
    }
    // Rectangle records allow 1..4 entries and block records 1..8.
    if (m < 1 || m > (kind == 1 ? 4 : 8)) return false;
    out.count = m;
    for (MInt32 i = 0; i < m; ++i) {
        if (kind == 1) {
            // Each rectangle entry is x, y, w, h bytes followed by a little-endian 32-bit weight,
            // and the rectangle must be non-empty and inside the window.
            const MUInt8* e = r.take(8);
            if (e == nullptr) return false;
            out.x[i] = e[0];
            out.y[i] = e[1];
            out.w[i] = e[2];
            out.h[i] = e[3];
            out.weight[i] = read_le32(e + 4);
            if (out.w[i] < 1 || out.h[i] < 1 || out.x[i] + out.w[i] > kWindowWidth || out.y[i] + out.h[i] > kWindowHeight)
                return false;
        } else {
            // Each block entry is x, y, a size exponent k and a signed weight byte (0xFF is -1).
            // The block is a 2^k square, so k = 3 gives 8 x 8, and k above 4 is refused.
            const MUInt8* e = r.take(4);
            if (e == nullptr) return false;
            out.x[i] = e[0];
            out.y[i] = e[1];
            out.k[i] = e[2];
            out.weight[i] = static_cast<MInt8>(e[3]);
            const MInt32 side = out.k[i] <= 4 ? 1 << out.k[i] : 64;
            out.w[i] = out.h[i] = static_cast<MUInt8>(std::min(side, 255));
            if (out.k[i] > 4 || out.x[i] + side > kWindowWidth || out.y[i] + side > kWindowHeight) return false;
        }
    }
    return true;
}

}  // namespace

// Loads the mixed table in one pass. It allocates from the header counts first, reads straight
// into the block, and frees the block if anything later proves malformed.
AfMixFeatureCascade* afLoadMixFeatureCascade(const MUInt8* table, std::size_t bytes, MHandle mem) {
    if (table == nullptr) return nullptr;
    TableReader r{table, bytes};
    MInt32 stages = 0, weak = 0;
    if (!read_table_header(r, stages, weak)) return nullptr;
    MInt32* offsetScale = nullptr;
    MInt32* tables = nullptr;
    MUInt8* tail = nullptr;
    // The tail holds one MixRecord slot, rounded to 8 bytes, per weak classifier.
    auto* c = new_cascade_block<AfMixFeatureCascade, AfMixFeatureStage>(
        stages, weak, round8(sizeof(MixRecord)) * static_cast<std::size_t>(weak), mem, offsetScale, tables, tail);
    if (c == nullptr) return nullptr;
    auto* records = reinterpret_cast<MixRecord*>(tail);

    MInt64 total = 0;
    bool ok = true;
    for (MInt32 s = 0; s < stages && ok; ++s) {
        AfMixFeatureStage* st = new (&c->stages[s]) AfMixFeatureStage;
        // A stage record holds its weak count, its pattern, rectangle and block counts, and its
        // threshold. Then come its offset/scale pairs with tables, and then its records in that
        // kind order.
        st->count = r.word();
        st->patternCount = r.word();
        st->rectCount = r.word();
        st->blockCount = r.word();
        st->threshold = r.word();
        const MInt64 n = st->count;
        if (!r.ok || n < 0 || st->patternCount < 0 || st->rectCount < 0 || st->blockCount < 0 ||
            static_cast<MInt64>(st->patternCount) + st->rectCount + st->blockCount != n || total + n > weak) {
            ok = false;
            break;
        }
        // Checking up front refuses a short table before any of the stage's words are stored.
        if (!r.has(static_cast<std::size_t>(n) * (8 + 4 * kBins))) {
            ok = false;
            break;
        }
        for (MInt64 i = 0; i < 2 * n; ++i) offsetScale[i] = r.word();
        for (MInt64 i = 0; i < kBins * n; ++i) tables[i] = r.word();
        st->offsetScale = offsetScale;
        st->tables = tables;
        st->records = records;
        for (MInt64 i = 0; i < n && ok; ++i) {
            // The first patternCount records are patterns (kind 2), the next rectCount are
            // rectangles (kind 1) and the rest are blocks (kind 3).
            const MInt32 kind = i < st->patternCount ? 2 : (i < st->patternCount + st->rectCount ? 1 : 3);
            ok = read_mix_record(r, kind, *new (&records[i]) MixRecord);
        }
        offsetScale += 2 * n;
        tables += kBins * n;
        records += n;
        total += n;
    }
    // Freeing the single block also discards every stage and record read so far.
    if (!ok || total != weak) {
        afReleaseMixFeatureCascade(&c, mem);
        return nullptr;
    }
    return c;
}

void afReleaseMixFeatureCascade(AfMixFeatureCascade** cascade, MHandle mem) {
    if (cascade == nullptr || *cascade == nullptr) return;
    void* p = *cascade;
    afFree(&p, mem);
    *cascade = nullptr;
}

void afOneTimeForSetImages_MixFeature_SaveMem_ResizeImage(AfMixFeatureCascade* c) {
    // Besides the corner binding, each record's points are turned into offsets from the window
    // origin for the current stride. Pattern records read them in afEvalFastLbpFeature, and the
    // other kinds use x and y directly.
    bind_corners(c);
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        AfMixFeatureStage& st = c->stages[s];
        for (MInt32 i = 0; i < st.count; ++i) {
            MixRecord& rec = st.records[i];
            for (MInt32 e = 0; e < rec.count; ++e) rec.offsets[e] = rec.y[e] * c->images.sumStride + rec.x[e];
        }
    }
}

// A block entry's sum is shifted by 2k, which divides by its 4^k pixels: a 4 x 4 block summing to
// 800 contributes 50 times its weight.
MInt32 mix_record_sum(const MixRecord& r, const MUInt16* origin, MInt32 stride) {
    MInt32 v = 0;
    for (MInt32 e = 0; e < r.count; ++e) {
        const MInt32 s = rect_sum(origin, stride, r.x[e], r.y[e], r.w[e], r.h[e]);
        v = add32(v, mul32(r.weight[e], r.kind == 3 ? s >> (2 * r.k[e]) : s));
    }
    return v;
}

// Returns 0 for a flat window, the 1-based number of the rejecting stage, or -1 when all stages
// pass; no score is kept.
MInt32 AfRunMixFeatureClassifierCascade_Smile(const AfMixFeatureCascade* c, MInt32 x, MInt32 y) {
    MUInt32 sum16, sq;
    window_sums(c, x, y, sum16, sq);
    const MInt32 inv = mix_inverse_deviation(c->area, sum16, sq);
    if (inv == 0) return 0;
    const MInt32 stride = c->images.sumStride;
    const MUInt16* origin = c->images.sum + static_cast<std::ptrdiff_t>(y) * stride + x;
    const MInt32 used = std::clamp(c->stagesUsed, 0, c->stageCount);
    for (MInt32 s = 0; s < used; ++s) {
        const AfMixFeatureStage& st = c->stages[s];
        MInt32 sum = 0;
        for (MInt32 i = 0; i < st.count; ++i) {
            const MixRecord& rec = st.records[i];
            MInt32 bin = 0;
            if (rec.kind == 2) {
                // A pattern code compares blocks only with each other, so it is binned without the
                // deviation.
                bin = mix_pattern_bin(afEvalFastLbpFeature(rec.offsets, origin));
            } else {
                // Rectangle and block values are scaled by the inverse deviation before binning.
                const MInt32 v = mul32(mix_record_sum(rec, origin, stride), inv);
                bin = mix_bin(v, st.offsetScale[2 * i], st.offsetScale[2 * i + 1]);
            }
            sum = add32(sum, st.tables[i * kBins + bin]);
        }
        if (sum <= st.threshold) return s + 1;
    }
    return -1;
}

}  // namespace lumelle::smile
