// Encodes frames of PCM into raw data blocks, element by element.
#pragma once

#include "media/audio/aac/encoder/element_encoder.h"
#include "media/audio/aac/headers/channel_layout.h"
#include "media/audio/aac/protected_regions.h"

namespace kvx::aac {

/// The first two blocks are silent, and the last two frames of input come out only when two more follow them.
class FrameEncoder {
public:
    /// The highest sampling frequency index that can be encoded.
    static constexpr int kLastSamplingFrequencyIndex = 11;

    /// As many as one program config element can list: a centre, 44 pairs and an LFE channel.
    static constexpr int kMaxChannels = 2 * 3 * ProgramConfig::kMaxElementsPerGroup;

    /// `channels` and `bitrate` are positive.
    FrameEncoder(int sampling_frequency_index, int channels, int bitrate, CodingTools tools);
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    /// `pcm` is a frame of interleaved 16-bit samples in channel-mask order. The block holds until the next call.
    ByteSpan encode(ByteSpan pcm);

    /// Of the last block.
    const ProtectedRegions& protected_regions() const { return regions_; }

    /// The elements of the blocks as a program, its groups filled from the front.
    ProgramConfig program() const;

private:
    void take_channel(ByteSpan pcm, int position, Frame& samples) const;

    int sampling_frequency_index_;
    ChannelLayout layout_;
    BitrateSetup setup_;
    std::vector<ElementEncoder> elements_;
    BitWriter block_;
    ProtectedRegions regions_;
};

}  // namespace kvx::aac
