// An initialised encoder: it takes frames in display order, gives them their types, and has them coded in coding order.
#pragma once

#include "media/h264enc/frame_encoder.h"
#include "media/video/lent_pictures.h"
#include "media/video/processing/video_processing.h"

namespace kvx::h264::enc {

class H264CoreEncoder {
public:
    /// `checked_params` have passed CheckParams.
    explicit H264CoreEncoder(const H264EncoderParams& checked_params);

    const H264EncoderParams& params() const { return sequence_.params; }

    /// The new frame rate reaches the stream's timing information with the next IDR picture.
    void set_rates(int bit_rate, double frame_rate);

    /// Takes `in`, or the end of the stream for null, and codes one frame into `out` if one is ready.
    Status EncodeFrame(const VideoData* in, MediaData& out);

    Status reconstruction(VideoData& frame) { return frame_encoder_.reconstruction(frame); }

    /// The block of the source picture that the next frame is loaded into, where frames laid out as `layout` can be
    /// made in it: that frame then needs no copy. With `another`, a block beyond those lent, for a frame that is read
    /// while the ones before it are coded. Empty where they can't. Throws `std::bad_alloc`.
    std::span<uint8_t> lend_frame(const VideoData& layout, bool another);
    /// As `VideoEncoder::WhenFrameTaken`: a frame's analysis has read the source before it, which is then free.
    void when_frame_taken(std::function<void()> taken) { frame_taken_ = std::move(taken); }

private:
    Status admit(const VideoData& in);
    /// Makes `converted_` a loadable form of a frame of another colour format or size.
    Status convert(const VideoData& in);
    FrameRole planned_role(FrameType forced);
    FrameRole analyse_picture_type(SourceFrame& source, FrameRole planned);
    Status code(const InputFrame& frame, MediaData& out);

    Sequence sequence_;
    const SampleOperations& operations_;
    GopPattern pattern_;
    SceneCuts scene_cuts_;
    ReorderQueue queue_;
    VideoProcessing converter_;
    VideoData converted_;
    FramePool<SourceFrame> pool_;
    FramePool<SourceFrame> lent_pool_;  ///< Source pictures laid out as the caller's frames.
    LentPictures<std::shared_ptr<SourceFrame>> lent_;
    std::shared_ptr<const SourceFrame> latest_anchor_;  ///< The latest I or P frame in display order.
    /// Frames by which pictures may be reordered (ISO/IEC 14496-10 A.3.1): a step between two frames longer than
    /// that many of the least is a pause.
    static constexpr int kLongestReordering = 16;
    double latest_start_ = -1;  ///< Seconds: the start time of the frame admitted last, where it had one
    double least_step_ = 0;     ///< Seconds: the least step between the start times of two frames so far
    std::shared_ptr<const SourceFrame> latest_reference_;  ///< The same, counting B frames that are references.
    std::function<void()> frame_taken_;
    FrameEncoder frame_encoder_;
    Workers workers_;  ///< Last, so that its tasks end before what they work on.
};

}  // namespace kvx::h264::enc
