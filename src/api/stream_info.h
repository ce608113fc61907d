// Creating stream descriptions, and getting from the general interface to the audio or video one.
#pragma once

#include "api/generic_list.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

Ref<AudioStreamInfo> create_audio_stream_info();
Ref<VideoStreamInfo> create_video_stream_info();
/// For a stream that is neither audio nor video.
Ref<StreamInfo> create_generic_stream_info(int media_type = MediaType::Data);

/// Null for null and for a description of another kind.
inline AudioStreamInfo* as_audio(StreamInfo* info) {
    return dynamic_cast<AudioStreamInfo*>(info);
}
inline const AudioStreamInfo* as_audio(const StreamInfo* info) {
    return dynamic_cast<const AudioStreamInfo*>(info);
}
inline VideoStreamInfo* as_video(StreamInfo* info) {
    return dynamic_cast<VideoStreamInfo*>(info);
}
inline const VideoStreamInfo* as_video(const StreamInfo* info) {
    return dynamic_cast<const VideoStreamInfo*>(info);
}

/// Serves as a media info's streams and as a multiplexer's inputs.
using StreamInfoList = GenericList<StreamInfoEnum, StreamInfo>;

}  // namespace kovix::codecs
