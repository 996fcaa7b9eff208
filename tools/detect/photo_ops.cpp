/*
 * Holds the image and label helpers the detection tools share: bilinear sampling, resizing,
 * cropping, mirroring, quarter and free-angle turns, plus reading a check-set list and scoring
 * detections against it. Pixels are stored row-major with channels interleaved, and the templates
 * are instantiated for 3-channel RgbImage and 1-channel GrayImage. Turns are counter-clockwise on
 * screen with y down and pivot on the centres of source and output. turn_label uses the same
 * centres as turn_degrees, so a label turned with its photo stays on the face.
 */
#include "photo_ops.h"

#include "detect/afd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumelle::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Bilinear sample of channel c of an image with `ch` channels, or false outside it.
template <class Img>
bool sample(const Img& img, int ch, double x, double y, double* out) {
    // Only points in [0, width−1] × [0, height−1] are sampled. x0 is capped at width−2 so x1 =
    // x0+1 stays inside; at x = width−1, x0 = width−2 and fx = 1, so only the right pixel counts.
    // A 1-pixel-wide image gives x0 = x1 = 0.
    if (x < 0 || y < 0 || x > img.width - 1 || y > img.height - 1) return false;
    const int x0 = std::min(int(x), img.width - 2 < 0 ? 0 : img.width - 2);
    const int y0 = std::min(int(y), img.height - 2 < 0 ? 0 : img.height - 2);
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const double fx = x - x0, fy = y - y0;
    for (int c = 0; c < ch; ++c) {
        auto P = [&](int xx, int yy) { return double(img.pixels[(std::size_t(yy) * std::size_t(img.width) + std::size_t(xx)) * std::size_t(ch) + std::size_t(c)]); };
        out[c] = (P(x0, y0) * (1 - fx) + P(x1, y0) * fx) * (1 - fy) + (P(x0, y1) * (1 - fx) + P(x1, y1) * fx) * fy;
    }
    return true;
}

template <class Img>
Img resize_any(const Img& src, int ch, int w, int h) {
    Img dst;
    dst.width = w;
    dst.height = h;
    dst.pixels.assign(std::size_t(w) * std::size_t(h) * std::size_t(ch), 0);
    // Source pixels per output pixel, e.g. 640 → 20 gives sx = 32.
    const double sx = double(src.width) / w, sy = double(src.height) / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double acc[3] = {0, 0, 0};
            // Only when neither axis shrinks is the image sampled bilinearly, with pixel centres
            // aligned. If either axis shrinks, the whole pixel takes the area average.
            if (sx <= 1.0 && sy <= 1.0) {
                sample(src, ch, std::clamp((x + 0.5) * sx - 0.5, 0.0, src.width - 1.0),
                       std::clamp((y + 0.5) * sy - 0.5, 0.0, src.height - 1.0), acc);
            } else {
                // Exact area average over the source cell [x·sx, (x+1)·sx) × [y·sy, (y+1)·sy).
                const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                double wsum = 0;
                // Each source pixel overlapping the cell is weighted by its overlap. For sx = 1.5
                // and x = 1 the cell is [1.5, 3), so column 1 weighs 0.5 and column 2 weighs 1.
                for (int yy = int(y0); yy < std::min(int(std::ceil(y1)), src.height); ++yy) {
                    const double wy = std::min(y1, yy + 1.0) - std::max(y0, double(yy));
                    for (int xx = int(x0); xx < std::min(int(std::ceil(x1)), src.width); ++xx) {
                        const double wgt = wy * (std::min(x1, xx + 1.0) - std::max(x0, double(xx)));
                        for (int c = 0; c < ch; ++c)
                            acc[c] += wgt * src.pixels[(std::size_t(yy) * std::size_t(src.width) + std::size_t(xx)) * std::size_t(ch) + std::size_t(c)];
                        wsum += wgt;
                    }
                }
                // Dividing by the summed weight rather than sx·sy keeps cells clipped at the
                // border at full brightness.
                for (int c = 0; c < ch; ++c) acc[c] /= wsum;
            }
            for (int c = 0; c < ch; ++c)
                dst.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(ch) + std::size_t(c)] =
                    std::uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return dst;
}

}  // namespace

// Gives the bounding box of the turned rectangle. The −1e-9 stops near-exact values from rounding
// up: at 90° the cosine is about 6e-17, so 100 × 50 gives 50 × 100 rather than 51 × 101.
void turned_size(int w, int h, double degrees, int& outW, int& outH) {
    const double a = degrees * kPi / 180.0, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    outW = int(std::ceil(w * c + h * s - 1e-9));
    outH = int(std::ceil(w * s + h * c - 1e-9));
}

int CheckEntry::faces_to_find() const {
    return int(std::count_if(faces.begin(), faces.end(), [](const CheckFace& f) { return !f.ignore; }));
}

namespace {

// The whole token must parse and be finite, so "12px", "nan" and "inf" are rejected.
bool parse_number(const std::string& token, double& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end == token.c_str() + token.size() && std::isfinite(value);
}

// The boxes of one line after its file name; false when they do not follow the list's grammar.
bool parse_boxes(const std::vector<std::string>& tokens, std::vector<CheckFace>& faces) {
    // A lone "none" means a photo with no faces; an empty list is an error. Otherwise each face is
    // an optional "ignore", then cx cy size with size > 0, then, for faces that are not ignored
    // only, an optional "tilt T". After an ignored box, "tilt" is read as the next cx and fails.
    if (tokens.size() == 1 && tokens[0] == "none") return true;
    if (tokens.empty()) return false;
    for (std::size_t i = 0; i < tokens.size();) {
        CheckFace f;
        f.ignore = tokens[i] == "ignore";
        if (f.ignore) ++i;
        if (i + 3 > tokens.size() || !parse_number(tokens[i], f.box.cx) || !parse_number(tokens[i + 1], f.box.cy) ||
            !parse_number(tokens[i + 2], f.box.size) || f.box.size <= 0)
            return false;
        i += 3;
        if (!f.ignore && i < tokens.size() && tokens[i] == "tilt") {
            if (i + 1 >= tokens.size() || !parse_number(tokens[i + 1], f.tilt)) return false;
            i += 2;
        }
        faces.push_back(f);
    }
    return true;
}

}  // namespace

bool read_checkset(const std::string& path, std::vector<CheckEntry>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::vector<CheckEntry> list;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        CheckEntry e;
        std::vector<std::string> tokens;
        s >> e.file;
        for (std::string t; s >> t;) tokens.push_back(t);
        // One bad line rejects the whole file.
        if (e.file.empty() || !parse_boxes(tokens, e.faces)) return false;
        list.push_back(std::move(e));
    }
    // An empty list is also a failure. On any failure `out` keeps its old contents.
    if (list.empty()) return false;
    out = std::move(list);
    return true;
}

// The centre must lie within 0.4 label sizes on each axis, and the size between 0.6 and 2.2 times
// the label's. For a label of size 100 at (200, 200), a detection at (239, 200) of size 70
// matches; one of size 60 does not.
bool detection_matches(const FaceLabel& d, const FaceLabel& label) {
    return std::fabs(d.cx - label.cx) < 0.4 * label.size && std::fabs(d.cy - label.cy) < 0.4 * label.size &&
           d.size > 0.6 * label.size && d.size < 2.2 * label.size;
}

// Matching is greedy in detection order. Each face that is not ignored is claimed by at most one
// detection: the nearest unclaimed match by centre distance, so an earlier detection can take a
// face a later one fits better. A detection that fits only ignored faces is marked kMatchIgnored;
// anything else is a false positive.
std::vector<int> match_detections(const std::vector<FaceLabel>& detections, const std::vector<CheckFace>& faces) {
    std::vector<int> result(detections.size(), kMatchFalsePositive);
    std::vector<bool> found(faces.size(), false);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        const FaceLabel& det = detections[d];
        double best = 0;
        bool onIgnored = false;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (!detection_matches(det, faces[f].box)) continue;
            if (faces[f].ignore) {
                onIgnored = true;
                continue;
            }
            if (found[f]) continue;
            const double dist = std::hypot(det.cx - faces[f].box.cx, det.cy - faces[f].box.cy);
            // A negative entry means nothing has been picked yet, so the first match is taken
            // whatever its distance.
            if (result[d] < 0 || dist < best) result[d] = int(f), best = dist;
        }
        if (result[d] >= 0) found[std::size_t(result[d])] = true;
        else if (onIgnored) result[d] = kMatchIgnored;
    }
    return result;
}

bool code_fits_turn(MInt32 code, double degrees) {
    struct CodeTurn {
        MInt32 code;
        double degrees;
    };
    static constexpr CodeTurn kCodes[] = {{AFD_OC_0, 0},     {AFD_OC_30, 30},   {AFD_OC_60, 60},   {AFD_OC_90, 90},
                                          {AFD_OC_120, 120}, {AFD_OC_180, 180}, {AFD_OC_240, 240}, {AFD_OC_270, 270},
                                          {AFD_OC_300, 300}, {AFD_OC_330, 330}};
    for (const CodeTurn& c : kCodes) {
        if (c.code != code) continue;
        // std::remainder folds the difference into [−180, 180], so 350° is 20° from the 330 code
        // and 10° from the 0 code, and fits both. Codes missing from the table give false.
        const double apart = std::fabs(std::remainder(degrees - c.degrees, 360.0));
        return apart < 30.0 - 1e-9;
    }
    return false;
}

namespace {

// The clipped w × h part at (x, y) of an image of `channels` bytes a pixel.
template <typename Image>
Image crop_any(const Image& src, int channels, int x, int y, int w, int h) {
    // The origin and size are clamped so the copy stays inside the source. Cropping at x = −5, w =
    // 20 from a 100-wide image gives columns 0..19, not a 15-wide piece.
    x = std::clamp(x, 0, src.width);
    y = std::clamp(y, 0, src.height);
    w = std::clamp(w, 0, src.width - x);
    h = std::clamp(h, 0, src.height - y);
    Image d;
    d.width = w;
    d.height = h;
    const std::size_t c = std::size_t(channels);
    d.pixels.resize(std::size_t(w) * std::size_t(h) * c);
    for (int r = 0; r < h; ++r)
        std::copy_n(&src.pixels[(std::size_t(y + r) * std::size_t(src.width) + std::size_t(x)) * c], std::size_t(w) * c,
                    &d.pixels[std::size_t(r) * std::size_t(w) * c]);
    return d;
}

}  // namespace

RgbImage crop(const RgbImage& src, int x, int y, int w, int h) { return crop_any(src, 3, x, y, w, h); }
GrayImage crop(const GrayImage& src, int x, int y, int w, int h) { return crop_any(src, 1, x, y, w, h); }

RgbImage resize(const RgbImage& src, int w, int h) { return resize_any(src, 3, w, h); }
GrayImage resize(const GrayImage& src, int w, int h) { return resize_any(src, 1, w, h); }

namespace {

template <typename Image>
Image mirror_any(const Image& src, int channels) {
    // Starts from a copy so size and fields carry over, then fills each pixel from its horizontal
    // partner.
    Image m = src;
    const std::size_t c = std::size_t(channels);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            std::copy_n(&src.pixels[(std::size_t(y) * std::size_t(src.width) + std::size_t(src.width - 1 - x)) * c], c,
                        &m.pixels[(std::size_t(y) * std::size_t(src.width) + std::size_t(x)) * c]);
    return m;
}

}  // namespace

RgbImage mirror(const RgbImage& src) { return mirror_any(src, 3); }
GrayImage mirror(const GrayImage& src) { return mirror_any(src, 1); }

namespace {

// `src` (w × h pixels of `channels` bytes) turned counter-clockwise on screen by `quarters`
// quarter turns into `dst` (h × w for odd quarters).
void turn_pixels(const std::uint8_t* src, int w, int h, int channels, int quarters, std::uint8_t* dst) {
    // Normalises the turn to 0..3, so −1 acts as 3. dw is the destination width.
    quarters = ((quarters % 4) + 4) % 4;
    const int dw = quarters % 2 ? h : w;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            switch (quarters) {
                // Counter-clockwise: the top-right pixel (w−1, 0) lands at (0, 0).
                case 1: nx = y; ny = w - 1 - x; break;
                case 2: nx = w - 1 - x; ny = h - 1 - y; break;
                case 3: nx = h - 1 - y; ny = x; break;
                default: break;
            }
            std::copy_n(&src[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(channels)],
                        channels, &dst[(std::size_t(ny) * std::size_t(dw) + std::size_t(nx)) * std::size_t(channels)]);
        }
    }
}

template <typename Image>
Image turned_quarters(const Image& src, int quarters, int channels) {
    Image d;
    d.width = quarters % 2 ? src.height : src.width;
    d.height = quarters % 2 ? src.width : src.height;
    d.pixels.resize(src.pixels.size());
    turn_pixels(src.pixels.data(), src.width, src.height, channels, quarters, d.pixels.data());
    return d;
}

}  // namespace

RgbImage turn_quarters(const RgbImage& src, int quarters) { return turned_quarters(src, quarters, 3); }

GrayImage turn_quarters(const GrayImage& src, int quarters) { return turned_quarters(src, quarters, 1); }

// The canvas is the full bounding box from turned_size, so nothing is cut off.
RgbImage turn_degrees(const RgbImage& src, double degrees) {
    int W = 0, H = 0;
    turned_size(src.width, src.height, degrees, W, H);
    double fill[3] = {0, 0, 0};
    long n = 0;
    // The fill is the mean of the top and bottom rows, n = 2 × width. A one-row image counts its
    // row twice.
    for (int x = 0; x < src.width; ++x)
        for (int y : {0, src.height - 1}) {
            for (int c = 0; c < 3; ++c) fill[c] += src.pixels[(std::size_t(y) * std::size_t(src.width) + std::size_t(x)) * 3 + std::size_t(c)];
            ++n;
        }
    RgbImage d;
    d.width = W;
    d.height = H;
    d.pixels.resize(std::size_t(W) * std::size_t(H) * 3);
    const double a = degrees * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double scx = (src.width - 1) / 2.0, scy = (src.height - 1) / 2.0, dcx = (W - 1) / 2.0, dcy = (H - 1) / 2.0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Inverse of a counter-clockwise turn on screen (y down): rotate the offset clockwise.
            const double dx = x - dcx, dy = y - dcy;
            // Each output pixel is pulled from the source, so every pixel is written. Points
            // falling outside the source take the fill colour.
            const double sx = scx + ca * dx - sa * dy, sy = scy + sa * dx + ca * dy;
            double v[3];
            if (!sample(src, 3, sx, sy, v))
                for (int c = 0; c < 3; ++c) v[c] = fill[c] / double(n);
            for (int c = 0; c < 3; ++c)
                d.pixels[(std::size_t(y) * std::size_t(W) + std::size_t(x)) * 3 + std::size_t(c)] = std::uint8_t(std::lround(v[c]));
        }
    }
    return d;
}

// The caller chooses the output size. Sample points are clamped into the source, so uncovered
// corners repeat the nearest edge pixel instead of using a fill colour.
GrayImage turn_degrees(const GrayImage& src, double degrees, int W, int H) {
    GrayImage d;
    d.width = W;
    d.height = H;
    d.pixels.assign(std::size_t(W) * std::size_t(H), 0);
    const double a = degrees * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double scx = (src.width - 1) / 2.0, scy = (src.height - 1) / 2.0, dcx = (W - 1) / 2.0, dcy = (H - 1) / 2.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = x - dcx, dy = y - dcy;
            double v = 0;
            sample(src, 1, std::clamp(scx + ca * dx - sa * dy, 0.0, src.width - 1.0),
                   std::clamp(scy + sa * dx + ca * dy, 0.0, src.height - 1.0), &v);
            d.at(x, y) = std::uint8_t(std::lround(v));
        }
    return d;
}

// The forward form of turn_degrees' inverse, about the same centres, with the size unchanged. At
// 90°, with 100 × 50 turned into 50 × 100, the right-middle point (99, 24.5) goes to (24.5, 0),
// the top middle.
FaceLabel turn_label(const FaceLabel& f, int w, int h, double degrees, int outW, int outH) {
    const double a = degrees * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double dx = f.cx - (w - 1) / 2.0, dy = f.cy - (h - 1) / 2.0;
    // Forward counter-clockwise turn on screen with y down.
    return {(outW - 1) / 2.0 + ca * dx + sa * dy, (outH - 1) / 2.0 - sa * dx + ca * dy, f.size};
}

void draw_box(RgbImage& img, const FaceLabel& f, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The box is drawn two pixels thick: the outline and a second square one pixel inside it. put
    // drops points outside the image, so boxes crossing the edge are safe to draw.
    const int x0 = int(std::lround(f.cx - f.size / 2)), y0 = int(std::lround(f.cy - f.size / 2));
    const int s = int(std::lround(f.size));
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
        std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int i = 0; i <= s; ++i) {
        put(x0 + i, y0), put(x0 + i, y0 + s), put(x0, y0 + i), put(x0 + s, y0 + i);
        put(x0 + i, y0 + 1), put(x0 + i, y0 + s - 1), put(x0 + 1, y0 + i), put(x0 + s - 1, y0 + i);
    }
}

MRECT label_rect(const FaceLabel& f, int width, int height) {
    // The rounded centre ± the rounded half-size, clamped into the image. Size 41 gives half = 21,
    // so cx = 10 spans 0..31.
    const MInt32 half = MInt32(std::lround(f.size / 2));
    const MInt32 cx = MInt32(std::lround(f.cx)), cy = MInt32(std::lround(f.cy));
    return MRECT{std::max(cx - half, 0), std::max(cy - half, 0), std::min(cx + half, width - 1),
                 std::min(cy + half, height - 1)};
}

}  // namespace lumelle::tools
