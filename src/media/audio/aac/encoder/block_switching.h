// Finds attacks ahead of the frame being coded, and answers them with short windows so that the quantisation noise of
// an onset doesn't spread into the quiet before it.
#pragma once

#include <optional>

#include "media/audio/aac/filter_bank.h"

namespace kvx::aac {

class AttackDetector {
public:
    /// `energy_factor` is how far a short block must exceed the recent energy to be an attack.
    explicit AttackDetector(float energy_factor) : energy_factor_(energy_factor) {}

    /// Examines the samples that the short windows of the next frame will end on. True if they call for short windows.
    bool look_ahead(const Frame& middle, const Frame& newest);

    /// The short window of the current frame in which the previous look_ahead found an attack.
    std::optional<int> attack_window() const { return attack_window_; }

private:
    /// The energy of `samples` after a high-pass that runs on from call to call.
    float high_pass_energy(std::span<const float> samples);

    float energy_factor_;
    float last_input_ = 0;
    float last_output_ = 0;
    float smoothed_energy_ = 0;
    std::optional<int> attack_window_ = 0;
    std::optional<int> next_attack_window_ = 0;
};

/// Steps through the window sequences that the standard allows to follow each other.
class WindowSequencer {
public:
    /// The window of the current frame, given whether an attack lies in the next.
    WindowChoice advance(bool attack_ahead);

    WindowSequence previous_sequence() const { return previous_sequence_; }

private:
    WindowSequence previous_sequence_ = WindowSequence::kOnlyLong;
    WindowChoice window_{WindowSequence::kOnlyLong, WindowShape::kKaiserBessel, WindowShape::kKaiserBessel};
    bool attack_here_ = false;
};

/// Eight short windows in groups of similar energy, which share their scalefactors.
struct WindowGrouping {
    std::array<bool, kShortWindows> joins_previous{};
    std::optional<int> group_before_attack;  ///< masked backwards by the attack, so it may be coded coarsely
    float strongest_window_energy = 0;
};

/// The window with the attack gets a group of its own. Others join a group while their energy stays within
/// `energy_ratio` of its first window's.
WindowGrouping group_windows(const Frame& spectrum, std::optional<int> attack_window, float energy_ratio);

}  // namespace kvx::aac
