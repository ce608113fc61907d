/*
 * Converts rows of pixels in fixed-point integers. Each row function first hands the row to its
 * vector form, unless this is the generic variant, and the scalar loop goes on from the pixel
 * index that the form returns. The scalar loop thus handles either the rest of a row or all of it.
 */
#include "primitives/color/color_matrix.h"

#include <algorithm>

#include "primitives/color/color_matrix_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

using namespace bt601;

constexpr bool kVectors = kVariant != Variant::kGeneric;

void store_pixel(uint8_t* pixel, int blue, int green, int red, uint8_t alpha) {
    pixel[0] = static_cast<uint8_t>(std::clamp(blue, 0, 255));
    pixel[1] = static_cast<uint8_t>(std::clamp(green, 0, 255));
    pixel[2] = static_cast<uint8_t>(std::clamp(red, 0, 255));
    pixel[3] = alpha;
}

// Pixels lie in memory as blue, green, red and alpha, and alpha has no weight.
int weigh(const uint8_t* pixel, Weights weights) {
    return weights.blue * pixel[0] + weights.green * pixel[1] + weights.red * pixel[2];
}

/// With four fraction bits.
int coarse_term(int centered, int weight) {
    // Of the weight's 13 fraction bits, 9 are shifted out. The shift rounds towards minus
    // infinity, so a product of -1 gives -1, not 0.
    return centered * weight >> 9;
}

}  // namespace

void ycbcr_to_bgr32_row(YcbcrRow src, uint8_t* bgr32, int count, const RgbMatrix& matrix, uint8_t alpha) {
    for (int x = kVectors ? x86::ycbcr_to_bgr32(src, bgr32, count, matrix, alpha) : 0; x < count; ++x) {
        const int y = matrix.luma * (src.y[x] - kBlack);
        const int cb = src.cb[x] - kNeutral;
        const int cr = src.cr[x] - kNeutral;
        // The bias is added at 16 fraction bits, before the shift, so it can hold a rounding term.
        const int blue = y + matrix.blue_cb * cb + matrix.blue_bias;
        const int green = y + matrix.green_cb * cb + matrix.green_cr * cr + matrix.green_bias;
        const int red = y + matrix.red_cr * cr + matrix.red_bias;
        store_pixel(bgr32 + 4 * x, blue >> 16, green >> 16, red >> 16, alpha);
    }
}

void ycbcr_to_coarse_bgr32_row(YcbcrRow src, uint8_t* bgr32, int count) {
    for (int x = kVectors ? x86::ycbcr_to_coarse_bgr32(src, bgr32, count) : 0; x < count; ++x) {
        // Luma 235 gives 219 * 9535 >> 9 = 4078, and with neutral chroma each colour becomes 4078
        // >> 4 = 254.
        const int y = coarse_term(src.y[x] - kBlack, kCoarse.luma);
        const int cb = src.cb[x] - kNeutral;
        const int cr = src.cr[x] - kNeutral;
        const int blue = y + coarse_term(cb, kCoarse.blue_cb);
        // Each product is rounded down before it is subtracted, so folding the signs into the
        // weights would change results.
        const int green = y - coarse_term(cb, kCoarse.green_cb) - coarse_term(cr, kCoarse.green_cr);
        const int red = y + coarse_term(cr, kCoarse.red_cr);
        store_pixel(bgr32 + 4 * x, blue >> 4, green >> 4, red >> 4, 0);
    }
}

void bgr32_to_luma_row(const uint8_t* bgr32, uint8_t* luma, int count) {
    // No clamp is needed: black gives 16, and white gives (56296 * 255 + bias) >> 16 = 235.
    for (int x = kVectors ? x86::bgr32_to_luma(bgr32, luma, count) : 0; x < count; ++x)
        luma[x] = static_cast<uint8_t>((weigh(bgr32 + 4 * x, kLuma) + kLumaBias) >> 16);
}

void bgr32_to_chroma_row(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int count,
                         ChromaRounding rounding) {
    for (int x = kVectors ? x86::bgr32_to_chroma(upper, lower, cb, cr, count, rounding) : 0; x < count; x += 2) {
        const int left = 4 * x;
        // With five pixels, the last block has its left and right columns both at pixel 4. `cb`
        // and `cr` get (count + 1) / 2 bytes each.
        const int right = 4 * std::min(x + 1, count - 1);
        const auto chroma = [=](Weights weights, int bias) {
            const int sum = weigh(upper + left, weights) + weigh(upper + right, weights) +
                            weigh(lower + left, weights) + weigh(lower + right, weights);
            // Of the 18 bits, 16 are the weights' fraction and 2 divide the sum of four pixels.
            // The weights of either chroma add up to 0, so grey gives 128 for a bias from 0 to
            // 2^18 - 1.
            return static_cast<uint8_t>(kNeutral + ((sum + bias) >> 18));
        };
        cb[x / 2] = chroma(kCb, rounding.cb);
        cr[x / 2] = chroma(kCr, rounding.cr);
    }
}

KVX_VARIANT_END
}  // namespace kvx
