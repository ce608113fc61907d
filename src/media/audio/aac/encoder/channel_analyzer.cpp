/*
 * Takes one channel from samples to a masked, grouped spectrum. For each frame the caller fills
 * next_frame, asks look_ahead, passes the decision to transform and then has describe lay out the
 * result. The newest frame serves only to look ahead; the transform covers the two before it.
 */
#include "media/audio/aac/encoder/channel_analyzer.h"

#include <algorithm>

namespace kvx::aac {

ChannelAnalyzer::ChannelAnalyzer(const BitrateSetup& setup, bool low_frequency)
    : setup_(setup), low_frequency_(low_frequency), detector_(setup.energy_factor), model_(setup) {}

// Moves the ring on, so it must be called once a frame, before look_ahead. The slot still holds
// old samples until the caller fills it.
Frame& ChannelAnalyzer::next_frame() {
    newest_ = (newest_ + 1) % ring_.size();
    return ring_[newest_];
}

bool ChannelAnalyzer::look_ahead() {
    return !low_frequency_ && detector_.look_ahead(middle(), ring_[newest_]);
}

void ChannelAnalyzer::transform(bool attack_ahead) {
    window_ = sequencer_.advance(attack_ahead);
    AACFilterBank::shared().forward(oldest(), middle(), window_, spectrum_);

    if (eight_short()) {
        // Lines above the bandwidth are cleared first, so that neither the model nor the grouping
        // counts energy that won't be coded.
        for (int window = 0; window < kShortWindows; ++window)
            std::ranges::fill(short_window(spectrum_, window).subspan(bandwidth().lines), 0.0f);
        model_.analyze_short(spectrum_, sequencer_.previous_sequence(), detector_.attack_window(), thresholds_);
        grouping_ = group_windows(spectrum_, detector_.attack_window(), setup_.energy_factor / 2);
    } else {
        std::fill(spectrum_.begin() + bandwidth().lines, spectrum_.end(), 0.0f);
        model_.analyze_long(spectrum_, window_.sequence, thresholds_);
        grouping_ = {};
    }
}

IcsInfo ChannelAnalyzer::ics_info(const WindowGrouping& grouping) const {
    IcsInfo ics;
    ics.window_sequence = window_.sequence;
    ics.window_shape = window_.shape;
    // describe reads min_snr for each sfb below this, and the table ends at the window setup's own
    // band count.
    ics.max_sfb = std::min(bandwidth().bands, window_setup().bandwidth.bands);
    ics.swb_offset = window_setup().swb_offset;
    for (int window = 1; window < ics.num_windows(); ++window) ics.add_window(grouping.joins_previous[window]);
    return ics;
}

void ChannelAnalyzer::describe(const WindowGrouping& grouping, AacChannelCoding& coding) const {
    coding.ics = ics_info(grouping);
    // Cleared because the loop below adds up the windows of a group.
    std::ranges::fill(coding.coded_bands(), MaskedBand{});

    int end = 0;
    for_each_band(coding.ics, [&](const BandLines& lines) {
        std::ranges::copy(lines.of(spectrum_), coding.spectrum.begin() + end);
        end += lines.width;
        // Each window of a group overwrites the offset, and the last leaves the band's true end:
        // two windows of 4 lines give 4, then 8.
        coding.band_offsets[lines.band + 1] = static_cast<uint16_t>(end);

        MaskedBand& band = coding.bands[lines.band];
        band.energy += energy_of(lines.of(spectrum_));
        band.threshold += thresholds_[lines.window][lines.sfb];
        band.lines += lines.width;
        band.min_snr = window_setup().min_snr[lines.sfb];
        // Bands are numbered through all groups, so with a max_sfb of 12 band 30 lies in group 2.
        // Without a group before an attack the comparison is false.
        band.unconstrained = grouping.group_before_attack == lines.band / coding.ics.max_sfb;
    });
}

}  // namespace kvx::aac
