/*
 * Analyses a frame in steps that build on each other: the events shape the grid, and the sinusoids
 * and the frame's later fields follow from it.
 */
#include "media/audio/aac/sbr/encoder/channel_encoder.h"

#include "media/audio/aac/sbr/encoder/envelope_estimator.h"

namespace kvx::aac::sbr {

void ChannelEncoder::sbr_encode_frame(const float* samples) {
    analysis_.advance(samples);
    const FrameEvents events = transients_.detect(analysis_);
    const Grid& grid = frame_.grid = grids_.sbr_frame_grid(events);
    // The last border ends the last envelope, so such an onset lies beyond what this grid covers.
    const bool transient_at_end = events.onset >= grid.borders[grid.envelopes];

    frame_.coarse_steps = grid.coarse_steps(setup_.header.bs_amp_res);
    frame_.bs_add_harmonic = sinusoids_.sbr_detect_sinusoids(analysis_, setup_.tables.f_high, events, grid);
    noise_.sbr_estimate_noise(analysis_, setup_, frame_);
    frame_.bs_invf_mode = inverse_filtering_.sbr_estimate_invf(analysis_, setup_.tables.f_noise, transient_at_end);
    sbr_estimate_envelope(analysis_, setup_.tables, frame_);
}

}  // namespace kvx::aac::sbr
