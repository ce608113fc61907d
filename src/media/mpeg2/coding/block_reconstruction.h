// The inverse transform of a block (ISO/IEC 13818-2 7.5, 7.6.8). The decoder and the encoder both end here, so that
// they agree to the last bit.
#pragma once

#include <algorithm>
#include <cstring>

#include "media/mpeg2/coding/picture_samples.h"
#include "primitives/image/dct8x8.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::mpeg2 {

/// Writes an intra block, or adds a non-intra block to its prediction. `coefficients` are spoilt. `dc_only` says that
/// no AC coefficient was coded.
template <bool Intra>
inline void reconstruct_block(int16_t* coefficients, bool dc_only, BlockSamples block) {
    // Mismatch control moves a sample by less than a quarter, which shows only where the mean lies on a half.
    if (dc_only && (coefficients[0] & 7) != 4) {
        const int mean = (coefficients[0] + 4) >> 3;
        if constexpr (Intra) {
            for (int y = 0; y < 8; ++y) std::memset(block.data + y * block.stride, std::clamp(mean, 0, 255), 8);
        } else {
            add_dc_8x8_u8(static_cast<int16_t>(mean), block.data, block.stride);
        }
    } else if constexpr (Intra) {
        idct8x8_s16_to_u8(coefficients, block.data, block.stride);
    } else {
        idct8x8_s16_add_to_u8(coefficients, block.data, block.stride);
    }
}

}  // namespace kvx::mpeg2
