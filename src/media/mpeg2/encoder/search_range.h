// How far vectors may reach, and how that follows the motion that is found.
#pragma once

#include <array>
#include <vector>

#include "media/mpeg2/coding/macroblock.h"
#include "media/mpeg2/encoder/mpeg2_encoder_params.h"

namespace kvx::mpeg2 {

/// In whole samples.
constexpr int range_of_f_code(int f_code) {
    return 4 << f_code;
}

constexpr int f_code_for_range(int range) {
    int f_code = 1;
    while (range_of_f_code(f_code) < range) ++f_code;
    return f_code;
}

/// Of one direction, in whole samples: horizontal and vertical.
using SearchRange = std::array<int, 2>;

/// Counts how much of a range the vectors of a picture use.
class RangeUsage {
public:
    explicit RangeUsage(SearchRange range) : range_(range) {}

    void count(MotionVector vector);
    /// Halved, doubled or kept, and no larger than `f_code_limits` allow.
    SearchRange adapted_range(std::array<int, 2> f_code_limits) const;

private:
    int larger_range() const { return std::max(range_[0], range_[1]); }

    SearchRange range_;
    int moving_ = 0;
    int in_outer_half_ = 0;
    int at_edge_ = 0;
};

/// The forward and backward ranges of P pictures (entry 0), and of each B picture by its distance from the earlier
/// reference.
std::vector<std::array<SearchRange, 2>> initial_search_ranges(const MPEG2EncoderParams& params,
                                                              std::array<int, 2> f_code_limits);

}  // namespace kvx::mpeg2
