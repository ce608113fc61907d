// How H.263 changes the size and shape of a reference picture: Annex O's spatial layers and Annex P's resampling. A
// `rounding` of 1 rounds halves up and 0 down. A `fill` stands for all samples outside the source; without one its
// edges are repeated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "primitives/memory/plane.h"

namespace kvx {

/// `dst` is twice as wide and high as `src`.
void upsample_2x_fill_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int rounding, std::optional<uint8_t> fill);

/// In each direction `dst` is as large as `src` or twice that.
void upsample_scalable_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst);

/// `dst` is half as wide and high as `src`.
void downsample_2x_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int rounding);

struct ReferenceWarp {
    /// The four warping parameters as pairs (x, y) in half samples. Zeros only change the size.
    std::array<int16_t, 8> displacements{};
    bool sixteenth_accuracy = true;
};

/// P.4.2, for one plane. Chroma planes are half the size of their luma.
void resample_reference_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, bool is_chroma, const ReferenceWarp& warp,
                                int rounding, std::optional<uint8_t> fill);

/// Annex Q: enlarges an 8x8 residual to 16x16. Steps count elements.
void upsample_block_8x8_h263_s16(const int16_t* src, ptrdiff_t src_step, int16_t* dst, ptrdiff_t dst_step);

}  // namespace kvx
