// Decodes the arithmetic-coded layers of a BSAC frame (ISO/IEC 14496-3 subpart 4): per layer the cband side
// information of its new 32-line units, the side information of its new bands, and the bit planes of the lines.
#pragma once

#include "media/audio/aac/bsac/layers.h"

namespace kvx::aac::bsac {

/// A channel as AAC's tools take it: quantised lines window after window, and per band a codebook that says what the
/// band holds (spectral data, noise or intensity) with its scalefactor, noise energy or intensity position.
struct ChannelSpectrum {
    std::array<int16_t, kFrameLength> quant_spectrum{};
    PerBand<uint8_t> sfb_cb{};
    PerBand<int16_t> scale_factors{};
};

struct DecodedLayers {
    std::array<ChannelSpectrum, kMaxChannels> channels;
    PerBand<bool> ms_used{};
    PerBand<bool> noise_correlated{};  ///< both channels have the same noise
    int layers_decoded = 0;
};

/// Decodes as many layers as `frame` holds whole, at most the base layer and `layer_limit` more (all for -1). The
/// frame may be shorter than its header says. False if the arithmetic code proves damaged.
bool bsac_decode_layers(ByteSpan frame, size_t header_end_bit, const Header& header, const IcsInfo& ics,
                        int sampling_frequency, int layer_limit, DecodedLayers& decoded);

}  // namespace kvx::aac::bsac
