/*
 * Tallies how close vectors come to the edge of their range, then doubles, halves or keeps it;
 * nothing resets the tallies, so each picture needs a fresh object. Starting ranges are
 * interpolated from the settings.
 */
#include "media/mpeg2/encoder/search_range.h"

namespace kvx::mpeg2 {
namespace {

constexpr int kLeastRange = 4;
constexpr int kLargestGrowingRange = 32;

SearchRange square_range(int range, std::array<int, 2> f_code_limits) {
    return {std::min(range, range_of_f_code(f_code_limits[0])), std::min(range, range_of_f_code(f_code_limits[1]))};
}

}  // namespace

void RangeUsage::count(MotionVector vector) {
    // Half samples are compared with whole ones, which leaves the range twice as wide as the motion.
    const auto reaches = [&](int range) {
        const int bound = range - kLeastRange;
        return std::max(vector.x, vector.y) >= bound || std::min(vector.x, vector.y) < -bound;
    };
    moving_ += vector != MotionVector{};
    // At a range of 8 the bound is 0, which every vector reaches, so 8 is never halved.
    in_outer_half_ += reaches(larger_range() / 2);
    at_edge_ += reaches(larger_range());
}

SearchRange RangeUsage::adapted_range(std::array<int, 2> f_code_limits) const {
    // Without this, zero counts would pass as common and a still picture would double its range.
    if (moving_ == 0) return range_;
    // One in a hundred moving vectors is enough: 3 of 300.
    const auto is_common = [&](int count) { return 100 * count >= moving_; };
    const int range = larger_range();
    if (is_common(at_edge_)) return square_range(range > kLargestGrowingRange ? range : 2 * range, f_code_limits);
    return square_range(is_common(in_outer_half_) || range <= kLeastRange ? range : range / 2, f_code_limits);
}

std::vector<std::array<SearchRange, 2>> initial_search_ranges(const MPEG2EncoderParams& params,
                                                              std::array<int, 2> f_code_limits) {
    const int distance = params.IPDistance;
    std::vector<std::array<SearchRange, 2>> ranges{{params.searchRangeP, params.searchRangeP}};
    for (int k = 1; k < distance; ++k) {
        const auto between = [&](int first, int last) {
            // The divisor can't be 0, as the loop needs a distance of at least 2. With distance 4,
            // near 8 and far 32, k = 2 gives 16 forward and 24 backward, which rounds up to 32.
            const int range = (first * (distance - k) + last * (k - 1)) / (distance - 1);
            return square_range(range_of_f_code(f_code_for_range(range)), f_code_limits);
        };
        const int near = params.searchRangeBNear[0], far = params.searchRangeBFar[0];
        ranges.push_back({between(near, far), between(far, near)});
    }
    return ranges;
}

}  // namespace kvx::mpeg2
