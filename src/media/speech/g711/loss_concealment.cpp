/*
 * Fills lost frames by repeating the last pitch periods of the signal, and blends back when frames
 * return. The first loss finds the pitch in a frozen copy of the history and loops over its last
 * period; the next two lengthen the loop, and the level falls until there is silence. Every frame,
 * good or concealed, ends in store_and_delay, which returns the signal kDelay samples late. That
 * delay lets the start of a loss still alter the end of the good signal, so each frame must pass
 * through exactly one of the two public calls.
 */
#include "media/speech/g711/loss_concealment.h"

#include "primitives/speech/fixed_point.h"

namespace kvx::speech {
namespace {

constexpr int kShortestPeriod = 40;
constexpr int kCorrelationLength = 160;
constexpr int kAudibleLostFrames = 6;
constexpr int kOneQ16 = 1 << 16;
constexpr int kOneQ30 = 1 << 30;
/// The level falls by a fifth with every lost frame after the first.
constexpr int kFadeFrames = 5;

/// Fades from `left`, scaled by a gain in Q16, to `right`. `out` may be either.
void overlap_add(const int16_t* left, const int16_t* right, Samples out, int left_gain = kOneQ16,
                 bool coarse_steps = false) {
    const int step = kOneQ30 / static_cast<int>(out.size());
    // Scaling the step by the gain brings a quieter left side to about zero at the last sample
    // too, not before it.
    const int left_step = coarse_steps ? (step >> 16) * left_gain : step;
    for (int i = 0; i < std::ssize(out); ++i) {
        const int left_weight = ((left_gain << 14) - (i + 1) * left_step) >> 16;
        out[i] = saturate16(round_shift(left[i] * left_weight + right[i] * ((i + 1) * step >> 16), 14));
    }
}

int32_t sum_products(const int16_t* a, const int16_t* b, int length, int step, int shift) {
    int64_t sum = 0;
    for (int i = 0; i < length; i += step) sum += a[i] * b[i] >> shift;
    return saturate32(sum);
}

/// correlation * |correlation| / energy, as two mantissas and an exponent.
struct Likeness {
    int numerator;
    int denominator;
    int exponent;

    Likeness(int32_t correlation, int32_t energy) {
        const int correlation_shift = norm_shift_s32(abs32(correlation)), energy_shift = norm_shift_s32(energy);
        const int mantissa = high_half(correlation << correlation_shift);
        // Squaring would lose the sign, which is put back so that an inverted match ranks below a
        // true one.
        numerator = (mantissa < 0 ? -1 : 1) * high_half(mantissa * mantissa);
        denominator = high_half(energy << energy_shift);
        exponent = energy_shift - 2 * correlation_shift;
    }

    bool at_least(const Likeness& other) const {
        // Cross-multiplying avoids a division. Only the side with the smaller exponent is scaled,
        // and only downwards: a surplus of -3 shifts this side by -3 and the other by 0.
        const int surplus = exponent - other.exponent;
        return scale32(numerator * other.denominator, std::min(surplus, 0)) >=
               scale32(other.numerator * denominator, std::min(-surplus, 0));
    }
};

/// The period at which the end of `history` is most like its past, from every `step`th sample and period.
int find_pitch(ConstSamples history, int shortest, int longest, int step) {
    shortest = std::max(shortest, kShortestPeriod);
    longest = std::min(longest, LossConcealment::kLongestPeriod);
    const int16_t* recent = history.last(kCorrelationLength).data();

    const auto rough_energy = [step](const int16_t* x, int length) {
        return kOneQ16 + sum_products(x, x, length, step, 7);
    };
    // Covers all the samples that any candidate period can reach, so that one shift serves every
    // candidate and their likenesses stay comparable.
    const int32_t past_energy = rough_energy(recent - longest, kCorrelationLength + longest - shortest);
    const int32_t product = high_half(past_energy) * high_half(rough_energy(recent, kCorrelationLength));
    const int shift = std::max({7 - norm_shift_s32(past_energy), (16 - norm_shift_s32(product)) >> 1, 0});

    const auto likeness_at = [&](int period) {
        const int16_t* past = recent - period;
        return Likeness(sum_products(recent, past, kCorrelationLength, step, shift),
                        std::max(sum_products(past, past, kCorrelationLength, step, shift), 250 >> shift));
    };
    int best = longest;
    for (int period = longest - step; period >= shortest; period -= step) {
        // The search runs downwards and accepts equals, so a tie goes to the shorter period.
        if (likeness_at(period).at_least(likeness_at(best))) best = period;
    }
    return best;
}

}  // namespace

void LossConcealment::good_frame(Samples frame) {
    if (lost_frames_ > 0) {
        // The longer the loss, the further the phases have drifted, and the longer the way back.
        std::array<int16_t, kFrameSize> continuation;
        const int length = std::min(overlap() + 32 * (lost_frames_ - 1), kFrameSize);
        read_periods(Samples(continuation).first(length));
        // After three lost frames the gain is 65536 - 26214 = 39322, or 0.6. After six it is 0,
        // and the frame simply fades in.
        const int gain = std::max(kOneQ16 - (lost_frames_ - 1) * kOneQ16 / kFadeFrames, 0);
        overlap_add(continuation.data(), frame.data(), frame.first(length), gain, true);
        lost_frames_ = 0;
    }
    store_and_delay(frame);
}

void LossConcealment::conceal_frame(Samples frame) {
    if (lost_frames_ == 0) {
        begin_loss(frame);
    } else if (lost_frames_ < kAudibleLostFrames) {
        // The count is still that of the earlier losses: the second and third lost frames lengthen
        // the loop to two and three periods, the fourth to sixth reuse it, and later ones are
        // silent.
        if (lost_frames_ <= 2)
            add_period(frame);
        else
            read_periods(frame);
        attenuate(frame);
    } else {
        std::ranges::fill(frame, 0);
    }
    lost_frames_ = std::min(lost_frames_ + 1, kAudibleLostFrames);
    store_and_delay(frame);
}

void LossConcealment::begin_loss(Samples frame) {
    periods_ = history_;
    const int rough_pitch = find_pitch(periods_, kShortestPeriod, kLongestPeriod, 2);
    pitch_ = find_pitch(periods_, rough_pitch - 1, rough_pitch + 1, 1);
    // Kept before smooth_loop overwrites these samples, since each longer loop is blended from the
    // originals again.
    std::copy_n(periods_.end() - overlap(), overlap(), last_quarter_.begin());
    loop_length_ = pitch_;
    loop_offset_ = 0;
    smooth_loop();
    // The smoothed samples are still within the delay.
    history_ = periods_;
    read_periods(frame);
}

// One period repeated for long would sound like a beep.
void LossConcealment::add_period(Samples frame) {
    std::array<int16_t, kDelay> continuation;
    const int offset = loop_offset_;
    read_periods(Samples(continuation).first(overlap()));
    // Going back one period keeps the phase while moving to older samples. With a pitch of 50 and
    // an offset of 80 in a loop of 100, reading resumes at 30 in a loop of 150.
    loop_offset_ = offset > pitch_ ? offset - pitch_ : offset;
    loop_length_ += pitch_;
    smooth_loop();
    read_periods(frame);
    overlap_add(continuation.data(), frame.data(), frame.first(overlap()));
}

void LossConcealment::smooth_loop() {
    const Samples end = Samples(periods_).last(overlap());
    // The end of the loop fades into the samples just before its start, so the jump from the last
    // sample to the first is continuous. loop_length_ must therefore be set beforehand.
    overlap_add(last_quarter_.data(), end.data() - loop_length_, end);
}

void LossConcealment::read_periods(Samples out) {
    const ConstSamples loop = ConstSamples(periods_).last(loop_length_);
    for (int16_t& sample : out) {
        sample = loop[loop_offset_];
        loop_offset_ = (loop_offset_ + 1) % loop_length_;
    }
}

void LossConcealment::attenuate(Samples frame) const {
    int gain = kOneQ30 - (lost_frames_ - 1) * (kOneQ30 / kFadeFrames);
    for (int16_t& sample : frame) {
        // The gain starts where the previous lost frame left off: the second lost frame falls from
        // 1 to 0.8, the sixth from 0.2 to 0.
        sample = wrap16(int64_t{sample} * (gain >> 14) >> 16);
        gain -= kOneQ30 / (kFadeFrames * kFrameSize);
    }
}

void LossConcealment::store_and_delay(Samples frame) {
    std::shift_left(history_.begin(), history_.end(), kFrameSize);
    std::ranges::copy(frame, history_.end() - kFrameSize);
    // The new frame must be in the history first, because this overwrites it with samples from
    // kDelay earlier.
    std::copy_n(history_.end() - kFrameSize - kDelay, kFrameSize, frame.begin());
}

}  // namespace kvx::speech
