// The public layer and the media-class layer have different codes and records for the same things. Every adapter
// translates through these functions, and the colour formats through api/color_formats.h, which the public frames'
// layouts share.
#pragma once

#include <optional>

#include "adapters/bridge/fraction.h"
#include "corvana/error_info.h"
#include "corvana/stream_info.h"
#include "media/core/status.h"
#include "media/core/stream_records.h"

namespace kovix::codecs {

/// The `CodecError` for a status: `return report(codec_error_of(decoder.Init(&params)));`
int codec_error_of(kvx::Status status);

/// A kind of stream in public codes.
struct PublicType {
    int type = StreamType::Unknown;
    int subtype = StreamSubType::None;
    int mpeg_version = 0;  ///< 1 or 2; 0 when it is not stated.

    bool operator==(const PublicType&) const = default;
};

struct KvxVideoType {
    kvx::VideoStreamType type = kvx::VideoStreamType::kUndefined;
    kvx::VideoStreamSubtype subtype = kvx::VideoStreamSubtype::kUndefined;
};

// Towards the public codes there is no result for a code without a counterpart; towards the others it is `kUndefined`.
std::optional<PublicType> map_kvx_system_type_to_public(kvx::SystemStreamType type);
kvx::SystemStreamType map_public_type_to_kvx_system_type(PublicType type);
std::optional<PublicType> map_kvx_video_type_to_public(KvxVideoType type);
KvxVideoType map_public_video_type_to_kvx(PublicType type);
std::optional<PublicType> map_kvx_audio_type_to_public(kvx::AudioStreamType type);
/// MPEG audio of no stated version counts as MPEG-1.
kvx::AudioStreamType map_public_audio_type_to_kvx(PublicType type);

// What is not known to be interlaced counts as progressive.
kvx::InterlaceType map_scan_type_to_kvx_interlace(int scan_type);
int map_kvx_interlace_to_scan_type(kvx::InterlaceType interlace);
kvx::PictureStructure map_scan_type_to_kvx_picture_structure(int scan_type);

/// False for a stream type without a counterpart; the other properties are filled in all the same.
bool fill_audio_stream_info_from_kvx(const kvx::AudioStreamRecord& record, AudioStreamInfo& info);
/// A new description of the record's stream.
Ref<AudioStreamInfo> audio_stream_info_of(const kvx::AudioStreamRecord& record);
/// The same. The record's aspect is taken to be a pixel's.
bool fill_video_stream_info_from_kvx(const kvx::VideoStreamRecord& record, VideoStreamInfo& info);

kvx::AudioStreamRecord fill_kvx_audio_info_from_stream_info(const AudioStreamInfo& info);
kvx::VideoStreamRecord fill_kvx_video_info_from_stream_info(const VideoStreamInfo& info);

/// What an encoder is to make of the frames of `input`: whatever `output`, which may be null, states holds over the
/// input. The aspect is a pixel's unless `keep_display_ratio`, in which case it may be 0:0.
kvx::VideoStreamRecord fill_kvx_encoder_video_info(const VideoStreamInfo& input, const VideoStreamInfo* output,
                                                   bool keep_display_ratio = false);

/// Sets the display ratio in lowest terms. Unless both terms are positive it is that of square pixels.
void set_display_ratio(VideoStreamInfo& info, int width, int height);
/// Approximates an aspect that has a term above `bound`.
void bound_kvx_aspect_ratio(kvx::VideoStreamRecord& record, int bound);
/// The shape of a pixel; 1:1 if the description has no display ratio.
Fraction pixel_aspect_of_stream_info(const VideoStreamInfo& info);

}  // namespace kovix::codecs
