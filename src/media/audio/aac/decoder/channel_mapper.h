// Matches the elements of each block with the stream's channel layout, and interleaves them into PCM.
#pragma once

#include <vector>

#include "media/audio/aac/decoder/raw_data_block.h"
#include "media/audio/aac/headers/channel_layout.h"

namespace kvx::aac {

class ChannelMapper {
public:
    /// False, and nothing changes, for a layout without channels or with more than can be decoded.
    bool set_layout(ChannelLayout layout);

    /// A layout that the first block may contradict: in MP4 files the configuration is not always truthful.
    bool presume_layout(ChannelLayout layout);

    /// Finds the source of each output channel. Without a layout, the block's own elements make one. Elements outside
    /// the layout are dropped. False if the block doesn't fit.
    bool map(std::span<ChannelElement* const> elements);

    /// Writes `length` samples of the channels last mapped, and of the one that parametric stereo has added.
    void interleave(int16_t* pcm, int length) const;

    int channels() const { return layout_.channels; }
    uint32_t channel_mask() const { return layout_.channel_mask; }

private:
    /// Returns how many elements of the layout were found.
    size_t match(std::span<ChannelElement* const> elements);

    ChannelLayout layout_ = layout_of(default_elements(1));
    bool confirmed_ = false;
    /// The elements of a first block that lacked some of the presumed layout's.
    std::vector<ElementId> lacking_;
    std::array<const Channel*, kMaxOutputChannels> sources_{};  ///< null for silence
};

}  // namespace kvx::aac
