// How far a block is from its prediction, for every partition shape. A motion search takes the entry of its shape once
// and calls through it:
//
//     const BlockMetrics<uint8_t>& metrics = block_metric_table<uint8_t>().of(16, 8);
//     const int cost = metrics.sad(source, source_step, reference, reference_step);
//
// Steps count samples and no pointer needs alignment. 16-bit samples have at most 14 significant bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

template <typename Sample>
using BlockDistance = int(const Sample* source, ptrdiff_t source_step, const Sample* reference,
                          ptrdiff_t reference_step);

template <typename Sample>
struct BlockMetrics {
    /// The sum of absolute differences.
    BlockDistance<Sample>* sad;

    /// `sad` against four references with one step.
    void (*sad_x4)(const Sample* source, ptrdiff_t source_step, const Sample* const* references,
                   ptrdiff_t reference_step, int* sads);
    /// The same against three, for a round of a search that measures three points.
    void (*sad_x3)(const Sample* source, ptrdiff_t source_step, const Sample* const* references,
                   ptrdiff_t reference_step, int* sads);

    /// `sad` against (a + b + 1) >> 1.
    int (*sad_of_average)(const Sample* source, ptrdiff_t source_step, const Sample* a, const Sample* b,
                          ptrdiff_t reference_step);

    /// `sad_of_average` against four pairs (a[i], b[i]) with one step.
    void (*sad_of_average_x4)(const Sample* source, ptrdiff_t source_step, const Sample* const* a,
                              const Sample* const* b, ptrdiff_t reference_step, int* sads);
    /// The same against three pairs.
    void (*sad_of_average_x3)(const Sample* source, ptrdiff_t source_step, const Sample* const* a,
                              const Sample* const* b, ptrdiff_t reference_step, int* sads);

    /// Half the sum of the absolute 4x4 Hadamard coefficients of the difference. Shapes with a side of 2 use the 2x2
    /// transform and are not halved.
    BlockDistance<Sample>* satd;

    /// The sum of squared differences.
    int64_t (*ssd)(const Sample* source, ptrdiff_t source_step, const Sample* reference, ptrdiff_t reference_step);
};

template <typename Sample>
struct BlockMetricTable {
    /// Both sides are 2, 4, 8 or 16.
    const BlockMetrics<Sample>& of(unsigned width, unsigned height) const {
        return shapes[std::countr_zero(width) - 1][std::countr_zero(height) - 1];
    }

    std::array<std::array<BlockMetrics<Sample>, 4>, 4> shapes;

    /// A quarter of the sum of the absolute 8x8 Hadamard coefficients of an 8x8 difference.
    BlockDistance<Sample>* hadamard8x8_satd;
};

KVX_PRIMITIVE(block_metric_table_u8, const BlockMetricTable<uint8_t>&());

/// The SADs of the left and the right 8x8 half of a 16x8 block, as two calls of the 8x8 `sad` would give them.
KVX_PRIMITIVE(compute_sad_8x8_pair_u8, void(const uint8_t* source, ptrdiff_t source_step, const uint8_t* reference,
                                            ptrdiff_t reference_step, int* sads));
KVX_PRIMITIVE(block_metric_table_u16, const BlockMetricTable<uint16_t>&());

/// The table of the processor variant in use. It lives as long as the process.
template <typename Sample>
const BlockMetricTable<Sample>& block_metric_table() {
    if constexpr (sizeof(Sample) == 1) {
        return block_metric_table_u8();
    } else {
        return block_metric_table_u16();
    }
}

}  // namespace kvx
