/*
 * Decides when a channel uses short windows and how these are grouped. The detector looks for a
 * jump in high-passed energy one frame ahead, because a long-start window must come before the
 * short ones. The sequencer turns that answer into a legal window sequence, and group_windows then
 * works on the short spectra. Detector and sequencer carry state, so each must be called once a
 * frame, in order.
 */
#include "media/audio/aac/encoder/block_switching.h"

#include <algorithm>

namespace kvx::aac {
namespace {

/// The second half of the first short window starts here.
constexpr int kLookAheadStart = (kFrameLength + kShortLength) / 2;

/// Pre-echoes of weaker attacks are not heard.
constexpr float kMinAttackEnergy = 1e6f;

/// Windows are compared without their lowest lines, which a steady bass would dominate.
constexpr int kFirstGroupingLine = 32;

}  // namespace

float AttackDetector::high_pass_energy(std::span<const float> samples) {
    constexpr float kGain = 0.4340941f;
    constexpr float kFeedback = 0.1318118f;
    float energy = 0;
    for (const float sample : samples) {
        // A first-order high-pass with a gain of 1 at half the sampling rate and 0 for a constant
        // input. Its state spans calls, so the samples must follow each other without gaps.
        last_output_ = kGain * (sample - last_input_) - kFeedback * last_output_;
        last_input_ = sample;
        energy += last_output_ * last_output_;
    }
    return energy;
}

bool AttackDetector::look_ahead(const Frame& middle, const Frame& newest) {
    Frame ahead;
    std::copy_n(newest.begin(), kLookAheadStart,
                std::copy(middle.begin() + kLookAheadStart, middle.end(), ahead.begin()));

    // What the last call found ahead now concerns the current frame.
    attack_window_ = next_attack_window_;
    next_attack_window_.reset();
    float peak = 0;
    for (int window = 0; window < kShortWindows; ++window) {
        const float energy = high_pass_energy(short_window(ahead, window));
        // Compared before this window enters the average. With a factor of 10 and an average of
        // 100, an energy of 1100 is an attack; the average then rises to 400, so a second 1100
        // isn't. If several windows qualify, the last one counts.
        if (energy > smoothed_energy_ * energy_factor_) next_attack_window_ = window;
        smoothed_energy_ = 0.7f * smoothed_energy_ + 0.3f * energy;
        peak = std::max(peak, energy);
    }
    return next_attack_window_ && peak >= kMinAttackEnergy;
}

WindowChoice WindowSequencer::advance(bool attack_ahead) {
    using enum WindowSequence;
    const auto ends_short = [](WindowSequence sequence) { return sequence == kLongStart || sequence == kEightShort; };

    previous_sequence_ = window_.sequence;
    // An attack ahead holds the short windows even if this frame has none, since a long stop can't
    // be followed by them. One attack from steady long windows gives long start, eight short, long
    // stop.
    if (ends_short(previous_sequence_))
        window_.sequence = attack_here_ || attack_ahead ? kEightShort : kLongStop;
    else
        window_.sequence = attack_ahead ? kLongStart : kOnlyLong;
    attack_here_ = attack_ahead;

    // Must be saved before the new shape is set, as the overlapping halves of adjacent windows
    // need the same shape.
    window_.previous_shape = window_.shape;
    window_.shape = ends_short(window_.sequence) ? WindowShape::kSine : WindowShape::kKaiserBessel;
    return window_;
}

WindowGrouping group_windows(const Frame& spectrum, std::optional<int> attack_window, float energy_ratio) {
    WindowGrouping grouping;
    int groups = 0;
    float reference = 0;
    for (int window = 0; window < kShortWindows; ++window) {
        const float energy = energy_of(short_window(spectrum, window).subspan(kFirstGroupingLine));
        grouping.strongest_window_energy = std::max(grouping.strongest_window_energy, energy);
        if (window > 0 && attack_window == window) grouping.group_before_attack = groups - 1;

        // Tested both ways, so rises and falls both count, and silent windows join each other.
        const bool similar = reference <= energy_ratio * energy && energy <= energy_ratio * reference;
        // An attack in window 3 of otherwise even windows gives the groups 0-2, 3 and 4-7, with
        // group 0 before the attack.
        grouping.joins_previous[window] =
            window > 0 && similar && attack_window != window && attack_window != window - 1;
        if (!grouping.joins_previous[window]) {
            reference = energy;
            ++groups;
        }
    }
    return grouping;
}

}  // namespace kvx::aac
