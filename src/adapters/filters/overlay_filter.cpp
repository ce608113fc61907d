/*
 * Draws one still picture onto video frames, either in place or on a copy. If the output sample
 * has a buffer, VideoFilter's processing leads to filterFrame, which copies the frame there and
 * draws on the copy; otherwise draw changes the input's own buffer. Opening stores the settings
 * and a reference to the picture, and the first frame drawn hands the pixels to the Overlay. The
 * Overlay is made in configure and dropped in discardState, so drawing needs an open filter.
 */
#include <algorithm>

#include "adapters/filters/filters.h"
#include "adapters/filters/overlay.h"
#include "adapters/filters/video_filter.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

/// Not a number counts as 0.
double limit_alpha(double alpha) {
    // The comparison is false for NaN, which therefore gives 0; 1.7 gives 1 and -0.2 gives 0.
    return alpha > 0 ? std::min(alpha, 1.0) : 0.0;
}

class VFOverlayImpl final : public VideoFilter {
public:
    VFOverlayImpl() : VideoFilter("video-overlay") {}

    bool process(MediaSample* input, MediaSample* output) override {
        if (output && output->buffer()) return VideoFilter::process(input, output);

        if (!requireOpen()) return false;
        if (!input || !input->buffer()) return true;
        if (input->buffer()->dataSize() < input_buffer_size_) return fail(CodecError::InvalidParams);
        // Nothing is consumed in place: the frame stays at the front of the input, and a second
        // call with the same sample would blend the picture in again.
        return draw(inputFrame(*input));
    }

private:
    bool configure(const CodecParams* params) override {
        const auto* given = dynamic_cast<const VideoOverlayParams*>(params);
        if (!given || !given->foregroundBuffer || !given->foregroundBufferFormat)
            return fail(CodecError::InvalidParams);
        if (!inputFormat().has_pixels_of(outputFormat())) return fail(CodecError::InvalidParams);
        if (inputFormat().planes[0].sample_size > 1) return fail(CodecError::Unsupported);

        overlay_.emplace(inputFormat(), OverlaySettings{.x = given->locationX,
                                                        .y = given->locationY,
                                                        .foreground_alpha = limit_alpha(given->foregroundAlpha),
                                                        .background_alpha = limit_alpha(given->backgroundAlpha),
                                                        .operation = overlay_mode_to_kvx(given->mode),
                                                        .full_range = is_full_range(*as_video(input_info_.get()))});
        unread_picture_ = given->foregroundBuffer;
        // Stays empty if the format can't be laid out; the first draw then fails, not open.
        picture_format_ = FrameFormat::of(*given->foregroundBufferFormat);
        return true;
    }

    void discardState() override {
        overlay_.reset();
        unread_picture_.reset();
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        // The blend reads what lies under the picture from output, so the copy has to come first.
        return succeeded(kvx::copy_planes(input, output)) && draw(output);
    }

    bool draw(const kvx::ImageView& frame) {
        if (unread_picture_ && !readPicture()) return false;
        return succeeded(overlay_->draw(frame));
    }

    /// The buffer is the host's and may serve other filters, so its data stay in it.
    bool readPicture() {
        if (!picture_format_ || unread_picture_->dataSize() < picture_format_->total_size) {
            return fail(CodecError::InvalidParams);
        }
        const kvx::ImageView picture = picture_format_->view(unread_picture_->data());
        if (!succeeded(overlay_->set_picture(*picture_format_, picture))) return false;
        // The reference also marks the picture as unread. It is dropped only on success, so after
        // a failure the next frame tries again.
        unread_picture_.reset();
        return true;
    }

    std::optional<Overlay> overlay_;
    Ref<MediaBuffer> unread_picture_;
    std::optional<FrameFormat> picture_format_;
};

}  // namespace

Ref<Codec> create_video_overlay_filter() {
    return make_ref<VFOverlayImpl>();
}

}  // namespace kovix::codecs
