// Residuals: a block minus its half-sample prediction, and the prediction plus the residual, clipped to 0..255.
// Steps count elements. The prediction from two references is the mean of both, rounded up. A destination may be the
// reference block itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/video/prediction/halfpel_prediction.h"

namespace kvx {

/// dst = clip(dst + residual)
KVX_PRIMITIVE(add_residual_8x8_u8,
              void(const int16_t* residual, ptrdiff_t residual_step, uint8_t* dst, ptrdiff_t dst_step));

/// dst = clip(dst + value)
KVX_PRIMITIVE(add_dc_8x8_u8, void(int16_t value, uint8_t* dst, ptrdiff_t dst_step));

/// A block in a reference picture, for the templates below.
struct HalfpelBlock {
    // The sample at the whole-sample position. A fractional position also reads the next column,
    // the next row or both, so those must be readable.
    const uint8_t* samples;
    ptrdiff_t step;
    int position;  ///< A `halfpel_position`.
};

/// What the routines below are made of, for one block width. Heights are even.
struct ResidualKernels {
    /// dst = clip(prediction + residual)
    void (*add)(const uint8_t* prediction, ptrdiff_t prediction_step, const int16_t* residual, ptrdiff_t residual_step,
                uint8_t* dst, ptrdiff_t dst_step, int height);
    /// residual = source - prediction
    void (*subtract)(const uint8_t* source, ptrdiff_t source_step, const uint8_t* prediction, ptrdiff_t prediction_step,
                     int16_t* residual, ptrdiff_t residual_step, int height);
};

/// `width` is 2, 4, 8 or 16.
KVX_PRIMITIVE(residual_kernels, const ResidualKernels&(int width));

/// The prediction of a block from one or two references. At a whole-sample position it is the reference itself.
template <int Width, int Height>
class BlockPrediction {
public:
    // At a whole-sample position nothing is copied: the object points into the reference, which
    // must stay alive and unchanged for as long as the prediction is used. Otherwise the
    // prediction is computed into `buffer_`, and the reference isn't needed after construction.
    BlockPrediction(HalfpelBlock reference, int rounding) {
        if ((reference.position & 3) == 0) {
            samples_ = reference.samples;
            step_ = reference.step;
        } else {
            predict<false>(reference, rounding);
        }
    }
    // Both references go through `buffer_`, even at whole-sample positions, since their mean has
    // to be stored somewhere.
    BlockPrediction(HalfpelBlock first, HalfpelBlock second, int rounding) {
        // The order matters: the first call fills the buffer and the second averages into what it
        // finds there. `rounding` governs each interpolation but not the mean, so predictions of
        // 10 and 13 give 12 with either value.
        predict<false>(first, rounding);
        predict<true>(second, rounding);
    }
    // `samples_` may point to this object's own `buffer_`; a member-wise copy would keep pointing
    // to the buffer of the object it came from.
    BlockPrediction(const BlockPrediction&) = delete;

    // Works for both storages, because `step_` is the reference's step or Width to match
    // `samples_`.
    int at(int x, int y) const { return samples_[y * step_ + x]; }

    // When the prediction lies in `buffer_`, dst may overlap the reference freely. When it is the
    // reference itself, dst may be exactly that block with the same step, but not a shifted
    // overlap, whose samples would be overwritten before they are read.
    void add(const int16_t* residual, ptrdiff_t residual_step, uint8_t* dst, ptrdiff_t dst_step) const {
        residual_kernels(Width).add(samples_, step_, residual, residual_step, dst, dst_step, Height);
    }
    // The prediction is left as it was, so `at` can still be used afterwards.
    void subtract_from(const uint8_t* source, ptrdiff_t source_step, int16_t* residual, ptrdiff_t residual_step) const {
        residual_kernels(Width).subtract(source, source_step, samples_, step_, residual, residual_step, Height);
    }

private:
    // With `Average` set, `buffer_` must already hold the first prediction.
    template <bool Average>
    void predict(HalfpelBlock reference, int rounding) {
        // The kernel table starts at a width of 4, so a width of 2 takes the sample-by-sample
        // loop.
        if constexpr (Width >= 4) {
            const HalfpelKernels& kernels = halfpel_kernel_table().of(Width);
            const auto& cells = Average ? kernels.average : kernels.interpolate;
            // The cell combines position and rounding: position 3 with rounding 1 is cell 7.
            // Height must be even for these kernels.
            cells[halfpel_cell(reference.position, rounding)](reference.samples, reference.step, buffer_, Width,
                                                              Height);
        } else {
            for (int i = 0; i < Width * Height; ++i) {
                // `i` runs over the block in raster order: with a width of 2, i = 5 is row 2,
                // column 1.
                const uint8_t* sample = reference.samples + i / Width * reference.step + i % Width;
                // halfpel_sample compares the whole position and uses `rounding` as a number, so
                // both are masked here as halfpel_cell masks them for the kernels.
                const int value = halfpel_sample(sample, reference.step, reference.position & 3, rounding & 1);
                // The same mean, rounded up, as the `average` kernels produce.
                buffer_[i] = static_cast<uint8_t>(Average ? (buffer_[i] + value + 1) >> 1 : value);
            }
        }
    }

    // Rows are packed without gaps, Width apart. It stays uninitialised when a single reference at
    // a whole-sample position is used directly.
    alignas(16) uint8_t buffer_[Width * Height];
    // These defaults describe a prediction in `buffer_`; only the whole-sample case of the first
    // constructor replaces them.
    const uint8_t* samples_ = buffer_;
    ptrdiff_t step_ = Width;
};

// Takes a `halfpel_position` directly, unlike the templates below.
inline void reconstruct_halfpel_8x8_u8(const int16_t* residual, ptrdiff_t residual_step, const uint8_t* src,
                                       ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                       int rounding) {
    // The temporary lives until the end of the full expression, so its buffer is still there while
    // `add` reads it.
    BlockPrediction<8, 8>({src, src_step, position}, rounding).add(residual, residual_step, dst, dst_step);
}

// The encoders' forms. Like the cost functions they take a mode word (`halfpel_cost_mode`), not a position.

template <int Width, int Height>
void mc_add_residual(const uint8_t* reference, ptrdiff_t reference_step, const int16_t* residual,
                     ptrdiff_t residual_step, uint8_t* dst, ptrdiff_t dst_step, int mode, int rounding) {
    // The mode's bits need not be those of a position, so the word is translated before it reaches
    // BlockPrediction.
    BlockPrediction<Width, Height>({reference, reference_step, halfpel_position_of_mode(mode)}, rounding)
        .add(residual, residual_step, dst, dst_step);
}

template <int Width, int Height>
void mc_bidir_add_residual(const uint8_t* first, ptrdiff_t first_step, int first_mode, const uint8_t* second,
                           ptrdiff_t second_step, int second_mode, const int16_t* residual, ptrdiff_t residual_step,
                           uint8_t* dst, ptrdiff_t dst_step, int rounding) {
    // Each reference has its own step and mode, so one may be at a whole sample and the other
    // between samples; `rounding` is common to both.
    BlockPrediction<Width, Height>({first, first_step, halfpel_position_of_mode(first_mode)},
                                   {second, second_step, halfpel_position_of_mode(second_mode)}, rounding)
        .add(residual, residual_step, dst, dst_step);
}

/// `prediction`, unless null, receives what was subtracted.
template <int Width, int Height>
void sub_prediction_halfpel(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                            ptrdiff_t reference_step, int16_t* residual, ptrdiff_t residual_step, int16_t* prediction,
                            ptrdiff_t prediction_step, int mode, int rounding) {
    // Kept as a named object because the prediction is used twice, for the residual and for the
    // copy.
    const BlockPrediction<Width, Height> block({reference, reference_step, halfpel_position_of_mode(mode)}, rounding);
    block.subtract_from(source, source_step, residual, residual_step);
    // A null `prediction` ends the loop at its first test. Samples are widened to 16 bits, and
    // `prediction_step` counts those elements, not bytes.
    for (int y = 0; prediction && y < Height; ++y)
        for (int x = 0; x < Width; ++x) prediction[y * prediction_step + x] = static_cast<int16_t>(block.at(x, y));
}

template <int Width, int Height>
void sub_prediction_bidir_halfpel(const uint8_t* source, ptrdiff_t source_step, const uint8_t* first,
                                  ptrdiff_t first_step, int first_mode, const uint8_t* second, ptrdiff_t second_step,
                                  int second_mode, int16_t* residual, ptrdiff_t residual_step, int rounding) {
    // The residual is taken against the rounded mean, the same prediction that
    // mc_bidir_add_residual adds back for equal arguments.
    BlockPrediction<Width, Height>({first, first_step, halfpel_position_of_mode(first_mode)},
                                   {second, second_step, halfpel_position_of_mode(second_mode)}, rounding)
        .subtract_from(source, source_step, residual, residual_step);
}

// Each constant is a pointer to one instantiation, named width first: 8x16 is 8 wide and 16 high.
// A single number stands for a square block.
inline constexpr auto mc_add_residual_8x4_u8 = mc_add_residual<8, 4>;
inline constexpr auto mc_add_residual_8_u8 = mc_add_residual<8, 8>;
inline constexpr auto mc_add_residual_8x16_u8 = mc_add_residual<8, 16>;
inline constexpr auto mc_add_residual_16x8_u8 = mc_add_residual<16, 8>;
inline constexpr auto mc_add_residual_16_u8 = mc_add_residual<16, 16>;

inline constexpr auto mc_bidir_add_residual_8x4_u8 = mc_bidir_add_residual<8, 4>;
inline constexpr auto mc_bidir_add_residual_8_u8 = mc_bidir_add_residual<8, 8>;
inline constexpr auto mc_bidir_add_residual_8x16_u8 = mc_bidir_add_residual<8, 16>;
inline constexpr auto mc_bidir_add_residual_16x8_u8 = mc_bidir_add_residual<16, 8>;
inline constexpr auto mc_bidir_add_residual_16_u8 = mc_bidir_add_residual<16, 16>;

// The square sizes are spelled out in full here, unlike in the two groups above.
inline constexpr auto sub_prediction_halfpel_8x4_u8 = sub_prediction_halfpel<8, 4>;
inline constexpr auto sub_prediction_halfpel_8x8_u8 = sub_prediction_halfpel<8, 8>;
inline constexpr auto sub_prediction_halfpel_8x16_u8 = sub_prediction_halfpel<8, 16>;
inline constexpr auto sub_prediction_halfpel_16x8_u8 = sub_prediction_halfpel<16, 8>;
inline constexpr auto sub_prediction_halfpel_16x16_u8 = sub_prediction_halfpel<16, 16>;

inline constexpr auto sub_prediction_bidir_halfpel_8x4_u8 = sub_prediction_bidir_halfpel<8, 4>;
inline constexpr auto sub_prediction_bidir_halfpel_8x8_u8 = sub_prediction_bidir_halfpel<8, 8>;
inline constexpr auto sub_prediction_bidir_halfpel_8x16_u8 = sub_prediction_bidir_halfpel<8, 16>;
inline constexpr auto sub_prediction_bidir_halfpel_16x8_u8 = sub_prediction_bidir_halfpel<16, 8>;
inline constexpr auto sub_prediction_bidir_halfpel_16x16_u8 = sub_prediction_bidir_halfpel<16, 16>;

}  // namespace kvx
