/*
 * Wraps the core encoder in the codec interface and turns its allocation failures into results the
 * caller can test. Init and Reset both go through start, which checks the settings and builds a
 * core. The other calls forward to that core, and those that return a Status give kNotInitialized
 * while there is none. The frame-taken callback is kept outside the core, so it outlasts each one.
 */
#include "media/h264enc/h264_video_encoder.h"

#include <new>

#include "media/h264enc/core_encoder.h"
#include "media/h264enc/sequence/parameter_check.h"

namespace kvx {

H264VideoEncoder::H264VideoEncoder() = default;
// Defined here, where the core's type is complete: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
H264VideoEncoder::~H264VideoEncoder() = default;

Status H264VideoEncoder::Init(BaseCodecParams* params) {
    KVX_TRY(BaseCodec::Init(params));
    // The derived type is tried first, since its settings would also pass as plain ones and lose
    // their H.264 part.
    if (const H264EncoderParams* own = H264EncoderParams::DynamicCast(params)) return start(*own);
    const VideoEncoderParams* plain = VideoEncoderParams::DynamicCast(params);
    if (!plain) return Status::kInvalidParams;
    H264EncoderParams with_defaults;
    // Assigns the base part alone, so the H.264 settings keep their defaults.
    static_cast<VideoEncoderParams&>(with_defaults) = *plain;
    return start(with_defaults);
}

// Taken by value because Reset passes the settings of the very core that is destroyed first here.
// If the check or the allocation then fails, no core is left.
Status H264VideoEncoder::start(H264EncoderParams params) {
    core_.reset();
    KVX_TRY(h264::enc::CheckParams(params));
    params.info.stream_type = VideoStreamType::kH264;
    params.info.stream_subtype = VideoStreamSubtype::kAnnexB;
    params.quality_measure = 100;
    try {
        core_ = std::make_unique<h264::enc::H264CoreEncoder>(params);
        core_->when_frame_taken(frame_taken_);
    } catch (const std::bad_alloc&) {
        return Status::kAllocationFailed;
    }
    return Status::kOk;
}

Status H264VideoEncoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!core_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    const VideoData* frame = VideoData::DynamicCast(in);
    // A null input passes as a null frame, which drains the core; only an object of another type
    // is refused.
    if (in && !frame) return Status::kInvalidStream;
    try {
        return core_->EncodeFrame(frame, *out);
    } catch (const std::bad_alloc&) {
        return Status::kAllocationFailed;
    }
}

Status H264VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!core_) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    if (H264EncoderParams* own = H264EncoderParams::DynamicCast(params))
        *own = core_->params();
    else if (VideoEncoderParams* plain = VideoEncoderParams::DynamicCast(params))
        *plain = core_->params();
    else
        return Status::kInvalidStream;
    return Status::kOk;
}

Status H264VideoEncoder::Close() {
    if (!core_) return Status::kNotInitialized;
    core_.reset();
    return BaseCodec::Close();
}

Status H264VideoEncoder::Reset() {
    return core_ ? start(core_->params()) : Status::kNotInitialized;
}

Status H264VideoEncoder::SetParams(BaseCodecParams* params) {
    if (!core_) return Status::kNotInitialized;
    const VideoEncoderParams* wanted = VideoEncoderParams::DynamicCast(params);
    if (!wanted) return Status::kNullPointer;
    const H264EncoderParams& current = core_->params();
    const int bit_rate = wanted->info.bit_rate;
    const double frame_rate = h264::enc::usable_frame_rate(wanted->info.frame_rate);
    if (bit_rate == current.info.bit_rate && frame_rate == current.info.frame_rate) return Status::kUnsupported;
    // The core gets the new rates even at a constant quantiser, where the result is still
    // kUnsupported.
    core_->set_rates(bit_rate, frame_rate);
    return current.rate_control_method == H264EncoderParams::kConstantQp ? Status::kUnsupported : Status::kOk;
}

std::span<uint8_t> H264VideoEncoder::LendFrame(const VideoData& layout, bool another) {
    if (!core_) return {};
    try {
        return core_->lend_frame(layout, another);
    } catch (const std::bad_alloc&) {
        // An empty span stands for a failed allocation as well as for a missing core.
        return {};
    }
}

bool H264VideoEncoder::WhenFrameTaken(std::function<void()> taken) {
    // Stored first, so that a callback set before Init reaches the core that start builds later.
    frame_taken_ = std::move(taken);
    if (core_) core_->when_frame_taken(frame_taken_);
    return true;
}

Status H264VideoEncoder::GetReconstruction(VideoData& frame) {
    return core_ ? core_->reconstruction(frame) : Status::kNotInitialized;
}

std::unique_ptr<VideoEncoder> create_h264_video_encoder() {
    return std::make_unique<H264VideoEncoder>();
}

}  // namespace kvx
