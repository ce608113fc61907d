/*
 * Turns the mono slots into a left channel in place and a right one in right_slots_, by splitting,
 * decorrelating, mixing and rejoining the bands.
 */
#include "media/audio/aac/ps/stereo_decoder.h"

namespace kvx::aac::ps {

void StereoDecoder::ps_apply(std::span<QmfSlot, kSlots> slots, std::span<const QmfSlot, kSlots> ahead, int top_band) {
    const Parameters& parameters = parser_.parameters();
    if (parameters.band_mode != band_mode_) {
        // The mixer needs the old mode as well, so this comes before band_mode_ is overwritten.
        mixer_.change_band_mode(band_mode_, parameters.band_mode);
        band_mode_ = parameters.band_mode;
        decorrelator_ = Decorrelator(band_mode_);
    }

    const HybridLayout& layout = HybridLayout::of(band_mode_);
    analysis_.analyze(slots, ahead, layout, left_);
    decorrelator_.process(left_, top_band, right_);
    mixer_.mix(parameters, left_, right_);
    hybrid_synthesis(left_, layout, slots);
    hybrid_synthesis(right_, layout, right_slots_);
}

}  // namespace kvx::aac::ps
