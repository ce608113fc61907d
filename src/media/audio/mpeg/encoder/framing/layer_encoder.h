// What the encoder asks of each layer, and the first step that they all take.
#pragma once

#include <algorithm>

#include "media/audio/mpeg/multichannel.h"
#include "primitives/audio/mpeg/subband_filter.h"

namespace kvx::mpa {

class LayerEncoder {
public:
    virtual ~LayerEncoder() = default;

    virtual void encode(const FramePcm& pcm) = 0;

    /// The oldest finished frame, valid until the next call; empty if there is none. `at_end` finishes them all.
    virtual ByteSpan take_frame(bool at_end) = 0;

    /// The samples by which a decoder's output lags the input.
    virtual int delay() const = 0;
};

/// The polyphase analysis of one channel.
class SubbandAnalyzer {
public:
    /// Of analysis and synthesis together.
    static constexpr int kDelay = 481;

    /// The subbands that hold only the images of upsampling are cleared.
    void analyze(const float* pcm, int slots, int upsample_shift, float* subbands) {
        mpa_analysis_filter_f32(pcm, subbands, slots, state_, 1);
        for (float* slot = subbands; slot < subbands + slots * kSubbands; slot += kSubbands)
            std::fill(slot + (kSubbands >> upsample_shift), slot + kSubbands, 0.0f);
    }

private:
    SubbandAnalysisState state_;
};

}  // namespace kvx::mpa
