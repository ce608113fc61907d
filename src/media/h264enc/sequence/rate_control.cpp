#include "media/h264enc/sequence/rate_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/h264/quantisation.h"

namespace kvx::h264::enc {
namespace {

/// The luma samples that the bit rate leaves a bit.
double compression_of(const H264EncoderParams& params) {
    const double luma_bytes_per_second =
        params.info.frame_rate * (2.0 * static_cast<double>(raw_frame_size(params)) / 3);
    return luma_bytes_per_second / std::max(params.info.bit_rate, 1);
}

/// An empirical fit of the quantiser to the compression that the bit rate asks for.
int first_qp(const H264EncoderParams& params, int max_qp) {
    const double qp = std::pow(10.0, 0.56 * std::log10(compression_of(params)) / 1.75 + 1.19) * (5.0 / 6) + 0.5;
    return static_cast<int>(std::clamp<double>(qp, 1, max_qp));
}

/// Less than an eighth of a bit a luma sample.
constexpr double kLowRateCompression = 8;

/// How far the quantiser moves when its target is `distance` away.
int step_towards(int distance) {
    const int step = std::min((std::abs(distance) + 1) / 2, 3);
    return distance < 0 ? -step : step;
}

}  // namespace

int64_t raw_frame_size(const H264EncoderParams& params) {
    const int64_t luma = int64_t{params.info.width} * params.info.height;
    const int64_t chroma = luma * params.chroma_format_idc / 2;
    return params.largest_bit_depth() * ((params.aux_format_idc != 0 ? 2 * luma : luma) + chroma) / 8;
}

H264RateControl::H264RateControl(const H264EncoderParams& params, int units_per_frame)
    : memory_(params.has_constant_bitrate() ? kConstantRate : kVariableRate),
      steers_pictures_(units_per_frame == 1),
      low_rate_(compression_of(params) > kLowRateCompression),
      units_per_second_(static_cast<int>(std::clamp(params.info.frame_rate * units_per_frame, 1.0, 1e6))),
      bits_per_unit_(std::max<int64_t>(
          static_cast<int64_t>(params.info.bit_rate / (params.info.frame_rate * units_per_frame)), 1)),
      qp_offset_(qp_bit_depth_offset(params.bit_depth_luma)),
      max_qp_(kMaxQp + qp_offset_),
      qp_(first_qp(params, max_qp_)),
      b_qp_(qp_),
      previous_qp_(qp_),
      mean_inverse_qp_(1.0 / qp_),
      mean_size_(static_cast<double>(bits_per_unit_)) {}

void H264RateControl::set_qp(PictureType type, int qp) {
    (type == PictureType::kB ? b_qp_ : qp_) = std::clamp(qp + qp_offset_, 1, max_qp_);
    if (is_fresh()) {
        previous_qp_ = qp_;
        mean_inverse_qp_ = 1.0 / qp_;
    }
}

void H264RateControl::account(PictureType type, int64_t bits) {
    produced_bits_ += bits;
    target_bits_ += bits_per_unit_;
    mean_inverse_qp_ += (1.0 / (qp(type) + qp_offset_) - mean_inverse_qp_) / memory_.qp_window;
    const bool follows_intra_picture = steers_pictures_ && std::exchange(follows_i_unit_, type == PictureType::kI);
    if (type != PictureType::kI || memory_.averages_i_units || follows_intra_picture)
        mean_size_ += (static_cast<double>(bits) - mean_size_) / memory_.size_window;
    if (!low_rate_ || !steers_pictures_) return;
    if (type == PictureType::kI && !follows_intra_picture) {
        const int64_t unpaid = payback_.units_left > 0 ? std::max<int64_t>(payback_.excess, 0) : 0;
        payback_.excess = unpaid + bits - bits_per_unit_;
        payback_.units_left = units_per_second_ - 1;
    } else if (payback_.units_left > 0) {
        payback_.excess -= bits_per_unit_ - bits;
        --payback_.units_left;
    }
}

void H264RateControl::steer(PictureType type) {
    // 10% above the mean of the two references, and one more.
    b_qp_ = std::clamp(((qp_ + previous_qp_) * 563 >> 10) + 1, 1, max_qp_);
    if (type != PictureType::kB) previous_qp_ = qp_;
    qp_ += step_towards(target_qp() - qp_);
}

int H264RateControl::target_qp() const {
    double unit = static_cast<double>(bits_per_unit_);
    // At low rates an I picture takes four to eight pictures' bits, which the averages leave out: the first second
    // came out 25 to 30 % over the rate, and each second from a later I picture 12 to 38 %. The other pictures of
    // that second pay it back.
    if (payback_.units_left > 0 && payback_.excess > 0)
        unit = std::max(unit - static_cast<double>(payback_.excess) / payback_.units_left, unit / 2);
    const double least_inverse = 1.0 / max_qp_;
    const double for_mean_size = (unit / mean_size_) * (unit / mean_size_) * mean_inverse_qp_;
    const double deviation =
        std::clamp(static_cast<double>(produced_bits_ - target_bits_) / memory_.buffer_divisor / unit, -1.0, 1.0);
    const double inverse = for_mean_size + deviation * (least_inverse - for_mean_size);
    return static_cast<int>(1 / std::clamp(inverse, least_inverse, 1.0) + 0.5);
}

// The fit of the first quantiser knows nothing of the content: busy pictures came out 40 to 60 % over the rate in the
// first second, and the mean inverse quantiser carried that for seconds.
int H264RateControl::qp_for_share(PictureType type, int used_qp, int64_t coded_bits, int64_t bits) const {
    constexpr int64_t kSharesOfIntra = 3;
    const int64_t share = (type == PictureType::kI ? kSharesOfIntra : 1) * bits_per_unit_;
    const int64_t room_for_data = share - (bits - coded_bits);
    if (room_for_data <= 0 || coded_bits <= 0) return used_qp;
    // Six steps of the quantiser about halve a picture.
    const double steps = 6 * std::log2(static_cast<double>(coded_bits) / static_cast<double>(room_for_data));
    return static_cast<int>(std::clamp<double>(std::round(used_qp + steps), 1 - qp_offset_, kMaxQp));
}

void H264RateControl::start_at(int qp) {
    qp_ = b_qp_ = previous_qp_ = std::clamp(qp + qp_offset_, 1, max_qp_);
    mean_inverse_qp_ = 1.0 / qp_;
}

int H264RateControl::qp_for_oversized(PictureType type, int64_t bits) const {
    // A unit may take 16 units' bits, or 8 once the stream has twice the size that it should have.
    const bool far_over_budget = bits + produced_bits_ >= 2 * (bits_per_unit_ + target_bits_);
    const int64_t allowance = bits_per_unit_ * (far_over_budget ? 8 : 16);
    const int current = qp(type);
    if (bits <= allowance || current >= kMaxQp) return current;
    const double scaled = std::sqrt(static_cast<double>(bits) / static_cast<double>(allowance)) * current;
    return static_cast<int>(std::clamp<double>(scaled, std::max(current + 1, 1), kMaxQp));
}

}  // namespace kvx::h264::enc
