#include "primitives/resize/repeating_groups.h"

#include <algorithm>
#include <cstring>

namespace kvx::resize {
namespace {

constexpr int kSamples = RepeatingGroups::kSamples;
constexpr int kTaps = RepeatingGroups::kTaps;
constexpr int kBlocksPerGroup = kSamples * kTaps / ByteGather::kBlock;

RepeatingGroups group_at(const ByteGather& plan, const float* weights, size_t count, size_t group) {
    RepeatingGroups pattern;
    for (int t = 0; t < kTaps; ++t) {
        for (int b = 0; b < kBlocksPerGroup; ++b) {
            const ByteGather::Shuffle& gathered = plan.shuffles[group * kBlocksPerGroup + b];
            ByteGather::Shuffle& shuffle = pattern.tap_shuffles[t][b];
            shuffle.fill(ByteGather::kNotInWindow);
            for (int i = 0; i < ByteGather::kBlock; i += kTaps) shuffle[i] = gathered[i + t];
        }
        std::copy_n(weights + t * count + group * kSamples, kSamples, pattern.weights[t].begin());
    }
    pattern.window_distance =
        plan.window_starts[group * kBlocksPerGroup + 1] - plan.window_starts[group * kBlocksPerGroup];
    return pattern;
}

/// Bit for bit, so that a weight of -0 is not taken for one of 0.
bool same_group(const RepeatingGroups& a, const RepeatingGroups& b) {
    return a.tap_shuffles == b.tap_shuffles && a.window_distance == b.window_distance &&
           std::memcmp(&a.weights, &b.weights, sizeof a.weights) == 0;
}

}  // namespace

RepeatingGroups find_repeating_groups(const ByteGather& plan, const float* weights, size_t count) {
    const size_t groups = count / kSamples;
    if (plan.windows_per_block != 1 || groups == 0 || plan.shuffles.size() < groups * kBlocksPerGroup) return {};
    const size_t middle = groups / 2;
    RepeatingGroups run = group_at(plan, weights, count, middle);
    run.first = middle;
    run.end = middle + 1;
    while (run.first > 0 && same_group(group_at(plan, weights, count, run.first - 1), run)) --run.first;
    while (run.end < groups && same_group(group_at(plan, weights, count, run.end), run)) ++run.end;

    const auto beyond_first_window = [&](uint8_t position) {
        return position != ByteGather::kNotInWindow && position + run.window_distance >= ByteGather::kBlock;
    };
    run.in_one_window = run.window_distance >= 0 && std::ranges::none_of(run.tap_shuffles, [&](const auto& tap) {
                            return std::ranges::any_of(tap[1], beyond_first_window);
                        });
    if (run.in_one_window) {
        for (auto& tap : run.tap_shuffles)
            for (uint8_t& position : tap[1])
                if (position != ByteGather::kNotInWindow) position += run.window_distance;
    }
    return run;
}

}  // namespace kvx::resize
