#include "engine/image_data.h"

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "platform/huge_pages.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// True when the process may run on more than one processor: a helper thread then works beside
// the caller instead of taking turns with it.
bool haveSpareProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
}

// Runs `first` and then band jobs in order on one helper thread; runs the bands on the caller's
// thread instead (and skips `first`) when there is no processor to spare or no thread can be
// started. On one processor the caller converting each band right after decoding it, while
// the band is still in cache, beats a helper thread that takes turns with it.
class BandWorker {
public:
    using Job = std::function<void(MInt32, MInt32)>;
    BandWorker(std::function<void()> first, Job job) : job_(std::move(job)) {
        if (!haveSpareProcessor()) return;
        try {
            thread_ = std::thread([this, first = std::move(first)] {
                first();
                run();
            });
        } catch (const std::system_error&) {
        }
    }
    ~BandWorker() { Finish(); }

    void Add(MInt32 first, MInt32 count) {
        if (!thread_.joinable()) {
            job_(first, count);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            bands_.emplace_back(first, count);
        }
        wake_.notify_one();
    }

    // Waits until every band added so far is done.
    void Finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closed_ || !bands_.empty(); });
            if (bands_.empty()) return;
            const auto [first, count] = bands_.front();
            bands_.pop_front();
            lock.unlock();
            job_(first, count);
            lock.lock();
        }
    }

    Job job_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<MInt32, MInt32>> bands_;
    bool closed_ = false;
    std::thread thread_;
};

// A C-heap buffer for a whole photo, in huge pages (the memory layer's heap road gives blocks of
// that size on a huge-page boundary).
PoolPtr<MByte> photoBuffer(std::size_t bytes) { return PoolPtr<MByte>(nullptr, bytes); }

// A R G B to R G B A in place, four bytes at a time (a rotation of the little-endian word).
void ArgbToRgbaInPlace(MByte* pixels, std::size_t bytes) {
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, pixels + i, 4);
        v = std::rotr(v, 8);
        std::memcpy(pixels + i, &v, 4);
    }
}

PoolPtr<MByte> failed(PhotoError* out, const PhotoError& error) {
    if (out != nullptr) *out = error;
    return {};
}

}  // namespace

PoolPtr<MByte> ImageData::loadImageURL(const std::filesystem::path& path, RgbaImage* resultImage, PhotoError* error) {
    const auto bytes = Read_Memory(path);
    if (!bytes) return failed(error, {PHOTO_ERR_FILE, PhotoResultText(PHOTO_ERR_FILE)});
    return loadImageBytes(*bytes, path.filename().string(), resultImage, error);
}

PoolPtr<MByte> ImageData::loadImageBytes(std::span<const MByte> bytes, std::string_view nameHint,
                                         RgbaImage* resultImage, PhotoError* error) {
    PoolPtr<MByte> argb;
    const auto target = [&](MInt32 w, MInt32 h) {
        argb = photoBuffer(std::size_t(w) * std::size_t(h) * 4);
        return argb.get();
    };
    if (!decode(bytes, nameHint, target, error)) return {};
    if (resultImage != nullptr) *resultImage = RgbaFromArgb(argb.get(), MInt32(width_), MInt32(height_), 4 * MInt32(width_));
    return argb;
}

bool ImageData::loadImageRgba(const std::filesystem::path& path, RgbaImage& photo, PhotoError* error) {
    const auto bytes = Read_Memory(path);
    if (!bytes) {
        failed(error, {PHOTO_ERR_FILE, PhotoResultText(PHOTO_ERR_FILE)});
        return false;
    }
    RgbaImage decoded;
    const auto target = [&](MInt32 w, MInt32 h) {
        decoded.width = w;
        decoded.height = h;
        // Huge pages, as photoBuffer, left uncleared: the decoder writes every pixel.
        decoded.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
        return decoded.pixels.data();
    };
    PhotoEdges edges;
    if (!decode(*bytes, path.filename().string(), target, error, &edges, true)) return false;
    ArgbToRgbaInPlace(edges.row.data(), edges.row.size());
    ArgbToRgbaInPlace(edges.column.data(), edges.column.size());
    edges_ = std::move(edges);
    photo = std::move(decoded);
    return true;
}

MInt32 ImageData::fullWidth() const { return MInt32(width_) + (edges_.column.empty() ? 0 : 1); }
MInt32 ImageData::fullHeight() const { return MInt32(height_) + (edges_.row.empty() ? 0 : 1); }

RgbaImage ImageData::fullSize(const RgbaImage& image) const {
    const auto w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    if (image.width != w || image.height != h || (edges_.row.empty() && edges_.column.empty())) return image;
    // The even cut took the top row and the right column.
    const MInt32 top = edges_.row.empty() ? 0 : 1;
    // Every byte is written below: the cut row spans the full width, each row takes the cut column.
    RgbaImage full = RgbaImage::Uninitialised(fullWidth(), fullHeight());
    if (top != 0) std::memcpy(full.pixel(0, 0), edges_.row.data(), edges_.row.size());
    for (MInt32 y = 0; y < h; ++y) {
        std::memcpy(full.pixel(0, y + top), image.pixel(0, y), std::size_t(w) * 4);
        if (!edges_.column.empty()) std::memcpy(full.pixel(w, y + top), &edges_.column[std::size_t(y) * 4], 4);
    }
    return full;
}

bool ImageData::decode(std::span<const MByte> bytes, std::string_view nameHint,
                       const std::function<MByte*(MInt32, MInt32)>& target, PhotoError* error, PhotoEdges* edges,
                       bool toRgba) {
    PhotoError e;
    DecodeOptions options;
    options.overWhite = true;  // a transparent PNG shows, and saves, over white
    const auto decoder = PhotoDecoder::Open(bytes, nameHint, options, e);
    if (!decoder) {
        failed(error, e);
        return false;
    }
    const MInt32 w = decoder->width(), h = decoder->height();
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    MByte* argb = target(w, h);
    // The I420 block keeps the size the engines were given it with (a BGR-pitch row per two
    // rows), in a buffer large enough to serve as the render copy once detection is over.
    const std::size_t yuyvBytes = YuyvSize(w, h);
    PoolPtr<MByte> yuv = photoBuffer(std::max(std::size_t(BGRPitch(w)) * std::size_t(h) / 2, yuyvBytes));
    // A spare of the previous photo takes the YUYV image when it is large enough: its pages are
    // mapped already.
    PoolPtr<MByte> yuyv = spare_.size() >= yuyvBytes ? std::move(spare_) : photoBuffer(yuyvBytes);
    spare_.reset();
    if (argb == nullptr || !yuv || !yuyv) {
        failed(error, {PHOTO_ERR_MEMORY, PhotoResultText(PHOTO_ERR_MEMORY)});
        return false;
    }
    const MInt32 pitch = w * 4;
    // Each band of rows is converted as soon as it is final, on a helper thread while the
    // decoder goes on with the next band: the photo is decoded once, every band is read back
    // while it is still in cache, and the conversion costs hardly any time of its own.
    // The helper first maps the display buffer's pages in, ahead of the decoder, so that the
    // decoding thread does not stop to have fresh memory cleared.
    const auto prefault = [&] { huge_pages::Populate(argb, pixels * 4); };
    // A band's rows are final when reported and are read by no other band's conversion, so the
    // RGBA turn follows right after, while the band is still in cache.
    BandWorker worker(prefault, [&](MInt32 first, MInt32 count) {
        ARGBToYUYVAndYUV420Rows(argb, pitch, w, h, yuyv.get(), yuv.get(), first, count);
        if (toRgba) ArgbToRgbaInPlace(argb + std::ptrdiff_t(first) * pitch, std::size_t(count) * std::size_t(pitch));
    });
    // The cut is kept even when no one asks for it, so that every load decodes the same way
    // (an odd-width JPEG is then decoded whole, not cut by the decoder).
    PhotoEdges unused;
    const PhotoResult decoded = decoder->Decode(
        argb, pitch, [&](MInt32 first, MInt32 count) { worker.Add(first, count); }, e, edges ? edges : &unused);
    worker.Finish();
    if (decoded != PHOTO_OK) {
        failed(error, e);
        return false;
    }
    yuv_ = std::move(yuv);
    yuyv_ = std::move(yuyv);
    show_.reset();
    render_.reset();
    sourceChanged();
    edges_ = {};
    metadata_ = decoder->header().metadata;
    width_ = static_cast<MUInt32>(w);
    height_ = static_cast<MUInt32>(h);
    if (error != nullptr) *error = {};
    return true;
}

void ImageData::freeYuvData() {
    // The block becomes the render copy, which it is large enough for.
    if (!render_ && yuv_.size() >= YuyvSize(MInt32(width_), MInt32(height_))) {
        render_ = std::move(yuv_);
        renderKnown_ = false;
    }
    yuv_.reset();
}

void ImageData::giveSpare(ImageData& next) {
    if (render_ && render_.size() > next.spare_.size()) {
        next.spare_ = std::move(render_);
        renderKnown_ = false;
    }
}

MByte* ImageData::reloadShowCopyData() {
    if (!yuyv_) {
        show_.reset();
        return nullptr;
    }
    // The working image is refilled in place: it always has the photo's size.
    sourceChanged();  // the caller goes on to draw the other faces' looks in it
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    if (!show_) show_ = photoBuffer(YuyvSize(w, h));
    if (!show_) return nullptr;
    MemCopyYuyv(yuyv_.get(), w, h, 2 * w, show_.get(), w, h, 2 * w);
    return show_.get();
}

void ImageData::dropShowCopyData() {
    show_.reset();
    sourceChanged();
}

PoolPtr<MByte> ImageData::getShowCopyData() {
    if (!show_ && reloadShowCopyData() == nullptr) return {};
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    PoolPtr<MByte> copy = photoBuffer(YuyvSize(w, h));
    if (copy) MemCopyYuyv(show_.get(), w, h, 2 * w, copy.get(), w, h, 2 * w);
    return copy;
}

MByte* ImageData::renderCopyData() {
    if (!yuyv_) return nullptr;
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    if (!render_) {
        render_ = photoBuffer(YuyvSize(w, h));
        renderKnown_ = false;
    }
    if (!render_) return nullptr;
    const MByte* source = show_ ? show_.get() : yuyv_.get();
    const RowSpan rows = renderKnown_ ? renderRows_ : RowSpan{0, h};
    const std::ptrdiff_t offset = std::ptrdiff_t(rows.top) * 2 * w;
    if (!rows.empty()) MemCopyYuyv(source + offset, w, rows.bottom - rows.top, 2 * w, render_.get() + offset, w, h, 2 * w);
    renderKnown_ = false;  // the caller draws in it next
    return render_.get();
}

RowSpan ImageData::renderChanged() {
    renderKnown_ = false;
    if (!yuyv_ || !render_) return {};
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    const MByte* source = show_ ? show_.get() : yuyv_.get();
    const std::size_t row = std::size_t(w) * 2;
    const auto same = [&](MInt32 y) {
        return std::memcmp(render_.get() + std::ptrdiff_t(y) * std::ptrdiff_t(row), source + std::ptrdiff_t(y) * std::ptrdiff_t(row), row) == 0;
    };
    MInt32 top = 0, bottom = h;
    while (top < bottom && same(top)) ++top;
    while (bottom > top && same(bottom - 1)) --bottom;
    // Whole row pairs: the YUYV to RGBA conversion works on them.
    if (top < bottom) renderRows_ = {top & ~1, std::min(h, (bottom + 1) & ~1)};
    else renderRows_ = {};
    renderKnown_ = true;
    return renderRows_;
}

void ImageData::sourceChanged() {
    static std::atomic<MUInt64> generations{0};
    generation_ = ++generations;
    renderKnown_ = false;
}

RgbaImage RgbaFromArgb(const MByte* argb, MInt32 width, MInt32 height, std::ptrdiff_t pitch) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (MInt32 y = 0; y < height; ++y) {
        const MByte* s = argb + y * pitch;
        MByte* d = image.pixel(0, y);
        for (MInt32 x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
    return image;
}
