// The low-power decoder works on real subband samples, whose aliasing cancels only while neighbouring bands are
// treated alike. These tools keep it small (ISO/IEC 14496-3, 4.6.18.8). Bands count from kx.
#pragma once

#include "media/audio/aac/sbr/decoder/gains.h"

namespace kvx::aac::sbr {

/// For each patched band, from 0 to 1: how surely a tone lies on its border with the band below.
BandValues aliasing_degrees(std::span<const SubbandCovariance> low_bands, const SBRFrequencyTables& tables);

/// Evens out the gains of bands that share a tone.
void reduce_aliasing(const Envelope& envelope, const BandValues& degrees, int bands, BandValues& gain);

/// Gives the neighbours of each added sinusoid what cancels its images.
void cancel_sinusoid_images(std::span<QmfSlot> slots, const BandAdjustment& adjustment);

}  // namespace kvx::aac::sbr
