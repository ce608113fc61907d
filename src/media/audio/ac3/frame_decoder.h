// Decodes the six audio blocks of a syncframe, and conceals those that are damaged.
#pragma once

#include "media/audio/ac3/coefficients.h"
#include "media/audio/ac3/downmix.h"
#include "media/audio/ac3/synthesis.h"

namespace kvx::ac3 {

/// By output channel, on the 16-bit scale.
using FramePcm = std::array<std::array<float, kSamplesPerFrame>, kMaxChannels>;

/// Whether `bytes` begin with a syncframe of reduced rate (bsid 9 or 10), which isn't decoded here: one whose first
/// check word vouches for its bsid, or that is cut before the word. A bsid that damage changed is none.
bool is_reduced_rate_frame(ByteSpan bytes);

class FrameDecoder {
public:
    /// `bits` stands at the first block. Blocks from `sound_blocks` on, or from the first bad one, are concealed.
    void decode(BitReader bits, const SyncInfo& sync, const BitStreamInfo& bsi, int sound_blocks,
                const OutputSettings& settings, FramePcm& pcm);

private:
    void mix_and_transform(const Mix& mix, Synthesis& synthesis) const;

    AudioBlock block_;
    Dither dither_;
    BlockCoefficients coefficients_{};
    std::array<Synthesis, kMaxChannels> synthesis_;
};

}  // namespace kvx::ac3
