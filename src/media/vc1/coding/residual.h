// What the decoder and the encoder both do with the coefficients of a block.
#pragma once

#include <algorithm>

#include "media/vc1/coding/intra_prediction.h"

namespace kvx::vc1 {

/// How a transform divides a block. In a pattern of sub-blocks the highest of `count` bits stands for the first.
struct SubBlocks {
    int count;
    int offsets[4];   ///< In an 8x8 array.
    int quarters[4];  ///< That each covers.

    /// 64 / `count`, as a shift: `count` is 1, 2 or 4, and a division by a number that the compiler doesn't know
    /// takes longer than the rest of a part's setup.
    int coefficient_count() const { return 64 >> (count / 2); }
    bool is_coded(int pattern, int index) const { return pattern >> (count - 1 - index) & 1; }
};

/// By `Transform`.
inline constexpr SubBlocks kSubBlocks[4] = {
    {1, {0}, {15}}, {2, {0, 32}, {12, 3}}, {2, {0, 4}, {10, 5}}, {4, {0, 4, 32, 36}, {8, 4, 2, 1}}};

/// Turns the levels of an intra block into its samples, less the picture's offset. Without `has_ac` all levels but
/// the DC are zero, as in most intra blocks of a fine quantiser.
inline void reconstruct_intra_block(const Kernels& kernels, int16_t* block, int step, bool uniform,
                                    bool has_ac = true) {
    const auto dc = static_cast<int16_t>(block[0] * dc_step_size(step >> 1));
    if (!has_ac) {
        std::fill_n(block, 64, inverse_transform_dc_saturated(dc));
        return;
    }
    // As `dequantise`, in the 16 bits that it keeps, so that the loop takes eight levels at a time.
    const auto step16 = static_cast<int16_t>(step), widening = static_cast<int16_t>(uniform ? 0 : step >> 1);
    for (int i = 0; i < 64; ++i) {
        const int16_t level = block[i], sign = static_cast<int16_t>(level >> 15);
        const int16_t added = level ? widening : int16_t{0};
        block[i] = static_cast<int16_t>(level * step16 + ((added ^ sign) - sign));
    }
    block[0] = dc;
    kernels.inverse_transform[k8x8](block);
}

/// Whether the level size of escape mode 3 is sent with the code that covers the large levels of fine quantisers.
inline bool has_conservative_escape(const PictureHeader& header) {
    return header.pquant <= 7 || header.dqprofile != QuantiserProfile::kNone;
}

/// How many bits finer than its code a DC differential is.
constexpr int dc_extra_bits(int quantiser) {
    return quantiser < 3 ? 3 - quantiser : 0;
}

}  // namespace kvx::vc1
