// Codes the envelopes and noise floors of a channel as differences, along time or frequency, whichever is cheaper.
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "media/audio/aac/sbr/codebooks.h"

namespace kvx::aac::sbr {

class DeltaCoder {
public:
    /// `independent`: the frame must be decodable without the one before.
    void sbr_code_deltas(const SBRChannelFrame& frame, const SBRFrequencyTables& tables, bool independent);

    // The parts of the last frame's syntax.
    const BitWriter& directions() const { return directions_; }
    const BitWriter& envelopes() const { return envelopes_; }
    const BitWriter& noise_floors() const { return noise_floors_; }

private:
    BitWriter directions_, envelopes_, noise_floors_;

    // As a decoder has them, which differs from the estimates where a difference was too large for its code.
    Row last_envelope_{};
    Row last_noise_floor_{};
    bool last_coarse_steps_ = false;
    int dependent_frames_ = 0;  ///< in a row
};

}  // namespace kvx::aac::sbr
