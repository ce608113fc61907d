/*
 * Derives descriptions of raw sound and raw pictures by cloning the coded stream's description and
 * overwriting the fields that depend on the coding. A description of the other kind comes back
 * with only its subtype cleared.
 */
#include "api/uncompressed_form.h"

#include "api/audio_format.h"
#include "api/stream_info.h"

namespace kovix::codecs {

Ref<StreamInfo> pcm_16_bit_form_of(const StreamInfo& coded) {
    Ref<StreamInfo> info = clone_of(&coded);
    info->setStreamSubType(StreamSubType::Unknown);
    if (AudioStreamInfo* audio = as_audio(info.get())) {
        audio->setStreamType(StreamType::Lpcm);
        audio->setBitsPerSample(16);
        audio->setPcmFlags(0);
        // Cleared so that `pcm_frame_bytes` is not handed the coded stream's frame size.
        audio->setBytesPerFrame(0);
        audio->setBytesPerFrame(pcm_frame_bytes(*audio));
    }
    return info;
}

Ref<StreamInfo> frame_form_of(const StreamInfo& coded, int color_format) {
    Ref<StreamInfo> info = clone_of(&coded);
    info->setStreamSubType(StreamSubType::Unknown);
    if (VideoStreamInfo* video = as_video(info.get())) {
        video->setStreamType(StreamType::UncompressedVideo);
        video->setColorFormat(color_format);
        video->setBottomUp(0);
        video->setStride(0);
    }
    return info;
}

}  // namespace kovix::codecs
