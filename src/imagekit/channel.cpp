/*
 * Moves samples between the rows of interleaved or packed images and separate planes, in either
 * direction: a nonzero load copies image to plane, zero copies plane to image. AccessChannel is a
 * general strided copier, and for 1-byte samples at step 2 and offset 0 it hands off to the YUYV
 * luma routine. The packed 4:2:2 layouts share PairRows, which takes the byte positions of one
 * pixel pair as a template argument. The luma-only routines pick luma bytes by fixed positions.
 * The RGB routines compute luma on load, and on store shift every component by the change in luma.
 * No state is kept between calls.
 */
#include "imagekit/channel.h"

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The product is formed in std::ptrdiff_t, not MInt32, so a large row times a large pitch does not
// overflow before it is added to a pointer.
inline std::ptrdiff_t Off(MInt32 row, MInt32 pitch) { return static_cast<std::ptrdiff_t>(row) * pitch; }

// Byte positions of Y(2k), C1(k), Y(2k+1), C2(k) inside a 4-byte pixel pair.
struct PairLayout {
    int y0, c1, y1, c2;
};
// YUYV puts luma at bytes 0 and 2. UYVY swaps each luma with the chroma byte before it.
constexpr PairLayout kYUYV{0, 1, 2, 3};
constexpr PairLayout kUYVY{1, 0, 3, 2};
constexpr PairLayout kY1VY0U{2, 3, 0, 1};

template <PairLayout L>
void PairRows(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1, MInt32 c1Pitch,
              MUInt8* c2, MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    // Rounds down. An odd width leaves one pixel whose chroma is never read or written.
    const MInt32 pairs = w / 2;
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        MUInt8* p1 = c1 + Off(r, c1Pitch);
        MUInt8* p2 = c2 + Off(r, c2Pitch);
        if (load) {
            for (MInt32 k = 0; k < pairs; ++k) {
                py[2 * k] = s[4 * k + L.y0];
                py[2 * k + 1] = s[4 * k + L.y1];
                p1[k] = s[4 * k + L.c1];
                p2[k] = s[4 * k + L.c2];
            }
            if (w & 1) py[w - 1] = s[4 * pairs + L.y0];
        } else {
            for (MInt32 k = 0; k < pairs; ++k) {
                s[4 * k + L.y0] = py[2 * k];
                s[4 * k + L.y1] = py[2 * k + 1];
                s[4 * k + L.c1] = p1[k];
                s[4 * k + L.c2] = p2[k];
            }
            if (w & 1) s[4 * pairs + L.y0] = py[w - 1];
        }
    }
}

// Luma of a 2-byte-a-pixel layout at byte 4 * (x / 2) + pos[x & 1].
template <int P0, int P1>
void LumaPairs(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w, MInt32 h, MInt32 load) {
    // x selects the pair 4 * (x >> 1) and then the byte P0 or P1. For Y1VY0U (P0 = 2, P1 = 0), x =
    // 3 maps to byte 4.
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        if (load) {
            for (MInt32 x = 0; x < w; ++x) py[x] = s[4 * (x >> 1) + ((x & 1) ? P1 : P0)];
        } else {
            for (MInt32 x = 0; x < w; ++x) s[4 * (x >> 1) + ((x & 1) ? P1 : P0)] = py[x];
        }
    }
}

// The weights are scaled by 2^15 and sum to 32769. Adding 16384 rounds to nearest, and (255, 255,
// 255) gives 255, so the result always fits a byte. Gray (100, 100, 100) gives 100.
inline MInt32 Luma(MInt32 r, MInt32 g, MInt32 b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }
inline MInt32 Clamp255(MInt32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// RI, GI and BI are the byte indices of R, G and B in each 3-byte pixel. On store, the plane's
// luma replaces the pixel's luma by adding d = Y - Y0 to all three components. From gray 100 with
// target 110, d is 10 and the pixel becomes (110, 110, 110). When a component clamps at 0 or 255,
// the new luma can fall short of the target.
template <int RI, int GI, int BI>
void LumaRgb888(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w, MInt32 h, MInt32 load) {
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        for (MInt32 x = 0; x < w; ++x) {
            MUInt8* p = s + 3 * x;
            const MInt32 y0 = Luma(p[RI], p[GI], p[BI]);
            if (load) {
                py[x] = static_cast<MUInt8>(y0);
            } else if (py[x] != y0) {
                const MInt32 d = py[x] - y0;
                p[RI] = static_cast<MUInt8>(Clamp255(p[RI] + d));
                p[GI] = static_cast<MUInt8>(Clamp255(p[GI] + d));
                p[BI] = static_cast<MUInt8>(Clamp255(p[BI] + d));
            }
        }
    }
}

}  // namespace

MRESULT AccessChannel(MUInt8* img, MInt32 imgPitch, MUInt8* plane, MInt32 planePitch, MInt32 w,
                      MInt32 h, MInt32 step, MInt32 offset, MUInt32 kind, MInt32 load) {
    // Bits 4-7 of kind give the sample size in bytes. Every other value is rejected before
    // anything is touched.
    const MInt32 b = static_cast<MInt32>((kind & 0xF0) >> 4);
    if (b != 1 && b != 2) return kIkErrKind;
    // One-byte samples at step 2 from offset 0 are exactly the even bytes of each row, which is
    // what the YUYV luma routine moves, possibly with SIMD.
    if (b == 1 && step == 2 && offset == 0) {
        AccessLuminChannel_YUYV(img, imgPitch, plane, planePitch, w, h, load);
        return kIkOk;
    }
    for (MInt32 r = 0; r < h; ++r) {
        // Pitches count samples, so the byte offset of a row is r * pitch * b.
        MUInt8* s = img + Off(r, imgPitch) * b;
        MUInt8* p = plane + Off(r, planePitch) * b;
        for (MInt32 c = 0; c < w; ++c) {
            // Sample c of the image lies offset + c * step samples into the row, times b bytes.
            MUInt8* is = s + (static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(c) * step) * b;
            MUInt8* ps = p + static_cast<std::ptrdiff_t>(c) * b;
            if (load) std::memcpy(ps, is, static_cast<std::size_t>(b));
            else std::memcpy(is, ps, static_cast<std::size_t>(b));
        }
    }
    return kIkOk;
}

MVoid AccessChannel_YC1C2(MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MUInt8* y, MInt32 yPitch,
                          MUInt8* c1, MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MUInt32 planeKind,
                          MInt32 w, MInt32 h, MInt32 load) {
    MUInt8* planes[3] = {y, c1, c2};
    const MInt32 pitches[3] = {yPitch, c1Pitch, c2Pitch};
    // Byte-to-byte case: sample k of pixel i is byte 3 * i + k of the row.
    if (imgKind == kKindU8 && planeKind == kKindU8) {
        for (MInt32 r = 0; r < h; ++r) {
            MUInt8* s = img + Off(r, imgPitch);
            for (int k = 0; k < 3; ++k) {
                MUInt8* p = planes[k] + Off(r, pitches[k]);
                if (load) for (MInt32 i = 0; i < w; ++i) p[i] = s[3 * i + k];
                else for (MInt32 i = 0; i < w; ++i) s[3 * i + k] = p[i];
            }
        }
        return;
    }
    // Only the 16-bit image kind paired with 16-bit or 8-bit planes is handled. Every other
    // combination returns with nothing moved.
    if (imgKind != kKindU16x14 || (planeKind != kKindU16 && planeKind != kKindU8)) return;
    const bool wide = planeKind == kKindU16;
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch) * 2;
        for (int k = 0; k < 3; ++k) {
            MUInt8* p = planes[k] + Off(r, pitches[k]) * (wide ? 2 : 1);
            for (MInt32 i = 0; i < w; ++i) {
                MUInt16 iv;
                MUInt8* is = s + (3 * static_cast<std::ptrdiff_t>(i) + k) * 2;
                // memcpy reads the 16-bit value without relying on the alignment of the byte
                // pointer.
                std::memcpy(&iv, is, 2);
                if (wide) {
                    MUInt16 pv;
                    if (load) {
                        // A factor of 4 on load and (v + 2) >> 2 on store round-trip exactly: 1000
                        // becomes 4000, and (4000 + 2) >> 2 gives back 1000.
                        pv = static_cast<MUInt16>(iv * 4);
                        std::memcpy(p + 2 * i, &pv, 2);
                    } else {
                        std::memcpy(&pv, p + 2 * i, 2);
                        iv = static_cast<MUInt16>((pv + 2) >> 2);
                        std::memcpy(is, &iv, 2);
                    }
                } else if (load) {
                    // Rounds by adding half of 64 before the shift. 16383 gives (16383 + 32) >> 6
                    // = 256, which is capped to 255.
                    const MInt32 v = (iv + 32) >> 6;
                    p[i] = static_cast<MUInt8>(v > 255 ? 255 : v);
                } else {
                    // Storing multiplies by 64, so 255 becomes 16320. The low 6 bits of the image
                    // sample are lost.
                    iv = static_cast<MUInt16>(p[i] * 64);
                    std::memcpy(is, &iv, 2);
                }
            }
        }
    }
}

MVoid AccessChannel_YC1YC2(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    PairRows<kYUYV>(img, imgPitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, w, h, load);
}

MVoid AccessChannel_C1YC2Y(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    PairRows<kUYVY>(img, imgPitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, w, h, load);
}

MVoid AccessChannel_Y1VY0U(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    // Y1 V Y0 U: Y(2k) sits at byte 2, C1 (U) at byte 3, Y(2k + 1) at byte 0, C2 (V) at byte 1.
    PairRows<kY1VY0U>(img, imgPitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, w, h, load);
}

MVoid AccessChannel_Y8C44(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                          MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    // Each 16-byte group holds 8 luma bytes, then 4 C1 bytes, then 4 C2 bytes.
    const MInt32 groups = w / 8;
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        MUInt8* p1 = c1 + Off(r, c1Pitch);
        MUInt8* p2 = c2 + Off(r, c2Pitch);
        for (MInt32 g = 0; g < groups; ++g) {
            MUInt8* gs = s + 16 * g;
            if (load) {
                std::memcpy(py + 8 * g, gs, 8);
                std::memcpy(p1 + 4 * g, gs + 8, 4);
                std::memcpy(p2 + 4 * g, gs + 12, 4);
            } else {
                std::memcpy(gs, py + 8 * g, 8);
                std::memcpy(gs + 8, p1 + 4 * g, 4);
                std::memcpy(gs + 12, p2 + 4 * g, 4);
            }
        }
        // Leftover pixels move only their luma. With w = 13, there is one full group and 5 luma
        // bytes copied at byte 16.
        const MInt32 rest = w - 8 * groups;
        if (rest > 0) {
            if (load) std::memcpy(py + 8 * groups, s + 16 * groups, static_cast<std::size_t>(rest));
            else std::memcpy(s + 16 * groups, py + 8 * groups, static_cast<std::size_t>(rest));
        }
    }
}

MVoid AccessChannel_C1C2(MUInt8* img, MInt32 imgPitch, MUInt8* c1, MInt32 c1Pitch, MUInt8* c2,
                         MInt32 c2Pitch, MInt32 w, MInt32 h, MInt32 load) {
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* p1 = c1 + Off(r, c1Pitch);
        MUInt8* p2 = c2 + Off(r, c2Pitch);
        if (load) {
            for (MInt32 i = 0; i < w; ++i) {
                p1[i] = s[2 * i];
                p2[i] = s[2 * i + 1];
            }
        } else {
            for (MInt32 i = 0; i < w; ++i) {
                s[2 * i] = p1[i];
                s[2 * i + 1] = p2[i];
            }
        }
    }
}

MVoid AccessLuminChannel_YUYV(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                              MInt32 h, MInt32 load) {
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        MInt32 i = 0;
#ifdef __SSE2__
        // Sixteen pixels at a time: luma is the low byte of each 16-bit lane. The plane never
        // overlaps the image.
        const __m128i low = _mm_set1_epi16(0x00FF);
        if (load) {
            for (; i + 16 <= w; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16));
                // Masking leaves each lane at 255 or less, so the saturating pack returns the luma
                // bytes unchanged.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(py + i),
                                 _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
            }
        } else {
            const __m128i zero = _mm_setzero_si128();
            for (; i + 16 <= w; i += 16) {
                const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(py + i));
                __m128i* pa = reinterpret_cast<__m128i*>(s + 2 * i);
                __m128i* pb = reinterpret_cast<__m128i*>(s + 2 * i + 16);
                // andnot keeps each lane's high (chroma) byte. Unpacking against zero spreads 8
                // luma bytes into the low bytes, and OR merges the two.
                _mm_storeu_si128(pa, _mm_or_si128(_mm_andnot_si128(low, _mm_loadu_si128(pa)), _mm_unpacklo_epi8(l, zero)));
                _mm_storeu_si128(pb, _mm_or_si128(_mm_andnot_si128(low, _mm_loadu_si128(pb)), _mm_unpackhi_epi8(l, zero)));
            }
        }
#endif
        // Without SSE2, i is still 0 here and the whole row is done byte by byte.
        if (load) for (; i < w; ++i) py[i] = s[2 * i];
        else for (; i < w; ++i) s[2 * i] = py[i];
    }
}

MVoid AccessLuminChannel_Y8C44(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                               MInt32 h, MInt32 load) {
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        for (MInt32 g = 0; 8 * g < w; ++g) {
            // n is 8 except in the last group. With w = 13, g = 0 copies 8 bytes and g = 1 copies
            // 5.
            const MInt32 n = w - 8 * g < 8 ? w - 8 * g : 8;
            if (load) std::memcpy(py + 8 * g, s + 16 * g, static_cast<std::size_t>(n));
            else std::memcpy(s + 16 * g, py + 8 * g, static_cast<std::size_t>(n));
        }
    }
}

MVoid AccessLuminChannel_Y1VY0U(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                                MInt32 h, MInt32 load) {
    // Even pixels use byte 2 of their pair and odd pixels use byte 0.
    LumaPairs<2, 0>(img, imgPitch, y, yPitch, w, h, load);
}

MVoid AccessLuminChannel_Y2C11(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                               MInt32 h, MInt32 load) {
    // Each 4-byte group holds two luma bytes first, then two other bytes.
    LumaPairs<0, 1>(img, imgPitch, y, yPitch, w, h, load);
}

MVoid AccessLuminChannel_RGB888(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                                MInt32 h, MInt32 load) {
    LumaRgb888<0, 1, 2>(img, imgPitch, y, yPitch, w, h, load);
}

MVoid AccessLuminChannel_BGR888(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                                MInt32 h, MInt32 load) {
    LumaRgb888<2, 1, 0>(img, imgPitch, y, yPitch, w, h, load);
}

MVoid AccessLuminChannel_RGB565(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 w,
                                MInt32 h, MInt32 load) {
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* s = img + Off(r, imgPitch);
        MUInt8* py = y + Off(r, yPitch);
        for (MInt32 x = 0; x < w; ++x) {
            MUInt16 word;
            std::memcpy(&word, s + 2 * x, 2);
            // Each field is shifted up to 8 bits without filling the low bits, so 0xFFFF gives R =
            // 248, G = 252, B = 248.
            const MInt32 R = (word >> 11) << 3, G = ((word >> 5) & 63) << 2, B = (word & 31) << 3;
            const MInt32 y0 = Luma(R, G, B);
            if (load) {
                py[x] = static_cast<MUInt8>(y0);
            } else if (py[x] != y0) {
                const MInt32 d = py[x] - y0;
                const MInt32 r2 = Clamp255(R + d), g2 = Clamp255(G + d), b2 = Clamp255(B + d);
                // Repacking keeps only the top 5, 6 and 5 bits of the adjusted components. The
                // luma read back later can therefore differ from the one stored.
                word = static_cast<MUInt16>(((r2 & 0xF8) << 8) | ((g2 & 0xFC) << 3) | (b2 >> 3));
                std::memcpy(s + 2 * x, &word, 2);
            }
        }
    }
}
