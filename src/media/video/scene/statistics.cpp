/*
 * Measures a luma plane in whole 4x4 blocks and adds their rounded values per sample to one set of
 * sums. The intra measurement takes mean and activity; the inter one adds the difference from a
 * reference, both in place and after a motion search. Blocks that are flat and unchanged are left
 * out, so the averages describe only the rest.
 */
#include "media/video/scene/statistics.h"

#include <algorithm>
#include <cstdlib>

#include "primitives/memory/checked_size.h"
#include "primitives/video/metrics/sad_row.h"

namespace kvx {
namespace {

constexpr int kBlockSize = 4;
constexpr int kHorizontalReach = 64;
constexpr int kVerticalReach = 32;
/// A block that differs no more than this has not moved.
constexpr int kStaticDifference = 1;

using Block = Plane<const uint8_t>;

// Divides by the 16 samples of a block, rounded: 23 gives 1 and 24 gives 2. The shift has to
// change with kBlockSize.
int per_sample(int block_sum) {
    return (block_sum + 8) >> 4;
}

/// The rounded mean of `term(x, y)` over a block.
template <typename Term>
int block_average(Term term) {
    int sum = 0;
    for (int y = 0; y < kBlockSize; ++y)
        for (int x = 0; x < kBlockSize; ++x) sum += term(x, y);
    return per_sample(sum);
}

/// Adds the block unless it is flat and unchanged, and answers whether it did.
bool count_block(Block block, int diff, int best_diff, SceneAnalyzerStats& stats) {
    const int mean = block_average([=](int x, int y) { return block.at(x, y); });
    const int activity = block_average([=](int x, int y) { return std::abs(block.at(x, y) - mean); });
    if (activity == 0 && diff == 0) return false;
    stats.mean_sum += mean;
    stats.activity_sum += activity;
    stats.diff_sum += diff;
    stats.best_diff_sum += best_diff;
    ++stats.count;
    return true;
}

/// Lowers `best` by trying whole rows of positions, outwards from the block's own at (x, y).
int search_block_motion(Plane<const uint8_t> reference, Block block, int x, int y, int best) {
    const int last_x = reference.width - kBlockSize;
    const int first_x = std::max(x - kHorizontalReach, 0);
    const int positions = round_up(std::min(x + kHorizontalReach, last_x) - first_x, kSadRowGroup);
    // Rounding up to whole groups can pass the last column, and what is found there must not
    // count.
    const int positions_inside = std::min(positions, last_x + 1 - first_x);
    if (positions == 0) return best;

    uint16_t costs[2 * kHorizontalReach];
    for (int distance = 0; distance < kVerticalReach; ++distance) {
        // Tries rows y - 1, y, y - 2, y + 1 and so on to y - 32 and y + 31, so a near match ends
        // the search early.
        for (const int row : {y - distance - 1, y + distance}) {
            if (row < 0 || row > reference.height - kBlockSize) continue;
            int position = 0;
            find_min_sad_row_4x4_u8(block.data, block.stride, &reference.at(first_x, row), reference.stride, costs,
                                    positions, &position);
            // When the lowest cost lies outside the plane, the lowest one inside is looked up
            // again.
            const int cost =
                position < positions_inside ? costs[position] : *std::min_element(costs, costs + positions_inside);
            best = std::min(best, per_sample(cost));
            if (best <= kStaticDifference) return best;
        }
    }
    return best;
}

template <typename Body>
void for_each_block(Plane<const uint8_t> picture, Body body) {
    // Rows and columns that don't fill a block are ignored: 270 rows give 67 blocks down and leave
    // 2 rows over.
    for (int y = 0; y + kBlockSize <= picture.height; y += kBlockSize)
        for (int x = 0; x + kBlockSize <= picture.width; x += kBlockSize)
            body(picture.window(x, y, kBlockSize, kBlockSize), x, y);
}

}  // namespace

SceneAnalyzerStats analyze_intra(Plane<const uint8_t> picture) {
    SceneAnalyzerStats stats;
    for_each_block(picture, [&](Block block, int, int) { count_block(block, 0, 0, stats); });
    return stats;
}

SceneAnalyzerStats analyze_inter(Plane<const uint8_t> reference, Plane<const uint8_t> picture) {
    SceneAnalyzerStats stats;
    for_each_block(picture, [&](Block block, int left, int top) {
        const int diff =
            block_average([&](int x, int y) { return std::abs(block.at(x, y) - reference.at(left + x, top + y)); });
        const bool is_static = diff <= kStaticDifference;
        // The search starts from the difference in place, so the best difference can't exceed it.
        const int best_diff = is_static ? diff : search_block_motion(reference, block, left, top, diff);
        // A flat block without any difference isn't counted as static either, so static_count
        // never exceeds count.
        if (count_block(block, diff, best_diff, stats) && is_static) ++stats.static_count;
    });
    return stats;
}

}  // namespace kvx
