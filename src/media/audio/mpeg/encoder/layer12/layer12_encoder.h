// Encodes the frames of layers I and II, the latter with intensity stereo or the multichannel extension.
#pragma once

#include "media/audio/mpeg/encoder/framing/frame_padding.h"
#include "media/audio/mpeg/encoder/framing/layer_encoder.h"
#include "media/audio/mpeg/encoder/layer12/bit_allocation.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpa {

class Layer12Encoder final : public LayerEncoder {
public:
    explicit Layer12Encoder(const EncoderSetup& setup);

    void encode(const FramePcm& pcm) override;
    ByteSpan take_frame(bool at_end) override { return at_end ? ByteSpan{} : bits_.bytes(); }
    int delay() const override;

private:
    int parts() const { return setup_.header.layer == 1 ? 1 : kMaxParts; }

    void analyze(int ch);
    LfeSamples decimate_lfe() const;
    void matrix_channels();
    /// Lowers the bound until the frame's noise can be masked.
    void choose_intensity_bound(ChannelGroup& base, FrameHeader& header) const;
    void normalize_samples(const ChannelGroup& base);

    const EncoderSetup& setup_;
    const AllocationTable& table_;
    int full_channels_;
    int subbands_;  ///< those that may get bits
    bool tries_intensity_;
    SubbandMaskingModel model_;
    FramePadding padding_;
    std::array<std::vector<float>, kMaxChannels> pcm_;  ///< the frame, behind some samples of the one before
    std::array<SubbandAnalyzer, kMaxFullChannels> analyzers_;
    std::array<SubbandChannel, kMaxFullChannels> channels_;
    std::array<SubbandLevels, kMaxFullChannels> smr_{};
    BitWriter bits_;
};

}  // namespace kvx::mpa
