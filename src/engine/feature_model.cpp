/*
 * Reads a makeup template's description file line by line and turns its KeyPoint, GrayList and
 * ColorList lines into a model's key points and image block and a colour list. LoadModelFromFile
 * drives the reading: _ReadLine supplies each line, and the line's prefix picks _LoadKeyPts,
 * _LoadGraySeries or _LoadBGRSeries, each of which first releases what the same field held. Key
 * points and image memory come from MMemAlloc on the caller's handle and stay owned by the model
 * until ReleaseModel.
 */
#include "engine/feature_model.h"

#include "engine/color.h"
#include "engine/convert.h"
#include "engine/template_image.h"
#include "platform/ammem.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Lets unique_ptr close the description file on every return path of LoadModelFromFile.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// "(%d,%d)" at `p`: "(", an integer, ",", an integer, ")"; blanks before each integer as scanf
// skips them. False when the text does not have that form.
bool parsePoint(std::string_view t, MPOINT& out) {
    // The position is shared with the lambda, which advances it past blanks, sign and digits.
    std::size_t i = 0;
    auto integer = [&](MInt32& v) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        const std::size_t start = i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t digits = i;
        long long n = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = std::min<long long>(n * 10 + (t[i] - '0'), 1LL << 40);
        if (i == digits) return false;
        if (t[start] == '-') n = -n;
        v = MInt32(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
        return true;
    };
    MPOINT p;
    // The ")" is checked but nothing after it is read; on failure `out` keeps its old value.
    if (i >= t.size() || t[i++] != '(' || !integer(p.x) || i >= t.size() || t[i++] != ',' || !integer(p.y) ||
        i >= t.size() || t[i] != ')') {
        return false;
    }
    out = p;
    return true;
}

// Only plane 0 is freed because the other planes point into the same block; the record is then
// zeroed.
void releaseImage(MHandle mem, AFM_OFFSCREEN& image) {
    if (image.ppu8Plane[0] != nullptr) MMemFree(mem, image.ppu8Plane[0]);
    image = AFM_OFFSCREEN{};
}

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

}  // namespace

MRESULT _LoadKeyPts(MHandle mem, const char* text, AFM_POINTS* out) {
    if (out == nullptr) return kModelNoKeyPoint;
    // Freeing the old points is what lets a later KeyPoint line replace an earlier one.
    if (out->pPoints != nullptr) MMemFree(mem, out->pPoints);
    *out = AFM_POINTS{};
    const std::string_view t = text != nullptr ? text : "";
    // The array size and the parse loop both go by the same "(" positions, so k never passes
    // count.
    const std::size_t count = std::size_t(std::count(t.begin(), t.end(), '('));
    if (count == 0) return kModelNoKeyPoint;
    auto* points = static_cast<MPOINT*>(MMemAlloc(mem, count * sizeof(MPOINT)));
    if (points == nullptr) return kModelNoMemory;
    std::fill_n(points, count, MPOINT{});  // a point that does not parse stays (0, 0)
    std::size_t k = 0;
    for (std::size_t i = t.find('('); i != std::string_view::npos; i = t.find('(', i + 1)) parsePoint(t.substr(i), points[k++]);
    out->pPoints = points;
    out->lPtNum = MInt32(count);
    return kModelOk;
}

MRESULT _LoadGraySeries(MHandle mem, const char* text, const char* folder, AFM_OFFSCREEN* image) {
    if (image == nullptr) return kModelNoImage;
    // Releasing first means a failed line leaves no image from an earlier GrayList line.
    releaseImage(mem, *image);
    const std::string_view t = text != nullptr ? text : "";
    const std::string prefix = folder != nullptr ? folder : "";

    MByte* planes[kMaxTemplatePlanes] = {};
    MInt32 k = 0;  // 8-bit images taken
    std::size_t total = 0;
    MRESULT result = kModelOk;
    bool colour = false;
    for (std::size_t open = t.find('"'); open != std::string_view::npos && k < kMaxTemplatePlanes;) {
        std::size_t close = t.find('"', open + 1);
        const std::string_view name = t.substr(open + 1, (close == std::string_view::npos ? t.size() : close) - open - 1);
        const std::string path = prefix + std::string(name);
        MByte* pixels = nullptr;
        MInt32 w = 0, h = 0, bits = 0;
        if (LoadBmp(mem, path.c_str(), &pixels, &w, &h, &bits) != 0) {
            result = kModelImageUnreadable;
            break;
        }
        // The first 8-bit mask sets the size; every later mask must match it.
        if (bits == 8 && (k == 0 || (w == image->i32Width && h == image->i32Height))) {
            image->i32Width = w;
            image->i32Height = h;
            image->pi32Pitch[k] = GrayPitch(w);
            total += std::size_t(GrayPitch(w)) * std::size_t(h);
            planes[k++] = pixels;
        } else if (bits == 24 && k == 0) {
            // A colour picture is the template's whole list.
            image->i32Width = w;
            image->i32Height = h;
            image->pi32Pitch[0] = BGRPitch(w);
            image->ppu8Plane[0] = pixels;
            image->u32PixelArrayFormat = AFM_FMT_BGR24;
            colour = true;
            break;
        } else {
            MMemFree(mem, pixels);
            result = kModelImageMismatch;
            break;
        }
        if (close == std::string_view::npos) break;
        open = t.find('"', close + 1);
    }
    if (colour) return kModelOk;
    if (k == 0) {
        *image = AFM_OFFSCREEN{};
        return kModelNoImage;
    }
    // The count goes into the format: three masks give 0x13.
    image->u32PixelArrayFormat = 0x10 + MUInt32(k);
    if (k == 1) {
        image->ppu8Plane[0] = planes[0];  // one mask already is the block: no copy
        return result;
    }
    // Planes of one size make total equal to k x planeBytes, so the copies below fill the block
    // exactly.
    auto* block = static_cast<MByte*>(MMemAlloc(mem, total));
    if (block == nullptr) {
        for (MInt32 i = 0; i < k; ++i) MMemFree(mem, planes[i]);
        *image = AFM_OFFSCREEN{};  // the format too
        return kModelNoMemory;
    }
    const std::size_t planeBytes = std::size_t(image->pi32Pitch[0]) * std::size_t(image->i32Height);
    for (MInt32 i = 0; i < k; ++i) {
        std::memcpy(block + planeBytes * std::size_t(i), planes[i], planeBytes);
        MMemFree(mem, planes[i]);
        image->ppu8Plane[i] = block + planeBytes * std::size_t(i);
    }
    return result;
}

MRESULT _LoadBGRSeries(const char* text, COLOR_ARRAY* out) {
    if (out == nullptr) return kModelOk;
    out->lNum = 0;
    const std::string_view t = text != nullptr ? text : "";
    for (std::size_t i = t.find('#'); i != std::string_view::npos && out->lNum < kMaxColorCount; i = t.find('#', i + 1)) {
        // Seven bytes are the "#" and six hex digits; a shorter or bad run is skipped without a
        // count.
        if (const auto c = ParseColorText(t.substr(i, 7))) out->pcrBGRs[out->lNum++] = *c;
    }
    return kModelOk;
}

// `any` is true for an empty line too, so only the end of the file stops the caller's loop.
bool _ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Bytes past the limit are still consumed, so the next call starts at the next line.
        if (line.size() < kMaxTemplateLine) line.push_back(char(c));
    }
    return any;
}

MRESULT LoadModelFromFile(MHandle mem, const char* path, AFM_MODEL* model, COLOR_ARRAY* colors) {
    if (model != nullptr) *model = AFM_MODEL{};
    if (colors != nullptr) std::memset(colors, 0, sizeof *colors);
    if (path == nullptr) return kModelOk;
    const std::string base = path;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen((base + ".ini").c_str(), "r"));
    if (!file) return kModelOk;

    // The folder keeps its trailing slash so that folder + name is a path; with no slash, names
    // stay as written.
    const std::size_t slash = base.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    std::string line;
    while (_ReadLine(file.get(), line)) {
        MRESULT r = kModelOk;
        if (model != nullptr && startsWith(line, "KeyPoint")) {
            // The offsets 8 and 9 are the lengths of "KeyPoint", "GrayList" and "ColorList".
            r = _LoadKeyPts(mem, line.c_str() + 8, &model->keyPoints);
        } else if (model != nullptr && startsWith(line, "GrayList")) {
            r = _LoadGraySeries(mem, line.c_str() + 8, folder.c_str(), &model->image);
        } else if (colors != nullptr && startsWith(line, "ColorList")) {
            // The colour result is never a failure, so it does not stop the reading.
            _LoadBGRSeries(line.c_str() + 9, colors);
        }
        // Anything already loaded stays in the model for ReleaseModel to free.
        if (r != kModelOk) return r;
    }
    return kModelOk;
}

void ReleaseModel(MHandle mem, AFM_MODEL* model) {
    if (model == nullptr) return;
    releaseImage(mem, model->image);
    if (model->keyPoints.pPoints != nullptr) MMemFree(mem, model->keyPoints.pPoints);
    model->keyPoints = AFM_POINTS{};
}
