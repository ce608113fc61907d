// Takes one channel from the core's samples to the subband samples of the whole range (ISO/IEC 14496-3, 4.6.18.5).
#pragma once

#include "media/audio/aac/sbr/decoder/envelope_adjuster.h"
#include "media/audio/aac/sbr/decoder/hf_generator.h"

namespace kvx::aac::sbr {

/// The output lags behind the analysis by kMaxOverhang slots, so that a frame's last envelope is at hand.
class ChannelDecoder {
public:
    explicit ChannelDecoder(bool low_power);

    /// Both take a frame of the core's samples.
    void extend(const float* core, const Configuration& configuration, const ElementFrame& frame, int channel);
    void pass_through(const float* core);

    std::span<QmfSlot, kQmfSlots> output() { return std::span(output_).first<kQmfSlots>(); }
    /// The low range, without the lag.
    std::span<const QmfSlot, kQmfSlots> analyzed() const { return std::span(low_).last<kQmfSlots>(); }

private:
    static constexpr int kHistory = HfGenerator::kLead + kMaxOverhang;

    /// Keeps the slots of the last frame's overhang that lie before `first_slot`.
    void start_frame(const float* core, int kx, int first_slot);
    void add_low_range(int kx);

    bool low_power_;
    QmfBank analysis_;
    HfGenerator generator_;
    EnvelopeAdjuster adjuster_;
    std::array<QmfSlot, kHistory + kQmfSlots> low_{};
    std::array<QmfSlot, kQmfSlots + kMaxOverhang> output_{};
    int overhang_slots_ = 0;
    int kx_prev_ = kCoreBands;
};

}  // namespace kvx::aac::sbr
