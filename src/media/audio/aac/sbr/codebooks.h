// Which codes serve the envelopes and noise floors of a channel (ISO/IEC 14496-3, 4.4.2.8).
#pragma once

#include "media/audio/aac/sbr/delta_code.h"

namespace kvx::aac::sbr {

/// A coupled pair sends a common level as its first channel, and the balance as its second.
enum class Quantity { kLevel, kBalance };

struct Codebook {
    DeltaCode time;
    DeltaCode frequency;
    int start_bits;  ///< of the plain value with which a row in the frequency direction begins
    int step;        ///< what a coded unit stands for
};

const Codebook& envelope_codebook(Quantity quantity, bool coarse_steps);
const Codebook& noise_codebook(Quantity quantity);

}  // namespace kvx::aac::sbr
