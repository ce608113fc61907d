// Creating stream descriptions, and getting from the general interface to the audio or video one.
#pragma once

#include <optional>

#include "api/generic_list.h"
#include "corvana/stream_info.h"
#include "media/core/colour_description.h"

namespace kovix::codecs {

Ref<AudioStreamInfo> create_audio_stream_info();
Ref<VideoStreamInfo> create_video_stream_info();
/// For a stream that is neither audio nor video.
Ref<StreamInfo> create_generic_stream_info(int media_type = MediaType::Data);

/// MPEG-1 or MPEG-2 video, which one syntax and one decoder serve (ISO/IEC 13818-2 1.1).
constexpr bool is_mpeg_video(int stream_type) {
    return stream_type == StreamType::Mpeg1Video || stream_type == StreamType::Mpeg2Video;
}

/// What a description of the library's own is, told without the search of the class tree that a cast makes, and
/// that the engine would make for every sample; kForeign for one that a host made.
enum class DescriptionKind { kAudio, kVideo, kOther, kForeign };
DescriptionKind kind_of(const StreamInfo& info);

template <typename Wanted, typename Info>
Wanted* cast_description(Info* info, DescriptionKind wanted) {
    if (!info) return nullptr;
    const DescriptionKind kind = kind_of(*info);
    if (kind == DescriptionKind::kForeign) return dynamic_cast<Wanted*>(info);
    return kind == wanted ? static_cast<Wanted*>(info) : nullptr;
}

/// Null for null and for a description of another kind.
inline AudioStreamInfo* as_audio(StreamInfo* info) {
    return cast_description<AudioStreamInfo>(info, DescriptionKind::kAudio);
}
inline const AudioStreamInfo* as_audio(const StreamInfo* info) {
    return cast_description<const AudioStreamInfo>(info, DescriptionKind::kAudio);
}
inline VideoStreamInfo* as_video(StreamInfo* info) {
    return cast_description<VideoStreamInfo>(info, DescriptionKind::kVideo);
}
inline const VideoStreamInfo* as_video(const StreamInfo* info) {
    return cast_description<const VideoStreamInfo>(info, DescriptionKind::kVideo);
}

/// Whether the bit rate only bounds the stream's, as the headers of a stream of variable rate may state it, or
/// estimates it from a part of the stream: shown, but no rate for a new coding to take. A property of the library's own
/// descriptions, unseen by hosts and false for any other; clones and copies keep it, and a new bit rate clears it.
bool bitrate_is_estimate(const StreamInfo& info);
bool set_bitrate_estimate(StreamInfo& info, bool is_estimate);
/// The upper bound that the headers of a stream of variable rate state (ISO/IEC 13818-2 6.3.3), where the bit rate
/// shown is none or the stream's measured mean: what a multiplex makes room for. 0 where the headers state none or
/// the bit rate is the stream's own. A property of the library's own descriptions, unseen by hosts and 0 for any
/// other; clones and copies keep it.
int bitrate_bound(const StreamInfo& info);
bool set_bitrate_bound(StreamInfo& info, int bound);

/// Whether the luma and colour-difference samples span the whole of their bits (0 to 255 at 8 bits, as JFIF has them)
/// in place of ITU-R BT.601's video range (luma 16 to 235). A property of the library's own descriptions, unseen by
/// hosts and false for any other; clones and copies keep it. `set_full_range` is refused by a frozen description.
bool full_range_flag(const VideoStreamInfo& info);
bool set_full_range(VideoStreamInfo& info, bool full_range);
/// The primaries, transfer and matrix of the pictures, where their stream or its container states them; kept and
/// refused as the range is.
std::optional<kvx::ColourDescription> colour_description(const VideoStreamInfo& info);
bool set_colour_description(VideoStreamInfo& info, const std::optional<kvx::ColourDescription>& colour);

/// Serves as a media info's streams and as a multiplexer's inputs.
using StreamInfoList = GenericList<StreamInfoEnum, StreamInfo>;

}  // namespace kovix::codecs
