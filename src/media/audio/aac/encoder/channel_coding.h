// One channel of one frame on its way through the encoder: the spectrum with its band analysis, then its quantised
// form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/audio/aac/ics_info.h"
#include "media/audio/aac/long_term_prediction.h"
#include "media/audio/psychoacoustics/threshold_adaptation.h"

namespace kvx::aac {

/// Quantised lines and the codebooks that code them best.
struct QuantizedSpectrum {
    std::array<int16_t, kFrameLength> values{};
    PerBand<uint8_t> codebooks{};
    PerBand<int> scalefactors{};
    int bits = 0;  ///< of the section data, the scalefactors and the spectral data
};

/// Lines are kept in the order of the bit stream, where all windows of a group lie together in each band.
struct AacChannelCoding {
    IcsInfo ics;
    std::optional<LtpData> ltp;
    std::array<uint16_t, kMaxBands + 1> band_offsets{};
    Frame spectrum{};
    PerBand<MaskedBand> bands{};
    QuantizedSpectrum quantized;

    int band_count() const { return ics.coded_bands(); }
    int line_count() const { return band_offsets[band_count()]; }
    std::span<MaskedBand> coded_bands() { return std::span(bands).first(band_count()); }
    std::span<const MaskedBand> coded_bands() const { return std::span(bands).first(band_count()); }

    /// The part of a frame's `lines` that belongs to a band.
    template <typename Lines>
    auto lines_of(int band, Lines& lines) const {
        return std::span(lines.data() + band_offsets[band], lines.data() + band_offsets[band + 1]);
    }

    /// The perceptual entropy of the audible bands.
    float entropy() const {
        float sum = 0;
        for (const MaskedBand& band : coded_bands()) sum += band.entropy > 0 ? band.entropy : 0;
        return sum;
    }
};

/// All that is written for a single channel, channel pair or LFE element.
struct ElementCoding {
    ElementId id;
    int tag;
    bool common_window;
    MidSideMask mid_side{};
    std::array<AacChannelCoding, 2> storage{};

    std::span<AacChannelCoding> channels() { return std::span(storage).first(channels_of(id)); }
    std::span<const AacChannelCoding> channels() const { return std::span(storage).first(channels_of(id)); }
};

}  // namespace kvx::aac
