// Measuring the points of one round of a search four at a time, as the block metrics prefer, whatever each point
// compares: one block of whole samples, or the two blocks whose mean is a quarter-sample prediction.
#pragma once

#include <array>
#include <exception>
#include <type_traits>

#include "media/h264enc/motion/search_settings.h"
#include "media/video/motion/descent.h"

namespace kvx::h264::enc {

/// The blocks that a metric compares with the source for one point.
template <typename Sample, int kBlocks>
using PointBlocks = std::array<const Sample*, kBlocks>;

/// As many as CheapestPoint tells apart.
inline constexpr int kMostPointsInRound = 64;

/// Returns the cheapest of the points of `pattern` that the search takes, by cost and then by index; it is empty if the
/// search takes none. A `pattern` of more than kMostPointsInRound points ends the program. `take(point, blocks, cost)`
/// says whether the search takes `point`, and fills in its blocks and the cost that adds to their distortion.
/// `four(blocks, sads)` measures four points, whose blocks `blocks[k]` lists, `three(blocks, sads)` three, and
/// `one(blocks)` one. It is inlined, so that the compiler sees the pattern and the step of each round. The result is
/// one number, not an optional: that was stored as a number and a flag and loaded again as one word, and the load
/// waited on both stores every round. A pattern whose size is known at compile time is gathered, measured and compared
/// without loops.
template <typename Sample, int kBlocks, size_t kExtent, typename Take, typename Four, typename Three, typename One>
[[gnu::always_inline]] inline CheapestPoint cheapest_in_fours(std::span<const Point, kExtent> pattern, Take take,
                                                              Four four, Three three, One one) {
    // A longer pattern would run past the lists; none of the searches has one.
    if (std::ssize(pattern) > kMostPointsInRound) [[unlikely]]
        std::terminate();

    // The points taken are gathered first. Two that are left over are measured as three, the last of them twice, where
    // it can't win against itself; one that is left alone is measured alone.
    constexpr int kSlots = kMostPointsInRound + 3;
    std::array<std::array<const Sample*, kSlots>, kBlocks> blocks;
    std::array<int, kSlots> costs;
    std::array<int, kSlots> indices;
    int count = 0;
    for (int index = 0; index < std::ssize(pattern); ++index) {
        PointBlocks<Sample, kBlocks> found;
        if (!take(pattern[index], found, costs[count])) continue;
        for (int k = 0; k < kBlocks; ++k) blocks[k][count] = found[k];
        indices[count] = index;
        ++count;
    }
    CheapestPoint cheapest;
    if (count == 0) return cheapest;

    std::array<int, kSlots> sads;
    const auto from = [&](int first) {
        std::array<const Sample* const*, kBlocks> lists;
        for (int k = 0; k < kBlocks; ++k) lists[k] = &blocks[k][first];
        return lists;
    };
    int measured = 0;
    for (; count - measured >= 4; measured += 4) four(from(measured), &sads[measured]);
    if (count - measured == 1) {
        PointBlocks<Sample, kBlocks> alone;
        for (int k = 0; k < kBlocks; ++k) alone[k] = blocks[k][measured];
        sads[measured] = one(alone);
    } else if (count > measured) {
        if (count - measured == 2)
            for (int k = 0; k < kBlocks; ++k) blocks[k][count] = blocks[k][count - 1];
        three(from(measured), &sads[measured]);
    }

    for (int i = 0; i < count; ++i) cheapest.consider(sads[i] + costs[i], indices[i]);
    return cheapest;
}

/// The same, with a round of one of the sizes `kSizes` measured as a pattern of that size known at compile time: where
/// the size is known only at run time, gathering a small round costs about as much as its sums.
template <typename Sample, int kBlocks, size_t... kSizes, typename Take, typename Four, typename Three, typename One>
[[gnu::always_inline]] inline CheapestPoint cheapest_in_fours_of_sizes(Pattern pattern, Take take, Four four,
                                                                       Three three, One one) {
    CheapestPoint cheapest;
    const auto of_size = [&]<size_t kSize>(std::integral_constant<size_t, kSize>) {
        if (pattern.size() != kSize) return false;
        cheapest = cheapest_in_fours<Sample, kBlocks>(pattern.first<kSize>(), take, four, three, one);
        return true;
    };
    if (!(of_size(std::integral_constant<size_t, kSizes>{}) || ...))
        cheapest = cheapest_in_fours<Sample, kBlocks>(pattern, take, four, three, one);
    return cheapest;
}

}  // namespace kvx::h264::enc
