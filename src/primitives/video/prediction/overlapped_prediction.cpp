/*
 * Blends up to five predictions of an 8x8 luma block, one for each of its own and its neighbours'
 * vectors. Both OBMC entry points pass predict_overlapped a lambda that turns a vector into 64
 * samples; they differ only in the vector's unit and the filter. The blend is built in local
 * arrays, and dst is written once no more reference samples are needed. A separate routine
 * averages a half-sample prediction into a plane.
 */
#include "primitives/video/prediction/overlapped_prediction.h"

#include <array>
#include <cstring>

#include "primitives/video/prediction/halfpel_prediction.h"
#include "primitives/video/prediction/quarterpel_prediction.h"

namespace kvx {
namespace {

using Samples = std::array<uint8_t, 64>;

// Out of 8; the block's own prediction has the rest.
constexpr Samples kAboveOrBelowWeights = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,  //
};
// No weight in either table exceeds 2, so the block's own prediction keeps at least 4 of the 8
// parts: 4 in a corner, 6 in the centre.
constexpr Samples kLeftOrRightWeights = {
    2, 1, 1, 1, 1, 1, 1, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 1, 1, 1, 1, 1, 1, 2,  //
};

/// `interpolate(vector, samples)` predicts the whole block.
template <typename Interpolate>
void predict_overlapped(const OverlapVectors& vectors, uint8_t* dst, ptrdiff_t dst_step, Interpolate interpolate) {
    Samples own;
    interpolate(vectors.own, own.data());
    const auto predict = [&](MotionVector vector) {
        Samples samples = own;
        // A neighbour with the block's own vector gets the copy, which spares an interpolation.
        if (vector != vectors.own) interpolate(vector, samples.data());
        return samples;
    };
    Samples vertical = predict(vectors.above), horizontal = predict(vectors.left);
    const Samples below = predict(vectors.below), right = predict(vectors.right);
    // Each neighbour counts only in its half of the block: above in rows 0 to 3, below in rows 4
    // to 7, left in columns 0 to 3, right in columns 4 to 7.
    std::memcpy(&vertical[32], &below[32], 32);
    for (int y = 0; y < 8; ++y) std::memcpy(&horizontal[8 * y + 4], &right[8 * y + 4], 4);

    Samples blend;
    for (int i = 0; i < 64; ++i) {
        // Weighting the differences from `own` gives it the remaining parts. With own 100,
        // vertical 120 and horizontal 90 in a corner: 2 * 20 - 2 * 10 + 4 = 24, and 24 >> 3 adds
        // 3, the same as (4 * 100 + 2 * 120 + 2 * 90 + 4) >> 3 = 103.
        const auto others = static_cast<int16_t>(kAboveOrBelowWeights[i] * (vertical[i] - own[i]) +
                                                 kLeftOrRightWeights[i] * (horizontal[i] - own[i]) + 4);
        blend[i] = static_cast<uint8_t>(own[i] + (others >> 3));
    }
    for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dst_step, &blend[8 * y], 8);
}

}  // namespace

void predict_obmc_halfpel_8x8_u8(const uint8_t* reference, ptrdiff_t reference_step, uint8_t* dst, ptrdiff_t dst_step,
                                 const OverlapVectors& vectors, int rounding) {
    // The shift rounds towards minus infinity, which fits the low bit: -3 becomes whole sample -2
    // and a half to the right or down.
    predict_overlapped(vectors, dst, dst_step, [&](MotionVector v, uint8_t* samples) {
        interpolate_halfpel_8x8_u8(reference + (v.y >> 1) * reference_step + (v.x >> 1), reference_step, samples, 8,
                                   halfpel_position(v.x, v.y), rounding);
    });
}

void predict_obmc_8x8_mpeg4_u8(const uint8_t* reference, ptrdiff_t reference_step, uint8_t* dst, ptrdiff_t dst_step,
                               const OverlapVectors& vectors, int rounding) {
    // Likewise in quarters: -3 becomes whole sample -1 and one quarter.
    predict_overlapped(vectors, dst, dst_step, [&](MotionVector v, uint8_t* samples) {
        interpolate_quarterpel_8x8_mpeg4_u8(reference + (v.y >> 2) * reference_step + (v.x >> 2), reference_step,
                                            samples, 8, quarterpel_position(v.x, v.y), rounding);
    });
}

// The mean drops its half, unlike the `average` kernels: 10 and 13 give 11 here, 12 there.
void average_halfpel_into_block_u8(const uint8_t* src, ptrdiff_t src_step, Plane<uint8_t> dst, int position) {
    for (int y = 0; y < dst.height; ++y, src += src_step)
        for (int x = 0; x < dst.width; ++x)
            dst.at(x, y) = static_cast<uint8_t>((dst.at(x, y) + halfpel_sample(src + x, src_step, position, 0)) >> 1);
}

}  // namespace kvx
