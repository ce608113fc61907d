#include "media/mpeg2/encoder/sequence_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>

#include "media/mpeg2/encoder/search_range.h"
#include "media/mpeg2/headers/picture_header.h"
#include "primitives/image/zigzag.h"

namespace kvx::mpeg2 {
namespace {

using FrameRateCode = SequenceSettings::FrameRateCode;

constexpr LevelLimits kBeyondHighLevel = {.level = level::kHigh,
                                          .f_code = {9, 9},
                                          .width = 8192,
                                          .height = 8192,
                                          .luma_sample_rate = INT_MAX,
                                          .bit_rate = 1'000'000'000,
                                          .vbv_buffer_size = 10000 * kVbvSizeUnit};

constexpr int kSizeValueMask = 0xFFF;
constexpr int kLargestMpeg2Size = 16383;
constexpr int kConstrainedVbvSize = kConstrainedVbvBufferSize / kVbvSizeUnit;
constexpr int kLargestMpeg1VbvSize = 1022;
/// One more marks a variable rate.
constexpr int kLargestMpeg1BitRate = 0x3FFFE * kBitRateUnit;
constexpr int kSquareSamples = 1;

void assume_square_samples(VideoStreamRecord& info) {
    info.aspect_width = info.width;
    info.aspect_height = info.height;
}

/// pel_aspect_ratio, the nearest to the display's aspect, which is reported as it is coded.
int choose_mpeg1_aspect(VideoStreamRecord& info) {
    const double wanted = 1.0 * info.aspect_height * info.width / info.aspect_width / info.height;
    const auto distance = [&](double ratio) { return std::abs(ratio - wanted); };
    const double* nearest = std::ranges::min_element(kPelAspectRatios + 1, kPelAspectRatios + 15, {}, distance);
    if (distance(*nearest) >= 1) {
        assume_square_samples(info);
        return kSquareSamples;
    }
    const int shown_height = static_cast<int>(std::lround(info.height * *nearest));
    const int divisor = std::gcd(info.width, shown_height);
    info.aspect_width = info.width / divisor;
    info.aspect_height = shown_height / divisor;
    return static_cast<int>(nearest - kPelAspectRatios);
}

/// aspect_ratio_information (Table 6-3), which gives the display's aspect, or square samples. The display takes the
/// nearest of them, as ratios go (a display of 3:2 is nearer 4:3 than 5:4), and is reported as it is coded; a named
/// aspect goes before square samples that give the same.
int choose_mpeg2_aspect(VideoStreamRecord& info) {
    struct Shape {
        int code, x, y;
    };
    const Shape shapes[] = {{2, 4, 3}, {3, 16, 9}, {4, 221, 100}, {kSquareSamples, info.width, info.height}};
    const double wanted = static_cast<double>(info.aspect_width) / info.aspect_height;
    const auto distance = [&](const Shape& shape) { return std::abs(std::log(wanted * shape.y / shape.x)); };
    const Shape& nearest = *std::ranges::min_element(shapes, {}, distance);
    const int divisor = std::gcd(nearest.x, nearest.y);
    info.aspect_width = nearest.x / divisor;
    info.aspect_height = nearest.y / divisor;
    return nearest.code;
}

/// ISO/IEC 13818-2 Table 6-4, whose codes are those of ISO/IEC 11172-2 2.4.3.2. MPEG-1 takes the nearest of its rates
/// within a thousandth, as 23.98 stands for 24000/1001, and 25 for any other; MPEG-2 can come close to other rates with
/// a factor.
FrameRateCode choose_frame_rate(double rate, bool mpeg1) {
    constexpr int kCodes = 8, k25Hertz = 3, k30Hertz = 5;
    for (int code = 1; code <= kCodes; ++code)
        if (std::round(rate * 1001) == std::round(frame_rate_of_code(code) * 1001)) return {code};
    if (mpeg1) {
        FrameRateCode nearest{k25Hertz};
        double least_difference = 1e-3 * rate;
        for (int code = 1; code <= kCodes; ++code) {
            const double difference = std::abs(frame_rate_of_code(code) - rate);
            if (difference <= least_difference) nearest = {code}, least_difference = difference;
        }
        return nearest;
    }

    FrameRateCode best{k30Hertz};
    double least_error = 1.49;
    for (int code = 1; code <= kCodes && rate >= 525.0 / 1001; ++code) {
        for (int n = 1; n <= 4; ++n) {
            for (int d = 1; d <= 32; ++d) {
                const FrameRateCode candidate{code, n, d};
                const double error = std::max(candidate.rate() / rate, rate / candidate.rate());
                if (std::gcd(n, d) == 1 && error < least_error) best = candidate, least_error = error;
            }
        }
    }
    return best;
}

std::optional<CodedQuantiserMatrix> coded_matrix(bool custom, const QuantiserMatrix& matrix) {
    if (!custom) return std::nullopt;
    CodedQuantiserMatrix coded;
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<uint8_t>(matrix[kZigzag8x8[i]]);
    return coded;
}

}  // namespace

/// ISO/IEC 13818-2 6.3.3: the sequence header carries the 12 low bits of each size, and a 0 there is forbidden. The
/// extension carries 2 more bits in MPEG-2; MPEG-1 has none, and its slices address no row below 2800.
SequenceRefusal SequenceSettings::check(const MPEG2EncoderParams& wanted) {
    const bool mpeg1 = wanted.info.stream_type == VideoStreamType::kMpeg1;
    const struct {
        int size, most;
        const char *name, *field;
    } sizes[] = {
        {wanted.info.width, mpeg1 ? kSizeValueMask : kLargestMpeg2Size, "Width", "horizontal_size_value"},
        {wanted.info.height, mpeg1 ? kTallestShortPicture : kLargestMpeg2Size, "Height", "vertical_size_value"},
    };
    for (const auto& [size, most, name, field] : sizes) {
        if (size <= 0 || size > most)
            return {Status::kOutOfRange, std::string(name) + " must be between 1 and " + std::to_string(most)};
        if ((size & kSizeValueMask) == 0)
            return {Status::kOutOfRange,
                    std::string(name) + " must not be a multiple of 4096, which leaves " + field + " 0"};
    }
    if (wanted.profile == profile::kSpatiallyScalable || wanted.profile == profile::kSnrScalable)
        return {Status::kFailed, "The scalable profiles are not coded"};
    return {};
}

SequenceSettings::SequenceSettings(const MPEG2EncoderParams& wanted) : params_(wanted) {
    VideoStreamRecord& info = params_.info;
    if (!is_mpeg1()) info.stream_type = VideoStreamType::kMpeg2;
    settle_picture_format();
    if (info.aspect_width <= 0 || info.aspect_height <= 0) assume_square_samples(info);
    aspect_ratio_code_ = is_mpeg1() ? choose_mpeg1_aspect(info) : choose_mpeg2_aspect(info);
    frame_rate_code_ = choose_frame_rate(info.frame_rate, is_mpeg1());
    info.frame_rate = frame_rate_code_.rate();

    params_.gopSize = std::clamp(params_.gopSize, 1, MPEG2EncoderParams::kLargestGopSize);
    params_.IPDistance = std::clamp(params_.IPDistance, 1, params_.gopSize);
    settle_profile_and_level();
    settle_search_ranges();
    settle_matrices();
    if (params_.vbvBufferSize <= 0) {
        const int chosen = is_mpeg1() ? kConstrainedVbvSize : find_level(level::kMain)->vbv_buffer_size_value();
        params_.vbvBufferSize = std::max(chosen, least_vbv_buffer_size());
    }
    params_.vbvBufferSize = std::min(params_.vbvBufferSize, limits_.vbv_buffer_size_value());
    set_bit_rate(usable_bit_rate());
}

int SequenceSettings::forced_update_period() const {
    // MPEG-1 has no mismatch control: each residual that a P picture adds to a macroblock moves our reconstruction and
    // a decoder's, each within IEEE 1180 of the exact transform, a little further apart, and ours leans upward. The
    // forced updating of ISO/IEC 11172-2 bounds the run at 132; a sixth of that holds the drift within 4 levels, for
    // some 5 % more bits in a long group.
    constexpr int kPeriod = 22;
    return is_mpeg1() && params_.gopSize > kPeriod ? kPeriod : 0;
}

void SequenceSettings::settle_picture_format() {
    VideoStreamRecord& info = params_.info;
    if (is_mpeg1()) info.interlace_type = InterlaceType::kProgressive;
    if (is_progressive()) {
        params_.fieldPictures = false;
        params_.framePredFrameDct.fill(true);
    }
    const ChromaFormat chroma = is_mpeg1()                                  ? ChromaFormat::k420
                                : info.color_format == ColorFormat::kYuv422 ? ChromaFormat::k422
                                : info.color_format == ColorFormat::kYuv444 ? ChromaFormat::k444
                                                                            : ChromaFormat::k420;
    if (chroma == ChromaFormat::k420) info.color_format = ColorFormat::kYuv420;
    format_ = FrameFormat::of(info.width, info.height, chroma, is_progressive());
}

/// The level that was asked for, or the first above it that fits.
void SequenceSettings::settle_profile_and_level() {
    const VideoStreamRecord& info = params_.info;
    const bool is_high_profile = params_.profile == profile::kHigh || format_.chroma_format != ChromaFormat::k420;
    // The rate that the stream will state: one asked beyond what the pictures hold uncoded asks for no higher level.
    const int bit_rate = usable_bit_rate();
    const auto fits = [&](const LevelLimits& limits) {
        const bool is_hd_level = limits.level < level::kMain;
        return info.width <= limits.width && info.height <= limits.height && bit_rate <= limits.bit_rate &&
               info.frame_rate * info.width * info.height <= limits.luma_sample_rate &&
               (info.frame_rate <= 30 || is_hd_level) && !(is_high_profile && limits.level == level::kLow);
    };
    const LevelLimits* wanted = find_level(params_.level);
    const LevelLimits* found = std::find_if(wanted ? wanted : kLevels.begin(), kLevels.end(), fits);
    limits_ = found == kLevels.end() ? kBeyondHighLevel : *found;

    const bool is_simple =
        params_.profile == profile::kSimple && params_.IPDistance == 1 && limits_.level == level::kMain;
    params_.info.profile = params_.profile = is_high_profile ? profile::kHigh
                                             : is_simple     ? profile::kSimple
                                                             : profile::kMain;
    params_.info.level = params_.level = limits_.level;
}

void SequenceSettings::settle_search_ranges() {
    constexpr int kLargestConstrainedRange = 64;
    if (is_mpeg1()) {
        params_.searchRangeP.fill(std::min(4 * params_.IPDistance, kLargestConstrainedRange));
        params_.searchRangeBNear.fill(params_.searchRangeP[0] / 2);
        params_.searchRangeBFar = params_.searchRangeBNear;
    }
    for (int t = 0; t < 2; ++t) {
        const int most = range_of_f_code(limits_.f_code[t]);
        params_.searchRangeP[t] = range_of_f_code(f_code_for_range(std::min(params_.searchRangeP[t], most)));
        params_.searchRangeBNear[t] = std::clamp(params_.searchRangeBNear[t], 0, most);
        params_.searchRangeBFar[t] = std::clamp(params_.searchRangeBFar[t], 0, most);
    }
}

void SequenceSettings::settle_matrices() {
    if (!params_.customIntraMatrix) params_.intraMatrix = kDefaultIntraMatrix;
    if (!params_.customNonIntraMatrix) params_.nonIntraMatrix = kDefaultNonIntraMatrix;
    for (QuantiserMatrix* matrix : {&params_.intraMatrix, &params_.nonIntraMatrix})
        for (int16_t& weight : *matrix) weight = std::clamp<int16_t>(weight, 1, 255);
    params_.intraMatrix[0] = kDefaultIntraMatrix[0];  // 6.3.11
    intra_reciprocals_ = reciprocals_of(params_.intraMatrix);
    non_intra_reciprocals_ = reciprocals_of(params_.nonIntraMatrix);
}

/// Between the rate of the raw frames and a 500th of it, in the header's units.
int SequenceSettings::usable_bit_rate() const {
    if (params_.info.bit_rate <= 0) return 0;
    const double raw_rate = 8.0 * frame_bytes() * params_.info.frame_rate;
    const double rate = std::clamp<double>(params_.info.bit_rate, std::floor(raw_rate / 500), raw_rate);
    return static_cast<int>(std::min<double>(std::ceil(rate / kBitRateUnit) * kBitRateUnit, INT_MAX));
}

// At the coarsest quantiser an intra block still codes its DC term at 8 bits (ISO/IEC 13818-2 7.2.1), after up to 8
// bits of its size and before 2 of end of block: a noisy I picture of DC terms alone takes up to some 115 bits a
// macroblock, which no quantiser makes smaller. The buffer of constrained parameters holds that up to 2800
// macroblocks, and Main level's up to 16000.
int SequenceSettings::least_vbv_buffer_size() const {
    constexpr int kBitsPerBlock = 24;
    const int64_t bits = int64_t{format_.mb_count()} * format_.block_count() * kBitsPerBlock;
    return static_cast<int>(std::min<int64_t>((bits + kVbvSizeUnit - 1) / kVbvSizeUnit, INT_MAX));
}

int SequenceSettings::least_bit_rate() const {
    const double least = 2 * least_bits_per_frame() * params_.info.frame_rate;
    return static_cast<int>(std::min<double>(std::ceil(least / kBitRateUnit) * kBitRateUnit, INT_MAX));
}

void SequenceSettings::set_bit_rate(int bit_rate) {
    const int most = is_mpeg1() ? std::min(limits_.bit_rate, kLargestMpeg1BitRate) : limits_.bit_rate;
    const int64_t nominal = std::max(params_.info.width * params_.info.height / 8, 1) * int64_t{kBitRateUnit};
    params_.info.bit_rate = static_cast<int>(std::min<int64_t>(bit_rate > 0 ? bit_rate : nominal, most));
    if (bit_rate <= 0) params_.rateControlMode = MPEG2EncoderParams::kConstantQuantisers;
    if (!controls_rate()) {
        constexpr int kLargestScale = 112;
        params_.quantI = std::min(params_.quantI > 0 ? params_.quantI : 4, kLargestScale);
        params_.quantP = std::min(params_.quantP > 0 ? params_.quantP : params_.quantI + 1, kLargestScale);
        params_.quantB = std::min(params_.quantB > 0 ? params_.quantB : params_.quantP + 1, kLargestScale);
    }

    const double frame_units = bits_per_frame() / kVbvSizeUnit;
    if (params_.vbvBufferSize <= static_cast<int>(4 * frame_units))
        params_.vbvBufferSize = static_cast<int>(8 * frame_units);
    params_.vbvBufferSize =
        std::min(params_.vbvBufferSize, is_mpeg1() ? kLargestMpeg1VbvSize : limits_.vbv_buffer_size_value());
    // At a constant rate a picture's vbv_delay is the time its buffer took to fill, and the largest that 16 bits
    // state at 90 kHz is 65534 (0xFFFF marks a variable rate, ISO/IEC 13818-2 C.3): a larger buffer would hold
    // pictures that no delay could state.
    if (states_constant_rate()) {
        const double stated_fill = params_.info.bit_rate * ((kVariableRateVbvDelay - 1) / kVbvClock);
        params_.vbvBufferSize =
            std::max(std::min(static_cast<int>(stated_fill / kVbvSizeUnit), params_.vbvBufferSize), 1);
    }
    params_.constrainedParameters = is_mpeg1() && meets_constrained_parameters();

    // The headers of a tiny picture are larger than its samples.
    constexpr int kLeastOutputSize = 4096;
    params_.suggested_input_size = frame_bytes();
    params_.suggested_output_size =
        std::max({2 * frame_bytes(), static_cast<int>(bits_per_frame() / 4) + 1, kLeastOutputSize});
}

// A picture arrives in the buffer of a constant rate within the longest vbv_delay, 0.728 s, and that buffer fills in
// that time: at under 5.5 frames a second it holds less than four frames, not an I picture of its share, and at under
// 1.4 less than one, so that the stream could never reach its rate.
bool SequenceSettings::states_constant_rate() const {
    constexpr double kLeastFramesInBuffer = 4;
    const double longest_delay = (kVariableRateVbvDelay - 1) / kVbvClock;
    return controls_rate() && bits_per_frame() >= 2 * least_bits_per_frame() &&
           longest_delay * params_.info.frame_rate >= kLeastFramesInBuffer;
}

/// ISO/IEC 11172-2 2.4.3.2
bool SequenceSettings::meets_constrained_parameters() const {
    const VideoStreamRecord& info = params_.info;
    return info.width <= 768 && info.height <= 576 && format_.mb_count() <= 396 &&
           format_.mb_count() * info.frame_rate <= 9900 && info.frame_rate <= 30 && info.bit_rate <= 1'856'000 &&
           params_.vbvBufferSize <= kConstrainedVbvSize &&
           params_.rateControlMode == MPEG2EncoderParams::kConstantBitRate;
}

Sequence SequenceSettings::headers() const {
    const VideoStreamRecord& info = params_.info;
    const int bit_rate = (info.bit_rate + kBitRateUnit - 1) / kBitRateUnit;
    const SequenceHeader header{
        .horizontal_size_value = info.width & kSizeValueMask,
        .vertical_size_value = info.height & kSizeValueMask,
        .aspect_ratio_information = aspect_ratio_code_,
        .frame_rate_code = frame_rate_code_.code,
        .bit_rate_value = bit_rate & 0x3FFFF,
        .vbv_buffer_size_value = params_.vbvBufferSize & 0x3FF,
        .constrained_parameters_flag = params_.constrainedParameters,
        .intra_quantiser_matrix = coded_matrix(params_.customIntraMatrix, params_.intraMatrix),
        .non_intra_quantiser_matrix = coded_matrix(params_.customNonIntraMatrix, params_.nonIntraMatrix),
    };
    if (is_mpeg1()) return {header, std::nullopt};
    return {header, SequenceExtension{
                        .profile_and_level_indication = params_.profile << 4 | params_.level,
                        .progressive_sequence = is_progressive(),
                        .chroma_format = format_.chroma_format,
                        .horizontal_size_extension = info.width >> 12,
                        .vertical_size_extension = info.height >> 12,
                        .bit_rate_extension = bit_rate >> 18,
                        .vbv_buffer_size_extension = params_.vbvBufferSize >> 10,
                        .frame_rate_extension_n = frame_rate_code_.n - 1,
                        .frame_rate_extension_d = frame_rate_code_.d - 1,
                    }};
}

}  // namespace kvx::mpeg2
