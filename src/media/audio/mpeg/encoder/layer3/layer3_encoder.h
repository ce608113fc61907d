// Encodes the frames of layer III: analyses all granules, chooses the stereo coding, and then shares out the bits
// granule by granule.
#pragma once

#include "media/audio/mpeg/encoder/framing/frame_padding.h"
#include "media/audio/mpeg/encoder/layer3/bit_budget.h"
#include "media/audio/mpeg/encoder/layer3/block_switching.h"
#include "media/audio/mpeg/encoder/layer3/frame_queue.h"
#include "media/audio/mpeg/encoder/layer3/huffman_coding.h"
#include "media/audio/mpeg/encoder/layer3/masking_model.h"

namespace kvx::mpa {

class Layer3Encoder final : public LayerEncoder {
public:
    explicit Layer3Encoder(const EncoderSetup& setup);

    void encode(const FramePcm& pcm) override;
    ByteSpan take_frame(bool at_end) override { return queue_.take(at_end); }
    /// One granule is looked ahead, and one overlaps.
    int delay() const override { return SubbandAnalyzer::kDelay + 2 * kGranuleLines; }

private:
    struct Channel {
        MaskingModel model;
        HybridAnalysis filter_bank{};
        BlockSwitch block_switch{};
    };
    using GranulePair = std::array<Granule, 2>;

    std::span<Granule> channels_of(int gr) { return std::span(granules_[gr]).first(channels_.size()); }

    void analyze(const FramePcm& pcm, int gr);
    /// Turns the frame into mid and side unless left and right are clearly cheaper.
    bool try_mid_side();
    void quantize(std::span<Granule> channels, bool adapt_together);
    /// `header`: the stream's, with this frame's padding.
    void write_frame(FrameHeader header, bool mid_side);

    const EncoderSetup& setup_;
    Tuning tuning_;
    MainDataCoder coder_;
    BitBudget budget_;
    FrameQueue queue_;
    FramePadding padding_;
    std::vector<Channel> channels_;
    std::array<GranulePair, 2> granules_;
    BitWriter head_;
    BitWriter main_data_;
};

}  // namespace kvx::mpa
