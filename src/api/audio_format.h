// What follows from an audio description's fields where it leaves others open.
#pragma once

#include <cstdint>

#include "corvana/media_types.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

/// Groups of speakers that the layouts of the standards are made of.
namespace speakers {
inline constexpr int kThreeFront = ChannelLayout::Stereo | ChannelLayout::FrontCenter;
inline constexpr int kBackPair = ChannelLayout::BackLeft | ChannelLayout::BackRight;
inline constexpr int kFivePointOne = kThreeFront | kBackPair | ChannelLayout::LowFrequency;
}  // namespace speakers

/// The usual speakers for a number of channels; 0 where there is no usual choice.
constexpr int default_channel_layout(int channels) {
    using namespace ChannelLayout;
    using speakers::kFivePointOne;
    switch (channels) {
        case 1: return Mono;
        case 2: return Stereo;
        case 3: return Stereo | LowFrequency;
        case 4: return Stereo | FrontCenter | BackCenter;
        case 6: return kFivePointOne;
        case 8: return kFivePointOne | SideLeft | SideRight;
        default: return 0;
    }
}

/// The bytes of one sample of every channel, as stated or else with each sample in whole bytes. 0 for nonsense.
inline int pcm_frame_bytes(const AudioStreamInfo& info) {
    if (info.bytesPerFrame() > 0) return info.bytesPerFrame();
    if (info.channels() < 1 || info.bitsPerSample() < 1) return 0;
    const int64_t bytes = (int64_t{info.bitsPerSample()} + 7) / 8 * info.channels();
    return bytes <= INT32_MAX ? static_cast<int>(bytes) : 0;
}

}  // namespace kovix::codecs
