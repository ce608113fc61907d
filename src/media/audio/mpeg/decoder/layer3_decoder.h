// Decodes the frames of layer III, whose main data may begin in the frames before them.
#pragma once

#include <vector>

#include "media/audio/mpeg/decoder/hybrid_synthesis.h"
#include "media/audio/mpeg/decoder/layer_decoder.h"

namespace kvx::mpa {

class Layer3Decoder final : public LayerDecoder {
public:
    Result decode(const Frame& frame, FramePcm& pcm) override;
    /// The check word covers the side information alone: the main data in the frame is that of frames behind it too.
    Result conceal(const Frame& frame) override;

private:
    /// Adds the frame's main data to the reservoir; gives what the reservoir held before it.
    ptrdiff_t take_main_data(const FrameHeader& header, ByteSpan main_data);
    bool read_granule(const FrameHeader& header, const SideInfo& side_info, int granule, BitReader& bits);

    std::vector<uint8_t> reservoir_;
    std::array<GranuleChannel, 2> channels_;
    std::array<HybridSynthesis, 2> synthesis_;
};

}  // namespace kvx::mpa
