// Parametric stereo: makes two channels of the subband samples of one (ISO/IEC 14496-3, subpart 8).
#pragma once

#include "media/audio/aac/ps/decorrelator.h"
#include "media/audio/aac/ps/mixer.h"

namespace kvx::aac::ps {

class StereoDecoder {
public:
    explicit StereoDecoder(Level level) : parser_(level) {}

    /// A frame without data of its own repeats the last.
    void parse(const BitReader& bits, size_t end) { parser_.ps_parse_data(bits, end); }

    /// Replaces the mono signal by the left channel. `ahead` has its lowest bands six slots earlier, and from
    /// `top_band` on it is silent.
    void ps_apply(std::span<QmfSlot, kSlots> slots, std::span<const QmfSlot, kSlots> ahead, int top_band);

    std::span<QmfSlot, kSlots> right() { return right_slots_; }

private:
    ParameterParser parser_;
    BandMode band_mode_ = BandMode::k20;
    HybridAnalysis analysis_;
    Decorrelator decorrelator_{band_mode_};
    Mixer mixer_;
    HybridFrame left_, right_;
    std::array<QmfSlot, kSlots> right_slots_{};
};

}  // namespace kvx::aac::ps
