// Finds the vector of a luma block, 16 samples wide, by the sum of absolute differences: first among whole samples,
// then among the half samples around the best.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/mpeg2/coding/macroblock.h"
#include "media/video/motion/search_window.h"

namespace kvx::mpeg2 {

struct SearchBlock {
    const uint8_t* source;
    ptrdiff_t source_step;
    const uint8_t* reference;  ///< At the block's own position.
    ptrdiff_t reference_step;
    int height;  ///< 8 or 16
    /// The vectors that are allowed. The lower bounds are even, and the zero vector is among them.
    motion::SearchWindow window;

    const uint8_t* reference_at(motion::Vector v) const { return reference + (v.y >> 1) * reference_step + (v.x >> 1); }
    const uint8_t* reference_at(MotionVector v) const { return reference_at(motion::Vector{v.x, v.y}); }
};

/// Walks downhill from the best of the zero vector and the candidates, with shrinking steps if `wide`.
MotionVector search_by_pattern(const SearchBlock& block, std::span<const MotionVector> candidates, bool wide);

/// Tries every whole-sample vector of the window.
MotionVector search_exhaustively(const SearchBlock& block, bool half_samples);

}  // namespace kvx::mpeg2
