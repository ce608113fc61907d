/*
 * Finds the stretch of a row in which groups of eight samples share one pattern of shuffles and
 * weights, and prepares that pattern for the vector forms. `find_repeating_groups` takes the
 * middle group as the model and grows the run both ways while the neighbours are equal. It then
 * rebases the second block's shuffles onto the first window if they fit there, and after that
 * `pair_samples` looks for taps that even and odd samples share. This order matters, since
 * neighbours are compared in the plan's own positions and pairing needs positions counted from one
 * window.
 */
#include "primitives/resize/repeating_groups.h"

#include <algorithm>
#include <cstring>

namespace kvx::resize {
namespace {

constexpr int kSamples = RepeatingGroups::kSamples;
constexpr int kTaps = RepeatingGroups::kTaps;
// A block holds the four taps of four samples, a byte each, so a group takes two blocks.
constexpr int kBlocksPerGroup = kSamples * kTaps / ByteGather::kBlock;

RepeatingGroups group_at(const ByteGather& plan, const float* weights, size_t count, size_t group) {
    RepeatingGroups pattern;
    for (int t = 0; t < kTaps; ++t) {
        for (int b = 0; b < kBlocksPerGroup; ++b) {
            const ByteGather::Shuffle& gathered = plan.shuffles[group * kBlocksPerGroup + b];
            ByteGather::Shuffle& shuffle = pattern.tap_shuffles[t][b];
            shuffle.fill(ByteGather::kNotInWindow);
            // Tap 2, for example, takes its entries 0, 4, 8 and 12 from the gathered entries 2, 6,
            // 10 and 14.
            for (int i = 0; i < ByteGather::kBlock; i += kTaps) shuffle[i] = gathered[i + t];
            pattern.shuffles[b] = gathered;
        }
        std::copy_n(weights + t * count + group * kSamples, kSamples, pattern.weights[t].begin());
    }
    // The distance between the windows is kept rather than their places, which differ from group
    // to group even where the pattern repeats.
    pattern.window_distance =
        plan.window_starts[group * kBlocksPerGroup + 1] - plan.window_starts[group * kBlocksPerGroup];
    return pattern;
}

/// Bit for bit, so that a weight of -0 is not taken for one of 0.
bool same_group(const RepeatingGroups& a, const RepeatingGroups& b) {
    // The plain `shuffles` need no comparison, as the tap shuffles hold every one of their
    // entries.
    return a.tap_shuffles == b.tap_shuffles && a.window_distance == b.window_distance &&
           std::memcmp(&a.weights, &b.weights, sizeof a.weights) == 0;
}

/// Whether the odd samples take their taps `shift` samples on from the even ones.
bool odd_taps_follow(const RepeatingGroups& run, int shift) {
    // With a shift of 1, an even sample at positions 0 to 3 needs its odd neighbour at 1 to 4: the
    // odd tap 0 is the even tap 1, and so on. The odd sample's last `shift` taps have no
    // counterpart and are not compared.
    for (int t = 0; t + shift < kTaps; ++t) {
        for (int i = 0; i < kSamples; i += 2)
            if (run.tap_shuffles[t][i / 4][4 * (i % 4) + 4] != run.tap_shuffles[t + shift][i / 4][4 * (i % 4)])
                return false;
    }
    return true;
}

/// Where the taps of the odd samples follow those of the even ones, their shuffles and weights, and the samples that
/// the vector forms take so.
void pair_samples(RepeatingGroups& run, size_t combined_count) {
    for (const int shift : {1, 2}) {
        if (!odd_taps_follow(run, shift)) continue;
        run.odd_shift = shift;
        break;
    }
    if (run.odd_shift == 0) return;
    const auto position = [&](int sample, int tap) { return run.tap_shuffles[tap][sample / 4][4 * (sample % 4)]; };
    // With a shift of 2, vectors 0 to 3 hold the even samples' taps, and 4 and 5 the odd samples'
    // taps 2 and 3. An odd sample's tap t is thus in vector t + 2.
    for (int t = 0; t < kTaps + run.odd_shift; ++t) {
        ByteGather::Shuffle& shuffle = run.paired_shuffles[t];
        shuffle.fill(ByteGather::kNotInWindow);
        for (int i = 0; i < kSamples / 2; ++i)
            shuffle[4 * i] = t < kTaps ? position(2 * i, t) : position(2 * i + 1, t - run.odd_shift);
    }
    for (int t = 0; t < kTaps; ++t) {
        for (int i = 0; i < kSamples / 2; ++i) {
            run.paired_weights[t][i] = run.weights[t][2 * i];
            run.paired_weights[kTaps + t][i] = run.weights[t][2 * i + 1];
        }
    }
    constexpr size_t kCombined = 32;
    const auto down = [](size_t n) { return n / kCombined * kCombined; };
    // Rounded up, so that a run from group 1, sample 8, starts pairing at sample 32.
    run.paired_first = (kSamples * run.first + kCombined - 1) / kCombined * kCombined;
    // For 100 combined samples and a run that ends at 96, the second bound is 68 rounded down, so
    // pairing ends at 64. The test for fewer than 32 keeps the unsigned subtraction from wrapping.
    run.paired_end =
        combined_count < kCombined ? 0 : std::min(down(kSamples * run.end), down(combined_count - kCombined));
    if (run.paired_end <= run.paired_first) run.paired_first = run.paired_end = 0;
}

}  // namespace

RepeatingGroups find_repeating_groups(const ByteGather& plan, const float* weights, size_t count,
                                      size_t combined_count) {
    const size_t groups = count / kSamples;
    // The last test ensures that `group_at` finds both shuffles of each group it is asked for.
    if (plan.windows_per_block != 1 || groups == 0 || plan.shuffles.size() < groups * kBlocksPerGroup) return {};
    // Taps near the edges are clamped or weighted differently, so the middle is the likeliest
    // place for the repeating pattern.
    const size_t middle = groups / 2;
    RepeatingGroups run = group_at(plan, weights, count, middle);
    run.first = middle;
    run.end = middle + 1;
    while (run.first > 0 && same_group(group_at(plan, weights, count, run.first - 1), run)) --run.first;
    while (run.end < groups && same_group(group_at(plan, weights, count, run.end), run)) ++run.end;

    const auto beyond_first_window = [&](uint8_t position) {
        // If the windows are 6 bytes apart and a block has 16, position 9 becomes 15 and still
        // fits, while 10 becomes 16 and does not.
        return position != ByteGather::kNotInWindow && position + run.window_distance >= ByteGather::kBlock;
    };
    run.in_one_window = run.window_distance >= 0 && std::ranges::none_of(run.tap_shuffles, [&](const auto& tap) {
                            return std::ranges::any_of(tap[1], beyond_first_window);
                        });
    if (run.in_one_window) {
        // This has to wait until the run has stopped growing, because `same_group` compares with
        // shuffles as the plan has them. The marker for cleared bytes must stay as it is.
        for (auto& tap : run.tap_shuffles)
            for (uint8_t& position : tap[1])
                if (position != ByteGather::kNotInWindow) position += run.window_distance;
        for (uint8_t& position : run.shuffles[1])
            if (position != ByteGather::kNotInWindow) position += run.window_distance;
        pair_samples(run, combined_count);
    }
    return run;
}

}  // namespace kvx::resize
