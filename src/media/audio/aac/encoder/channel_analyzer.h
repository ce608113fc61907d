// Takes the samples of one channel to a spectrum in coding order, with the energy and masking threshold of each band.
#pragma once

#include "media/audio/aac/encoder/block_switching.h"
#include "media/audio/aac/encoder/channel_coding.h"
#include "media/audio/aac/encoder/masking_model.h"

namespace kvx::aac {

/// For each frame: fill next_frame(), then call look_ahead(), transform() and describe(). The frame transformed is
/// the one before the newest, so the output lags the input by two frames.
class ChannelAnalyzer {
public:
    ChannelAnalyzer(const BitrateSetup& setup, bool low_frequency);

    /// Drops the oldest frame of samples and returns its room for the newest.
    Frame& next_frame();

    /// Whether an attack lies ahead. An LFE channel, which may not switch windows, never has one.
    bool look_ahead();

    /// Chooses the window, transforms, and computes the masking thresholds.
    void transform(bool attack_ahead);

    /// The channel's own choice; of use only with eight short windows.
    const WindowGrouping& grouping() const { return grouping_; }

    void describe(const WindowGrouping& grouping, AacChannelCoding& coding) const;

    // The two frames last transformed, and their window.
    const Frame& oldest() const { return ring_[(newest_ + 1) % ring_.size()]; }
    const Frame& middle() const { return ring_[(newest_ + 2) % ring_.size()]; }
    WindowChoice window() const { return window_; }

private:
    bool eight_short() const { return window_.sequence == WindowSequence::kEightShort; }
    const WindowSetup& window_setup() const { return eight_short() ? setup_.short_windows : setup_.long_windows; }
    Bandwidth bandwidth() const { return low_frequency_ ? setup_.lfe_bandwidth : window_setup().bandwidth; }

    IcsInfo ics_info(const WindowGrouping& grouping) const;

    const BitrateSetup& setup_;
    bool low_frequency_;
    std::array<Frame, 3> ring_{};
    size_t newest_ = 0;
    AttackDetector detector_;
    WindowSequencer sequencer_;
    MaskingModel model_;

    WindowChoice window_{};
    Frame spectrum_{};
    WindowThresholds thresholds_{};
    WindowGrouping grouping_;
};

}  // namespace kvx::aac
