/*
 * Gives codecs their shared defaults: the allocator's lifetime, refusals for optional calls, and a
 * video decoder's parameters and output. `VideoDecoder::Init` stores the stream record and
 * borrowed pointers that later calls use. Output starts from `last_picture_`, which is either
 * converted or shared.
 */
#include "media/core/codec.h"

namespace kvx {

Status BaseCodec::Init(BaseCodecParams* params) {
    if (!params) return Status::kNullPointer;
    if (params->allocator) return Status::kInvalidParams;
    // A repeated `Init` without `Close` keeps the allocator it already has.
    if (!allocator_) allocator_ = std::make_unique<DefaultMemoryAllocator>();
    return Status::kOk;
}

Status BaseCodec::Close() {
    allocator_.reset();
    return Status::kOk;
}

Status BaseCodec::SetParams(BaseCodecParams* params) {
    return params ? Status::kNotImplemented : Status::kNullPointer;
}

Status AudioCodec::GetDuration(float& seconds) {
    // Written although the call fails, so the caller never reads an unset length.
    seconds = -1;
    return Status::kNotImplemented;
}

Status VideoDecoder::Init(BaseCodecParams* params) {
    const VideoDecoderParams* decoder_params = VideoDecoderParams::DynamicCast(params);
    // Parameters of another class end here too, as the cast gives null for them.
    if (!decoder_params) return Status::kNullPointer;
    KVX_TRY(BaseCodec::Init(params));
    stream_info_ = decoder_params->info;
    post_processor_ = decoder_params->post_processor;
    picture_lender_ = decoder_params->picture_lender;
    return Status::kOk;
}

Status VideoDecoder::GetInfo(BaseCodecParams* params) {
    VideoDecoderParams* decoder_params = VideoDecoderParams::DynamicCast(params);
    if (!decoder_params) return Status::kNullPointer;
    decoder_params->info = stream_info_;
    return Status::kOk;
}

Status VideoDecoder::SetParams(BaseCodecParams* params) {
    const VideoDecoderParams* decoder_params = VideoDecoderParams::DynamicCast(params);
    if (!decoder_params) return Status::kNullPointer;
    // The post-processor and picture lender stay as `Init` set them.
    stream_info_ = decoder_params->info;
    return Status::kOk;
}

Status VideoDecoder::ConvertOutput(MediaData* out, BaseCodec* converter) {
    if (!converter) converter = post_processor_;
    return converter ? converter->ProcessFrame(&last_picture_, out) : Status::kNotInitialized;
}

Status VideoDecoder::GetUserData(MediaData*) {
    return Status::kNotImplemented;
}

Status VideoDecoder::DeliverPicture(MediaData* out) {
    // Tested before the cast, since only the sharing path needs `out` to be a `VideoData`.
    if (post_processor_) return ConvertOutput(out);
    VideoData* picture = VideoData::DynamicCast(out);
    if (!picture) return Status::kNullPointer;
    picture->ShareFrom(last_picture_);
    return Status::kOk;
}

}  // namespace kvx
