/*
 * Turns one `ProcessFrame` call into two stages: a picture is checked, given a pooled buffer and
 * coded by the derived class into `bits_`, then the bytes and their outcome go to the output. The
 * outcome waits in `undelivered_` until the output has taken the bytes, so a repeated call
 * delivers without coding twice. A positive width marks the encoder as open.
 */
#include "media/h26x/encoding/picture_encoder_base.h"

namespace kvx::h26x {

Status PictureEncoderBase::open(BaseCodecParams* params, const VideoStreamRecord& info) {
    KVX_TRY(VideoEncoder::Init(params));
    // Set only after `Init` succeeds, as the width is what `is_open` tests.
    width_ = info.width;
    height_ = info.height;
    return Status::kOk;
}

Status PictureEncoderBase::Close() {
    if (!is_open()) return Status::kNotInitialized;
    width_ = height_ = 0;
    reconstruction_.reset();
    pool_ = {};
    undelivered_.reset();
    forced_updates_ = {};
    return VideoEncoder::Close();
}

int PictureEncoderBase::largest_output() const {
    // The longest escape for each coefficient, and headers.
    constexpr int kMacroblockBytes = 64 * kBlockCount * 33 / 8 + 64, kHeaderBytes = 8192;
    // Sizes round up to whole macroblocks: 176x144 gives 11 * 9 = 99 of 1648 bytes each, 171344
    // with the headers.
    return (width_ + 15) / 16 * ((height_ + 15) / 16) * kMacroblockBytes + kHeaderBytes;
}

void PictureEncoderBase::count_codings(const Picture& picture, bool is_intra) {
    if (forced_updates_.period() == 0) return;
    if (is_intra) return forced_updates_.restart();
    for (int address = 0; address < picture.motion.count(); ++address) {
        const MacroblockMotion& motion = picture.motion[picture.motion.position_of(address)];
        if (motion.intra) {
            forced_updates_.count_intra(address);
        } else if (!motion.not_coded) {
            forced_updates_.count_prediction(address);
        }
    }
}

bool PictureEncoderBase::accepts(const VideoData* picture) const {
    return picture && picture->GetColorFormat() == ColorFormat::kYuv420 && picture->Width() >= width_ &&
           picture->Height() >= height_ && std::ranges::all_of(picture->Planes(), [](const auto& plane) {
               return plane.data && plane.sample_size == 1;
           });
}

Status PictureEncoderBase::ProcessFrame(MediaData* in, MediaData* out) {
    if (!is_open()) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    // While an outcome waits, `in` is neither checked nor coded, so the repeated call must pass
    // the same picture: another would be emptied below uncoded.
    if (!undelivered_) {
        PictureRef source;
        host_picture_ = nullptr;
        if (in) {
            const VideoData* picture = VideoData::DynamicCast(in);
            if (!accepts(picture)) return Status::kInvalidParams;
            if (out->FreeSpace().size() < required_space()) return Status::kBufferTooSmall;
            source = pool_.acquire(width_, height_);
            if (!copies_source()) source->samples.copy_from(*picture);
            host_picture_ = picture;
        }
        bits_.clear();
        undelivered_ = encode(std::move(source), in ? in->StartTime() : kNoTime, bits_);
        host_picture_ = nullptr;
    }
    // A failed append returns here with `bits_` and `undelivered_` intact. An outcome without
    // bytes is still delivered.
    if (bits_.position() > 0) KVX_TRY(out->Append(bits_.bytes()));
    const Outcome outcome = *undelivered_;
    undelivered_.reset();
    out->SetTimeStamps(outcome.time);
    out->frame_type = outcome.type;
    if (in) in->SetDataSize(0);
    return outcome.status;
}

}  // namespace kvx::h26x
