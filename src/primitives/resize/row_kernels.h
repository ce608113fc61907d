// The routines that have vector forms: the gather, and both passes of the 8-bit filters.
#pragma once

#include "primitives/dispatch/primitive.h"
#include "primitives/resize/byte_gather.h"
#include "primitives/resize/repeating_groups.h"
#include "primitives/resize/row_arithmetic.h"
#include "primitives/resize/whole_taps.h"

namespace kvx::resize {

/// The count of a horizontal pass is a multiple of this.
inline constexpr size_t kRowGranule = 16;

template <typename Filter>
struct RowKernels {
    using Sample = typename Filter::Sample;
    using Weight = typename Filter::Weight;
    using Intermediate = typename Filter::Intermediate;

    decltype(&Filter::filter_row) filter_row = Filter::filter_row;
    decltype(&Filter::combine_rows) combine_rows = Filter::combine_rows;
    /// `gather_bytes` and then `filter_row`, with the gathered taps kept in registers. Null where there is no such
    /// form; it needs a plan with windows. A form may take the groups of `repeating` on a path of their own.
    void (*gather_and_filter_row)(const ByteGather& plan, const RepeatingGroups& repeating, const Sample* row,
                                  const Weight* weights, size_t count, Intermediate* out) = nullptr;
    /// The passes of `plan_whole_taps`, which give the bytes of `filter_row` and `combine_rows` from integer sums:
    /// the rows hold the horizontal sums less `whole.bias`, and the vertical pass takes 128 times the weights. Null
    /// where there are no such forms, both or neither.
    void (*gather_and_sum_whole_taps)(const ByteGather& plan, const RepeatingGroups& repeating, const Sample* row,
                                      const WholeTaps& whole, size_t count, int16_t* out) = nullptr;
    void (*combine_whole_rows)(const int16_t* const* rows, const int16_t* weights, int bias, size_t count,
                               Sample* out) = nullptr;
    /// `combine_rows` of the rows that `gather_and_filter_row` made, where that form lays out the samples that
    /// `repeating` pairs as even and odd ones. Null where it leaves them in order.
    void (*combine_filtered_rows)(const RepeatingGroups& repeating, const Intermediate* const* rows,
                                  const Weight* weights, size_t count, Sample* out) = nullptr;
};

KVX_PRIMITIVE(gather_bytes, void(const ByteGather& plan, const void* row, void* out));

KVX_PRIMITIVE(linear_kernels_u8, RowKernels<LinearFilter<uint8_t>>());
KVX_PRIMITIVE(cubic_kernels_u8, RowKernels<FloatFilter<uint8_t, 4>>());
KVX_PRIMITIVE(lanczos_kernels_u8, RowKernels<FloatFilter<uint8_t, 6>>());

/// The fastest forms that this processor runs.
template <typename Filter>
RowKernels<Filter> row_kernels() {
    if constexpr (std::is_same_v<Filter, LinearFilter<uint8_t>>) return linear_kernels_u8();
    if constexpr (std::is_same_v<Filter, FloatFilter<uint8_t, 4>>) return cubic_kernels_u8();
    if constexpr (std::is_same_v<Filter, FloatFilter<uint8_t, 6>>) return lanczos_kernels_u8();
    return {};
}

}  // namespace kvx::resize
