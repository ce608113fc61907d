/*
 * Builds descriptions and frames for the filter tests and pushes a single frame through a filter.
 * A frame owns its bytes and samples are laid over them, so run_filter leaves its result in
 * output.bytes, where converted and the tests read it.
 */
#include "frames.h"

#include "api/stream_info.h"
#include "support/signals.h"

namespace kovix::codecs {

Ref<VideoStreamInfo> video(int width, int height, int color_format, int stride) {
    Ref<VideoStreamInfo> info = create_video_stream_info();
    info->setFrameWidth(width);
    info->setFrameHeight(height);
    info->setColorFormat(color_format);
    info->setStride(stride);
    return info;
}

// format() reads info, so info has to be initialized before bytes, which the order of the members
// ensures.
Frame::Frame(Ref<VideoStreamInfo> description) : info(std::move(description)), bytes(format().total_size, kUnwritten) {}

Frame Frame::noise(Ref<VideoStreamInfo> description, unsigned seed) {
    Frame frame(std::move(description));
    frame.bytes = support::random_bytes(frame.bytes.size(), seed);
    return frame;
}

Ref<MediaSample> Frame::sample(bool full) {
    Ref<MediaSample> sample = create_media_sample();
    sample->setBuffer(create_media_buffer(0).get());
    // Attached, not copied: the frame must outlive the sample, and its bytes must not be
    // reallocated meanwhile.
    sample->buffer()->attach(bytes.data(), static_cast<int>(bytes.size()), full);
    return sample;
}

int run_filter(const Ref<Codec>& filter, Frame& input, Frame& output, const CodecParams* params) {
    const Ref<MediaSample> in = input.sample(true), out = output.sample(false);
    const bool done = filter->open(input.info.get(), output.info.get(), params) && filter->process(in.get(), out.get());
    // Success consumes the whole input and fills the whole output; a failure must leave the input
    // unread and the output empty.
    EXPECT_EQ(done, !filter->errorInfo()->failed());
    EXPECT_EQ(bytes_of(in.get()).size(), done ? 0 : input.bytes.size());
    EXPECT_EQ(bytes_of(out.get()).size(), done ? output.bytes.size() : 0);
    return filter->errorInfo()->code();
}

Frame converted(Frame input, Ref<VideoStreamInfo> target) {
    Frame output(std::move(target));
    EXPECT_EQ(run_filter(create_color_format_filter(), input, output), CodecError::Success);
    return output;
}

Bytes ffmpeg_filter(const Frame& input, const std::string& pixel_format, const std::string& options) {
    const support::TempDir dir;
    const std::string size = std::to_string(input.format().width) + "x" + std::to_string(input.format().height);
    return support::ffmpeg("-f rawvideo -pix_fmt " + pixel_format + " -s " + size + " -i " +
                           dir.write("in.raw", input.bytes) + " " + options + " -f rawvideo -");
}

}  // namespace kovix::codecs
