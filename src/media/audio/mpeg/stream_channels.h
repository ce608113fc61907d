// The channels that decoding an MPEG audio stream gives. A frame header names at most the stereo mix Lo, Ro that an
// MPEG-1 decoder plays; the first frame's multichannel extension of layer II (ISO/IEC 13818-3, 2.5) adds the others.
#pragma once

#include <cstdint>
#include <optional>

#include "media/core/media_data.h"
#include "media/core/stream_records.h"

namespace kvx::mpa {

struct StreamChannels {
    int count = 0;
    uint32_t mask = 0;  ///< in the order of a WAVE channel mask, as the decoder gives them
};

/// Of a stream that begins with `bytes`, a frame of which only the header need be there: without the whole frame,
/// those of the header. None without a header.
std::optional<StreamChannels> decoded_channels_of(ByteSpan bytes);

}  // namespace kvx::mpa
