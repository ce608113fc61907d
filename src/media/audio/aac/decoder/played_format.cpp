#include "media/audio/aac/decoder/played_format.h"

#include "media/audio/aac/decoder/aac_decoder.h"

namespace kvx::aac {
namespace {

/// Frames that damage spoilt, at the start, behind which the first sound one still tells the format.
constexpr int kMostDamagedFrames = 8;

std::optional<PlayedFormat> played_format(AACDecoder& decoder, ByteSpan frames) {
    AudioCodecParams info;
    decoder.GetInfo(&info);
    MediaData in(frames), out(info.suggested_output_size);
    if (!in.DataStart() || !out.DataStart()) return std::nullopt;
    // A damaged frame tells nothing of SBR or parametric stereo, whose payloads it may have held.
    Status status = decoder.ParseFrame(&in, &out);
    for (int damaged = 1; status == Status::kInvalidStream && damaged < kMostDamagedFrames; ++damaged)
        status = decoder.ParseFrame(&in, &out);
    if (status != Status::kOk || decoder.GetInfo(&info) != Status::kOk) return std::nullopt;
    return PlayedFormat{info.output.sample_rate, info.output.channels};
}

}  // namespace

std::optional<PlayedFormat> played_format_of_adts(ByteSpan frames) {
    AACDecoder decoder;
    AACDecoderParams params;
    if (decoder.Init(&params) != Status::kOk) return std::nullopt;
    return played_format(decoder, frames);
}

std::optional<PlayedFormat> played_format_of_access_unit(ByteSpan config, ByteSpan access_unit) {
    MediaData config_data(config);
    AACDecoderParams params;
    params.input.stream_type = AudioStreamType::kAacMp4;
    params.initial_data = &config_data;
    AACDecoder decoder;
    if (!config_data.DataStart() || decoder.Init(&params) != Status::kOk) return std::nullopt;
    return played_format(decoder, access_unit);
}

}  // namespace kvx::aac
