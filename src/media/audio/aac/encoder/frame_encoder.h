// Encodes frames of PCM into raw data blocks, element by element.
#pragma once

#include "media/audio/aac/encoder/element_encoder.h"
#include "media/audio/aac/headers/channel_layout.h"
#include "media/audio/aac/protected_regions.h"
#include "media/audio/aac/sbr/encoder/element_encoder.h"

namespace kvx::aac {

/// The first two blocks are silent, and the last two frames of input come out only when two more follow them.
class FrameEncoder {
public:
    /// The highest sampling frequency index that can be encoded.
    static constexpr int kLastSamplingFrequencyIndex = 11;

    /// As many as one program config element can list: a centre, 44 pairs and an LFE channel.
    static constexpr int kMaxChannels = 2 * 3 * ProgramConfig::kMaxElementsPerGroup;

    /// `channels` and `bitrate` are positive. With `sbr`, the input has twice the rate and its frames twice the length.
    FrameEncoder(int sampling_frequency_index, int channels, int bitrate, CodingTools tools,
                 std::optional<sbr::Setup> sbr = {});
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    /// The bits of the smallest block of `channels`, that of silence: each element with no band coded, and the end.
    static int silent_block_bits(int channels);

    /// `pcm` is a frame of interleaved 16-bit samples in channel-mask order. The block holds until the next call.
    ByteSpan encode(ByteSpan pcm);

    /// Of the last block.
    const ProtectedRegions& protected_regions() const { return regions_; }

    /// The elements of the blocks as a program, its groups filled from the front.
    ProgramConfig program(AudioObjectType object_type) const;

private:
    void take_channel(ByteSpan pcm, int position, std::span<float> samples) const;
    /// Gives the core of an element its input, and leaves in `fill_element_` what is to follow it.
    void take_element(ByteSpan pcm, size_t index);

    int sampling_frequency_index_;
    ChannelLayout layout_;
    std::optional<sbr::Setup> sbr_setup_;
    BitrateSetup setup_;
    std::vector<ElementEncoder> elements_;
    std::vector<sbr::ElementEncoder> sbr_elements_;
    BitWriter fill_element_;
    BitWriter block_;
    ProtectedRegions regions_;
};

}  // namespace kvx::aac
