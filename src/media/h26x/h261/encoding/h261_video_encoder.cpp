/*
 * Turns settings and source pictures into H.261 pictures that keep to a bit budget. Init checks
 * the settings, rounds the frame rate to 29.97 Hz over a whole divisor and derives the budget and
 * the rate control from it, so it has to succeed before encode runs. encode picks intra, P or
 * repeat, has h261::encode_picture write the picture, and codes it again while it is too large and
 * can still be made smaller. Coding leaves the reconstruction in the source picture, which is then
 * kept as the reference of the next one.
 */
#include "media/h26x/h261/encoding/h261_video_encoder.h"

#include <utility>

#include "media/h26x/encoding/parameter_check.h"
#include "media/h26x/encoding/parameter_file.h"
#include "media/h26x/h261/encoding/picture_coder.h"
#include "media/h26x/h261/macroblock_layer.h"
#include "media/h26x/headers/picture_format.h"

namespace kvx {
namespace {

using namespace h26x;

constexpr double kPictureClock = 30000.0 / 1001;
constexpr double kLeastFrameRate = 0.001;

void describe(const H261EncoderParams& settings, VideoStreamRecord& info) {
    info.width = settings.frameWidth;
    info.height = settings.frameHeight;
    // ReadParamFile calls this before anything has checked the divisor, so 0 or less counts as 1
    // here instead of dividing by zero.
    info.frame_rate = kPictureClock / std::max(settings.frameRateDivisor, 1);
    info.bit_rate = settings.rateControl ? settings.bitRate : 0;
}

}  // namespace

Status H261EncoderParams::ReadParamFile(const char* path) {
    ParameterFile file(path);
    if (!file.is_open()) return Status::kFailed;
    file.read({nullptr, nullptr, &frameWidth, &frameHeight, nullptr, &quantIFrame, &quantPFrame, &IFramedist,
               &PFramesearchWidth, &PFramesearchHeight, &searchMethod, &calcPSNR});
    frameRateDivisor = frameSkipping = 1;
    rateControl = bitRate = bufferSize = 0;
    file.read_optional({&frameRateDivisor, &rateControl, &bitRate, &frameSkipping, &bufferSize});
    describe(*this, info);
    return Status::kOk;
}

const char* H261EncoderParams::check() const {
    const h263::SourceFormat format = h263::source_format_of(frameWidth, frameHeight);
    // With rate control the two quantisers aren't looked at, as encode then takes its quantiser
    // from rate_control_.
    return first_broken({
        {format == h263::kCif || format == h263::kQcif, "Picture must be CIF (352x288) or QCIF (176x144)"},
        {rateControl || within(quantIFrame, 1, 31), "quantIFrame must be between 1 and 31"},
        {rateControl || within(quantPFrame, 1, 31), "quantPFrame must be between 1 and 31"},
        {IFramedist >= 1, "IFramedist must be positive"},
        {within(PFramesearchWidth, 1, 15), "PFramesearchWidth must be between 1 and 15"},
        {within(PFramesearchHeight, 1, 15), "PFramesearchHeight must be between 1 and 15"},
    });
}

std::unique_ptr<H261VideoEncoder> create_h261_video_encoder() {
    return std::make_unique<H261VideoEncoder>();
}

Status H261VideoEncoder::Init(BaseCodecParams* params) {
    const VideoEncoderParams* given = VideoEncoderParams::DynamicCast(params);
    if (!given) return Status::kNullPointer;
    Close();
    ForgetRefusal();
    if (const H261EncoderParams* own = H261EncoderParams::DynamicCast(params)) params_ = *own;
    // A reference into params_, so the describe call below also changes info.frame_rate, and the
    // bit target further down is worked out from the rounded rate.
    const VideoStreamRecord& info = params_.info = given->info;
    params_.frameWidth = info.width;
    params_.frameHeight = info.height;
    if (info.bit_rate != 0) {
        params_.rateControl = 1;
        params_.bitRate = info.bit_rate;
    }
    if (const char* broken = params_.check()) return Refuse(Status::kOutOfRange, broken);
    // The negated comparison turns away NaN as well, and the lower bound keeps 30000 / frame_rate
    // at about 30000000 or less, which fits an int.
    if (info.color_format != ColorFormat::kYuv420 || !(info.frame_rate >= kLeastFrameRate)) return Status::kOutOfRange;
    // Adding 500 before dividing by 1001 rounds to the nearest divisor: 15 Hz gives (2000 + 500) /
    // 1001 = 2, and 25 Hz gives (1200 + 500) / 1001 = 1, which is 29.97 Hz. A larger divisor in
    // the settings wins.
    const int nearest_divisor = (static_cast<int>(30000 / info.frame_rate) + 500) / 1001;
    params_.frameRateDivisor = std::max({params_.frameRateDivisor, nearest_divisor, 1});
    describe(params_, params_.info);

    // Counted in bytes, 128 for each unit of bufferSize. With bufferSize 0, CIF gets 32768 bytes,
    // or 262144 bits a picture, and QCIF a quarter of it, 65536 bits.
    const int64_t budget = std::max<int64_t>(32768, params_.bufferSize * int64_t{128}) / (info.width == 176 ? 4 : 1);
    most_picture_bits_ = 8 * budget;
    required_space_ = budget / 8;
    rate_control_.reset();
    if (params_.rateControl) {
        const auto target = std::min(static_cast<int64_t>(params_.bitRate / info.frame_rate), 8 * budget);
        // Has to come before the settings below, which divide by target. In CIF, 1000000 bit/s at
        // 29.97 Hz gives a target of 33366 bits and a first quantiser of 101376 / 33366 + 1 = 4.
        if (target < 1) return Status::kOutOfRange;
        rate_control_.emplace(
            PictureRateControl::Settings{.bits_per_picture = target,
                                         .first_quant = info.width * info.height / target + 1,
                                         .buffer_pictures = 10,
                                         .may_skip = params_.frameSkipping != 0,
                                         .averages_intra = params_.IFramedist <= 4,
                                         .pictures_per_second = kPictureClock / params_.frameRateDivisor});
        required_space_ = std::min(2 * target, budget) / 8;
    }
    picture_count_ = next_intra_ = 0;
    error_sums_ = {};
    forced_updates_ = ForcedUpdates::for_interval(params_.IFramedist, info.width / 16 * (info.height / 16));
    return open(params, info);
}

Status H261VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!is_open()) return Status::kNotInitialized;
    VideoEncoderParams* record = VideoEncoderParams::DynamicCast(params);
    if (!record) return Status::kNullPointer;
    // Copies the base part too, so it comes before the lines that fill record->info, whose values
    // it would otherwise overwrite.
    if (H261EncoderParams* own = H261EncoderParams::DynamicCast(params)) *own = params_;
    h263::standard_format(h263::source_format_of(params_.frameWidth, params_.frameHeight)).describe(record->info);
    describe(params_, record->info);
    record->info.color_format = ColorFormat::kYuv420;
    record->info.stream_type = VideoStreamType::kH261;
    record->encoded_frame_count = static_cast<int>(picture_count_);
    record->suggested_output_size =
        std::max(largest_output(), static_cast<int>(std::min<size_t>(required_space_, 1 << 30)));
    return Status::kOk;
}

// Needs rate_control_ to hold a value. With IFramedist 50, a target of 2135 bits and a CIF repeat
// of 344 bits, 49 pictures save 1791 bits each, 87759 together. An IFramedist of 1, or a target
// below the size of a repeat, gives 0.
int64_t H261VideoEncoder::pays_back(const h26x::Picture& picture) const {
    const int64_t saved = rate_control_->bits_per_picture() - h261::repeat_bits(picture);
    return std::max<int64_t>(params_.IFramedist - 1, 0) * std::max<int64_t>(saved, 0);
}

auto H261VideoEncoder::encode(PictureRef source, double time, BitWriter& bits) -> Outcome {
    if (!source) return {Status::kNeedMoreInput};
    const int64_t number = picture_count_++;
    // A picture that the budget has no room for shows the one before again, rather than leaving a gap that a stream
    // without time stamps would close: players count the pictures at the stream's rate.
    bool repeats = rate_control_ && rate_control_->skips_next() && reconstruction_;
    // A repeat leaves next_intra_ alone, so an intra picture that falls due on it is coded at the
    // next picture that isn't a repeat.
    bool is_intra = !repeats && number >= next_intra_;
    if (is_intra) next_intra_ = number + params_.IFramedist;
    // The temporal reference counts ticks of 29.97 Hz rather than pictures: picture 20 at divisor
    // 2 gets 40 % 32 = 8.
    h261::PictureSettings settings = {
        .temporal_reference = static_cast<int>(number * params_.frameRateDivisor % h261::kTemporalReferenceModulus),
        .quant = rate_control_ ? rate_control_->quant()
                 : is_intra    ? params_.quantIFrame
                               : params_.quantPFrame,
        .pattern = params_.searchMethod == 0 ? SearchPattern::kSpiral : SearchPattern::kLargeDiamond,
        .window = SearchRange::around({}, params_.PFramesearchWidth, params_.PFramesearchHeight),
        .error_sums = params_.calcPSNR ? &error_sums_ : nullptr,
        .repeats_reference = repeats,
        .forced_updates = &forced_updates_,
    };
    // encode_picture adds to the sums, so a coding that is thrown away has to be undone from this
    // copy.
    const std::array<int64_t, 3> error_sums = error_sums_;
    h261::encode_picture(settings, *source, is_intra ? nullptr : reconstruction_.get(), bits);
    // A picture that takes more bits than one may, or than a player's buffer at the rate holds, is coded again more
    // coarsely, and where even the coarsest quantiser leaves it too large, the one before is shown again: a P picture
    // after a run of repeats took 4.9 kB, two and a half seconds of 1.5 times the least rate.
    const int64_t allowed = rate_control_ ? std::min(most_picture_bits_, rate_control_->room()) : most_picture_bits_;
    for (const VideoData* const original = host_picture();
         std::cmp_greater(bits.position(), allowed) && !repeats && original;) {
        const std::optional<int> coarser = coarser_quant(settings.quant, bits.position(), allowed);
        if (!coarser && !reconstruction_) break;
        bits.clear();
        error_sums_ = error_sums;
        if (coarser) {
            settings.quant = *coarser;
            // The last attempt left its reconstruction here, so the host's samples are put back
            // before coding again.
            source->samples.copy_from(*original);
        } else {
            repeats = settings.repeats_reference = true;
            // The intra picture that was given up is tried again at the next picture instead of
            // IFramedist pictures later.
            if (is_intra) next_intra_ = number + 1;
            // With no reference passed, encode_picture would code intra in spite of
            // repeats_reference.
            is_intra = false;
        }
        h261::encode_picture(settings, *source, is_intra ? nullptr : reconstruction_.get(), bits);
    }
    // The first picture has none to show again. Where the pictures up to the next intra one, repeats all, can't pay
    // back what it takes at the coarsest quantiser, its blocks keep their DC terms alone: CIF of a moving pattern took
    // 4.7 kB, three seconds of twice the least rate.
    if (const VideoData* const original = host_picture();
        original && is_intra && !reconstruction_ && rate_control_ && settings.quant == kMaxQuant &&
        std::cmp_greater(bits.position(), rate_control_->bits_per_picture() + pays_back(*source))) {
        bits.clear();
        error_sums_ = error_sums;
        settings.intra_dc_only = true;
        source->samples.copy_from(*original);
        h261::encode_picture(settings, *source, nullptr, bits);
    }
    count_codings(*source, is_intra);
    reconstruction_ = std::move(source);

    const FrameType type = is_intra ? FrameType::kI : FrameType::kP;
    // The stream holds a repeat as a P picture, and the caller is told so, but rate control gets
    // kNone for it.
    if (rate_control_)
        rate_control_->update(repeats ? FrameType::kNone : type, static_cast<int64_t>(bits.position()), settings.quant);
    return {Status::kOk, type, time};
}

}  // namespace kvx
