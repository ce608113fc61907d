#include "media/mpeg2/encoder/rate_control.h"

#include <algorithm>
#include <cmath>

#include "media/mpeg2/headers/picture_header.h"

namespace kvx::mpeg2 {
namespace {

using Params = MPEG2EncoderParams;

constexpr int kI = 0, kP = 1, kB = 2;
constexpr int kLargestCode = 31;
constexpr int kLargestScale = 112;

/// How a group's bits are shared among its I, P and B frames.
constexpr double kShares[3] = {120, 50, 25};
/// An I frame of two fields is half a P frame.
constexpr double kShareOfIntraFields = 85;
/// The first quantiser scales, for one bit per luma sample of an I picture.
constexpr double kFirstScales[3] = {6, 9, 12};
/// A deviation is made up for over this many I frames' worth of bits.
constexpr double kCorrectionSpan = 3;

/// The next scale for a type whose last picture took `bits`. Misses within `slack` change nothing.
int corrected_scale(int scale, double bits, double target, double slack, bool may_lower) {
    if (bits > 2 * target) return 3 * scale / 2 + 1;
    if (bits > target + slack) return scale + 1;
    if (may_lower && 2 * bits < target) return 3 * scale / 4;
    return may_lower && bits < target - slack && scale >= 3 ? scale - 1 : scale;
}

}  // namespace

Quantiser Quantiser::near(int scale, bool mpeg1) {
    if (mpeg1 || (scale >= 8 && scale <= 62)) return {false, std::clamp((scale + 1) / 2, 1, kLargestCode)};
    return {true, std::clamp(scale < 8 ? scale : (scale - 60) / 8 + 25, 1, kLargestCode)};
}

Quantiser Quantiser::moved_to(int wanted, bool mpeg1) const {
    Quantiser moved = near(wanted, mpeg1);
    if (wanted != scale() && moved.scale() == scale())
        moved.code = std::clamp(moved.code + (wanted > scale() ? 1 : -1), 1, kLargestCode);
    return moved;
}

RateControl::RateControl(const SequenceSettings& sequence) : sequence_(&sequence), fullness_(buffer_size()) {
    const Params& params = sequence.params();
    if (sequence.controls_rate()) {
        plan_group();
    } else if (params.rateControlMode == Params::kConstantQuantisers) {
        types_[kI].next_scale = params.quantI;
        types_[kP].next_scale = params.quantP;
        types_[kB].next_scale = params.quantB;
    }
}

void RateControl::plan_group() {
    const Params& params = sequence_->params();
    const int references = params.gopSize / params.IPDistance, b_frames = params.IPDistance - 1;
    const double intra_share = params.fieldPictures ? kShareOfIntraFields : kShares[kI];
    const double shares = intra_share + (references - 1) * kShares[kP] + references * b_frames * kShares[kB];
    const double frame_bits = sequence_->bits_per_frame();
    const double unit = frame_bits * params.gopSize / shares;
    const double samples = params.info.width * params.info.height * (sequence_->format().block_count() - 2) / 4.0;
    for (int t = kI; t <= kB; ++t) {
        TypeState& state = types_[t];
        state.last_bits = state.target_bits = kShares[t] * unit;
        state.last_scale = state.next_scale =
            static_cast<int>(std::clamp(kFirstScales[t] * samples / (kShares[kI] * unit), 1.0, 63.0));
    }
    const double fullness =
        buffer_size() / 2 + intra_share * unit / 2 + (frame_bits - types_[kB].target_bits) * b_frames;
    fullness_ = std::min(fullness, buffer_size());
}

double RateControl::corrected_target(const TypeState& state) const {
    return state.target_bits * (1 - deviation_ / kCorrectionSpan / types_[kI].target_bits);
}

Quantiser RateControl::start_picture(PictureCodingType type, bool is_first_picture) {
    const TypeState& state = types_[index_of(type)];
    if (!sequence_->controls_rate()) return Quantiser::near(state.next_scale, sequence_->is_mpeg1());
    if (type == PictureCodingType::kI && !is_first_picture) {
        const double second_half = types_[pictures_per_frame() == 2 ? kP : kI].target_bits;
        deviation_ = (state.target_bits + second_half) / 4 + buffer_size() / 2 - fullness_;
    }
    return Quantiser::near(state.last_scale, sequence_->is_mpeg1())
        .moved_to(requested_scale(state), sequence_->is_mpeg1());
}

int RateControl::requested_scale(const TypeState& state) const {
    if (sequence_->params().rateControlMode != Params::kConstantBitRate)
        return state.next_scale > state.last_scale ? state.next_scale : std::max(state.last_scale - 2, 1);
    constexpr double kSlack = 100;
    const int scale = corrected_scale(state.last_scale, state.last_bits, corrected_target(state), kSlack, true);
    return deviation_ <= 0 ? std::min(scale, state.next_scale) : std::max(scale, state.next_scale);
}

PictureBudget RateControl::budget(PictureCodingType type) const {
    // Without a rate to keep, pictures keep their quantisers as long as they fit the buffer of a variable rate, which
    // fills at the stated rate while it has room (C.3.2).
    if (!sequence_->controls_rate()) return {0, HUGE_VAL, fullness_};
    return {std::min(fullness_ + bits_per_period() - buffer_size(), fullness_),
            2 * corrected_target(types_[index_of(type)]) / pictures_per_frame(), fullness_};
}

/// The stated buffer, or at a rate below 22.5 kbit/s, where a single unit of it fills for longer than the longest
/// vbv_delay, as much as fills in that time.
double RateControl::buffer_size() const {
    const double stated = 1.0 * sequence_->params().vbvBufferSize * kVbvSizeUnit;
    if (!sequence_->states_constant_rate()) return stated;
    return std::min(stated, sequence_->params().info.bit_rate * ((kVariableRateVbvDelay - 1) / kVbvClock));
}

int RateControl::vbv_delay(size_t header_bits) const {
    // Pictures at constant quantisers keep no rate, nor do the least pictures at a rate below what they take: a delay
    // of the buffer filled at the rate that the headers state would tell a decoder of a constant rate that the stream
    // doesn't keep, and players would show that rate as the stream's.
    if (!sequence_->states_constant_rate()) return kVariableRateVbvDelay;
    const double delay = (fullness_ - static_cast<double>(header_bits)) * kVbvClock / sequence_->params().info.bit_rate;
    return static_cast<int>(std::clamp<double>(delay, 0, kVariableRateVbvDelay));
}

void RateControl::finish_picture(PictureCodingType type, Quantiser quantiser, double bits) {
    fullness_ += bits_per_period() - bits;
    fullness_ = std::min(fullness_, buffer_size());
    if (!sequence_->controls_rate()) return;

    TypeState& state = types_[index_of(type)];
    state.last_bits = bits * pictures_per_frame();
    state.last_scale = quantiser.scale();
    deviation_ += bits - state.target_bits / pictures_per_frame();
    const bool may_lower = sequence_->params().rateControlMode == Params::kConstantBitRate;
    const int wanted = corrected_scale(state.last_scale, state.last_bits, corrected_target(state), 0, may_lower);
    state.next_scale = keep_types_in_order(type, quantiser.moved_to(wanted, sequence_->is_mpeg1()).scale());
}

/// A reference is never to be coarser than what is predicted from it. Gives the scale that `type` may have.
int RateControl::keep_types_in_order(PictureCodingType type, int scale) {
    const int t = index_of(type);
    if (t > kI && scale < types_[t - 1].next_scale) {
        int& reference = types_[t - 1].next_scale;
        scale = reference -= (reference - scale) / 2;
        types_[kI].next_scale = std::min(types_[kI].next_scale, scale);
    }
    for (int later = t + 1; later <= kB; ++later)
        types_[later].next_scale = std::max(types_[later].next_scale, scale + later - t);
    return scale;
}

int RateControl::quality() const {
    const int scales = types_[kI].next_scale + types_[kP].next_scale + types_[kB].next_scale;
    return 100 - scales * 100 / (3 * kLargestScale);
}

}  // namespace kvx::mpeg2
