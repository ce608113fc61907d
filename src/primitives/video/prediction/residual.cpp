/*
 * Adds residuals to predictions with clipping, and subtracts predictions from sources, for blocks
 * 2, 4, 8 or 16 wide. Templates on the width fill a table that residual_kernels indexes; the two
 * 8x8 routines call the same `add` with dst as its own prediction.
 */
#include "primitives/video/prediction/residual.h"

#include <algorithm>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The vector loops step by 8 samples, so widths 2 and 4 stay scalar.
template <int Width>
constexpr bool kVectorised = kVariant != Variant::kGeneric&& Width >= 8;

template <int Width>
inline void add(const uint8_t* prediction, ptrdiff_t prediction_step, const int16_t* residual, ptrdiff_t residual_step,
                uint8_t* dst, ptrdiff_t dst_step, int height) {
    for (int y = 0; y < height; ++y, prediction += prediction_step, residual += residual_step, dst += dst_step) {
        if constexpr (kVectorised<Width>) {
            for (int x = 0; x < Width; x += 8) {
                // The addition has to saturate: 255 + 32767 stays at 32767 and packs to 255, where
                // a wrapped sum would be negative and pack to 0.
                const __m128i sum = _mm_adds_epi16(load8_widened(prediction + x), load16(residual + x));
                store8(dst + x, _mm_packus_epi16(sum, sum));
            }
        } else {
            for (int x = 0; x < Width; ++x)
                dst[x] = static_cast<uint8_t>(std::clamp(prediction[x] + residual[x], 0, 255));
        }
    }
}

template <int Width>
void subtract(const uint8_t* source, ptrdiff_t source_step, const uint8_t* prediction, ptrdiff_t prediction_step,
              int16_t* residual, ptrdiff_t residual_step, int height) {
    for (int y = 0; y < height; ++y, source += source_step, prediction += prediction_step, residual += residual_step) {
        if constexpr (kVectorised<Width>) {
            // Differences lie in -255..255, so 16 bits can't overflow.
            for (int x = 0; x < Width; x += 8)
                store16(residual + x, _mm_sub_epi16(load8_widened(source + x), load8_widened(prediction + x)));
        } else {
            for (int x = 0; x < Width; ++x) residual[x] = static_cast<int16_t>(source[x] - prediction[x]);
        }
    }
}

constexpr ResidualKernels kKernels[] = {
    {add<2>, subtract<2>}, {add<4>, subtract<4>}, {add<8>, subtract<8>}, {add<16>, subtract<16>}};

}  // namespace

const ResidualKernels& residual_kernels(int width) {
    // The index is log2(width) - 1: 2 gives 0 and 16 gives 3. Other widths have no entry of their
    // own.
    return kKernels[std::countr_zero(static_cast<unsigned>(width)) - 1];
}

void add_residual_8x8_u8(const int16_t* residual, ptrdiff_t residual_step, uint8_t* dst, ptrdiff_t dst_step) {
    // Working in place is sound because samples are loaded before the same ones are stored.
    add<8>(dst, dst_step, residual, residual_step, dst, dst_step, 8);
}

void add_dc_8x8_u8(int16_t value, uint8_t* dst, ptrdiff_t dst_step) {
    const int16_t row[8] = {value, value, value, value, value, value, value, value};
    // A residual step of 0 reuses the one row for all 8 lines.
    add<8>(dst, dst_step, row, 0, dst, dst_step, 8);
}

KVX_VARIANT_END
}  // namespace kvx
