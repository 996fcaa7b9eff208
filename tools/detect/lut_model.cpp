#include "lut_model.h"

#include "lut_stump.h"

#include "detect/fixed.h"
#include "detect/integral.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace lumelle::tools {
namespace {

std::int64_t rsum(const Integrals& ii, int x, int y, const LutRect& r) {
    return ii.rect(ii.sum, x + r.x, y + r.y, r.w, r.h);
}

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t rect_word(const LutRect& r) {
    return std::uint32_t(r.x) | std::uint32_t(r.y) << 8 | std::uint32_t(r.w) << 16 | std::uint32_t(r.h) << 24;
}

bool same(const LutRect& a, const LutRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

std::vector<LutFeature> kind_order(const std::vector<LutFeature>& fs) {
    std::vector<LutFeature> out(fs);
    std::stable_sort(out.begin(), out.end(), [](const LutFeature& a, const LutFeature& b) { return a.kind < b.kind; });
    return out;
}

std::string check_feature(const LutFeature& f, int W, int H) {
    const int n = lut_rect_count(f.kind);
    for (int i = 0; i < n; ++i) {
        const LutRect& r = f.rects[std::size_t(i)];
        if (r.w < 1 || r.h < 1 || r.x < 0 || r.y < 0 || r.x + r.w > W || r.y + r.h > H)
            return "rectangle outside the window";
    }
    const LutRect& a = f.rects[0];
    const LutRect& p = f.rects[1];
    switch (f.kind) {
        case 0:
            return a.w % 2 == 0 && same(p, {a.x, a.y, a.w / 2, a.h}) ? "" : "kind 0 needs the whole and its left half";
        case 1:
            return a.h % 2 == 0 && same(p, {a.x, a.y, a.w, a.h / 2}) ? "" : "kind 1 needs the whole and its top half";
        case 2:
            return a.w % 3 == 0 && same(p, {a.x + a.w / 3, a.y, a.w / 3, a.h}) ? "" : "kind 2 needs the middle third";
        case 3:
            return a.h % 3 == 0 && same(p, {a.x, a.y + a.h / 3, a.w, a.h / 3}) ? "" : "kind 3 needs the middle third";
        case 4:
            return a.w % 2 == 0 && a.h % 2 == 0 && same(p, {a.x, a.y, a.w / 2, a.h / 2}) &&
                           same(f.rects[2], {a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2})
                       ? ""
                       : "kind 4 needs the top-left and bottom-right quarters";
        case 5:
            return a.w == p.w && a.h == p.h ? "" : "kind 5 needs two rectangles of one size";
        case 6:
            return a.w * a.h == p.w * p.h && a.w != p.w ? "" : "kind 6 needs equal areas of different shape";
        case 7:
        case 9: {
            const int d = f.kind == 7 ? 3 : 4;
            return a.w % d == 0 && p.w == a.w / d && p.y == a.y && p.h == a.h && (p.x == a.x || p.x == a.x + a.w - p.w)
                       ? ""
                       : "kinds 7 and 9 need an end piece on the left or right";
        }
        case 8:
        case 10: {
            const int d = f.kind == 8 ? 3 : 4;
            return a.h % d == 0 && p.h == a.h / d && p.x == a.x && p.w == a.w && (p.y == a.y || p.y == a.y + a.h - p.h)
                       ? ""
                       : "kinds 8 and 10 need an end piece at the top or bottom";
        }
        default:
            return "unknown kind";
    }
}

// Rewrites a feature's bin words and table for the value −V. A stump (bin scale kStumpK, set by
// set_stump_bins) keeps its edge exact; any other table is read backwards: with c = 8192 − x0 a
// value u falls in bin b when (u + c) × k / 2^35 lies in [b − ½, b + ½), so −u falls in 47 − b
// when the new offset c' makes c + c' = 47 × 2^35 / k. That sum is taken one below a multiple of
// 2^14, so that the first shift of −u + c' is exactly the mirror of that of u + c; the second
// (times k, which need not divide the bin width) still moves values within one step of a bin's
// edge, about k / 2^21 of them.
void mirror_bins(LutFeature& f) {
    if (f.k == kStumpK) {
        mirror_stump_bins(f);
        return;
    }
    const std::int64_t c = 8192 - std::int64_t(f.x0);
    const std::int64_t sum = std::llround(47.0 * double(std::int64_t(1) << 21) / double(f.k)) * 16384 - 1;
    const std::int64_t cm = sum - c;
    f.x0 = std::int32_t(std::clamp<std::int64_t>(8192 - cm, INT32_MIN, INT32_MAX));
    std::reverse(f.table.begin(), f.table.end());
}

}  // namespace

int lut_rect_count(int kind) { return kind == 4 ? 3 : 2; }

std::int64_t lut_feature_value(const LutFeature& f, const Integrals& ii, int x, int y) {
    const LutRect& a = f.rects[0];
    const LutRect& p = f.rects[1];
    switch (f.kind) {
        case 0: {
            const int half = a.w / 2;
            return rsum(ii, x, y, {a.x, a.y, half, a.h}) - rsum(ii, x, y, {a.x + half, a.y, half, a.h});
        }
        case 1: {
            const int half = a.h / 2;
            return rsum(ii, x, y, {a.x, a.y, a.w, half}) - rsum(ii, x, y, {a.x, a.y + half, a.w, half});
        }
        case 2:
        case 3:
        case 7:
        case 8:
            return 3 * rsum(ii, x, y, p) - rsum(ii, x, y, a);
        case 4: {
            const int hw = a.w / 2, hh = a.h / 2;
            return rsum(ii, x, y, {a.x, a.y, hw, hh}) + rsum(ii, x, y, {a.x + hw, a.y + hh, hw, hh}) -
                   rsum(ii, x, y, {a.x + hw, a.y, hw, hh}) - rsum(ii, x, y, {a.x, a.y + hh, hw, hh});
        }
        case 5:
        case 6:
            return rsum(ii, x, y, p) - rsum(ii, x, y, a);
        case 9:
        case 10:
            return 4 * rsum(ii, x, y, p) - rsum(ii, x, y, a);
        default:
            return 0;
    }
}

int lut_bin(std::int32_t value, std::int32_t inv, std::int32_t x0, std::int32_t k) {
    return detect::lut_bin(value, inv, 8192 - x0, k);
}

std::int32_t lut_window_inverse_deviation(const LutCascade& c, const Integrals& ii, int x, int y) {
    const int w = c.width - 2, h = c.height - 2;
    const std::int64_t area = std::int64_t(w) * h;
    const std::int64_t s = ii.rect(ii.sum, x + 1, y + 1, w, h);
    const std::int64_t sq = ii.rect(ii.sq, x + 1, y + 1, w, h);
    return detect::inverse_deviation(sq * area - s * s);
}

int run_lut_cascade(const LutCascade& c, const Integrals& ii, int x, int y) {
    const std::int32_t inv = lut_window_inverse_deviation(c, ii, x, y);
    if (inv == 0) return 0;
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        std::int64_t sum = 0;
        for (const LutFeature& f : c.stages[i].features)
            sum += f.table[std::size_t(lut_bin(wrap(lut_feature_value(f, ii, x, y)), inv, f.x0, f.k))];
        if (sum - c.stages[i].threshold < 1) return -int(i);
    }
    return 1;
}

LutCascade mirror_lut_cascade(const LutCascade& c) {
    LutCascade m = c;
    for (LutStage& s : m.stages) {
        for (LutFeature& f : s.features) {
            const LutRect a = f.rects[0];
            const int mx = c.width - a.x - a.w;
            switch (f.kind) {
                case 0:
                    f.rects[0].x = mx;
                    f.rects[1] = {mx, a.y, a.w / 2, a.h};
                    mirror_bins(f);
                    break;
                case 4:
                    f.rects[0].x = mx;
                    f.rects[1] = {mx, a.y, a.w / 2, a.h / 2};
                    f.rects[2] = {mx + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2};
                    mirror_bins(f);
                    break;
                default:
                    for (int i = 0; i < lut_rect_count(f.kind); ++i) {
                        LutRect& r = f.rects[std::size_t(i)];
                        r.x = c.width - r.x - r.w;
                    }
                    // Kind 2/3/7/8/9/10 values are unchanged by the mirror (the part keeps its
                    // role); a free pair's value is unchanged too: both rectangles moved.
                    break;
            }
        }
    }
    return m;
}

std::string validate_lut_cascade(const LutCascade& c) {
    if (c.width < 3 || c.height < 3 || c.width > 255 || c.height > 255) return "bad window size";
    if (c.stages.empty()) return "no stages";
    for (std::size_t s = 0; s < c.stages.size(); ++s) {
        if (c.stages[s].features.empty()) return "stage " + std::to_string(s) + " is empty";
        for (const LutFeature& f : c.stages[s].features) {
            const std::string e = check_feature(f, c.width, c.height);
            if (!e.empty()) return "stage " + std::to_string(s) + ": " + e;
        }
    }
    return {};
}

std::vector<std::uint8_t> write_lut_blob(const LutCascade& c, bool mirror, std::uint32_t sizeWord) {
    std::vector<std::uint8_t> b;
    put32(b, sizeWord);
    put32(b, std::uint32_t(c.stages.size()));
    put32(b, std::uint32_t(c.width));
    put32(b, std::uint32_t(c.height));
    for (const LutStage& stage : c.stages) {
        const std::vector<LutFeature> fs = kind_order(stage.features);
        std::array<std::uint32_t, 11> counts{};
        for (const LutFeature& f : fs) ++counts[std::size_t(f.kind)];
        put32(b, std::uint32_t(fs.size()));
        for (std::uint32_t n : counts) put32(b, n);
        put32(b, std::uint32_t(stage.threshold));
        for (const LutFeature& f : fs) {
            for (int i = 0; i < lut_rect_count(f.kind); ++i) put32(b, rect_word(f.rects[std::size_t(i)]));
            put32(b, std::uint32_t(f.x0));
            put32(b, std::uint32_t(f.k));
        }
        auto put_table = [&](const LutFeature& f) {
            for (std::int16_t v : f.table) {
                b.push_back(std::uint8_t(std::uint16_t(v)));
                b.push_back(std::uint8_t(std::uint16_t(v) >> 8));
            }
        };
        for (const LutFeature& f : fs)
            if (f.kind == 0 || f.kind == 4) put_table(f);
        if (!mirror)
            for (const LutFeature& f : fs)
                if (f.kind != 0 && f.kind != 4) put_table(f);
    }
    return b;
}

std::string emit_blob_source(const std::vector<std::uint8_t>& blob, const std::string& name,
                             const std::string& description, const std::string& tool, const std::string& command,
                             const BlobHome& home) {
    std::vector<std::uint8_t> padded(blob);
    while (padded.size() % 4) padded.push_back(0);
    std::ostringstream o;
    o << "// " << description << "\n"
      << "// Generated by " << tool << " (" << home.folder << "); do not edit by hand. Made with:\n"
      << "//   " << command << "\n"
      << "// Sources and licences: tools/README.md.\n"
      << "#include \"" << home.header << "\"\n\n"
      << "namespace " << home.ns << " {\n"
      << "namespace {\n\n"
      << "// " << blob.size() << " bytes as little-endian 32-bit words.\n"
      << "alignas(4) const MUInt32 kWords[] = {\n";
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        const std::uint32_t w = std::uint32_t(padded[i]) | std::uint32_t(padded[i + 1]) << 8 |
                                std::uint32_t(padded[i + 2]) << 16 | std::uint32_t(padded[i + 3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x,", w);
        o << ((i / 4) % 8 == 0 ? "    " : " ") << buf;
        if ((i / 4) % 8 == 7 || i + 4 >= padded.size()) o << "\n";
    }
    o << "};\n\n"
      << "}  // namespace\n\n"
      << "extern const " << home.type << " " << name << "{reinterpret_cast<const MUInt8*>(kWords), " << blob.size() << "};\n\n"
      << "}  // namespace " << home.ns << "\n";
    return o.str();
}

bool read_blob_source(const std::string& text, std::vector<std::uint8_t>& blob) {
    const std::size_t count = text.find(" bytes as little-endian 32-bit words.");
    const std::size_t open = text.find("kWords[] = {");
    const std::size_t close = open == std::string::npos ? open : text.find("};", open);
    if (count == std::string::npos || close == std::string::npos) return false;
    const std::size_t line = text.rfind("// ", count);
    if (line == std::string::npos) return false;
    const long long size = std::atoll(text.c_str() + line + 3);
    if (size <= 0 || size > (1 << 28)) return false;
    blob.clear();
    for (std::size_t at = text.find("0x", open); at < close && blob.size() < std::size_t(size);
         at = text.find("0x", at + 2)) {
        const std::uint32_t w = std::uint32_t(std::strtoul(text.c_str() + at, nullptr, 16));
        for (int b = 0; b < 4; ++b) blob.push_back(std::uint8_t(w >> (8 * b)));
    }
    if (blob.size() < std::size_t(size)) return false;
    blob.resize(std::size_t(size));
    return true;
}

}  // namespace lumelle::tools
