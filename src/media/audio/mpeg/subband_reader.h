// Reads the audio data of layers I and II, for the base channels and for those of the multichannel extension
// (ISO/IEC 11172-3, 2.4.1.5 and 2.4.1.6).
#pragma once

#include <span>

#include "media/audio/mpeg/subband_coding.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpa {

/// Samples are left as fractions of their scalefactors, because other channels may copy them.
class SubbandReader {
public:
    /// For each channel and subband, the channel whose allocation and samples it takes; null if it has its own.
    using Sources = std::array<const SubbandChannel*, kSubbands>;

    /// Clears `channels`, of which there are at most three.
    SubbandReader(BitReader& bits, const AllocationTable& table, std::span<SubbandChannel> channels);

    /// Before anything is read: lets a channel take a subband from a channel that precedes it.
    void share(int channel, int sb, const SubbandChannel& source) { sources_[channel][sb] = &source; }

    void read_allocation();
    void read_scfsi();
    void read_scalefactors(int parts);
    /// One time slot of layer I.
    void read_slot(int slot);
    /// Three time slots of layer II.
    void read_granule(int granule);
    /// After the last slot: copies the shared subbands.
    void copy_shared_samples();

private:
    /// A subband of a channel that has samples in the bitstream.
    struct Coded {
        float* samples;
        Quantizer quantizer;
        float step;

        float fraction(uint32_t code) const {
            return static_cast<float>(quantizer.level(static_cast<int>(code))) * step;
        }
    };

    static constexpr int kMaxGroupChannels = 3;

    std::span<const Coded> coded() const { return {coded_.data(), coded_count_}; }

    BitReader& bits_;
    const AllocationTable& table_;
    std::span<SubbandChannel> channels_;
    std::array<Sources, kMaxGroupChannels> sources_{};
    std::array<Coded, kMaxGroupChannels * kSubbands> coded_;
    size_t coded_count_ = 0;
};

/// Turns fractions into subband samples on the 16-bit scale.
void apply_scalefactors(SubbandChannel& channel, int parts);

/// Reads the audio data of a layer I or II frame's base channels, one `base` channel for each, from `bits`, which
/// stand after the header and the check word of `frame`. False if the check word is wrong.
bool read_base_channels(const FrameHeader& header, ByteSpan frame, const AllocationTable& table, BitReader& bits,
                        std::span<SubbandChannel> base);

}  // namespace kvx::mpa
