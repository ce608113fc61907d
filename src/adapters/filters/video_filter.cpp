/*
 * Carries out the steps that filters of uncompressed video share around their own work on a frame.
 * open lays out both formats and then lets configure accept or refuse the settings. process checks
 * the buffers and calls filterSample, which gives filterFrame views into the samples and
 * afterwards moves the bounds of their data. The views are found from those bounds, so consuming
 * and appending have to follow the filtering.
 */
#include "adapters/filters/video_filter.h"

#include <string>

#include "adapters/bridge/pending_frame.h"
#include "api/stream_info.h"
#include "api/stream_text.h"

namespace kovix::codecs {
namespace {

/// Why the frames of a description that states a size and a known format can't be laid out; empty for others.
std::string layout_refusal(const VideoStreamInfo& video) {
    const int width = video.frameWidth(), height = video.frameHeight(), format = video.colorFormat();
    // The trial layout of 1x1 tells an unknown format, which gets no text, from a size that is too
    // large.
    if (width < 1 || height < 1 || !layout_frame(1, 1, format)) return {};
    const std::string frames =
        "Frames of " + std::to_string(width) + "x" + std::to_string(height) + " in " + color_format_text(format);
    if (!layout_frame(width, height, format)) return frames + " take more than the 2 GiB that a frame may.";
    // The size can be laid out on its own here, so the stated stride is what remains as the cause.
    return frames + " don't fit rows of " + std::to_string(video.stride()) + " bytes.";
}

}  // namespace

bool VideoFilter::open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) {
    // Drops the state and error of an earlier opening, so a filter can be opened again and a
    // refusal leaves it closed.
    close();
    const auto input_format = as_video(input) ? FrameFormat::of(*as_video(input)) : std::nullopt;
    const auto output_format = as_video(output) ? FrameFormat::of(*as_video(output)) : std::nullopt;
    if (!input_format || !output_format) {
        const VideoStreamInfo* refused = !input_format ? as_video(input) : as_video(output);
        return fail(CodecError::InvalidParams, refused ? layout_refusal(*refused) : std::string());
    }

    input_info_ = clone_of(input);
    output_info_ = clone_of(output);
    input_format_ = *input_format;
    output_format_ = *output_format;
    input_buffer_size_ = input_format_.total_size;
    output_buffer_size_ = output_format_.total_size;
    // configure reads the descriptions and formats, so it runs after they are set. If it refuses,
    // open_ stays false and process turns samples away.
    open_ = configure(params);
    return open_;
}

bool VideoFilter::process(MediaSample* input, MediaSample* output) {
    if (!requireOpen()) return false;
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);
    // A missing input is not an error: the call succeeds and leaves the output as it was.
    if (!input || !input->buffer()) return true;
    if (input->buffer()->dataSize() < input_buffer_size_ || output->buffer()->tailSpace() < output_buffer_size_) {
        return fail(CodecError::InvalidParams);
    }
    return filterSample(*input, *output);
}

bool VideoFilter::close() {
    error().reset();
    discardState();
    forgetFormats();
    open_ = false;
    return true;
}

bool VideoFilter::filterSample(MediaSample& input, MediaSample& output) {
    output.setStartTime(input.startTime());
    output.setEndTime(input.endTime());
    if (!filterFrame(inputPixels(input), outputFrame(output))) return false;
    // Takes off a single frame; further ones in the buffer wait for the next call.
    input.buffer()->consume(input_buffer_size_);
    appendFrame(output);
    return true;
}

kvx::ImageView VideoFilter::inputFrame(const MediaSample& input) const {
    return input_format_.view(input.buffer()->data());
}

kvx::ConstImageView VideoFilter::inputPixels(const MediaSample& input) const {
    if (const auto* frame = dynamic_cast<const PendingFrame*>(input.buffer())) {
        // If the pending picture's layout gives no view in this format, the frame is read from the
        // buffer's data below.
        if (const auto pixels = input_format_.view(frame->picture(), frame->layout())) return *pixels;
    }
    return inputFrame(input);
}

kvx::ImageView VideoFilter::outputFrame(const MediaSample& output) const {
    // With 500 bytes of data the frame starts at byte 500. Once appendFrame has added a frame of
    // 300, the next one starts at 800.
    return output_format_.view(output.buffer()->data() + output.buffer()->dataSize());
}

void VideoFilter::appendFrame(MediaSample& output) const {
    MediaBuffer& buffer = *output.buffer();
    buffer.setData(buffer.dataOffset(), buffer.dataSize() + output_buffer_size_);
}

bool VideoFilter::succeeded(kvx::PrimitiveStatus status) const {
    switch (status) {
        case kvx::PrimitiveStatus::kOk: return true;
        case kvx::PrimitiveStatus::kUnsupportedMode: return fail(CodecError::NotImplemented);
        case kvx::PrimitiveStatus::kOddSize:
            return fail(CodecError::Failed, "Frame width or height are not multiples of 2.");
        // A status without a case of its own counts as a failure, and its number is all that the
        // message can tell.
        default:
            return fail(CodecError::Failed, "The picture filter refused its pictures with status " +
                                                std::to_string(static_cast<int>(status)) + ".");
    }
}

}  // namespace kovix::codecs
