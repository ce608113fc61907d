#include "media/h26x/h263/encoding/h263_video_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "media/h26x/encoding/parameter_check.h"
#include "media/h26x/encoding/parameter_file.h"
#include "media/h26x/h263/encoding/motion_estimator.h"

namespace kvx {
namespace {

using namespace h26x;
using namespace h263;

constexpr int kMaxClockDivisor = 127;
constexpr int kMaxTemporalStep = 1023;
constexpr int kStandardResolution = 30000;

/// The nearest time base that a picture clock can count: multiples of 1000 or of 1001 at `kClockFrequency`.
void set_picture_duration(H263EncoderParams& settings, double seconds) {
    const double ticks = std::clamp(seconds * kClockFrequency, 1000.0, 1000.0 * kMaxClockDivisor * kMaxTemporalStep);
    const auto nearest = [&](int unit) { return unit * static_cast<int>(std::lround(ticks / unit)); };
    const int period =
        std::abs(nearest(1000) - ticks) < std::abs(nearest(1001) - ticks) ? nearest(1000) : nearest(1001);
    const bool is_standard = period % kStandardClockPeriod == 0 && period / kStandardClockPeriod < 256;
    settings.TimeResolution = is_standard ? kStandardResolution : kClockFrequency;
    settings.TimeIncrement = is_standard ? period / (kClockFrequency / kStandardResolution) : period;
}

void describe(const H263EncoderParams& settings, VideoStreamRecord& info) {
    info.width = settings.Width;
    info.height = settings.Height;
    info.frame_rate = static_cast<double>(settings.TimeResolution) / settings.TimeIncrement;
    info.bit_rate = settings.RateControl ? settings.BitRate : 0;
}

/// BPPmaxKb of ITU-T H.263 Table 1: the most bits that one picture of this many samples may take.
int64_t largest_picture_bits(int samples) {
    return 1024 * (samples < 25360 ? 64 : samples < 101392 ? 256 : samples < 405520 ? 512 : 1024);
}

}  // namespace

Status H263EncoderParams::ReadParamFile(const char* path) {
    ParameterFile file(path);
    if (!file.is_open()) return Status::kFailed;
    file.read(
        {nullptr, nullptr, &Width, &Height, nullptr, &TimeResolution, &TimeIncrement, &quantIPic, &quantPPic, nullptr});
    file.read(
        {&IPicdist, &PPicdist, &PPicsearchWidth, &PPicsearchHeight, &SearchMethod, &PelAccuracy, &CollectDistortion});
    file.read({&RateControl, &BitRate, &SceneChangeThreshold, &UMVMode, &AdvancedPrediction, &AdvancedIntraCoding});
    file.read_optional({&GOBHeaders, &ModifiedQuantization, &AllowSkip});
    if (file.next_line()) file.parse_pair(PARWidth, PARHeight);
    if (TimeResolution > 0 && TimeIncrement > 0)
        set_picture_duration(*this, static_cast<double>(TimeIncrement) / TimeResolution);
    describe(*this, info);
    return Status::kOk;
}

std::string H263EncoderParams::check() const {
    // A custom picture is (PWI + 1) * 4 samples wide and PHI * 4 lines high, in 9 bits each (5.1.5), which holds the
    // standard sizes too. The motion search reaches no further than the picture.
    const auto least_side = [](int search_range) {
        return std::max(4, (std::clamp(search_range, 1, 1023) + 3) / 4 * 4);
    };
    const int least_width = least_side(PPicsearchWidth), least_height = least_side(PPicsearchHeight);
    if (Width % 4 != 0 || Height % 4 != 0 || !within(Width, least_width, kMaxCustomWidth) ||
        !within(Height, least_height, kMaxCustomHeight)) {
        return "Picture must be between " + std::to_string(least_width) + "x" + std::to_string(least_height) + " and " +
               std::to_string(kMaxCustomWidth) + "x" + std::to_string(kMaxCustomHeight) +
               ", with sides that are multiples of 4";
    }
    const char* broken = first_broken({
        {RateControl || within(quantIPic, 1, 31), "quantIPic must be between 1 and 31"},
        {RateControl || within(quantPPic, 1, 31), "quantPPic must be between 1 and 31"},
        {IPicdist >= 1, "IPicdist must be positive"},
        {!RateControl || BitRate >= 1, "BitRate must be positive"},
        {within(SceneChangeThreshold, 0, 100), "SceneChangeThreshold must be between 0 and 100"},
        {TimeResolution >= 1, "TimeResolution must be positive"},
        {TimeIncrement >= 1, "TimeIncrement must be positive"},
        {PPicdist >= 1, "PPicdist must be positive"},
        {IPicdist % std::max(PPicdist, 1) == 0, "IPicdist must be an integer multiple of PPicdist"},
        {within(PPicsearchWidth, 1, std::min(1023, Width)), "PPicsearchWidth must be between 1 and MIN(1023, Width)"},
        {within(PPicsearchHeight, 1, std::min(1023, Height)),
         "PPicsearchHeight must be between 1 and MIN(1023, Height)"},
        {within(UMVMode, 0, 3), "UMVMode must be between 0 and 3"},
        {within(PARWidth, 1, 255) && within(PARHeight, 1, 255), "PARWidth and PARHeight must be between 1 and 255"},
    });
    return broken ? broken : "";
}

std::unique_ptr<H263VideoEncoder> create_h263_video_encoder() {
    return std::make_unique<H263VideoEncoder>();
}

Status H263VideoEncoder::Init(BaseCodecParams* params) {
    const VideoEncoderParams* given = VideoEncoderParams::DynamicCast(params);
    if (!given) return Status::kNullPointer;
    Close();
    ForgetRefusal();
    const H263EncoderParams* own = H263EncoderParams::DynamicCast(params);
    if (own) params_ = *own;
    const VideoStreamRecord& info = params_.info = given->info;
    params_.Width = info.width;
    params_.Height = info.height;
    params_.BitRate = info.bit_rate;
    if (info.bit_rate != 0) params_.RateControl = 1;
    if (!own) {
        const bool is_custom = source_format_of(info.width, info.height) == kCustom;
        const bool has_aspect = info.aspect_width > 0 && info.aspect_height > 0;
        params_.PARWidth = !is_custom ? 12 : has_aspect ? info.aspect_width : 1;
        params_.PARHeight = !is_custom ? 11 : has_aspect ? info.aspect_height : 1;
    }
    if (std::string broken = params_.check(); !broken.empty()) return Refuse(Status::kOutOfRange, std::move(broken));
    if (info.color_format != ColorFormat::kYuv420 || !(info.frame_rate > 0)) return Status::kOutOfRange;

    const bool keeps_time_base =
        std::abs(std::trunc(info.frame_rate * params_.TimeIncrement) - params_.TimeResolution) <= 500;
    set_picture_duration(params_, keeps_time_base ? static_cast<double>(params_.TimeIncrement) / params_.TimeResolution
                                                  : 1 / info.frame_rate);
    header_ = {};
    set_up_clock();
    set_up_header();
    describe(params_, params_.info);
    if (!set_up_rate_control()) return Refuse(Status::kOutOfRange, "BitRate must give each picture at least 1 bit");
    picture_count_ = next_intra_ = 0;
    next_rounding_ = 1;
    forced_updates_ = ForcedUpdates::for_interval(params_.IPicdist, (info.width + 15) / 16 * ((info.height + 15) / 16));
    return open(params, info);
}

/// Splits the duration of a picture into the period of the clock and the step of the temporal reference.
void H263VideoEncoder::set_up_clock() {
    header_.custom_clock = params_.TimeResolution != kStandardResolution;
    if (!header_.custom_clock) {
        temporal_step_ = params_.TimeIncrement / 1001;
        return;
    }
    const int unit = params_.TimeIncrement % 1000 == 0 ? 1000 : 1001, units = params_.TimeIncrement / unit;
    const auto step_for = [&](int divisor) { return std::clamp((units + divisor / 2) / divisor, 1, kMaxTemporalStep); };
    const auto error_of = [&](int divisor) { return std::abs(units - divisor * step_for(divisor)); };
    int best = units <= kMaxClockDivisor ? units : 1;
    for (int divisor = 2; divisor <= kMaxClockDivisor; ++divisor)
        if (error_of(divisor) < error_of(best)) best = divisor;
    header_.format.clock_period = best * unit;
    temporal_step_ = step_for(best);
    params_.TimeIncrement = header_.format.clock_period * temporal_step_;
}

/// The modes of every picture header. PLUSPTYPE (5.1.4) is needed by Annexes I and T, by the unlimited vectors of
/// Annex D, and by a custom clock, aspect or size, which only it can announce.
void H263VideoEncoder::set_up_header() {
    PictureFormat& format = header_.format;
    format.width = params_.Width;
    format.height = params_.Height;
    format.pixel_aspect = {params_.PARWidth, params_.PARHeight};
    header_.modes = {.unrestricted_vectors = params_.UMVMode != 0,
                     .advanced_prediction = params_.AdvancedPrediction != 0,
                     .advanced_intra = params_.AdvancedIntraCoding != 0,
                     .modified_quantisation = params_.ModifiedQuantization != 0};
    header_.extended = header_.modes.advanced_intra || header_.modes.modified_quantisation || params_.UMVMode > 1 ||
                       header_.custom_clock || !format.has_standard_aspect() ||
                       source_format_of(format.width, format.height) == kCustom;
}

/// A picture gets what the bit rate gives it, within BPPmaxKb. False where that is less than a bit.
bool H263VideoEncoder::set_up_rate_control() {
    const int samples = params_.Width * params_.Height;
    const int64_t largest = largest_picture_bits(samples);
    most_picture_bits_ = largest;
    required_space_ = largest / 8;
    rate_control_.reset();
    if (!params_.RateControl) return true;
    const int64_t target = std::min(int64_t{params_.BitRate} * params_.TimeIncrement / params_.TimeResolution, largest);
    if (target < 1) return false;
    rate_control_.emplace(PictureRateControl::Settings{
        .bits_per_picture = target,
        .first_quant = samples / target + 1,
        .buffer_pictures = 10,
        .may_skip = params_.AllowSkip != 0,
        .averages_intra = params_.IPicdist <= 4,
        .intra_period = params_.IPicdist,
        .pictures_per_second = static_cast<double>(params_.TimeResolution) / params_.TimeIncrement});
    required_space_ = std::min(largest, 2 * target) / 8;
    return true;
}

Status H263VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!is_open()) return Status::kNotInitialized;
    VideoEncoderParams* record = VideoEncoderParams::DynamicCast(params);
    if (!record) return Status::kNullPointer;
    if (H263EncoderParams* own = H263EncoderParams::DynamicCast(params)) *own = params_;
    header_.format.describe(record->info);
    describe(params_, record->info);
    record->info.color_format = ColorFormat::kYuv420;
    record->info.stream_type = VideoStreamType::kH263;
    record->encoded_frame_count = static_cast<int>(picture_count_);
    record->suggested_output_size = largest_output();
    return Status::kOk;
}

Status H263VideoEncoder::Reset() {
    next_intra_ = 0;
    return Status::kOk;
}

int64_t H263VideoEncoder::pays_back(int macroblocks) const {
    // A repeat codes a bit a macroblock (COD) behind its picture header.
    constexpr int64_t kRepeatHeaderBits = 64;
    const int64_t saved = rate_control_->bits_per_picture() - macroblocks - kRepeatHeaderBits;
    return std::max<int64_t>(params_.IPicdist - 1, 0) * std::max<int64_t>(saved, 0);
}

int H263VideoEncoder::quant_for(PictureType type) const {
    return rate_control_ ? rate_control_->quant() : type == PictureType::kI ? params_.quantIPic : params_.quantPPic;
}

auto H263VideoEncoder::repeat_reference(CodingPlan plan, h26x::Picture& source, double time, BitWriter& bits)
    -> Outcome {
    header_.type = PictureType::kP;
    plan.repeats_reference = true;
    encode_picture(header_, plan, source, reconstruction_.get(), bits);
    if (rate_control_) rate_control_->update(FrameType::kNone, static_cast<int64_t>(bits.position()), 0);
    return {Status::kOk, FrameType::kP, time};
}

/// An I picture every IPicdist pictures and where the motion estimate finds more intra macroblocks than
/// SceneChangeThreshold allows; P pictures between them, whose rounding type alternates where the header carries it,
/// so that the rounding of half samples doesn't drift one way.
auto H263VideoEncoder::encode(PictureRef source, double time, BitWriter& bits) -> Outcome {
    if (!source) return {Status::kNeedMoreInput};
    const int64_t number = picture_count_++;
    header_.temporal_reference = static_cast<int>(number * temporal_step_ % header_.temporal_reference_modulus());
    header_.type = number < next_intra_ ? PictureType::kP : PictureType::kI;
    header_.quant = quant_for(header_.type);
    header_.rounding_type = header_.extended ? next_rounding_ : 0;
    CodingPlan plan = {.gob_headers = static_cast<GobHeaders>(std::clamp(params_.GOBHeaders, 0, 2)),
                       .unlimited_vectors = params_.UMVMode == 3};
    // A picture that the budget has no room for shows the one before again, rather than leaving a gap that a stream
    // without time stamps would close: players count the pictures at the stream's rate.
    if (rate_control_ && rate_control_->skips_next() && reconstruction_)
        return repeat_reference(plan, *source, time, bits);

    std::optional<std::vector<int>> costs;
    if (header_.type == PictureType::kP) {
        const EstimationSettings settings = {
            .search = {.pattern = params_.SearchMethod == 0 ? SearchPattern::kSpiral : SearchPattern::kLargeDiamond,
                       .precision = params_.PelAccuracy == 1 ? SearchPrecision::kWhole : SearchPrecision::kHalf,
                       .rounding = header_.rounding_type},
            .reach_x = params_.PPicsearchWidth,
            .reach_y = params_.PPicsearchHeight,
            .most_intra_macroblocks = (source->motion.count() * params_.SceneChangeThreshold + 50) / 100,
            .forced_updates = &forced_updates_};
        costs = estimate_motion(header_, plan, settings, *source, *reconstruction_);
    }
    if (costs) {
        plan.costs = *costs;
        next_rounding_ ^= 1;
    } else {
        header_.type = PictureType::kI;
        header_.rounding_type = 0;
        next_intra_ = number + params_.IPicdist;
    }
    encode_picture(header_, plan, *source, reconstruction_.get(), bits);
    // A picture that takes more bits than BPPmaxKb allows is coded again more coarsely, and where even the coarsest
    // quantiser leaves it too large, the one before is shown again. The first quantiser comes from the size of the
    // pictures alone, at which a first picture of noise took 13 pictures' bits: the first picture keeps to the rate
    // control's bound for it.
    const bool calibrates = rate_control_ && number == 0;
    const int64_t most =
        calibrates ? std::min(most_picture_bits_, rate_control_->first_picture_bits()) : most_picture_bits_;
    // Nor more than a player's buffer at the rate holds.
    const int64_t allowed = rate_control_ ? std::min(most, rate_control_->room()) : most;
    for (const VideoData* const original = host_picture(); std::cmp_greater(bits.position(), allowed) && original;) {
        const std::optional<int> coarser = coarser_quant(header_.quant, bits.position(), allowed);
        if (!coarser && !reconstruction_) {
            // The first picture has none to show again. Where the pictures up to the next I picture, repeats all,
            // can't pay back what it takes beyond the room, its blocks keep their DC terms alone: CIF of a moving
            // pattern took 4.2 kB, two seconds of 2.8 times the least rate at the coarsest quantiser.
            if (plan.intra_dc_only || header_.modes.advanced_intra || !rate_control_ ||
                std::cmp_less_equal(bits.position(), allowed + pays_back(source->motion.count())))
                break;
            plan.intra_dc_only = true;
            bits.clear();
            source->samples.copy_from(*original);
            encode_picture(header_, plan, *source, reconstruction_.get(), bits);
            continue;
        }
        bits.clear();
        if (!coarser) {
            if (!costs) next_intra_ = number + 1;
            return repeat_reference(plan, *source, time, bits);
        }
        header_.quant = *coarser;
        source->samples.copy_from(*original);
        encode_picture(header_, plan, *source, reconstruction_.get(), bits);
    }
    if (calibrates && header_.quant != rate_control_->quant()) rate_control_->start_at(header_.quant);
    count_codings(*source, !costs);
    source->samples.extend_borders();
    reconstruction_ = std::move(source);

    const FrameType type = costs ? FrameType::kP : FrameType::kI;
    if (rate_control_) rate_control_->update(type, static_cast<int64_t>(bits.position()), header_.quant);
    return {Status::kOk, type, time};
}

}  // namespace kvx
