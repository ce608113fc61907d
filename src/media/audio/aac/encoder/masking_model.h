// The psychoacoustic model: how much noise each scalefactor band of a spectrum can hide. It works on the MDCT lines
// themselves and makes no estimate of tonality.
#pragma once

#include <optional>

#include "media/audio/aac/encoder/bitrate_setup.h"
#include "media/audio/aac/ics_info.h"

namespace kvx::aac {

/// Masking thresholds by window, then by scalefactor band.
using WindowThresholds = std::array<std::array<float, kMaxLongBands>, kShortWindows>;

/// The model of one channel. It remembers the last thresholds, to keep the next from rising so fast that pre-echoes
/// are heard.
class MaskingModel {
public:
    explicit MaskingModel(const BitrateSetup& setup);

    void analyze_long(const Frame& spectrum, WindowSequence sequence, WindowThresholds& thresholds);
    void analyze_short(const Frame& spectrum, WindowSequence previous_sequence, std::optional<int> attack_window,
                       WindowThresholds& thresholds);

private:
    const BitrateSetup& setup_;
    PerPartition previous_long_;
    PerPartition previous_short_{};
};

}  // namespace kvx::aac
