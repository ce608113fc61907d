// Makes the SBR extension payloads of one element, and the input of its core. Pairs are never coupled.
#pragma once

#include "media/audio/aac/sbr/encoder/channel_encoder.h"
#include "media/audio/aac/sbr/encoder/delta_coder.h"
#include "media/audio/aac/sbr/encoder/input_buffer.h"

namespace kvx::aac::sbr {

class ElementEncoder {
public:
    /// `setup` outlives the encoder.
    ElementEncoder(ElementId id, const Setup& setup);

    /// To be given a new frame before each encode().
    InputBuffer& input(int channel) { return inputs_[channel]; }

    /// The content of a fill element, valid until the next call. It is empty for an LFE element, and when the data
    /// doesn't fit.
    ByteSpan encode();

private:
    void sbr_write_extension_payload(bool with_header);

    const Setup& setup_;
    std::vector<InputBuffer> inputs_;
    std::vector<ChannelEncoder> channels_;
    std::vector<DeltaCoder> coders_;
    BitWriter payload_;
    int frames_since_header_ = 0;
};

}  // namespace kvx::aac::sbr
