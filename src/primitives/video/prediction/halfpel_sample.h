// The definition of half-sample prediction in MPEG-1, -2 and -4, H.263 and VC-1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/video/metrics/halfpel_cost.h"

namespace kvx {

/// The bits of a half-sample position. Each makes the prediction read one more column or row.
inline constexpr int kPositionRight = 1;
inline constexpr int kPositionDown = 2;

/// The position of a vector in half samples, whose reference block starts at (x >> 1, y >> 1).
constexpr int halfpel_position(int x, int y) {
    return (x & 1) * kPositionRight + (y & 1) * kPositionDown;
}

/// The position that an encoder's mode word (`halfpel_cost_mode`) stands for.
constexpr int halfpel_position_of_mode(int mode) {
    return (mode & kHalfpelRight ? kPositionRight : 0) + (mode & kHalfpelDown ? kPositionDown : 0);
}

/// A `rounding` of 0 rounds halves up, 1 down. The next sample of the row is `pitch` bytes on.
constexpr int halfpel_sample(const uint8_t* sample, ptrdiff_t step, int position, int rounding, int pitch = 1) {
    switch (position) {
        case kPositionRight: return (sample[0] + sample[pitch] + 1 - rounding) >> 1;
        case kPositionDown: return (sample[0] + sample[step] + 1 - rounding) >> 1;
        case kPositionRight | kPositionDown:
            return (sample[0] + sample[pitch] + sample[step] + sample[step + pitch] + 2 - rounding) >> 2;
        default: return sample[0];
    }
}

}  // namespace kvx
