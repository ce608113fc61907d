/*
 * Analyses the core into low_, lets the generator and adjuster build the high range in output_,
 * and adds the low range last. Between frames low_ keeps kHistory slots, and output_ keeps the
 * high slots that ran past the frame's end.
 */
#include "media/audio/aac/sbr/decoder/channel_decoder.h"

#include <cstring>

#include "media/audio/aac/sbr/decoder/aliasing.h"

namespace kvx::aac::sbr {

ChannelDecoder::ChannelDecoder(bool low_power)
    : low_power_(low_power), analysis_(low_power ? qmf_real_analysis_32_spec() : qmf_complex_analysis_32_spec()) {}

void ChannelDecoder::extend(const float* core, const Configuration& configuration, const ElementFrame& frame,
                            int channel) {
    const SBRFrequencyTables& tables = configuration.tables;
    const SBRChannelFrame& data = frame.channels[channel];
    start_frame(core, tables.kx(), data.grid.first_slot(0));

    generator_.sbr_hf_generate(low_, output_, data, tables);
    std::optional<BandValues> aliasing;
    // The covariances are those the generator has just worked out, so it must run first.
    if (low_power_) aliasing = aliasing_degrees(generator_.covariances(), tables);
    adjuster_.sbr_hf_adjust(output_, configuration, frame, channel, aliasing ? &*aliasing : nullptr);

    add_low_range(tables.kx());
    // Set only now, because add_low_range still needs the count from the frame before.
    overhang_slots_ = data.grid.end_slot() - kQmfSlots;
}

void ChannelDecoder::pass_through(const float* core) {
    start_frame(core, kCoreBands, kMaxOverhang);
    add_low_range(kCoreBands);
    overhang_slots_ = 0;
}

void ChannelDecoder::start_frame(const float* core, int kx, int first_slot) {
    std::copy(low_.end() - kHistory, low_.end(), low_.begin());
    qmf_analysis_f32(core, std::span(low_).last(kQmfSlots), kx, analysis_);

    // A new grid that starts earlier than the old one ended takes over from its first slot. The
    // rest is cleared, since the low range is added and not assigned.
    overhang_slots_ = std::min(overhang_slots_, first_slot);
    std::copy_n(output_.begin() + kQmfSlots, overhang_slots_, output_.begin());
    std::memset(&output_[overhang_slots_], 0, (output_.size() - overhang_slots_) * sizeof(QmfSlot));
}

void ChannelDecoder::add_low_range(int kx) {
    for (int n = 0; n < kQmfSlots; ++n) {
        // The analysis has cleared the bands from its own frame's kx on, so most slots need no limit.
        const int bands = n >= kMaxOverhang ? kCoreBands : n < overhang_slots_ ? kx_prev_ : kx;
        // The slots before kMaxOverhang come from the last frame's analysis, which is the lag of
        // the output.
        const QmfSlot& low = low_[HfGenerator::kLead + n];
        for (int k = 0; k < bands; ++k) {
            output_[n].re[k] += low.re[k];
            output_[n].im[k] += low.im[k];
        }
    }
    kx_prev_ = kx;
}

}  // namespace kvx::aac::sbr
