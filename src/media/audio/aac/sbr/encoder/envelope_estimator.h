// Measures and quantises the energy of each band during each envelope.
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "media/audio/aac/sbr/encoder/subband_analysis.h"

namespace kvx::aac::sbr {

/// Fills the envelopes of a frame that has its grid, its step size and its sinusoids.
void sbr_estimate_envelope(const SubbandAnalysis& analysis, const SBRFrequencyTables& tables, SBRChannelFrame& frame);

}  // namespace kvx::aac::sbr
