// Initial 95 points: the face template, the detector-only guess and the cloud-answer builder.
#include "shape/gvs.h"

#include "platform/ammem.h"
#include "shape/fixed_point.h"

#include <algorithm>
#include <array>
#include <cmath>

// One fraction of the rectangle's width per point, which fillTemplate scales and adds to the
// rectangle's left edge to place that point's x.
const MFloat map_x[kGvsGlobalPoints] = {
    0.082511f, 0.081832f, 0.088127f, 0.105435f, 0.13779f,  0.187716f, 0.251203f, 0.32454f,  0.410829f, 0.510659f,
    0.61064f,  0.697164f, 0.770739f, 0.834473f, 0.884626f, 0.917115f, 0.934499f, 0.940851f, 0.940283f, 0.187459f,
    0.243704f, 0.302379f, 0.36167f,  0.391133f, 0.420596f, 0.388765f, 0.356933f, 0.300193f, 0.246756f, 0.600398f,
    0.659577f, 0.718945f, 0.77776f,  0.805944f, 0.834128f, 0.804373f, 0.774618f, 0.721043f, 0.664196f, 0.236892f,
    0.256316f, 0.27574f,  0.318812f, 0.361204f, 0.380243f, 0.399281f, 0.379599f, 0.359917f, 0.317941f, 0.276619f,
    0.256756f, 0.622007f, 0.641075f, 0.660142f, 0.702575f, 0.745676f, 0.765134f, 0.784592f, 0.764682f, 0.744771f,
    0.703386f, 0.66137f,  0.641689f, 0.462152f, 0.457749f, 0.445482f, 0.398478f, 0.397041f, 0.479899f, 0.540759f,
    0.623915f, 0.622466f, 0.575323f, 0.563158f, 0.558888f, 0.334151f, 0.390739f, 0.447218f, 0.510525f, 0.573958f,
    0.630642f, 0.687345f, 0.633354f, 0.578084f, 0.510498f, 0.442977f, 0.387838f, 0.378751f, 0.444605f, 0.510565f,
    0.576658f, 0.64269f,  0.578281f, 0.510562f, 0.442989f};

// Paired index by index with map_x and scaled by the height from the top edge; values above 1 put
// a point below the rectangle's bottom edge.
const MFloat map_y[kGvsGlobalPoints] = {
    0.301725f, 0.422636f, 0.535598f, 0.649108f, 0.755536f, 0.846852f, 0.921153f, 0.980215f, 1.02201f,  1.0382f,
    1.02219f,  0.98057f,  0.921683f, 0.847475f, 0.756215f, 0.649706f, 0.53604f,  0.422905f, 0.301811f, 0.21988f,
    0.175273f, 0.167289f, 0.17721f,  0.195813f, 0.214415f, 0.216253f, 0.218091f, 0.213252f, 0.215404f, 0.214241f,
    0.17707f,  0.167145f, 0.17517f,  0.197498f, 0.219826f, 0.21753f,  0.215234f, 0.213085f, 0.217917f, 0.310143f,
    0.295709f, 0.281275f, 0.271262f, 0.281796f, 0.296682f, 0.311567f, 0.319219f, 0.32687f,  0.332023f, 0.327341f,
    0.319406f, 0.311471f, 0.296585f, 0.281699f, 0.271168f, 0.2812f,   0.295639f, 0.310077f, 0.318691f, 0.327304f,
    0.331985f, 0.326793f, 0.319132f, 0.289308f, 0.367113f, 0.439576f, 0.489254f, 0.558696f, 0.583084f, 0.583086f,
    0.558634f, 0.489186f, 0.439639f, 0.367099f, 0.289283f, 0.715585f, 0.688742f, 0.676776f, 0.676754f, 0.676781f,
    0.688764f, 0.71565f,  0.766606f, 0.79458f,  0.805551f, 0.794528f, 0.766507f, 0.720469f, 0.708583f, 0.709225f,
    0.708597f, 0.720513f, 0.745126f, 0.752766f, 0.74511f};

// No cloud point service states its divisors, so the answer is taken in plain pixels.
namespace {
// Builds 2·kGvsGlobalPoints ones at compile time so that the static_assert below can check the set
// for zeros before anything divides by it.
constexpr auto makeCloudDivisors() {
    std::array<MInt32, 2 * kGvsGlobalPoints> d{};
    d.fill(1);
    return d;
}
constexpr auto kDivisors = makeCloudDivisors();
static_assert(std::none_of(kDivisors.begin(), kDivisors.end(), [](MInt32 v) { return v == 0; }),
              "a cloud divisor of zero would divide by zero");
}  // namespace

// Nineteen groups of ten give 2·95 entries. InitialPnt divides point k's x by entry k and its y by
// entry 95 + k, so a divisor of 1 leaves the cloud answer in pixels.
const MInt32 kGvsCloudDivisors[2 * kGvsGlobalPoints] = {
#define GVS_ONE10 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10,
    GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10, GVS_ONE10};
#undef GVS_ONE10

namespace {

using shape_fx::truncToI32;
using shape_fx::wrap32;

// ⌊v·c/1024⌋: the product taken in 64 bits and wrapped back, an arithmetic shift right by 10.
MInt32 q10(MInt32 v, MInt32 c) { return wrap32((static_cast<MInt64>(v) * c) >> 10); }
// Arithmetic shift, so odd negative values round down: half(-3) is -2, not -1.
MInt32 half(MInt32 v) { return v >> 1; }
// Both operands are widened to 64 bits before the sum, so the result wraps back into 32 bits
// instead of overflowing; sub works the same way.
MInt32 add(MInt32 a, MInt32 b) { return wrap32(static_cast<MInt64>(a) + b); }
MInt32 sub(MInt32 a, MInt32 b) { return wrap32(static_cast<MInt64>(a) - b); }
MInt32 ftrunc(MFloat v) { return truncToI32(v); }

// The two builders differ in how they halve for midpoints and in a few anchor rules.
enum class Builder { Guess, Initial };

// Thin view over a caller's 95-point array. operator[] is const yet returns a mutable reference,
// so a Pts passed by value still writes into the caller's points.
struct Pts {
    MPOINT* p;
    MPOINT& operator[](int k) const { return p[k]; }
};

// Guess floors the halved sum with a shift, while Initial truncates it toward zero with division.
// They differ only on odd negative sums: (-3, 0) gives -2 under Guess and -1 under Initial.
MPOINT mid(Builder b, MPOINT p, MPOINT q) {
    const MInt64 sx = static_cast<MInt64>(p.x) + q.x, sy = static_cast<MInt64>(p.y) + q.y;
    if (b == Builder::Guess) return {wrap32(sx >> 1), wrap32(sy >> 1)};
    return {wrap32(sx / 2), wrap32(sy / 2)};
}

// Each point is x + width·mx[k], truncated: x = 100, width = 200, mx[0] = 0.082511 gives 116.5 and
// so 116. No anchor is set here; callers overwrite the ones they know.
void fillTemplate(MPOINT* p, MInt32 x, MInt32 y, MInt32 width, MInt32 height, const MFloat* mx, const MFloat* my) {
    for (int k = 0; k < kGvsGlobalPoints; ++k)
        p[k] = {ftrunc(static_cast<MFloat>(x) + static_cast<MFloat>(width) * mx[k]),
                ftrunc(static_cast<MFloat>(y) + static_cast<MFloat>(height) * my[k])};
}

// Contour points around the anchors P[4], P[9], P[14].
void buildContour(Builder builder, Pts P, MInt32 left, MInt32 right) {
    // A, B and C must already be anchors, because every other contour point is derived from them
    // and from the rectangle's edges.
    const MPOINT A = P[4], B = P[9], C = P[14];
    const MInt32 dx = sub(B.x, A.x), dy = sub(B.y, A.y);
    const MInt32 dx2 = sub(C.x, B.x), dy2 = sub(C.y, B.y);
    // P[35], P[31] and P[47] still hold their template values here.
    const MInt32 e = sub(A.y, half(add(P[19].y, P[35].y)));
    const MInt32 e2 = sub(C.y, half(add(P[31].y, P[47].y)));
    // P[i].x starts at A.x moved back by inner[i]/1024 of the A→B x span, so P[0] lies farthest
    // out.
    const MInt32 inner[4] = {164, 123, 82, 41};
    const MInt32 lift[4] = {819, 614, 410, 205};
    for (int i = 0; i < 4; ++i) {
        const MInt32 t = sub(A.x, q10(dx, inner[i]));
        // A point beyond the rectangle's left edge is pulled 80 % of the way back. With left = 100
        // and t = 80 the float form gives 0.2·80 + 0.8·100 = 96. Guess's fixed-point form for P[0]
        // gives q10(80,205) + q10(100,819) = 16 + 79 = 95.
        const MInt32 kept = std::max(t, left);
        const MInt32 x = (i == 0 && builder == Builder::Guess)
                             ? add(q10(t, 205), q10(kept, 819))
                             : ftrunc(0.2f * static_cast<MFloat>(t) + 0.8f * static_cast<MFloat>(kept));
        P[i] = {x, sub(A.y, q10(e, lift[i]))};
    }
    // P[5..8] step along A→B and P[10..13] along B→C. Each has its own x and y fractions, e.g.
    // P[6] sits at 287/1024 of dx but at half of dy.
    P[5] = {add(A.x, q10(dx, 123)), add(A.y, q10(dy, 266))};
    P[6] = {add(A.x, q10(dx, 287)), add(A.y, half(dy))};
    // 3·dy is formed in 64 bits, so the product cannot overflow before the flooring shift.
    P[7] = {add(A.x, q10(dx, 492)), add(A.y, wrap32((3 * static_cast<MInt64>(dy)) >> 2))};
    P[8] = {add(A.x, q10(dx, 737)), add(A.y, q10(dy, 942))};
    P[10] = {add(B.x, q10(dx2, 246)), add(B.y, q10(dy2, 61))};
    P[11] = {add(B.x, q10(dx2, 471)), add(B.y, q10(dy2, 205))};
    P[12] = {add(B.x, q10(dx2, 676)), add(B.y, q10(dy2, 430))};
    P[13] = {add(B.x, q10(dx2, 901)), add(B.y, q10(dy2, 737))};
    const MInt32 outer[4] = {41, 82, 123, 164};
    const MInt32 lift2[4] = {205, 410, 614, 819};
    // Mirrors the first loop on the C side: P[15..18] move out from C by outer[i]/1024 of dx2 and
    // are pulled 80 % back toward the right edge when they pass it.
    for (int i = 0; i < 4; ++i) {
        const MInt32 t = add(C.x, q10(dx2, outer[i]));
        const MInt32 kept = std::min(t, right);
        P[15 + i] = {ftrunc(0.2f * static_cast<MFloat>(t) + 0.8f * static_cast<MFloat>(kept)),
                     sub(C.y, q10(e2, lift2[i]))};
    }
}

// Upper and lower points of a segment a → b lifted by h: u[1..3] and l[1..3].
struct Outline {
    MPOINT u[4];
    MPOINT l[4];
};

// Places points at a quarter, a half and three quarters of a→b, each floored by a shift, then
// moves them h up (u) and h down (l) in y. Index 0 stays zero, and callers read only 1..3.
Outline outline(MPOINT a, MPOINT b, MInt32 h) {
    const MInt64 L = static_cast<MInt64>(b.x) - a.x, M = static_cast<MInt64>(b.y) - a.y;
    Outline o{};
    const MInt64 fx[4] = {0, L >> 2, L >> 1, (3 * L) >> 2};
    const MInt64 fy[4] = {0, M >> 2, M >> 1, (3 * M) >> 2};
    for (int i = 1; i <= 3; ++i) {
        o.u[i] = {wrap32(a.x + fx[i]), wrap32(a.y + fy[i] - h)};
        o.l[i] = {wrap32(a.x + fx[i]), wrap32(a.y + fy[i] + h)};
    }
    return o;
}

void buildBrowsAndEyes(Builder bd, Pts P) {
    // An eyebrow's offset is 154/1024 of its x span and an eye's is a quarter of its span. A
    // reversed span (b left of a) gives a negative offset, which swaps the upper and lower
    // outlines.
    const auto browLift = [](MPOINT a, MPOINT b) { return q10(sub(b.x, a.x), 154); };
    const auto eyeLift = [](MPOINT a, MPOINT b) { return sub(b.x, a.x) >> 2; };
    {  // left eyebrow
        const MPOINT a = P[19], b = P[24];
        const Outline o = outline(a, b, browLift(a, b));
        P[20] = o.u[1], P[21] = o.u[2], P[22] = o.u[3];
        // P[23] and P[25] lie halfway between the three-quarter outline points and the end b,
        // which closes the brow outline toward b.
        P[23] = mid(bd, o.u[3], b);
        P[25] = mid(bd, o.l[3], b);
        P[26] = o.l[3], P[27] = o.l[2], P[28] = o.l[1];
    }
    {  // right eyebrow
        const MPOINT a = P[29], b = P[34];
        const Outline o = outline(a, b, browLift(a, b));
        P[30] = o.u[1], P[31] = o.u[2], P[32] = o.u[3];
        P[33] = mid(bd, o.u[3], b);
        P[35] = mid(bd, b, o.l[3]);
        P[36] = o.l[3], P[37] = o.l[2], P[38] = o.l[1];
    }
    {  // left eye
        const MPOINT a = P[39], b = P[45];
        const Outline o = outline(a, b, eyeLift(a, b));
        // P[40] and P[50] close the eye at a, and P[44] and P[46] close it at b; each lies halfway
        // between that end and its nearest outline point.
        P[40] = mid(bd, a, o.u[1]);
        P[41] = o.u[1], P[42] = o.u[2], P[43] = o.u[3];
        P[44] = mid(bd, o.u[3], b);
        P[46] = mid(bd, o.l[3], b);
        P[47] = o.l[3], P[48] = o.l[2], P[49] = o.l[1];
        P[50] = mid(bd, o.l[1], a);
    }
    {  // right eye
        const MPOINT a = P[51], b = P[57];
        const Outline o = outline(a, b, eyeLift(a, b));
        P[52] = mid(bd, a, o.u[1]);
        P[53] = o.u[1], P[54] = o.u[2], P[55] = o.u[3];
        P[56] = mid(bd, o.u[3], b);
        P[58] = mid(bd, b, o.l[3]);
        P[59] = o.l[3], P[60] = o.l[2], P[61] = o.l[1];
        P[62] = mid(bd, a, o.l[1]);
    }
}

// E and F are the facing ends of the two eye outlines, w is their x gap, and N is the nose point;
// every nose point is a float mix of these, truncated.
void buildNose(Pts P, MPOINT N) {
    const MPOINT E = P[45], F = P[51];
    const MFloat w = static_cast<MFloat>(sub(F.x, E.x));
    const MFloat ex = static_cast<MFloat>(E.x), ey = static_cast<MFloat>(E.y);
    const MFloat fx = static_cast<MFloat>(F.x), fy = static_cast<MFloat>(F.y);
    const MFloat nx = static_cast<MFloat>(N.x), ny = static_cast<MFloat>(N.y);
    const auto pt = [](MFloat x, MFloat y) { return MPOINT{ftrunc(x), ftrunc(y)}; };
    // P[63..65] sit a quarter of w inside E and drop 0 %, 30 % and 40 % of the way down to N's
    // height; P[72..74] mirror them from F. E = (100, 100), F = (140, 100), N = (120, 160) give w
    // = 40 and P[64] = (110, 118).
    P[63] = pt(ex + 0.25f * w, ey);
    P[64] = pt(ex + 0.25f * w, ey + 0.3f * (ny - ey));
    P[65] = pt(ex + 0.25f * w, ey + 0.4f * (ny - ey));
    // P[66], P[67], P[70] and P[71] lie half of w to either side of N. P[68] and P[69] lie below N
    // by a fifth of its height below the eyes, and a fifth of the way back toward E and F in x.
    P[66] = pt(nx - 0.5f * w, ny - 0.2f * (ny - ey));
    P[67] = pt(nx - 0.5f * w, ny);
    P[68] = pt(nx - 0.2f * (nx - ex), ny + 0.2f * (ny - ey));
    P[69] = pt(nx - 0.2f * (nx - fx), ny + 0.2f * (ny - fy));
    P[70] = pt(nx + 0.5f * w, ny);
    P[71] = pt(nx + 0.5f * w, ny - 0.2f * (ny - fy));
    P[72] = pt(fx - 0.25f * w, fy + 0.4f * (ny - fy));
    P[73] = pt(fx - 0.25f * w, fy + 0.3f * (ny - fy));
    P[74] = pt(fx - 0.25f * w, fy);
}

void buildMouth(Pts P) {
    // a, b, c and e are the four mouth anchors. P[76..86] are spread along a→b, b→c, c→e and e→a
    // at about one and two thirds of x (341/1024 and 683/1024), with y fractions set per point.
    const MPOINT a = P[75], b = P[78], c = P[81], e = P[84];
    P[76] = {add(a.x, q10(sub(b.x, a.x), 341)), add(a.y, half(sub(b.y, a.y)))};
    P[77] = {add(a.x, q10(sub(b.x, a.x), 683)), add(a.y, q10(sub(b.y, a.y), 853))};
    P[79] = {add(b.x, q10(sub(c.x, b.x), 341)), add(b.y, q10(sub(c.y, b.y), 171))};
    P[80] = {add(b.x, q10(sub(c.x, b.x), 683)), add(b.y, half(sub(c.y, b.y)))};
    P[82] = {sub(c.x, q10(sub(c.x, e.x), 341)), sub(c.y, q10(sub(c.y, e.y), 853))};
    P[83] = {sub(c.x, q10(sub(c.x, e.x), 683)), e.y};
    P[85] = {sub(e.x, q10(sub(e.x, a.x), 341)), sub(e.y, q10(sub(e.y, a.y), 68))};
    P[86] = {sub(e.x, q10(sub(e.x, a.x), 683)), sub(e.y, q10(sub(e.y, a.y), 341))};
    // Inner points: P[87] and P[91] sit an eighth of the a→c span inside a and c. P[88..90] split
    // that gap in quarters and drop f, a quarter of the b→e height, below the upper points.
    // P[92..94] rise g, 461/1024 of that height, above e's and P[85]'s heights.
    const MInt32 eighth = sub(c.x, a.x) >> 3;
    P[87] = {add(a.x, eighth), a.y};
    P[91] = {sub(c.x, eighth), c.y};
    const MInt32 s = sub(P[91].x, P[87].x);
    const MInt32 f = sub(e.y, b.y) >> 2;
    const MInt32 g = q10(sub(e.y, b.y), 461);
    P[88] = {add(P[87].x, s >> 2), add(P[77].y, f)};
    P[89] = {add(P[87].x, s >> 1), add(b.y, f)};
    P[90] = {add(P[87].x, wrap32((3 * static_cast<MInt64>(s)) >> 2)), add(P[79].y, f)};
    P[92] = {P[90].x, sub(e.y, g)};
    P[93] = {P[89].x, sub(e.y, g)};
    P[94] = {P[88].x, sub(P[85].y, g)};
}

// Both builders after their anchors: contour, eyebrows, eyes, nose, mouth, in that order.
void buildAround(Builder builder, Pts P, MInt32 x, MInt32 width, MPOINT nose) {
    // x + width is the right edge the contour is pulled back to. The order matters because
    // buildContour reads brow and eye points before buildBrowsAndEyes rewrites them.
    buildContour(builder, P, x, add(x, width));
    buildBrowsAndEyes(builder, P);
    buildNose(P, nose);
    buildMouth(P);
}

}  // namespace

MVoid Rect2Guess(const MInt32 rect[4], MPOINT* points95, const MFloat* mapX, const MFloat* mapY) {
    // Any null argument returns at once and leaves points95 untouched. Otherwise only the template
    // is written, with no anchors and no derived points.
    if (rect == nullptr || points95 == nullptr || mapX == nullptr || mapY == nullptr) return;
    fillTemplate(points95, rect[0], rect[1], rect[2], rect[3], mapX, mapY);
}

MVoid GuessPnt(GVS_INITWORK* work, MInt32 x, MInt32 y, MInt32 width, MInt32 height, const MPOINT* D) {
    if (work == nullptr || D == nullptr) return;
    Pts P{work->points};
    fillTemplate(P.p, x, y, width, height, map_x, map_y);
    // d is a fifth of the x gap from D[0] to D[3], truncated toward zero; each anchor moves d
    // right and d up (up) or d down (down). D[0].x = 100 and D[3].x = 152 give d = 10.
    const MInt32 d = sub(D[3].x, D[0].x) / 5;
    const auto up = [d](MPOINT q) { return MPOINT{add(q.x, d), sub(q.y, d)}; };
    const auto down = [d](MPOINT q) { return MPOINT{add(q.x, d), add(q.y, d)}; };
    P[4] = up(D[12]), P[9] = up(D[14]), P[14] = up(D[13]);
    P[19] = up(D[1]), P[24] = up(D[2]), P[29] = up(D[5]), P[34] = up(D[6]);
    P[39] = up(D[0]), P[45] = up(D[3]), P[51] = up(D[4]), P[57] = up(D[7]);
    P[75] = down(D[8]), P[78] = down(D[9]), P[81] = down(D[10]);
    // P[84] also drops 307/1024 of D[11]'s height below D[9]: D[9].y = 100, D[11].y = 140 and d =
    // 10 give 140 + 10 + 11 = 161.
    P[84] = {add(D[11].x, d), add(add(D[11].y, d), q10(sub(D[11].y, D[9].y), 307))};
    buildAround(Builder::Guess, P, x, width, D[15]);
}

MVoid InitialPnt(GVS_INITWORK* work, MInt32 x, MInt32 y, MInt32 width, MInt32 height, const MPOINT* D,
                 MPOINT* cloud) {
    // Null work, D or cloud returns at once. The cloud array is divided in place, so the caller's
    // values change wherever a divisor is not 1.
    if (work == nullptr || D == nullptr || cloud == nullptr) return;
    for (int k = 0; k < kGvsGlobalPoints; ++k) {
        cloud[k].x /= kGvsCloudDivisors[k];
        cloud[k].y /= kGvsCloudDivisors[kGvsGlobalPoints + k];
    }
    Pts P{work->points};
    fillTemplate(P.p, x, y, width, height, map_x, map_y);
    // Only point 0 is compared. When the cloud answer's first point differs from the template's,
    // all 95 cloud points are taken as they are and nothing is built.
    if (cloud[0].x != P[0].x || cloud[0].y != P[0].y) {
        std::copy_n(cloud, kGvsGlobalPoints, P.p);
        return;
    }
    // The answer carries nothing beyond the rectangle: build from the detector's points.
    if (0.6f * static_cast<MFloat>(sub(add(y, height), D[11].y)) < static_cast<MFloat>(sub(D[14].y, D[11].y)))
        P[9] = D[14];
    const MFloat eyeL = static_cast<MFloat>(sub(D[3].x, D[0].x));
    const MFloat eyeR = static_cast<MFloat>(sub(D[7].x, D[4].x));
    // The side anchors take D[12] or D[13] only when it lies within 1.2 eye widths in x of the
    // nearer outer eye point; otherwise the template point stays.
    if (std::fabs(static_cast<MFloat>(sub(D[0].x, D[12].x))) < 1.2f * eyeL) P[4] = D[12];
    if (std::fabs(static_cast<MFloat>(sub(D[13].x, D[7].x))) < 1.2f * eyeR) P[14] = D[13];
    P[19] = D[1], P[24] = D[2], P[29] = D[5], P[34] = D[6];
    P[39] = D[0], P[45] = D[3], P[51] = D[4], P[57] = D[7];
    P[75] = D[8], P[78] = D[9], P[81] = D[10];
    // The division by 3 truncates toward zero: D[11].y = 140 and D[9].y = 100 give 140 + 13 = 153.
    P[84] = {D[11].x, add(D[11].y, sub(D[11].y, D[9].y) / 3)};
    buildAround(Builder::Initial, P, x, width, D[15]);
}

char* GVS_GetVersion(char* buffer) {
    if (buffer == nullptr) return nullptr;
    static constexpr char kVersion[] = "1.1.0.1";
    // sizeof kVersion counts the terminating null, so buffer needs room for eight bytes.
    std::copy_n(kVersion, sizeof kVersion, buffer);
    return buffer;
}
