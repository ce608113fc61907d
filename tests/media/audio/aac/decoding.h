// Runs the decoder over whole streams.
#pragma once

#include <gtest/gtest.h>

#include "media/audio/aac/decoder/aac_decoder.h"
#include "media/audio/aac/headers/adts_header.h"
#include "support/audio_decoding.h"
#include "support/judge.h"

namespace kvx::aac {

using support::Bytes;
using support::Pcm;

struct Decoded {
    Pcm pcm;
    int damaged = 0;  ///< calls that gave kInvalidStream
    AudioCodecParams info;
};

/// Calls `decoder` until it wants more input or gives up.
inline void decode_into(Decoded& decoded, AACDecoder& decoder, ByteSpan bytes) {
    decoded.damaged += support::decode_into(decoder, bytes, decoded.pcm);
    decoder.GetInfo(&decoded.info);
}

inline Decoded decode(ByteSpan stream) {
    AACDecoder decoder;
    AACDecoderParams params;
    EXPECT_EQ(decoder.Init(&params), Status::kOk);
    Decoded decoded;
    decode_into(decoded, decoder, stream);
    return decoded;
}

inline Status init_with_config(AACDecoder& decoder, ByteSpan config) {
    MediaData data(config);
    AACDecoderParams params;
    params.input.stream_type = AudioStreamType::kAacMp4;
    params.initial_data = &data;
    return decoder.Init(&params);
}

inline Pcm judge_decode(ByteSpan stream) {
    const support::TempDir folder;
    return support::ffmpeg_decode_audio(folder.write("stream.aac", stream),
                                        "-err_detect bitstream+buffer+explode -f aac");
}

/// The raw data blocks of an ADTS stream that has one in each frame.
inline std::vector<Bytes> payloads_of(ByteSpan stream) {
    std::vector<Bytes> payloads;
    while (const std::optional<AdtsHeader> header = aac_read_adts_header(stream)) {
        payloads.emplace_back(stream.begin() + header->size(), stream.begin() + header->frame_length);
        stream = stream.subspan(header->frame_length);
    }
    return payloads;
}

using support::joined;

}  // namespace kvx::aac
