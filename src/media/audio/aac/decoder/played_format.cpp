#include "media/audio/aac/decoder/played_format.h"

#include <utility>

#include "media/audio/aac/decoder/aac_decoder.h"

namespace kvx::aac {
namespace {

/// Frames that damage spoilt, at the start, behind which the first sound one still tells the format.
constexpr int kMostDamagedFrames = 8;

/// `next_input` gives the input for each frame in turn, or null where there is none.
template <typename NextInput>
std::optional<PlayedFormat> played_format(AACDecoder& decoder, NextInput next_input) {
    AudioCodecParams info;
    decoder.GetInfo(&info);
    MediaData out(info.suggested_output_size);
    if (!out.DataStart()) return std::nullopt;
    // A damaged frame tells nothing of SBR or parametric stereo, whose payloads it may have held.
    Status status = Status::kInvalidStream;
    for (int frame = 0; status == Status::kInvalidStream && frame < kMostDamagedFrames; ++frame) {
        MediaData* const in = next_input();
        if (!in || !in->DataStart()) return std::nullopt;
        status = decoder.ParseFrame(in, &out);
    }
    if (status != Status::kOk || decoder.GetInfo(&info) != Status::kOk) return std::nullopt;
    return PlayedFormat{info.output.sample_rate, info.output.channels};
}

}  // namespace

std::optional<PlayedFormat> played_format_of_adts(ByteSpan frames) {
    AACDecoder decoder;
    AACDecoderParams params;
    if (decoder.Init(&params) != Status::kOk) return std::nullopt;
    MediaData in(frames);
    return played_format(decoder, [&in] { return &in; });
}

std::optional<PlayedFormat> played_format_of_access_units(ByteSpan config, ByteSpan first, const NextAccessUnit& next) {
    MediaData config_data(config);
    AACDecoderParams params;
    params.input.stream_type = AudioStreamType::kAacMp4;
    params.initial_data = &config_data;
    AACDecoder decoder;
    if (!config_data.DataStart() || decoder.Init(&params) != Status::kOk) return std::nullopt;
    std::optional<MediaData> in;
    std::vector<uint8_t> later;
    bool is_first = true;
    return played_format(decoder, [&]() -> MediaData* {
        if (std::exchange(is_first, false)) return &in.emplace(first);
        in.reset();
        std::optional<std::vector<uint8_t>> unit = next ? next() : std::nullopt;
        if (!unit) return nullptr;
        later = std::move(*unit);
        return &in.emplace(ByteSpan(later));
    });
}

}  // namespace kvx::aac
