// Where a horizontal pass repeats itself. A ratio whose taps fall in the same pattern every one, two, four or eight
// samples (halving, 3:2 as from 1080 lines to 720, 5:4) gives groups of eight samples that take their taps from the
// same places of their windows with the same weights, everywhere but near the edges. A vector form keeps the shuffles
// and weights of such groups in registers, and only the windows move.
#pragma once

#include <array>
#include <cstddef>

#include "primitives/resize/byte_gather.h"

namespace kvx::resize {

struct RepeatingGroups {
    static constexpr int kSamples = 8;
    static constexpr int kTaps = 4;

    size_t first = 0;  ///< In groups of `kSamples`; none where `first == end`.
    size_t end = 0;
    /// The shuffles of a group's two blocks: each tap's byte of sample i at byte 4 * i of its block, the rest clear.
    std::array<std::array<ByteGather::Shuffle, 2>, kTaps> tap_shuffles{};
    std::array<std::array<float, kSamples>, kTaps> weights{};
    /// From the window of a group's first block to that of its second.
    int window_distance = 0;
    /// Whether the taps of a group all lie in its first window, as they do at reductions up to about 1.7; then the
    /// shuffles of both blocks count from its start, and the second window is not read.
    bool in_one_window = false;
};

/// The longest run of groups around the middle of the row that are the same, for four taps that one window a block
/// holds; `weights` has a run of `count` for each tap. None for a row gathered otherwise.
RepeatingGroups find_repeating_groups(const ByteGather& plan, const float* weights, size_t count);

}  // namespace kvx::resize
