// How layers I and II code the subband samples themselves: an allocation chooses each subband's quantiser, and a
// scalefactor its range for twelve samples (ISO/IEC 11172-3, 2.4.3.2 and 2.4.3.3).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

inline constexpr int kSubbands = 32;
inline constexpr int kMaxFrameSamples = 1152;
/// The time slots that share a scalefactor. A frame of layer I has one such part, one of layer II three.
inline constexpr int kPartSlots = 12;
inline constexpr int kMaxParts = 3;

/// One channel of a frame, as PCM or as time slots of 32 subband samples.
using FrameSamples = std::array<float, kMaxFrameSamples>;

/// A uniform quantiser of the range -1 to 1 with an odd number of steps (Table B.4).
struct Quantizer {
    int steps = 0;  ///< 0 for a subband without samples

    /// Whether layer II packs three samples into one codeword.
    constexpr bool grouped() const { return steps == 3 || steps == 5 || steps == 9; }
    constexpr int sample_bits() const { return std::bit_width(static_cast<unsigned>(steps)); }
    /// Of three samples in layer II.
    constexpr int granule_bits() const {
        return grouped() ? static_cast<int>(std::bit_width(static_cast<unsigned>(steps * steps * steps)))
                         : 3 * sample_bits();
    }

    /// In units of 1 / steps.
    constexpr int level(int code) const { return 2 * code + 1 - steps; }
    int code(float fraction) const {
        const int step = static_cast<int>((fraction + 1) * 0.5f * static_cast<float>(steps));
        return step < 0 ? 0 : step < steps ? step : steps - 1;
    }
};

/// The quantisers that each subband can choose from.
struct AllocationTable {
    struct Row {
        int nbal = 0;  ///< the width of the allocation field
        std::array<uint16_t, 16> steps{};
    };

    int sblimit = 0;
    std::array<Row, kSubbands> rows{};

    int nbal(int sb) const { return rows[sb].nbal; }
    Quantizer quantizer(int sb, int allocation) const { return {rows[sb].steps[allocation]}; }
};

/// Layer I in the same terms: allocation a gives a + 1 bits in every subband.
const AllocationTable& layer1_allocation_table();

/// ISO/IEC 11172-3 Table 3-B.2 by the bit rate of each channel; the half sample rates have one table of their own.
const AllocationTable& mpa_layer2_select_alloc_table(const FrameHeader& header);

/// The table of the highest rates, which the free format and the multichannel extension use too.
const AllocationTable& high_rate_allocation_table(int sample_rate);

/// The first subband whose samples serve both channels (intensity stereo), or sblimit.
int stereo_bound(const FrameHeader& header, const AllocationTable& table);

/// The index that stands for no signal.
inline constexpr int kSilentScalefactor = 63;

/// 2^(1 - index / 3) (Table B.1).
float scalefactor_value(int index);

/// Whether a scalefactor is sent for `part`; if not, the one before holds on.
constexpr bool sends_scalefactor(int scfsi, int part) {
    return part == 0 || scfsi == 0 || (part == 1 ? scfsi == 3 : scfsi == 1);
}

/// One channel of a frame.
struct SubbandChannel {
    std::array<uint8_t, kSubbands> allocation{};
    std::array<uint8_t, kSubbands> scfsi{};
    std::array<std::array<uint8_t, kSubbands>, kMaxParts> scalefactor{};
    FrameSamples samples{};
};

/// Multiplies each sample by `gain_of` its scalefactor's value.
template <typename Gain>
void scale_by_part(SubbandChannel& channel, int parts, Gain gain_of) {
    for (int part = 0; part < parts; ++part) {
        std::array<float, kSubbands> gains;
        for (int sb = 0; sb < kSubbands; ++sb) gains[sb] = gain_of(scalefactor_value(channel.scalefactor[part][sb]));
        for (int slot = part * kPartSlots; slot < (part + 1) * kPartSlots; ++slot)
            for (int sb = 0; sb < kSubbands; ++sb) channel.samples[slot * kSubbands + sb] *= gains[sb];
    }
}

}  // namespace kvx::mpa
