#include "media/audio/aac/encoder/masking_model.h"

#include <algorithm>

namespace kvx::aac {
namespace {

// From one window to the next a threshold may at most double, or fall by 20 dB.
constexpr float kMaxRise = 2;
constexpr float kMaxFall = 0.01f;

// However loud the lowest bands are, they get no more noise than this.
constexpr float kBassThresholdCap = 1e9f;
constexpr int kLongBassBands = 11;
constexpr int kShortBassBands = 2;

// The window that holds an attack is coded 20 dB more finely, and never coarser than the cap.
constexpr float kAttackScale = 0.01f;
constexpr float kAttackThresholdCap = 1e5f;

/// The band thresholds of one window. `previous` holds the partition thresholds of the window before, and gets this
/// one's.
void analyze_window(const WindowSetup& window, const float* lines, bool control_pre_echo, PerPartition& previous,
                    std::span<float> band_thresholds) {
    const Partitions& partitions = window.partitions;
    const PerPartition& quiet = partitions.threshold_in_quiet();
    PerPartition thresholds = partitions.masking_thresholds(lines);
    for (int p = 0; p < partitions.count(); ++p) {
        const float unlimited = thresholds[p];
        if (control_pre_echo) thresholds[p] = std::clamp(unlimited, kMaxFall * previous[p], kMaxRise * previous[p]);
        if (p < partitions.count() / 2) thresholds[p] = std::max(thresholds[p], quiet[p]);
        previous[p] = std::max(unlimited, quiet[p]);
    }
    for (int sfb = 0; sfb < window.bandwidth.bands; ++sfb)
        band_thresholds[sfb] = partitions.band_threshold(thresholds, sfb);
}

void cap_bass(std::span<float> band_thresholds, int bands) {
    for (float& threshold : band_thresholds.first(bands)) threshold = std::min(threshold, kBassThresholdCap);
}

}  // namespace

MaskingModel::MaskingModel(const BitrateSetup& setup)
    : setup_(setup), previous_long_(setup.long_windows.partitions.threshold_in_quiet()) {}

void MaskingModel::analyze_long(const Frame& spectrum, WindowSequence sequence, WindowThresholds& thresholds) {
    // After short windows the last long thresholds are out of date.
    const bool control_pre_echo = sequence != WindowSequence::kLongStop;
    analyze_window(setup_.long_windows, spectrum.data(), control_pre_echo, previous_long_, thresholds[0]);
    cap_bass(thresholds[0], kLongBassBands);
}

void MaskingModel::analyze_short(const Frame& spectrum, WindowSequence previous_sequence,
                                 std::optional<int> attack_window, WindowThresholds& thresholds) {
    for (int window = 0; window < kShortWindows; ++window) {
        const bool control_pre_echo = window > 0 || previous_sequence != WindowSequence::kLongStart;
        analyze_window(setup_.short_windows, short_window(spectrum, window).data(), control_pre_echo, previous_short_,
                       thresholds[window]);
        if (attack_window == window) {
            for (float& threshold : thresholds[window])
                threshold = std::min(threshold * kAttackScale, kAttackThresholdCap);
        }
        cap_bass(thresholds[window], kShortBassBands);
    }
}

}  // namespace kvx::aac
