/*
 * Splits and merges interleaved bytes, and moves rows of pixels between BGR32 and narrower or
 * reordered formats. Formats whose pixels fit a machine word hand a small operation to
 * `map_pixels`, which loads, transforms and stores one pixel at a time; `BitFields` supplies that
 * operation for the 16-bit ones. Three-byte pixels fit no word, so the BGR24 pair has a vector
 * loop, present only from SSSE3 up, and a plain loop that finishes the row. Nothing is kept
 * between calls.
 */
#include "primitives/color/pixel_packing.h"

#include <cstddef>
#include <cstring>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

constexpr uint32_t kColorBits = 0x00FFFFFF;

/// Pixels are little-endian words at any address. The compiler vectorises this loop.
template <typename In, typename Out, typename Operation>
void map_pixels(const uint8_t* __restrict src, uint8_t* __restrict dst, int count, Operation operation) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        In pixel;
        // Copying through `memcpy` allows any alignment; a cast pointer would not.
        std::memcpy(&pixel, src + i * sizeof(In), sizeof(In));
        const auto result = static_cast<Out>(operation(uint32_t{pixel}));
        std::memcpy(dst + i * sizeof(Out), &result, sizeof(Out));
    }
}

/// A 16-bit pixel with blue in its lowest field. Red is as wide as blue.
template <int BlueBits, int GreenBits>
struct BitFields {
    template <int Bits>
    static uint32_t field(uint32_t word, int position) {
        // The shift binds tighter than the mask, so the field is moved down first and then cut to
        // `Bits` bits.
        return word >> position & ((1u << Bits) - 1);
    }

    static void pack(const uint8_t* bgr32, uint8_t* dst, int count) {
        map_pixels<uint32_t, uint16_t>(bgr32, dst, count, [](uint32_t pixel) {
            // Keeps the top bits of each colour, without rounding. In 5-6-5, blue 64, green 128
            // and red 255 become 8, 32 and 31, and the word 0xFC08.
            return field<BlueBits>(pixel, 8 - BlueBits) | field<GreenBits>(pixel, 16 - GreenBits) << BlueBits |
                   field<BlueBits>(pixel, 24 - BlueBits) << (BlueBits + GreenBits);
        });
    }

    static void unpack(const uint8_t* src, uint8_t* bgr32, int count, uint32_t alpha) {
        map_pixels<uint16_t, uint32_t>(src, bgr32, count, [alpha](uint32_t word) {
            // The fields return to the top of their bytes with zeros below, so 0xFC08 gives blue
            // 64, green 128 and red 248, not 255.
            return field<BlueBits>(word, 0) << (8 - BlueBits) | field<GreenBits>(word, BlueBits) << (16 - GreenBits) |
                   field<BlueBits>(word, BlueBits + GreenBits) << (24 - BlueBits) | alpha << 24;
        });
    }
};

/// A vector holds four 3-byte pixels and reaches into the sixth.
[[maybe_unused]] constexpr int kBgr24VectorReach = 6;

}  // namespace

void split_pairs_u8(const uint8_t* __restrict pairs, uint8_t* __restrict first, uint8_t* __restrict second, int count) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        first[i] = pairs[2 * i];
        second[i] = pairs[2 * i + 1];
    }
}

// `first` and `second` may be the same row, which doubles every sample; only `pairs` must not
// overlap them.
void merge_pairs_u8(const uint8_t* first, const uint8_t* second, uint8_t* __restrict pairs, int count) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        pairs[2 * i] = first[i];
        pairs[2 * i + 1] = second[i];
    }
}

void pack_row_bgr24(const uint8_t* bgr32, uint8_t* dst, int count) {
    std::ptrdiff_t i = 0;
    if constexpr (kVariant >= Variant::kSsse3) {
        const __m128i colors = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        // Each store writes 16 bytes, of which the last four are zeros that later pixels
        // overwrite. Six pixels are 18 bytes, so it stays inside the row: with 10 pixels the
        // vectors run at 0 and 4, and the loop below does 8 and 9.
        for (; i + kBgr24VectorReach <= count; i += 4)
            store16(dst + 3 * i, _mm_shuffle_epi8(load16(bgr32 + 4 * i), colors));
    }
    for (; i < count; ++i) std::memcpy(dst + 3 * i, bgr32 + 4 * i, 3);
}

void unpack_row_bgr24(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha) {
    std::ptrdiff_t i = 0;
    if constexpr (kVariant >= Variant::kSsse3) {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m128i alphas = _mm_slli_epi32(_mm_set1_epi32(alpha), 24);
        // Here it is the load that reaches past its four pixels, by four bytes, and the same bound
        // keeps it inside the source row.
        for (; i + kBgr24VectorReach <= count; i += 4)
            store16(bgr32 + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load16(src + 3 * i), spread), alphas));
    }
    for (; i < count; ++i) {
        std::memcpy(bgr32 + 4 * i, src + 3 * i, 3);
        bgr32[4 * i + 3] = alpha;
    }
}

void pack_row_rgb32(const uint8_t* bgr32, uint8_t* dst, int count) {
    map_pixels<uint32_t, uint32_t>(bgr32, dst, count, [](uint32_t pixel) {
        // Green and the fourth byte stay while blue and red trade places: 0x80112233 becomes
        // 0x80332211.
        return (pixel & 0xFF00FF00) | (pixel & 0xFF) << 16 | (pixel >> 16 & 0xFF);
    });
}

void unpack_row_bgr32(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha) {
    map_pixels<uint32_t, uint32_t>(src, bgr32, count,
                                   [alpha](uint32_t pixel) { return (pixel & kColorBits) | uint32_t{alpha} << 24; });
}

void unpack_row_gray(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha) {
    // The product copies the grey into three bytes without carries: 0x7F gives 0x7F7F7F.
    map_pixels<uint8_t, uint32_t>(src, bgr32, count,
                                  [alpha](uint32_t gray) { return gray * 0x010101 | uint32_t{alpha} << 24; });
}

void pack_row_bgr565(const uint8_t* bgr32, uint8_t* dst, int count) {
    BitFields<5, 6>::pack(bgr32, dst, count);
}

void pack_row_bgr555(const uint8_t* bgr32, uint8_t* dst, int count) {
    BitFields<5, 5>::pack(bgr32, dst, count);
}

void pack_row_bgr444(const uint8_t* bgr32, uint8_t* dst, int count) {
    BitFields<4, 4>::pack(bgr32, dst, count);
}

void unpack_row_bgr565(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha) {
    BitFields<5, 6>::unpack(src, bgr32, count, alpha);
}

void unpack_row_bgr555(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha) {
    BitFields<5, 5>::unpack(src, bgr32, count, alpha);
}

KVX_VARIANT_END
}  // namespace kvx
