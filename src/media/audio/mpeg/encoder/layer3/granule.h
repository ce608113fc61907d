// One channel of one granule on its way through the layer III encoder.
#pragma once

#include <span>

#include "media/audio/mpeg/encoder/layer3/tuning.h"
#include "media/audio/psychoacoustics/threshold_adaptation.h"

namespace kvx::mpa {

inline constexpr int kNoAttack = -1;

struct Granule {
    int block_type = kNormalBlock;
    int attack_window = kNoAttack;  ///< of a short block
    const CodedRange* range = nullptr;
    Spectrum spectrum{};  ///< in the order of the bitstream, of full scale 1
    std::array<MaskedBand, kMaxBands> masking{};
    bool has_holes = false;  ///< whether bands were given up for lack of bits

    GranuleInfo info;
    Scalefactors scalefactors{};
    QuantizedSpectrum values{};

    bool is_short() const { return block_type == kShortBlock; }
    std::span<MaskedBand> bands() { return std::span(masking).first(range->bands.size()); }

    /// The perceptual entropy.
    float entropy() const {
        float sum = 0;
        for (size_t b = 0; b < range->bands.size(); ++b) sum += masking[b].entropy > 0 ? masking[b].entropy : 0;
        return sum;
    }
};

inline float energy_of(std::span<const float> values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return sum;
}

inline std::span<const float> lines_of(const Spectrum& spectrum, const Band& band) {
    return std::span(spectrum).subspan(band.start, band.width);
}

}  // namespace kvx::mpa
