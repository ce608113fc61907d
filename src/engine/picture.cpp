#include "engine/picture.h"

#include <climits>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_reader.h"
#include "engine/components/components.h"
#include "engine/failure.h"

namespace kovix::corvana {

using namespace codecs;

Ref<MediaBuffer> read_picture_file(Stream& stream) {
    const int64_t size = stream.size();
    if (size < 1 || size > INT_MAX) fail_with_codec_error(CodecError::InvalidStream, "The picture has no usable size.");

    Ref<MediaBuffer> file = allocated(create_media_buffer(static_cast<int>(size)));
    size_t filled = 0;
    if (!read_fully(stream, {file->start(), static_cast<size_t>(size)}, filled)) {
        fail(ErrorInfoImpl::initFromStream(CodecError::StreamRead, &stream));
    }
    file->setData(0, static_cast<int>(filled));
    return file;
}

Picture decode_picture(const MediaBuffer* file, int picture_type) {
    const Ref<Codec> decoder = createCodecForConversion(picture_type, StreamType::UncompressedVideo, nullptr).component;
    if (!decoder) fail_with_codec_error(CodecError::Unsupported);

    const Ref<VideoStreamInfo> coded_info = create_video_stream_info();
    coded_info->setStreamType(picture_type);
    const Ref<MediaSample> coded = create_media_sample();
    const Ref<MediaSample> decoded = create_media_sample();
    coded->setBuffer(clone_of(file).get());
    if (!decoder->open(coded_info.get(), nullptr, nullptr) || !decoder->process(coded.get(), decoded.get())) {
        fail(ErrorInfoImpl::initFromCodec(*decoder));
    }

    const VideoStreamInfo* info = as_video(decoder->outputInfo());
    if (!info || !has_data(decoded.get())) fail_with_codec_error(CodecError::Unsupported);
    return {clone_of(info), Ref(decoded->buffer()), Ref(decoder->metadata())};
}

}  // namespace kovix::corvana
