// Runs a media-class audio decoder over a whole stream.
#pragma once

#include <gtest/gtest.h>

#include "media/core/codec.h"
#include "support/files.h"

namespace support {

using Pcm = std::vector<int16_t>;

/// Calls `decoder` with `stream` until it wants more input or gives up, and appends what it gives to `pcm`. Returns
/// how many calls gave kInvalidStream.
template <typename Decoder>
int decode_into(Decoder& decoder, kvx::ByteSpan stream, Pcm& pcm) {
    int damaged = 0;
    kvx::MediaData in(stream);
    for (kvx::MediaData out(40960);; out.Reset()) {
        const kvx::Status status = decoder.ProcessFrame(&in, &out);
        if (status != kvx::Status::kOk && status != kvx::Status::kInvalidStream) break;
        damaged += status != kvx::Status::kOk;
        const Pcm frame = samples_of<int16_t>(out.Data());
        pcm.insert(pcm.end(), frame.begin(), frame.end());
    }
    return damaged;
}

/// Calls a new `Decoder` until it wants more input. `params` is left with what GetInfo then says.
template <typename Decoder>
Pcm decode_audio(kvx::ByteSpan stream, kvx::AudioCodecParams& params) {
    Decoder decoder;
    EXPECT_EQ(decoder.Init(&params), kvx::Status::kOk);
    Pcm pcm;
    decode_into(decoder, stream, pcm);
    decoder.GetInfo(&params);
    return pcm;
}

template <typename Decoder>
Pcm decode_audio(kvx::ByteSpan stream) {
    kvx::AudioCodecParams params;
    return decode_audio<Decoder>(stream, params);
}

}  // namespace support
