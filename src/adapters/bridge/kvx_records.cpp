#include <climits>

#include "adapters/bridge/kvx_maps.h"
#include "api/color_formats.h"
#include "api/stream_info.h"
#include "api/video_frame.h"

namespace kovix::codecs {
namespace {

constexpr int kMaxAspectTerm = 4096;

bool has_display_ratio(const VideoStreamInfo& info) {
    return info.displayRatioWidth() > 0 && info.displayRatioHeight() > 0;
}

/// The shape of a pixel when frames of the size of `frames` are shown at the display ratio of `shown`.
Fraction pixel_aspect(const VideoStreamInfo& frames, const VideoStreamInfo& shown, int bound) {
    if (!has_display_ratio(shown)) return {1, 1};
    return reduce_fraction_bounded(int64_t{shown.displayRatioWidth()} * frames.frameHeight(),
                                   int64_t{shown.displayRatioHeight()} * frames.frameWidth(), bound);
}

void set_aspect(kvx::VideoStreamRecord& record, Fraction aspect) {
    record.aspect_width = aspect.numerator;
    record.aspect_height = aspect.denominator;
}

void set_stream_type(kvx::VideoStreamRecord& record, const StreamInfo* info) {
    const auto type = info ? map_public_video_type_to_kvx({info->streamType(), info->streamSubType()}) : KvxVideoType();
    record.stream_type = type.type;
    record.stream_subtype = type.subtype;
}

void store_display_ratio(VideoStreamInfo& info, Fraction ratio) {
    info.setDisplayRatioWidth(ratio.numerator);
    info.setDisplayRatioHeight(ratio.denominator);
}

bool identify(StreamInfo& info, std::optional<PublicType> type, int stream_id) {
    if (!type) return false;
    info.setStreamType(type->type);
    info.setStreamSubType(type->subtype);
    info.setStreamId(stream_id);
    return true;
}

/// The public description has no field for it, but the rate tells the version of MPEG audio.
int mpeg_version_of(const AudioStreamInfo& info) {
    return kvx::is_mpeg2_audio_rate(info.sampleRate()) ? 2 : 1;
}

}  // namespace

bool fill_audio_stream_info_from_kvx(const kvx::AudioStreamRecord& record, AudioStreamInfo& info) {
    info.setChannels(record.channels);
    info.setChannelLayout(static_cast<int>(record.channel_mask));
    info.setSampleRate(record.sample_rate);
    info.setBitrate(record.bit_rate);
    info.setBitsPerSample(record.bits_per_sample);
    info.setDuration(record.duration);
    if (!identify(info, map_kvx_audio_type_to_public(record.stream_type), record.stream_id)) return false;

    if (info.streamType() == StreamType::Lpcm) {
        const int64_t frame_bytes = int64_t{record.bits_per_sample / 8} * record.channels;
        info.setBytesPerFrame(frame_bytes <= INT_MAX ? static_cast<int>(frame_bytes) : 0);
        if (record.bits_per_sample == 8) info.setPcmFlags(PcmFlags::Unsigned);
        if (record.floating) info.setPcmFlags(PcmFlags::Float);
    }
    return true;
}

Ref<AudioStreamInfo> audio_stream_info_of(const kvx::AudioStreamRecord& record) {
    Ref<AudioStreamInfo> info = create_audio_stream_info();
    fill_audio_stream_info_from_kvx(record, *info);
    return info;
}

bool fill_video_stream_info_from_kvx(const kvx::VideoStreamRecord& record, VideoStreamInfo& info) {
    info.setFrameWidth(record.width);
    info.setFrameHeight(record.height);
    info.setColorFormat(map_kvx_color_format_to_public(record.color_format));
    // The rate that the headers of a variable rate state bounds the stream's only: no rate of its own.
    info.setBitrate(record.bit_rate_is_estimate ? 0 : record.bit_rate);
    set_bitrate_estimate(info, record.bit_rate_is_estimate);
    set_bitrate_bound(info, record.bit_rate_is_estimate ? record.bit_rate : 0);
    store_display_ratio(info, reduce_fraction_bounded(int64_t{record.width} * record.aspect_width,
                                                      int64_t{record.height} * record.aspect_height, kMaxAspectTerm));
    info.setFrameRate(record.frame_rate);
    info.setDuration(record.duration);
    info.setScanType(map_kvx_interlace_to_scan_type(record.interlace_type));
    set_full_range(info, record.full_range);
    set_colour_description(info, record.colour);
    return identify(info, map_kvx_video_type_to_public({record.stream_type, record.stream_subtype}), record.stream_id);
}

kvx::AudioStreamRecord fill_kvx_audio_info_from_stream_info(const AudioStreamInfo& info) {
    return {
        .channels = info.channels(),
        .sample_rate = info.sampleRate(),
        .bit_rate = info.bitrate(),
        .bits_per_sample = info.bitsPerSample(),
        .duration = info.duration(),
        .stream_type = map_public_audio_type_to_kvx({info.streamType(), info.streamSubType(), mpeg_version_of(info)}),
        .channel_mask = static_cast<uint32_t>(info.channelLayout()),
    };
}

kvx::VideoStreamRecord fill_kvx_video_info_from_stream_info(const VideoStreamInfo& info) {
    kvx::VideoStreamRecord record{
        .width = info.frameWidth(),
        .height = info.frameHeight(),
        .color_format = map_public_color_format_to_kvx(info.colorFormat()),
        .bit_rate = bitrate_bound(info) > 0 ? bitrate_bound(info) : info.bitrate(),
        .frame_rate = info.frameRate(),
        .duration = info.duration(),
        .interlace_type = map_scan_type_to_kvx_interlace(info.scanType()),
        .full_range = is_full_range(info),
        .colour = colour_description(info),
    };
    set_aspect(record, pixel_aspect(info, info, kMaxAspectTerm));
    set_stream_type(record, &info);
    return record;
}

kvx::VideoStreamRecord fill_kvx_encoder_video_info(const VideoStreamInfo& input, const VideoStreamInfo* output,
                                                   bool keep_display_ratio) {
    kvx::VideoStreamRecord record = fill_kvx_video_info_from_stream_info(input);
    record.bit_rate = output && output->bitrate() > 0 ? output->bitrate() : 0;
    if (output && output->frameRate() > 0) record.frame_rate = output->frameRate();
    if (output && output->scanType() != ScanType::Unknown)
        record.interlace_type = map_scan_type_to_kvx_interlace(output->scanType());
    set_stream_type(record, output);

    const VideoStreamInfo& shown = output && has_display_ratio(*output) ? *output : input;
    set_aspect(record, keep_display_ratio ? Fraction{shown.displayRatioWidth(), shown.displayRatioHeight()}
                                          : pixel_aspect(input, shown, kMaxAspectTerm));
    return record;
}

void set_display_ratio(VideoStreamInfo& info, int width, int height) {
    store_display_ratio(info, width > 0 && height > 0
                                  ? reduce_fraction_bounded(width, height, INT_MAX)
                                  : reduce_fraction_bounded(info.frameWidth(), info.frameHeight(), INT_MAX));
}

void bound_kvx_aspect_ratio(kvx::VideoStreamRecord& record, int bound) {
    if (record.aspect_width < 1 || record.aspect_height < 1 || bound < 1) return;
    if (record.aspect_width > bound || record.aspect_height > bound) {
        set_aspect(record, reduce_fraction_bounded(record.aspect_width, record.aspect_height, bound));
    }
}

Fraction pixel_aspect_of_stream_info(const VideoStreamInfo& info) {
    return pixel_aspect(info, info, INT_MAX);
}

}  // namespace kovix::codecs
