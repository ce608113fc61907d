// Where a horizontal pass repeats itself. A ratio whose taps fall in the same pattern every one, two, four or eight
// samples (halving, 3:2 as from 1080 lines to 720, 5:4) gives groups of eight samples that take their taps from the
// same places of their windows with the same weights, everywhere but near the edges. A vector form keeps the shuffles
// and weights of such groups in registers, and only the windows move.
//
// Where each odd sample of a group takes its taps one or two source samples on from the even sample before it, as at
// 3:2, the even samples' later taps are the odd samples' first ones: the even and the odd samples of two groups need
// five or six vectors of taps between them, where eight samples side by side need four each. A vector form that takes
// them so leaves each 16 samples of a row as their 8 even and then their 8 odd ones, and its vertical pass puts them
// back in order.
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
    /// The shuffles of a group's two blocks with the four taps of sample i at bytes 4 * i on, as the plan gathers them.
    std::array<ByteGather::Shuffle, 2> shuffles{};
    std::array<std::array<float, kSamples>, kTaps> weights{};
    /// From the window of a group's first block to that of its second.
    int window_distance = 0;
    /// Whether the taps of a group all lie in its first window, as they do at reductions up to about 1.7; then the
    /// shuffles of both blocks count from its start, and the second window is not read.
    bool in_one_window = false;

    /// How many source samples on from its even ones a group's odd samples take their taps, 1 or 2, where they all lie
    /// in one window; else 0. Then these are the shuffles of the even samples' taps, and of the odd samples' last
    /// `odd_shift`, for the four even samples of a group from its window: sample i's byte at byte 4 * i, the rest
    /// clear.
    int odd_shift = 0;
    std::array<ByteGather::Shuffle, kTaps + 2> paired_shuffles{};
    /// The weights of the four even samples for each tap, then those of the four odd ones.
    std::array<std::array<float, kSamples / 2>, 2 * kTaps> paired_weights{};
    /// The samples, from `paired_first` to `paired_end`, that a vector form takes as even and odd ones: multiples of
    /// 32 within the groups, which a vertical pass that combines 32 at a time meets whole, none of them in its last 32.
    size_t paired_first = 0;
    size_t paired_end = 0;
};

/// The longest run of groups around the middle of the row that are the same, for four taps that one window a block
/// holds; `weights` has a run of `count` for each tap. None for a row gathered otherwise.
/// `combined_count` is the number of samples that the vertical pass combines, at most `count`.
RepeatingGroups find_repeating_groups(const ByteGather& plan, const float* weights, size_t count,
                                      size_t combined_count);

}  // namespace kvx::resize
