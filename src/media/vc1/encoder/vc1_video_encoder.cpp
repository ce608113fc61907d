#include "media/vc1/encoder/vc1_video_encoder.h"

#include <utility>

#include "media/vc1/encoder/header_writer.h"
#include "media/vc1/encoder/picture_encoder.h"

namespace kvx {
namespace {

using namespace vc1;

constexpr int kDefaultBitRate = 2'048'000;
constexpr double kDefaultFrameRate = 30;
constexpr int kMostMainBFrames = 7;
/// Every coefficient in the longest escape, with emulation prevention.
constexpr int kMostBytesPerMacroblock = 384 * 6;
constexpr int kMostHeaderBytes = 128;

}  // namespace

Status VC1VideoEncoder::Init(BaseCodecParams* params) {
    Close();
    const auto* common = dynamic_cast<const VideoEncoderParams*>(params);
    if (!common) return Status::kNullPointer;
    KVX_TRY(VideoEncoder::Init(params));
    if (const auto* own = dynamic_cast<const VC1EncoderParams*>(params)) return configure(*own);
    VC1EncoderParams settings;
    settings.info = common->info;
    settings.profile = VC1EncoderParams::kAdvanced;
    settings.GOPLength = 12;
    settings.BFramesLength = 4;
    return configure(settings);
}

Status VC1VideoEncoder::configure(VC1EncoderParams settings) {
    const VideoStreamRecord& info = settings.info;
    sequence_ = {.profile = static_cast<Profile>(settings.profile / 4), .width = info.width, .height = info.height};
    if (settings.profile != VC1EncoderParams::kSimple && settings.profile != VC1EncoderParams::kMain &&
        settings.profile != VC1EncoderParams::kAdvanced)
        return Status::kInvalidParams;
    if (!sequence_.has_legal_size() || info.width % 2 || info.height % 2) return Status::kInvalidParams;
    if (settings.ConstQuantization != 0 && (settings.ConstQuantization < 2 || settings.ConstQuantization > 62))
        return Status::kInvalidParams;
    if (!sequence_.advanced() && !settings.FastUVMC) return Status::kOutOfRange;

    settings.GOPLength = std::max(settings.GOPLength, 1);
    settings.BFramesLength = std::clamp(settings.BFramesLength, 0, settings.GOPLength - 1);
    if (!sequence_.advanced()) settings.BFramesLength = std::min(settings.BFramesLength, kMostMainBFrames);
    settings.Deblocking &= sequence_.profile != Profile::kSimple;

    sequence_.frame_rate = info.frame_rate > 0 ? info.frame_rate : kDefaultFrameRate;
    const double raw_rate = 12.0 * info.width * info.height * sequence_.frame_rate;
    sequence_.bit_rate =
        static_cast<int>(std::min<double>(info.bit_rate > 0 ? info.bit_rate : kDefaultBitRate, raw_rate));
    if (sequence_.bit_rate < 8 * sequence_.frame_rate) return Status::kBufferTooSmall;
    if (sequence_.advanced() && info.aspect_width > 0 && info.aspect_height > 0) {
        sequence_.aspect_width = info.aspect_width;
        sequence_.aspect_height = info.aspect_height;
    }
    sequence_.level = choose_vc1_level(sequence_);
    sequence_.maxbframes = settings.BFramesLength;
    sequence_.loopfilter = settings.Deblocking;
    sequence_.fastuvmc = settings.FastUVMC;
    sequence_.quantizer = static_cast<QuantiserMode>(std::min(static_cast<unsigned>(settings.QuantType), 3u));
    settings_ = settings;
    rate_control_.emplace(sequence_, settings.GOPLength, settings.BFramesLength);
    return Status::kOk;
}

Status VC1VideoEncoder::Close() {
    Reset();
    rate_control_.reset();
    has_written_header_ = false;
    spare_pictures_.clear();
    pool_ = {};
    return VideoEncoder::Close();
}

Status VC1VideoEncoder::Reset() {
    if (!rate_control_) return Status::kNotInitialized;
    rate_control_.emplace(sequence_, settings_.GOPLength, settings_.BFramesLength);
    accepted_count_ = 0;
    waiting_.clear();
    scheduled_.clear();
    coded_.clear();
    reconstruction_.reset();
    anchors_[0] = anchors_[1] = {};
    return Status::kOk;
}

Status VC1VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!rate_control_) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    if (auto* own = dynamic_cast<VC1EncoderParams*>(params)) *own = settings_;
    if (auto* common = dynamic_cast<VideoEncoderParams*>(params)) {
        common->info = describe(sequence_);
        common->encoded_frame_count = accepted_count_;
        common->quality_measure = -1;
    }
    params->profile = sequence_.advanced() ? VC1EncoderParams::kAdvanced : VC1EncoderParams::kMain;
    params->level = sequence_.level;
    params->suggested_output_size =
        kMostHeaderBytes + kMostBytesPerMacroblock * sequence_.mb_width() * sequence_.mb_height(false);
    return Status::kOk;
}

Status VC1VideoEncoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!rate_control_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    auto* input = dynamic_cast<VideoData*>(in);
    if (input) KVX_TRY(admit(*input));
    if (!input && !waiting_.empty()) schedule_as_anchor(PictureType::kI);
    if (scheduled_.empty()) return input ? Status::kNeedMoreInput : Status::kEndOfStream;

    Source& source = scheduled_.front();
    if (coded_.empty()) encode(source);
    KVX_TRY(out->Append(coded_));
    has_written_header_ = true;
    coded_.clear();
    out->SetTimeStamps(source.time, kNoTime);
    out->frame_type = source.type == PictureType::kI   ? FrameType::kI
                      : source.type == PictureType::kP ? FrameType::kP
                                                       : FrameType::kB;
    spare_pictures_.push_back(std::move(source.picture));
    scheduled_.pop_front();
    return Status::kOk;
}

Status VC1VideoEncoder::load(VideoData& input, PaddedPicture& picture) {
    if (input.GetColorFormat() == ColorFormat::kYuv420 && input.Planes().front().sample_size == 1) {
        picture.copy_from(input);
        return Status::kOk;
    }
    VideoData view;
    KVX_TRY(picture.describe(view, sequence_.width, sequence_.height));
    KVX_TRY(converter_.ProcessFrame(&input, &view));
    picture.extend_borders(sequence_.width, sequence_.height);
    return Status::kOk;
}

Status VC1VideoEncoder::admit(VideoData& input) {
    if (input.Width() != sequence_.width || input.Height() != sequence_.height) return Status::kInvalidParams;
    if (spare_pictures_.empty())
        spare_pictures_.emplace_back(PictureGeometry{16 * sequence_.mb_width(), 16 * sequence_.mb_height(false)});
    KVX_TRY(load(input, spare_pictures_.back()));
    waiting_.push_back({std::move(spare_pictures_.back()), PictureType::kB, input.StartTime()});
    spare_pictures_.pop_back();
    input.SetDataSize(0);

    // The input's own frame type is followed where the order of pictures allows it.
    const int position = accepted_count_ % settings_.GOPLength;
    FrameType type = input.frame_type;
    if (type == FrameType::kNone)
        type = position == 0                                   ? FrameType::kI
               : position % (settings_.BFramesLength + 1) == 0 ? FrameType::kP
                                                               : FrameType::kB;
    if (accepted_count_++ == 0 || type == FrameType::kI) {
        schedule_as_anchor(PictureType::kI);
    } else if (type != FrameType::kB || std::ssize(waiting_) > settings_.BFramesLength) {
        schedule_as_anchor(PictureType::kP);
    }
    return Status::kOk;
}

/// The latest picture comes first, then the B pictures that waited for it.
void VC1VideoEncoder::schedule_as_anchor(PictureType type) {
    waiting_.back().type = type;
    std::rotate(waiting_.begin(), waiting_.end() - 1, waiting_.end());
    std::ranges::move(waiting_, std::back_inserter(scheduled_));
    waiting_.clear();
}

PictureHeader VC1VideoEncoder::make_header(PictureType type) {
    PictureHeader header;
    header.type = type;
    header.mvmode = VectorMode::kHalfSampleBilinear;
    header.bfraction = 128;
    if (!sequence_.advanced()) rounding_ = header.is_intra() ? 1 : rounding_ ^ (type == PictureType::kP);
    header.rndctrl = sequence_.advanced() ? 0 : rounding_;
    const int step = settings_.ConstQuantization ? settings_.ConstQuantization : rate_control_->choose_step(type);
    header.set_pqindex(step / 2, sequence_.quantizer);
    header.halfqp = header.pqindex <= 8 && step % 2;
    return header;
}

void VC1VideoEncoder::encode(const Source& source) {
    const PictureHeader header = make_header(source.type);
    const int forward = header.is_anchor() ? 1 : 0;
    const PictureReferences references{anchors_[forward], anchors_[1]};
    CoarsePicture coarse(source.picture.plane(0));
    const MotionSearch::Pictures pictures{
        source.picture.plane(0), coarse, references, {&coarse_anchors_[forward], &coarse_anchors_[1]}};

    reconstruction_ = pool_.take(sequence_);
    bits_.clear();
    write_picture_header(sequence_, header, bits_);
    PictureEncoder(sequence_, header, source.picture, pictures, *reconstruction_, bits_).encode();
    if (!has_written_header_) append_stream_header(sequence_, settings_.encoded_frame_count, coded_);
    append_frame(sequence_, header.is_intra(), source.time, bits_, coded_);
    rate_control_->commit(source.type, 2 * header.pqindex + header.halfqp, coded_.size());
    if (!header.is_anchor()) return;

    reconstruction_->picture.extend_borders(sequence_.reference_width(), sequence_.reference_height());
    anchors_[0] = std::exchange(anchors_[1], {.frame = reconstruction_, .has_motion = true});
    coarse_anchors_[0] = std::exchange(coarse_anchors_[1], std::move(coarse));
}

}  // namespace kvx
