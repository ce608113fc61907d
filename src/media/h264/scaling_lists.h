// The scaling matrices that sequence and picture parameter sets carry (7.3.2.1.1.1).
#pragma once

#include <array>

#include "media/h264/quantisation.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::h264 {

/// Flat after construction.
struct ScalingLists {
    std::array<ScalingList4x4, 6> list4x4;  ///< Intra Y, Cb, Cr, then inter Y, Cb, Cr.
    std::array<ScalingList8x8, 2> list8x8;  ///< Intra Y, inter Y.

    ScalingLists();
    bool operator==(const ScalingLists&) const = default;
};

/// Reads `count` lists, each behind its present flag. An absent list repeats the one before it or, at the head of a
/// group, the list of `fallback` (rule B of Table 7-2) or the default list if that is null (rule A).
/// The 8x8 chroma lists of 4:4:4 are passed over.
bool parse_scaling_lists(BitReader& bits, int count, const ScalingLists* fallback, ScalingLists& lists);

}  // namespace kvx::h264
