// The individual channel stream: all that is coded for one channel in one frame (ISO/IEC 14496-3, 4.4.2.7).
#pragma once

#include <memory>

#include "media/audio/aac/codebooks.h"
#include "media/audio/aac/decoder/prediction.h"
#include "media/audio/aac/decoder/tns.h"
#include "media/audio/aac/ssr/gain_control.h"

namespace kvx::aac {

struct IndividualChannelStream {
    int global_gain = 0;
    IcsInfo ics;
    PredictorData prediction;
    PerBand<uint8_t> sfb_cb{};
    PerBand<int16_t> scale_factors{};  ///< or the intensity position or the noise energy, by sfb_cb
    TnsFilterSet tns;
    std::unique_ptr<ssr::GainControlData> gain_control;  ///< always there in the SSR object type, else never
    std::array<int16_t, kFrameLength> quant_spectrum{};  ///< window after window; valid in bands with spectral data
};

// The parsers answer false for what the syntax forbids. Their caller checks for an overrun.

bool aac_parse_ics_info(BitReader& bits, const CoreFormat& format, IndividualChannelStream& stream);

/// With `common_window`, `stream.ics` and `stream.prediction` are already filled in.
bool aac_parse_individual_channel_stream(BitReader& bits, const CoreFormat& format, bool common_window,
                                         IndividualChannelStream& stream);

}  // namespace kvx::aac
