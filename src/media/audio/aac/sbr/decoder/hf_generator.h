// Fills the high range with copies of the low one, whitened as far as the stream asks (ISO/IEC 14496-3, 4.6.18.6).
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "primitives/audio/sbr/high_band.h"

namespace kvx::aac::sbr {

class HfGenerator {
public:
    /// The slots by which the low range must start before the high one, for the predictor.
    static constexpr int kLead = 2;

    /// Writes the high range of the slots that the frame's envelopes cover.
    void sbr_hf_generate(std::span<const QmfSlot> low, std::span<QmfSlot> high, const SBRChannelFrame& frame,
                         const SBRFrequencyTables& tables);

    /// Of the bands below k0, in the last frame.
    std::span<const SubbandCovariance> covariances() const { return covariances_; }

private:
    void update_chirp_factors(const InverseFilteringModes& modes, int noise_bands);

    InverseFilteringModes previous_modes_{};
    std::array<float, kMaxNoiseBands> chirp_factors_{};
    std::array<SubbandCovariance, kCoreBands> covariances_{};
};

}  // namespace kvx::aac::sbr
