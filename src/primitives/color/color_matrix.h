// Row kernels for the matrices of ITU-R BT.601 between video-range YCbCr and full-range BGR32 pixels. They trust their
// arguments; `count` is in pixels.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

struct YcbcrRow {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
};

/// colour = (luma * (Y - 16) + cb * (Cb - 128) + cr * (Cr - 128) + bias) >> 16, limited to a byte
struct RgbMatrix {
    int luma;
    int blue_cb, green_cb, green_cr, red_cr;
    int blue_bias = 0, green_bias = 0, red_bias = 0;
};

/// Every pixel has its own chroma.
KVX_PRIMITIVE(ycbcr_to_bgr32_row,
              void(YcbcrRow src, uint8_t* bgr32, int count, const RgbMatrix& matrix, uint8_t alpha));
/// The same with 13-bit weights and each product rounded down by itself, which is enough for 16-bit pixels.
KVX_PRIMITIVE(ycbcr_to_coarse_bgr32_row, void(YcbcrRow src, uint8_t* bgr32, int count));

KVX_PRIMITIVE(bgr32_to_luma_row, void(const uint8_t* bgr32, uint8_t* luma, int count));

/// What is added to the weighted sum of four pixels before it is shifted down by 18 bits.
struct ChromaRounding {
    int cb, cr;
};

/// The chroma of 2x2 blocks. At an odd end the last column counts twice.
KVX_PRIMITIVE(bgr32_to_chroma_row, void(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int count,
                                        ChromaRounding rounding));

namespace bt601 {

inline constexpr int kBlack = 16;
inline constexpr int kNeutral = 128;

/// With 16 fraction bits.
struct Weights {
    int blue, green, red;
};
inline constexpr Weights kLuma{6423, 33030, 16843};
inline constexpr Weights kCb{28770, -19071, -9699};
inline constexpr Weights kCr{-4653, -24117, 28770};
inline constexpr int kLumaBias = (kBlack << 16) + (1 << 15);

/// With 13 fraction bits. The green terms are subtracted.
inline constexpr RgbMatrix kCoarse{9535, 16523, 3211, 6660, 13074};

}  // namespace bt601
}  // namespace kvx
