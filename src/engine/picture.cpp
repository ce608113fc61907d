/*
 * Reads a still picture whole into one buffer and decodes such a buffer into pixels in one pass.
 * `read_picture_file` takes the stream's size as the length to read, and `decode_picture` feeds
 * the bytes as a single sample to a decoder chosen by the picture's type. Neither keeps state
 * between calls, and a failure ends in a `fail` call, not in a partial result.
 */
#include "engine/picture.h"

#include <algorithm>
#include <climits>
#include <string>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_reader.h"
#include "engine/components/components.h"
#include "engine/failure.h"

namespace kovix::corvana {

using namespace codecs;

Ref<MediaBuffer> read_picture_file(Stream& stream) {
    const int64_t size = stream.size();
    if (size == 0) fail_with_codec_error(CodecError::InvalidStream, "The picture's file is empty.");
    if (size < 0)
        fail_with_codec_error(CodecError::Unsupported, "The picture's stream tells no size: it must tell it.");
    // Sizes are `int` from here on, so this test has to come before the cast below: 2147483647
    // bytes pass, 2147483648 don't.
    if (size > INT_MAX) {
        fail_with_codec_error(CodecError::Unsupported, "The picture has " + std::to_string(size) +
                                                           " bytes, more than the " + std::to_string(INT_MAX) +
                                                           " that a picture is read with here.");
    }

    Ref<MediaBuffer> file = allocated(create_media_buffer(static_cast<int>(size)));
    // Noted before the read moves the stream, so that a failure can be placed in it: from 0 with
    // 4096 bytes filled, the message says byte 4096.
    const int64_t start = std::max<int64_t>(stream.position(), 0);
    size_t filled = 0;
    std::string thrown;
    if (!read_fully(stream, {file->start(), static_cast<size_t>(size)}, filled, &thrown)) {
        // A file of ours tells the system's cause; a host's stream, where it failed and what it threw.
        ErrorInfoImpl error = ErrorInfoImpl::initFromStream(CodecError::StreamRead, &stream);
        if (*error.hint() == 0) {
            error.setHintUtf8("The stream failed a read at byte " +
                              std::to_string(start + static_cast<int64_t>(filled)) + "." +
                              (thrown.empty() ? "" : " " + thrown));
        }
        fail(error);
    }
    file->setData(0, static_cast<int>(filled));
    return file;
}

Picture decode_picture(const MediaBuffer* file, int picture_type) {
    const Ref<Codec> decoder = createCodecForConversion(picture_type, StreamType::UncompressedVideo, nullptr).component;
    if (!decoder) fail_for_lack_of_codec(picture_type, StreamType::UncompressedVideo);

    const Ref<VideoStreamInfo> coded_info = create_video_stream_info();
    coded_info->setStreamType(picture_type);
    const Ref<MediaSample> coded = create_media_sample();
    const Ref<MediaSample> decoded = create_media_sample();
    coded->setBuffer(clone_of(file).get());
    if (!decoder->open(coded_info.get(), nullptr, nullptr) || !decoder->process(coded.get(), decoded.get())) {
        fail(ErrorInfoImpl::initFromCodec(*decoder));
    }

    const VideoStreamInfo* info = as_video(decoder->outputInfo());
    if (!info || !has_data(decoded.get()))
        fail_with_codec_error(CodecError::InvalidStream, "The picture's decoder gave no pixels of it.");
    // The decoder and `decoded` go at the return: the description is cloned, while pixels and
    // metadata live on through their own references.
    return {clone_of(info), Ref(decoded->buffer()), Ref(decoder->metadata())};
}

}  // namespace kovix::corvana
