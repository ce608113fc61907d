// Decodes the frames of layers I and II, the latter with the multichannel extension.
#pragma once

#include "media/audio/mpeg/decoder/layer_decoder.h"
#include "media/audio/mpeg/decoder/mc_dematrix.h"
#include "primitives/audio/mpeg/subband_filter.h"

namespace kvx::mpa {

class Layer12Decoder final : public LayerDecoder {
public:
    explicit Layer12Decoder(bool filter_lfe) : lfe_(filter_lfe) {}

    Result decode(const Frame& frame, FramePcm& pcm) override;
    const McHeader* multichannel_layout() const override { return layout_ ? &*layout_ : nullptr; }

private:
    /// The frame's extension, if it has one that fits the stream's layout.
    std::optional<McExtension> read_extension(const FrameHeader& header, BitReader& bits);

    bool started_ = false;
    std::optional<McHeader> layout_;
    TransmissionChannels channels_;
    Dematrixer dematrixer_;
    LfeInterpolator lfe_;
    std::array<SubbandSynthesisState, kMaxFullChannels> synthesis_;
};

}  // namespace kvx::mpa
