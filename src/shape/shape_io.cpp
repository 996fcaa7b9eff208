/*
 * Reads and writes shapes and shape models as whitespace-separated text through C stdio. The shape
 * loaders check each declared count against kShapeTextMaxCount. They then read every pair into a
 * std::vector and only afterwards ask for a Shape2D, so a short file returns null with nothing
 * allocated. LoadASM allocates the model first and releases it through freeShapeModel when any
 * number is missing. SaveShape builds its whole text in memory and hands it to ReplaceUserFile,
 * while SaveASM prints straight to the stream and reports failure through ferror.
 */
#include "shape/shape_io.h"

#include "platform/file_io.h"

#include "shape/c_file.h"
#include "shape/fixed_point.h"
#include "shape/gutil.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A null path becomes a null FILE* without reaching fopen, and callers see it through their !f
// test.
CFile openRead(const char* path) { return CFile(path != nullptr ? std::fopen(path, "r") : nullptr); }

// A return other than 1 covers both a token that is not a number and end of file.
bool readInt(std::FILE* f, MInt32& v) { return std::fscanf(f, "%d", &v) == 1; }
bool readFloat(std::FILE* f, MFloat& v) { return std::fscanf(f, "%f", &v) == 1; }

bool readFloats(std::FILE* f, MFloat* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!readFloat(f, out[i])) return false;
    return true;
}

// Zero and negative counts fail, as does anything above the limit: 0, -3 and (1 << 20) + 1 are
// refused, while 1 and 1 << 20 pass.
bool countOk(MInt32 count) { return count > 0 && count <= kShapeTextMaxCount; }

// Reads `count` pairs into a temporary list so that a short file changes nothing.
bool readPairs(std::FILE* f, MInt32 count, std::vector<ShapePoint>& out) {
    // The size is fixed before reading, so after a failure out holds partly read pairs, which
    // callers throw away.
    out.resize(static_cast<std::size_t>(count));
    for (ShapePoint& p : out)
        if (!readFloat(f, p.x) || !readFloat(f, p.y)) return false;
    return true;
}

Shape2D* shapeFromPairs(MHandle mem, const std::vector<ShapePoint>& pairs) {
    // makeShape2D may return null when memory runs out; nothing is then copied and the null is
    // passed on.
    Shape2D* s = makeShape2D(mem, static_cast<MInt32>(pairs.size()));
    if (s != nullptr) std::copy(pairs.begin(), pairs.end(), s->points);
    return s;
}

Shape2D* loadCounted(MHandle mem, const char* path, bool leadingWord) {
    CFile f = openRead(path);
    if (!f) return nullptr;
    // %*s reads and discards one word without assigning, so fscanf returns 0 on success; only EOF
    // shows that the file ended first.
    if (leadingWord && std::fscanf(f.get(), "%*s") == EOF) return nullptr;
    MInt32 count = 0;
    // The count is validated before the vector is sized, so a corrupt header never leads to a huge
    // allocation.
    if (!readInt(f.get(), count) || !countOk(count)) return nullptr;
    std::vector<ShapePoint> pairs;
    if (!readPairs(f.get(), count, pairs)) return nullptr;
    return shapeFromPairs(mem, pairs);
}

// Skips blank lines and lines whose first non-blank character is '#'.
void skipCommentLines(std::FILE* f) {
    for (;;) {
        int c = std::fgetc(f);
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(f);
        if (c != '#') {
            // The first character that is neither blank nor '#' is pushed back for the following
            // fscanf; at end of file nothing is pushed.
            if (c != EOF) std::ungetc(c, f);
            return;
        }
        while (c != '\n' && c != EOF) c = std::fgetc(f);
    }
}

}  // namespace

bool MoreNonWhiteSpaceOnLine(std::FILE* stream) {
    // ftell gives -1 on a stream that cannot report its position, and that selects the fallback
    // below.
    const long at = std::ftell(stream);
    int c = std::fgetc(stream);
    while (c == ' ' || c == '\t') c = std::fgetc(stream);
    // '\r' counts as end of line, so CRLF files behave like LF ones.
    const bool more = c != EOF && c != '\n' && c != '\r';
    if (at >= 0) {
        // Seeking back also restores the spaces and tabs skipped above, not just the deciding
        // character.
        std::fseek(stream, at, SEEK_SET);
    } else if (c != EOF) {
        std::ungetc(c, stream);  // an unseekable stream keeps at least the character that decided
    }
    return more;
}

Shape2D* LoadShape(MHandle mem, const char* path) { return loadCounted(mem, path, false); }

Shape2D* LoadShape3(MHandle mem, const char* path) { return loadCounted(mem, path, true); }

Shape2D* LoadShape4(MHandle mem, const char* path, MInt32 count) {
    if (!countOk(count)) return nullptr;
    CFile f = openRead(path);
    if (!f) return nullptr;
    std::vector<ShapePoint> pairs;
    if (!readPairs(f.get(), count, pairs)) return nullptr;
    return shapeFromPairs(mem, pairs);
}

MInt32 LoadShape2(Shape2D* shape, const char* path) {
    CFile f = openRead(path);
    if (!f) return kLoadShapeNoFile;
    MInt32 count = 0;
    if (!readInt(f.get(), count) || !countOk(count)) return kLoadShapeBadCount;
    // The pairs are copied into the shape's existing points array, so the counts must match: a
    // file declaring 68 points for a 70-point shape returns kLoadShapeWrongCount.
    if (count != shape->count) return kLoadShapeWrongCount;
    std::vector<ShapePoint> pairs;
    if (!readPairs(f.get(), count, pairs)) return kLoadShapeShort;
    // Copying only after every pair was read is what leaves the shape unchanged on each failure
    // code.
    std::copy(pairs.begin(), pairs.end(), shape->points);
    return kLoadShapeOk;
}

MInt32 SaveShape(const Shape2D* shape, const char* path) {
    if (path == nullptr) return 1;
    std::string text = std::to_string(shape->count) + "\n";
    for (MInt32 i = 0; i < shape->count; ++i) {
        // Fractions are dropped, so a point (12.7, 5.9) is written as "12 5" and does not reload
        // exactly.
        text += std::to_string(shape_fx::truncToI32(shape->points[i].x)) + " " +
                std::to_string(shape_fx::truncToI32(shape->points[i].y)) + "\n";
    }
    // Replaced whole or not at all: a full disk keeps the old file.
    return ReplaceUserFile(path, text.data(), text.size()) ? 0 : 1;
}

Shape2D* LoadIMMShape(MHandle mem, const char* path, MInt32 width, MInt32 height) {
    CFile f = openRead(path);
    if (!f) return nullptr;
    skipCommentLines(f.get());
    MInt32 count = 0;
    if (!readInt(f.get(), count) || !countOk(count)) return nullptr;
    std::vector<ShapePoint> pairs(static_cast<std::size_t>(count));
    for (ShapePoint& p : pairs) {
        skipCommentLines(f.get());
        MInt32 pathNo, type, index, from, to;
        MFloat x, y;
        // The line holds two ints, two floats and three ints; only x and y are kept, and the other
        // five fields are read just to get past them.
        if (std::fscanf(f.get(), "%d %d %f %f %d %d %d", &pathNo, &type, &x, &y, &index, &from, &to) != 7)
            return nullptr;
        // The optional three trailing numbers are consumed so the next point line starts clean; if
        // something follows but three floats cannot be read, the load fails.
        if (MoreNonWhiteSpaceOnLine(f.get())) {
            MFloat extra[3];
            if (!readFloats(f.get(), extra, 3)) return nullptr;
        }
        // Relative coordinates are scaled by the image size: (0.25, 0.5) with width 640 and height
        // 480 becomes (160, 240).
        p = ShapePoint{x * static_cast<MFloat>(width), y * static_cast<MFloat>(height)};
    }
    // Whatever follows the points (host image name and the like) carries nothing for the shape.
    return shapeFromPairs(mem, pairs);
}

MInt32 SaveASM(const ShapeModel* model, const char* path) {
    // Mode "w" truncates any existing file as soon as it opens.
    CFile f(path != nullptr ? std::fopen(path, "w") : nullptr);
    if (!f) return 1;
    std::FILE* o = f.get();
    const MInt32 n = model->pointCount, m = model->modeCount;
    // %f keeps six decimals, so ratio and every value below lose any precision beyond that on
    // reload.
    std::fprintf(o, "%d\n%d\n%f\n", n, m, static_cast<double>(model->ratio));
    for (MInt32 i = 0; i < n; ++i)
        std::fprintf(o, "%f %f ", static_cast<double>(model->mean->points[i].x),
                     static_cast<double>(model->mean->points[i].y));
    std::fputc('\n', o);
    const auto list = [o](const MFloat* v, MInt32 count) {
        for (MInt32 i = 0; i < count; ++i) std::fprintf(o, "%f ", static_cast<double>(v[i]));
        std::fputc('\n', o);
    };
    list(model->pointWeights, n);
    list(model->eigenValues, m);
    // Row r of the 2n-by-m table starts at r·m; with n = 2 and m = 3 this prints four lines of
    // three values.
    for (MInt32 r = 0; r < 2 * n; ++r) list(model->eigenVectors + static_cast<std::size_t>(r) * m, m);
    // ferror reports whether any earlier fprintf or fputc on this stream failed.
    return std::ferror(o) ? 1 : 0;
}

ShapeModel* LoadASM(MHandle mem, const char* path) {
    CFile f = openRead(path);
    if (!f) return nullptr;
    MInt32 n = 0, m = 0;
    MFloat ratio = 0.0f;
    if (!readInt(f.get(), n) || !readInt(f.get(), m) || !readFloat(f.get(), ratio)) return nullptr;
    if (!countOk(n) || !countOk(m)) return nullptr;
    // The eigenvector table is 2·n·m values; refuse declared sizes that no model has.
    if (static_cast<MInt64>(n) * m > kShapeTextMaxCount) return nullptr;
    // Allocation happens only after both counts passed their checks.
    ShapeModel* model = makeShapeModel(mem, n, m, ratio);
    if (model == nullptr) return nullptr;
    const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
    bool ok = true;
    for (std::size_t i = 0; i < nn && ok; ++i)
        ok = readFloat(f.get(), model->mean->points[i].x) && readFloat(f.get(), model->mean->points[i].y);
    // The read order is the mean pairs, n weights, m eigenvalues, then 2·n·m eigenvector values
    // row by row, which is the order SaveASM writes.
    ok = ok && readFloats(f.get(), model->pointWeights, nn) && readFloats(f.get(), model->eigenValues, mm) &&
                    readFloats(f.get(), model->eigenVectors, 2 * nn * mm);
    if (!ok) {
        // freeShapeModel releases every piece and sets model to null.
        freeShapeModel(mem, &model);
        return nullptr;
    }
    for (MInt32 j = 0; j < m; ++j) {
        // Limits are ±3·sqrt(eigenvalue), so an eigenvalue of 4 gives limits near -6 and 6.
        model->upperLimits[j] = 3.0f * FastSqrt(model->eigenValues[j]);
        model->lowerLimits[j] = -model->upperLimits[j];
    }
    return model;
}
