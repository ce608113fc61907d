// Separable 3x3 derivatives of 8-bit images. The results are plain sums: a ramp of slope 1 gives 8 in Sobel's first
// derivatives and 32 in Scharr's.
#pragma once

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/plane.h"
#include "primitives/vision/row_filter.h"

namespace kvx::vision {

struct DerivativeKernel {
    std::array<int16_t, 3> across;
    std::array<int16_t, 3> down;
};

inline constexpr DerivativeKernel kScharrDx{kDifference3, kScharrSmoothing};
inline constexpr DerivativeKernel kScharrDy{kScharrSmoothing, kDifference3};
inline constexpr DerivativeKernel kSobelDx{kDifference3, kBinomial3};
inline constexpr DerivativeKernel kSobelDy{kBinomial3, kDifference3};
inline constexpr DerivativeKernel kSobelDxx{kSecondDifference3, kBinomial3};
inline constexpr DerivativeKernel kSobelDyy{kBinomial3, kSecondDifference3};
inline constexpr DerivativeKernel kSobelNegatedDx{kNegatedDifference3, kBinomial3};
inline constexpr DerivativeKernel kSobelNegatedDxy{kNegatedDifference3, kDifference3};

/// For a region of a larger image: the row beyond it is there to be read, and is not made up.
struct RowsInMemory {
    bool above = false;
    bool below = false;
};

/// Covers `dst`; `src` is at least as large.
PrimitiveStatus filter3x3_u8_s16(Plane<const uint8_t> src, Plane<int16_t> dst, const DerivativeKernel& kernel,
                                 Border border = {}, RowsInMemory in_memory = {});

}  // namespace kvx::vision
