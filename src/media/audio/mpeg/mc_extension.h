// Reads mc_extension(), which follows the base channels of a layer II frame (ISO/IEC 13818-3, 2.5.1.12). An extension
// that goes on in a second bitstream is not decoded, nor are multilingual channels.
#pragma once

#include <optional>

#include "media/audio/mpeg/multichannel.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpa {

/// Lo, Ro and the extension's channels T2 to T4.
using TransmissionChannels = std::array<SubbandChannel, kMaxFullChannels>;

inline constexpr int kSubbandGroups = 12;
/// The first eight groups are single subbands, and can be predicted.
inline constexpr int kPredictedSubbands = 8;

constexpr int subband_group(int sb) {
    return sb < 8 ? sb : sb < 12 ? 4 + sb / 2 : sb < 16 ? 10 : 11;
}

/// Adds a filtered base channel to one subband of a transmission channel.
struct Predictor {
    int subband;
    int source;
    int target;
    int predsi;  ///< the number of coefficients
    int delay_comp = 0;
    std::array<float, 3> coefficients{};
};

struct McExtension {
    McHeader header;
    std::array<int, kSubbandGroups> tc_allocation{};
    std::vector<Predictor> predictors;
    LfeSamples lfe{};  ///< on the 16-bit scale

    /// The channel that T2, T3 or T4 carries in a subband group.
    int carried_channel(int transmission_channel, int group) const;
};

/// Fills the channels behind the base pair, whose samples must still be fractions. Nothing unless the bits hold a whole
/// extension with a right check word.
std::optional<McExtension> read_mc_extension(BitReader& bits, int sample_rate, TransmissionChannels& channels);

}  // namespace kvx::mpa
