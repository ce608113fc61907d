/*
 * Works out, for an input without a demultiplexer, the size of the units that its stream is cut
 * into and a description to go with them. `prepareRawInput` branches on the pin's kind: raw frames
 * get their size from the frame layout, a still picture from its whole file, PCM from a fixed
 * count of frames, and other audio from an opened decoder. Only the still picture's branch reads
 * the stream. `refuseUnsizedFrames` makes the raw frames' check alone, from the pin's description.
 */
#include "engine/raw_input.h"

#include <string>
#include <utility>

#include "api/audio_format.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "api/video_frame.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/input.h"
#include "engine/picture.h"
#include "primitives/memory/checked_size.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

constexpr int kPcmFramesPerUnit = 1024;

/// What of a raw video pin leaves its frames without a size.
[[noreturn]] void refuse_unsized(const VideoStreamInfo& video) {
    const std::string size = std::to_string(video.frameWidth()) + "x" + std::to_string(video.frameHeight());
    if (video.frameWidth() < 1 || video.frameHeight() < 1) {
        fail_with_codec_error(CodecError::InvalidParams,
                              "The input pin's frame size is " + size + ": raw pictures need a width and a height.");
    }
    const char* format = color_format_text(video.colorFormat());
    // A trial at 16x16 takes size and stride out of the question, so a failure here can only lie
    // in the colour format.
    if (!layout_frame(16, 16, video.colorFormat())) {
        fail_with_codec_error(CodecError::InvalidParams, "The input pin's colour format " +
                                                             std::to_string(video.colorFormat()) +
                                                             " is none that raw pictures are read in.");
    }
    const std::string frames = "The input pin's frames of " + size + " in " + format;
    // This layout is asked for without the stride: if it succeeds where the full one failed, the
    // stride is at fault.
    if (video.stride() != 0 && layout_frame(video.frameWidth(), video.frameHeight(), video.colorFormat())) {
        fail_with_codec_error(CodecError::InvalidParams,
                              frames + " don't fit in rows of " + std::to_string(video.stride()) + " bytes.");
    }
    fail_with_codec_error(CodecError::InvalidParams, frames + " are larger than a sample holds.");
}

RawInput prepare_video(Stream& stream, const VideoStreamInfo& video) {
    if (video.streamType() == StreamType::UncompressedVideo) {
        const auto layout = layout_frame(video);
        if (!layout || layout->total_size < 1) refuse_unsized(video);
        return {clone_of(&video), layout->total_size};
    }
    if (!isPictureType(video.streamType())) {
        fail_with_transcoder_error(TranscoderError::NoChain,
                                   std::string("A headerless input holds raw pictures or a still picture, not ") +
                                       stream_type_text(video.streamType()) +
                                       ", which is read only from a container or an elementary stream of its own: "
                                       "give the input that stream type.");
    }

    Ref<MediaBuffer> file = read_picture_file(stream);
    const Ref<VideoStreamInfo> info = decode_picture(file.get(), video.streamType()).info;
    // The decoder described its uncompressed output, but the units are the coded file, so the type
    // is put back to the pin's; the rate is the pin's too.
    info->setStreamType(video.streamType());
    info->setFrameRate(video.frameRate());
    // The whole file is one unit; its size is read before `file` is moved away.
    const int size = file->dataSize();
    return {info, size, std::move(file)};
}

/// The decoder knows how large a unit is, and the bit rate that the pin may have left open.
RawInput prepare_coded_audio(const AudioStreamInfo& audio) {
    // The decoder is opened only to be asked and is dropped on return; no sound passes through it.
    const Ref<Codec> decoder = createCodecForConversion(audio.streamType(), StreamType::Lpcm, nullptr).component;
    if (!decoder) {
        fail_with_codec_error(CodecError::Unsupported,
                              std::string("Nothing here decodes ") + stream_type_text(audio.streamType()));
    }
    if (!decoder->open(&audio, uncompressed_form_of(audio).get(), nullptr)) {
        fail(ErrorInfoImpl::initFromCodec(*decoder));
    }
    if (decoder->inputBufferSize() < 1 || !decoder->inputInfo()) {
        fail_with_codec_error(CodecError::Unsupported, std::string(stream_type_text(audio.streamType())) +
                                                           " is read only from a container, which holds its headers");
    }
    return {complete_input_description(*decoder->inputInfo()), decoder->inputBufferSize()};
}

RawInput prepare_audio(const AudioStreamInfo& audio) {
    if (audio.streamType() != StreamType::Lpcm) return prepare_coded_audio(audio);
    // With 16-bit stereo, 4 bytes a frame, a unit is 4096 bytes. A product too large for `int`
    // becomes 0, which `prepareRawInput` refuses.
    return {clone_of(&audio), (kvx::CheckedSize(pcm_frame_bytes(audio)) * kPcmFramesPerUnit).fit<int>().value_or(0)};
}

}  // namespace

void refuseUnsizedFrames(const StreamInfo& pin_info) {
    const VideoStreamInfo* video = as_video(&pin_info);
    // Audio and coded video pass unchecked, as their units aren't sized by a frame layout.
    if (!video || video->streamType() != StreamType::UncompressedVideo) return;
    const auto layout = layout_frame(*video);
    if (!layout || layout->total_size < 1) refuse_unsized(*video);
}

RawInput prepareRawInput(Stream& stream, const StreamInfo& pin_info) {
    const VideoStreamInfo* video = as_video(&pin_info);
    const AudioStreamInfo* audio = as_audio(&pin_info);
    if (!video && !audio) {
        fail_with_codec_error(CodecError::Unsupported, "A headerless input's pin is neither video nor audio");
    }

    RawInput raw = video ? prepare_video(stream, *video) : prepare_audio(*audio);
    // Last check for all branches, so a caller gets a unit of at least 1 byte.
    if (raw.unit_size < 1) fail_with_codec_error(CodecError::OutOfMemory, "The input pin gives no size of a frame.");
    return raw;
}

}  // namespace kovix::corvana
