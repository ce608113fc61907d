// The tools that turn quantised values into spectra: inverse quantisation (ISO/IEC 14496-3, 4.6.1 and 4.6.2), joint
// stereo (4.6.8) and perceptual noise substitution (4.6.13).
#pragma once

#include "media/audio/aac/decoder/channel.h"

namespace kvx::aac {

/// Fills the channel's spectrum; bands without spectral data become zero.
void aac_dequantize_spectrum(Channel& channel);

void aac_apply_ms_stereo(const MidSideMask& mask, Channel& left, Channel& right);
void aac_apply_intensity_stereo(const MidSideMask& mask, const Channel& left, Channel& right);

/// Fills the noise bands. One generator runs on through all bands, channels and frames.
class NoiseSubstitution {
public:
    void apply(Channel& channel);
    /// Where the mask is set and both channels have noise, it is the same noise.
    void apply(const MidSideMask& mask, Channel& left, Channel& right);

private:
    /// Random lines whose energy is gain².
    void generate(std::span<float> lines, float gain);

    uint32_t seed_ = 0;
};

}  // namespace kvx::aac
