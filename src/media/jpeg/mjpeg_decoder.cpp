#include "media/jpeg/mjpeg_decoder.h"

#include <utility>

namespace kvx {
namespace {

using jpeg::JpegStatus;

Status status_of(JpegStatus status) {
    if (status == JpegStatus::kOk) return Status::kOk;
    return status == JpegStatus::kDataEnded ? Status::kNeedMoreInput : Status::kFailed;
}

ColorFormat frame_format_of(const jpeg::CJPEGDecoder& image) {
    if (image.color() != jpeg::Color::kYCbCr) return ColorFormat::kBgr24;
    switch (image.frame().sampling()) {
        case jpeg::Sampling::k420: return ColorFormat::kYuv420;
        case jpeg::Sampling::k422: return ColorFormat::kYuy2;
        default: return ColorFormat::kBgr24;
    }
}

/// The whole frame, or the field of this parity.
jpeg::Destination destination_in(const VideoData& frame, std::optional<int> parity) {
    jpeg::Destination destination{
        .planar = frame.GetColorFormat() == ColorFormat::kYuv420,
        .color = frame.GetColorFormat() == ColorFormat::kBgr24 ? jpeg::Color::kBgr : jpeg::Color::kYCbCr,
    };
    for (int i = 0; i < frame.PlaneCount(); ++i)
        destination.planes[i] = parity ? frame.GetPlane(i).field(*parity) : frame.GetPlane(i);
    return destination;
}

}  // namespace

Status MJPEGVideoDecoder::Init(BaseCodecParams* params) {
    Close();
    KVX_TRY(VideoDecoder::Init(params));
    declared_height_ = stream_info_.height;
    decoder_.emplace();
    return Status::kOk;
}

Status MJPEGVideoDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!decoder_) return Status::kNotInitialized;
    if (!in) return Status::kNeedMoreInput;
    if (!out) return Status::kNullPointer;
    do {
        KVX_TRY(decode_image(*in));
    } while (second_field_parity_);

    stream_info_.width = last_picture_.Width();
    stream_info_.height = last_picture_.Height();
    last_picture_.frame_type = FrameType::kI;
    KVX_TRY(DeliverPicture(out));
    return damaged_ ? Status::kDamaged : Status::kOk;
}

Status MJPEGVideoDecoder::Close() {
    Reset();
    decoder_.reset();
    last_picture_.FreeBuffer();
    return VideoDecoder::Close();
}

Status MJPEGVideoDecoder::Reset() {
    second_field_parity_.reset();
    return Status::kOk;
}

Status MJPEGVideoDecoder::decode_image(MediaData& in) {
    KVX_TRY(status_of(decoder_->ParseHeader(in.Data())));
    const jpeg::FrameHeader& image = decoder_->frame();
    const bool is_field = image.height == declared_height_ / 2;
    KVX_TRY(prepare_frame(image.width, is_field ? 2 * image.height : image.height, frame_format_of(*decoder_)));

    std::optional<int> parity = std::exchange(second_field_parity_, std::nullopt);
    const bool begins_frame = !is_field || !parity;
    if (begins_frame) {
        parity.reset();
        if (is_field) parity = decoder_->annotations().avi1_polarity == jpeg::Annotations::kOnOddRows;
        last_picture_.SetTimeStamps(in.StartTime());
        in.SetTimeStamps(kNoTime);
        damaged_ = false;
    }
    KVX_TRY(status_of(decoder_->DecodeImage(destination_in(last_picture_, parity))));
    damaged_ |= decoder_->damaged();
    if (is_field && begins_frame) second_field_parity_ = 1 - *parity;
    return in.AdvanceData(decoder_->unread().data() - in.DataStart());
}

/// A first field that waits is dropped with a frame of another geometry.
Status MJPEGVideoDecoder::prepare_frame(int width, int height, ColorFormat format) {
    VideoData& frame = last_picture_;
    if (frame.DataStart() && frame.Width() == width && frame.Height() == height && frame.GetColorFormat() == format)
        return Status::kOk;
    second_field_parity_.reset();
    KVX_TRY(frame.InitForColorFormat(width, height, format));
    return frame.AllocImage();
}

}  // namespace kvx
