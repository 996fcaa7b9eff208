/*
 * Builds test images and encodes them into in-memory JPEG, PNG and TIFF files. Pixel generators
 * (random, 8×8 blocks, smooth photo-like) fill a Pixels buffer, and StoredForOrientation can
 * rearrange it for an orientation tag. The encoders take a Pixels buffer plus an options struct;
 * ExifWithOrientation supplies EXIF bytes for the JPEG and PNG options. EncodeTiff goes through a
 * TempDir file because libtiff writes to a path, and PatchTiffOrientation edits the finished TIFF
 * bytes afterwards.
 */
#include "photo_fixtures.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fixtures {

Pixels RandomPixels(MInt32 w, MInt32 h, MInt32 channels, std::uint32_t seed) {
    Pixels p(w, h, channels);
    std::mt19937 rng(seed);
    // Every byte comes from the same seeded engine in order, so the same seed and size always give
    // identical pixels.
    for (MByte& b : p.data) b = static_cast<MByte>(rng());
    return p;
}

Pixels BlockPixels(MInt32 w, MInt32 h, std::uint32_t seed) {
    Pixels p(w, h, 3);
    std::mt19937 rng(seed);
    // One RGB triple per 8×8 block, rounding partial blocks up; with w = 20 there are (20+7)/8 = 3
    // blocks across.
    std::vector<MByte> colours(std::size_t((w + 7) / 8) * ((h + 7) / 8) * 3);
    for (MByte& c : colours) c = static_cast<MByte>(rng());
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x)
            std::memcpy(p.at(x, y), &colours[(std::size_t(y / 8) * ((w + 7) / 8) + x / 8) * 3], 3);
    return p;
}

Pixels PhotoLikePixels(MInt32 w, MInt32 h) {
    Pixels p(w, h, 3);
    std::mt19937 rng(7);
    for (MInt32 y = 0; y < h; ++y) {
        for (MInt32 x = 0; x < w; ++x) {
            MByte* d = p.at(x, y);
            const double s = std::sin(x * 0.013) * std::cos(y * 0.017);
            // Noise lies in −12..11 and is shared by the three channels of a pixel; blue subtracts
            // it, so blue moves against red and green.
            const int noise = int(rng() % 24) - 12;
            // s is in [−1, 1], so red before noise spans 28..228; the clamp only matters for the
            // noisy extremes.
            d[0] = MByte(std::clamp(int(128 + 100 * s) + noise, 0, 255));
            d[1] = MByte(std::clamp(int(x * 255 / w) + noise, 0, 255));
            d[2] = MByte(std::clamp(int(y * 255 / h) - noise, 0, 255));
        }
    }
    return p;
}

Pixels StoredForOrientation(const Pixels& upright, int o) {
    // Orientations 5–8 transpose the picture, so the stored image has width and height swapped.
    const bool swap = o > 4;
    const MInt32 W = swap ? upright.height : upright.width, H = swap ? upright.width : upright.height;
    Pixels s(W, H, upright.channels);
    for (MInt32 y = 0; y < H; ++y) {
        for (MInt32 x = 0; x < W; ++x) {
            MInt32 u = x, v = y;
            switch (o) {
                case 2: u = W - 1 - x; v = y; break;
                case 3: u = W - 1 - x; v = H - 1 - y; break;
                case 4: u = x; v = H - 1 - y; break;
                // For o = 6 and a 4×2 upright image, the stored image is 2×4 and stored (0, 0)
                // takes upright (3, 0), i.e. u = H − 1 − y with H = 4.
                case 5: u = y; v = x; break;
                case 6: u = H - 1 - y; v = x; break;
                case 7: u = H - 1 - y; v = W - 1 - x; break;
                case 8: u = y; v = W - 1 - x; break;
                // Orientation 1 and any value outside 2–8 copy pixels unchanged.
                default: break;
            }
            std::memcpy(s.at(x, y), upright.at(u, v), std::size_t(upright.channels));
        }
    }
    return s;
}

Bytes ExifWithOrientation(int value, bool bigEndian, bool bare) {
    Bytes b;
    if (!bare) b = {'E', 'x', 'i', 'f', 0, 0};
    const auto u16 = [&](unsigned v) {
        if (bigEndian) b.insert(b.end(), {MByte(v >> 8), MByte(v)});
        else b.insert(b.end(), {MByte(v), MByte(v >> 8)});
    };
    const auto u32 = [&](unsigned v) {
        if (bigEndian) { u16(v >> 16); u16(v & 0xFFFF); }
        else { u16(v & 0xFFFF); u16(v >> 16); }
    };
    // "II" or "MM" marks the byte order that u16 and u32 then follow.
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    // The directory offset counts from the start of the "II"/"MM" header, not from "Exif\0\0", so
    // 8 points right after this header.
    u32(8);
    u16(1);      // one entry
    u16(274);    // orientation
    u16(3);      // SHORT
    u32(1);
    u16(unsigned(value));
    // The value field is four bytes; a SHORT fills its first two and the rest is zero padding. The
    // bare structure is 8 + 2 + 12 + 4 = 26 bytes.
    u16(0);
    u32(0);      // no next directory
    return b;
}

Bytes EncodeJpeg(const Pixels& p, const JpegOptions& o) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself; it is copied out and released with
    // free at the end.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = p.channels;
    // The input colour space must be set before jpeg_set_defaults, which picks component settings
    // from it.
    c.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : p.channels == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (o.cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (!o.subsample)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (o.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Markers must go after jpeg_start_compress and before the first scanline. APP0 + 1 is the
    // APP1 marker.
    if (!o.exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, o.exif.data(), unsigned(o.exif.size()));
    if (!o.icc.empty()) jpeg_write_icc_profile(&c, o.icc.data(), unsigned(o.icc.size()));
    while (c.next_scanline < c.image_height) {
        // Rows are packed, so the pixel at column 0 of the current scanline starts that whole row.
        JSAMPROW row = const_cast<MByte*>(p.at(0, MInt32(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

namespace {
void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}
}  // namespace

Bytes EncodePng(const Pixels& p, const PngOptions& o) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng long-jumps here on any error after this point, which turns it into an exception.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encode");
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // long, narrow test photos
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    int type = p.channels == 1 ? PNG_COLOR_TYPE_GRAY
             : p.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
             : p.channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA;
    std::vector<png_color> palette;
    std::vector<MByte> indexed;
    if (o.palette) {
        type = PNG_COLOR_TYPE_PALETTE;
        indexed.resize(std::size_t(p.width) * p.height);
        // Palette entries are assigned in order of first appearance, found by a linear search, and
        // read three bytes per pixel.
        for (std::size_t i = 0; i < indexed.size(); ++i) {
            const MByte* c = p.data.data() + i * 3;
            std::size_t k = 0;
            while (k < palette.size() && !(palette[k].red == c[0] && palette[k].green == c[1] && palette[k].blue == c[2])) ++k;
            if (k == palette.size()) palette.push_back({c[0], c[1], c[2]});
            indexed[i] = MByte(k);
        }
    }
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), o.bitDepth, type,
                 o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (o.palette) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!o.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(o.exif.size()), const_cast<MByte*>(o.exif.data()));
    if (!o.icc.empty()) png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, o.icc.data(), png_uint_32(o.icc.size()));
    png_write_info(png, info);
    // A palette image stores one index per pixel whatever the channel count.
    const std::size_t samples = o.palette ? 1 : std::size_t(p.channels);
    std::vector<MByte> rows;
    const std::size_t rowBytes = std::size_t(p.width) * samples * (o.bitDepth / 8);
    rows.resize(rowBytes * p.height);
    for (MInt32 y = 0; y < p.height; ++y) {
        for (std::size_t i = 0; i < std::size_t(p.width) * samples; ++i) {
            const MByte v = o.palette ? indexed[std::size_t(y) * p.width + i] : p.data[std::size_t(y) * p.width * samples + i];
            if (o.bitDepth == 16) {
                // Writing v into both bytes gives the 16-bit value v * 257, e.g. 0x12 becomes
                // 0x1212 = 4626.
                rows[y * rowBytes + 2 * i] = v;  // v * 257, big-endian
                rows[y * rowBytes + 2 * i + 1] = v;
            } else {
                rows[y * rowBytes + i] = v;
            }
        }
    }
    std::vector<png_bytep> pointers(std::size_t(p.height));
    // png_write_image takes one pointer per row into the contiguous buffer.
    for (MInt32 y = 0; y < p.height; ++y) pointers[y] = rows.data() + y * rowBytes;
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TempDir::TempDir() {
    char name[] = "/tmp/lumelle-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so name then holds the folder that was created.
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
}
TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}
std::filesystem::path TempDir::Write(const std::string& name, const Bytes& bytes) const {
    const auto p = path_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

Bytes EncodeTiff(const Pixels& p, const TiffOptions& o) {
    // libtiff writes through a file path, so the image is written into a temporary folder, read
    // back, and deleted when dir goes out of scope.
    TempDir dir;
    const auto path = dir.path() / "image.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(o.bitsPerSample));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(o.compression));
    if (o.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    // Two- and four-channel images have one extra sample, declared as alpha of the chosen kind.
    if (p.channels == 4 || p.channels == 2) {
        const uint16_t extra = o.unassociatedAlpha ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::size_t rowSamples = std::size_t(p.width) * p.channels;
    std::vector<MByte> row(rowSamples * (o.bitsPerSample / 8));
    const auto fill = [&](MInt32 y, MByte* dst) {
        for (std::size_t i = 0; i < rowSamples; ++i) {
            const MByte v = p.data[std::size_t(y) * rowSamples + i];
            if (o.bitsPerSample == 16) {
                // Native byte order is used; libtiff records that order in the file header.
                const uint16_t w = uint16_t(v * 257);
                std::memcpy(dst + 2 * i, &w, 2);
            } else {
                dst[i] = v;
            }
        }
    };
    if (o.tiled) {
        const uint32_t tile = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        const std::size_t pixelBytes = std::size_t(p.channels) * (o.bitsPerSample / 8);
        // The buffer holds one full 16×16 tile. It is zeroed per tile, so the parts of edge tiles
        // past the image stay zero.
        std::vector<MByte> buffer(tile * tile * pixelBytes);
        for (uint32_t ty = 0; ty < uint32_t(p.height); ty += tile) {
            for (uint32_t tx = 0; tx < uint32_t(p.width); tx += tile) {
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t y = ty; y < std::min<uint32_t>(ty + tile, p.height); ++y) {
                    fill(MInt32(y), row.data());
                    // At a right edge only the remaining columns are copied: with width 20 the
                    // tile at tx = 16 gets 4 pixels per row.
                    const std::size_t n = std::min<uint32_t>(tile, p.width - tx) * pixelBytes;
                    std::memcpy(buffer.data() + (y - ty) * tile * pixelBytes, row.data() + tx * pixelBytes, n);
                }
                TIFFWriteTile(t, buffer.data(), tx, ty, 0, 0);
            }
        }
    } else {
        // Three rows per strip gives multiple strips even for small test images.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
        for (MInt32 y = 0; y < p.height; ++y) {
            fill(y, row.data());
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
    }
    // The file is only complete after TIFFClose, so it is read back only afterwards.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void PatchTiffOrientation(Bytes& b, int value) {
    // Reads little-endian values only; big-endian files are not handled.
    const auto u16 = [&](std::size_t at) { return unsigned(b[at] | b[at + 1] << 8); };
    const std::size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::size_t(b[7]) << 24;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes each, after the 2-byte count; the inline value sits at offset 8
        // within an entry.
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 274) {
            b[e + 8] = MByte(value);
            b[e + 9] = MByte(value >> 8);
            return;
        }
    }
    // Reached when the first directory has no tag 274; the bytes are left unchanged.
    throw std::runtime_error("no orientation tag to patch");
}

}  // namespace fixtures
