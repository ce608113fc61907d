/*
 * Drives a decoder through its life cycle and leaves the format's own work to virtual hooks.
 * `ProcessFrame` hands input to `decode`, which adds pictures to the output queue, and `deliver`
 * takes at most one of them per call. The queue exists only between a successful `Init` and
 * `Close`, and its presence is what counts as being initialised.
 */
#include "media/h26x/decoding/picture_decoder_base.h"

#include "media/video/left_behind.h"

namespace kvx::h26x {

Status PictureDecoderBase::Init(BaseCodecParams* params) {
    Close();
    KVX_TRY(VideoDecoder::Init(params));
    VideoDecoderParams& given = *VideoDecoderParams::DynamicCast(params);
    MediaData no_data;
    // `Close` has emptied `output_`, so `start_stream` must not touch `output()` yet. A failure
    // here leaves the decoder uninitialised.
    KVX_TRY(start_stream(given.initial_data ? *given.initial_data : no_data));
    if (stream_info_.width <= 0 || stream_info_.height <= 0) return Status::kInvalidParams;

    params_ = given;
    params_.initial_data = nullptr;
    if (given.info.width <= 0 || given.info.height <= 0) {
        given.info.width = stream_info_.width;
        given.info.height = stream_info_.height;
    }
    // `params_` was copied before this, so the queue below still gets the caller's rate: if that
    // was 0, untimed input is timed by ticks, even where the stream states a rate.
    if (given.info.frame_rate <= 0) given.info.frame_rate = stream_info_.frame_rate;
    skip_control_ = {};
    output_.emplace(params_.flags & VideoDecoderParams::kReorder, params_.info.frame_rate);
    return Status::kOk;
}

Status PictureDecoderBase::ProcessFrame(MediaData* in, MediaData* out) {
    if (!out) return Status::kNullPointer;
    if (!is_initialised()) return Status::kNotInitialized;
    out->frame_attribute = 0;
    if (!in) {
        // Null input marks the end of the stream; further such calls drain the queue one picture
        // at a time, until `kNeedMoreInput`.
        output_->flush();
    } else if (const double input_time = in->StartTime(); !output_->has_output() || decodes_ahead(input_time)) {
        output_->set_input_time(input_time);
        const size_t offered = in->DataSize();
        const Status status = decode(*in);
        // The time belongs to the part just consumed, so the rest goes on without one, even if
        // decoding failed.
        if (in->DataSize() < offered) in->SetTimeStamps(kNoTime);
        KVX_TRY(status);
        // What was not decoded yet is delivered in a later call.
        if (decodes_ahead(input_time) && !is_decoded(*output_->first().picture) && in->DataSize() < offered)
            return Status::kNeedMoreInput;
    }
    return output_->has_output() ? deliver(out) : Status::kNeedMoreInput;
}

bool PictureDecoderBase::decodes_ahead(double input_time) {
    return output_->has_output() && may_decode_ahead() && !is_left_behind(output_->first().time, input_time);
}

Status PictureDecoderBase::deliver(MediaData* out) {
    // Must precede `take`, which fixes the damage flag: damage found while decoding would
    // otherwise be missed.
    wait_until_decoded(*output_->first().picture);
    const auto [picture, time, damaged] = output_->take();
    KVX_TRY(present(*picture).samples.describe(last_picture_, picture->width, picture->height));
    last_picture_.frame_type = picture->type;
    last_picture_.frame_attribute = damaged;
    last_picture_.SetTimeStamps(time);
    KVX_TRY(DeliverPicture(out));
    out->frame_attribute = damaged;
    // `kDamaged` still comes with a picture in `out`.
    return damaged ? Status::kDamaged : Status::kOk;
}

Status PictureDecoderBase::GetInfo(BaseCodecParams* params) {
    if (!is_initialised()) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    if (VideoDecoderParams* record = VideoDecoderParams::DynamicCast(params)) {
        *record = params_;
        record->info = stream_info_;
    }
    params->profile = stream_info_.profile;
    params->level = stream_info_.level;
    return Status::kOk;
}

Status PictureDecoderBase::Close() {
    // `Init` calls this first, so `end_stream` must cope with no stream having been started.
    output_.reset();
    last_picture_.FreeBuffer();
    end_stream();
    return VideoDecoder::Close();
}

Status PictureDecoderBase::Reset() {
    if (!is_initialised()) return Status::kNotInitialized;
    last_picture_.FreeBuffer();
    // Replacing the queue drops waiting pictures and their times, and must come before
    // `restart_stream`, which may use `output()`.
    output_.emplace(params_.flags & VideoDecoderParams::kReorder, params_.info.frame_rate);
    restart_stream();
    return Status::kOk;
}

Status PictureDecoderBase::ResetSkipMode() {
    if (!is_initialised()) return Status::kNotInitialized;
    skip_control_ = {};
    return Status::kOk;
}

Status PictureDecoderBase::SetSkipMode(int step) {
    if (!is_initialised()) return Status::kNotInitialized;
    // Steps add up: 2 and then 3 allow five skips, while a negative step cancels those left.
    skip_control_.budget = step < 0 ? 0 : skip_control_.budget + step;
    return Status::kOk;
}

}  // namespace kvx::h26x
