// What the two entropy decoders have in common. They offer the same functions, one per syntax element, and the
// macroblock parser is a template over them.
#pragma once

#include <cstdint>

#include "media/h264/cabac_tables.h"

namespace kvx::h264 {

/// Thrown by whatever finds that slice data breaks the syntax. The rest of the slice is then concealed.
struct DamagedSlice {};

[[noreturn, gnu::cold, gnu::noinline]] inline void reject_slice() {
    throw DamagedSlice{};
}

/// maxNumCoeff. That of chroma DC blocks depends on the chroma format.
template <BlockCategory Category>
inline constexpr int kBlockSize = Category == BlockCategory::kLuma8x8                                          ? 64
                                  : Category == BlockCategory::kLumaAc || Category == BlockCategory::kChromaAc ? 15
                                                                                                               : 16;

/// Where the levels of a residual block go: the k-th of the scan to `coefficients[scan[k]]`, scaled on the way by
/// `scales[scan[k]]`. The coefficients are zero beforehand.
template <typename Coeff>
struct CoefficientTarget {
    Coeff* coefficients;
    const uint8_t* scan;
    const int32_t* scales;
};

/// total_coeff of the blocks to the left and above; Macroblock::kUnavailableCount where there is none.
struct NeighbourCounts {
    int left;
    int above;
};

}  // namespace kvx::h264
