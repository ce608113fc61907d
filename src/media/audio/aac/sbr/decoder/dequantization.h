// Turns quantised envelopes and noise floors into energies (ISO/IEC 14496-3, 4.6.18.3.5).
#pragma once

#include "media/audio/aac/sbr/decoder/payload_parser.h"
#include "primitives/audio/sbr/high_band.h"

namespace kvx::aac::sbr {

/// What the encoder measured during one envelope, for each QMF band from kx on.
struct Original {
    BandValues energy;
    BandValues noise_ratio;  ///< of the noise to the rest
};

Original sbr_dequantize(const ElementFrame& frame, int channel, int envelope, const SBRFrequencyTables& tables);

}  // namespace kvx::aac::sbr
