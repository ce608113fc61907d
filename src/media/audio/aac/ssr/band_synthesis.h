// The filter bank of the SSR object type: each quarter of the spectrum has a transform and gain control of its own,
// and a polyphase filter merges the four (ISO/IEC 14496-3, 4.6.12).
#pragma once

#include "media/audio/aac/filter_bank.h"
#include "media/audio/aac/ssr/gain_control.h"

namespace kvx::aac::ssr {

class BandSynthesis {
public:
    void aac_ssr_filter_bank(const Frame& spectrum, WindowChoice window, const GainControlData& gains, Frame& samples);

private:
    std::array<GainCompensator, kBands> compensators_;
    std::array<BandFrame, kBands> overlaps_{};
    PolyphaseSynthesis polyphase_;
};

}  // namespace kvx::aac::ssr
