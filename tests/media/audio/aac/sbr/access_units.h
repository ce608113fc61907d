// Decodes HE-AAC as an MP4 file carries it: raw blocks behind a configuration.
#pragma once

#include "media/audio/aac/decoding.h"

namespace kvx::aac {

inline Decoded decode_units(ByteSpan config, const std::vector<Bytes>& units, AACDecoderParams params = {}) {
    MediaData data(config);
    params.input.stream_type = AudioStreamType::kAacMp4;
    params.initial_data = &data;
    AACDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), Status::kOk);
    Decoded decoded;
    for (const Bytes& unit : units) decode_into(decoded, decoder, unit);
    return decoded;
}

inline AACDecoderParams with_mode(int sbr_mode, int ps_mode = AACDecoderParams::kPsOff) {
    AACDecoderParams params;
    params.sbrMode = sbr_mode;
    params.psMode = ps_mode;
    return params;
}

}  // namespace kvx::aac
