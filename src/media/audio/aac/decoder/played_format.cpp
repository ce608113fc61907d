#include "media/audio/aac/decoder/played_format.h"

#include <algorithm>
#include <utility>

#include "media/audio/aac/decoder/aac_decoder.h"

namespace kvx::aac {
namespace {

/// Frames that damage spoilt, at the start, behind which the first sound one still tells the format.
constexpr int kMostDamagedFrames = 8;

/// `next_input` gives the input for each frame in turn, or null where there is none. `tried` counts the frames that
/// calls before tried on the same decoder, and `status` tells how the last one went.
template <typename NextInput>
std::optional<PlayedFormat> played_format(AACDecoder& decoder, NextInput next_input, int& tried, Status& status) {
    AudioCodecParams info;
    decoder.GetInfo(&info);
    MediaData out(info.suggested_output_size);
    status = Status::kAllocationFailed;
    if (!out.DataStart()) return std::nullopt;
    // A damaged frame tells nothing of SBR or parametric stereo, whose payloads it may have held.
    status = Status::kInvalidStream;
    while (status == Status::kInvalidStream && tried < kMostDamagedFrames) {
        MediaData* const in = next_input();
        if (!in || !in->DataStart()) return std::nullopt;
        status = decoder.ParseFrame(in, &out);
        // A frame that hasn't arrived whole is tried once it has.
        if (status != Status::kNeedMoreInput) ++tried;
    }
    if (status != Status::kOk || decoder.GetInfo(&info) != Status::kOk) return std::nullopt;
    return PlayedFormat{info.output.sample_rate, info.output.channels};
}

}  // namespace

std::optional<PlayedFormat> played_format_of_adts(ByteSpan frames) {
    return AdtsPlayedFormat().search(frames);
}

AdtsPlayedFormat::AdtsPlayedFormat() = default;
AdtsPlayedFormat::~AdtsPlayedFormat() = default;
AdtsPlayedFormat::AdtsPlayedFormat(AdtsPlayedFormat&&) noexcept = default;
AdtsPlayedFormat& AdtsPlayedFormat::operator=(AdtsPlayedFormat&&) noexcept = default;

std::optional<PlayedFormat> AdtsPlayedFormat::search(ByteSpan frames) {
    if (!decoder_ || frames.size() < taken_.size() || !std::ranges::equal(frames.first(taken_.size()), taken_)) {
        decoder_ = std::make_unique<AACDecoder>();
        taken_.clear();
        frames_tried_ = 0;
        AACDecoderParams params;
        if (decoder_->Init(&params) != Status::kOk) {
            decoder_.reset();
            return std::nullopt;
        }
    }
    const ByteSpan rest = frames.subspan(taken_.size());
    MediaData in(rest);
    Status status = Status::kOk;
    const std::optional<PlayedFormat> played = played_format(
        *decoder_, [&in] { return &in; }, frames_tried_, status);
    taken_.insert(taken_.end(), rest.begin(), rest.begin() + static_cast<ptrdiff_t>(rest.size() - in.DataSize()));
    // Only frames that are damaged or yet to arrive leave the search to go on; a told format is the stream's, and a
    // later search is of another.
    if (played || (status != Status::kInvalidStream && status != Status::kNeedMoreInput)) decoder_.reset();
    return played;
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
    int tried = 0;
    Status status = Status::kOk;
    return played_format(
        decoder,
        [&]() -> MediaData* {
            if (std::exchange(is_first, false)) return &in.emplace(first);
            in.reset();
            std::optional<std::vector<uint8_t>> unit = next ? next() : std::nullopt;
            if (!unit) return nullptr;
            later = std::move(*unit);
            return &in.emplace(ByteSpan(later));
        },
        tried, status);
}

}  // namespace kvx::aac
