// Routes the coded channels to the listener's loudspeakers, and controls their level (ATSC A/52 7.6 to 7.8, Annex C).
#pragma once

#include <cstdint>

#include "media/audio/ac3/channels.h"
#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/ac3/output_settings.h"

namespace kvx::ac3 {

struct SpeakerLayout {
    int mode = 0;  ///< numbered like acmod
    bool lfe = false;

    static SpeakerLayout for_output(const OutputSettings& settings, const BitStreamInfo& bsi);

    int channels() const { return front_channels(mode) + surround_channels(mode) + lfe; }
    uint32_t channel_mask() const;
};

/// The share of each coded channel in one signal.
struct Mix {
    std::array<float, kMaxChannels> shares{};
};

/// The mix of each output channel in one block, in the order of the channel mask.
using MixingMatrix = std::array<Mix, kMaxChannels>;

MixingMatrix ac3_downmix(const BitStreamInfo& bsi, std::array<int8_t, 2> dynrng, const OutputSettings& settings);

}  // namespace kvx::ac3
