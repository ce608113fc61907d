#include "media/vc1/encoder/rate_control.h"

#include <algorithm>
#include <limits>

namespace kvx::vc1 {
namespace {

constexpr int kFinestStep = 1, kFirstStepWithoutHalf = 9;
constexpr float kSmallAttempt = 0.75f;

int clamp_step(int step) {
    return std::clamp(step, kFinestStep, kCoarsestStep);
}

/// The first step of a predicted kind, from the raw picture over its target.
int initial_predicted_step(int64_t ratio) {
    if (ratio == 0) return 1;
    if (ratio <= 2) return static_cast<int>(ratio);
    // A ratio of 10 gives step 8 and one of 31 gives 29, which larger ratios keep too.
    return ratio <= 31 ? static_cast<int>(ratio) - 2 : 29;
}

// A target may be zero. The dividend then comes back whole, and the callers' upper bounds turn a
// large one into their coarsest first step.
int64_t unsigned_quotient(int64_t dividend, int divisor) {
    return divisor > 0 ? dividend / divisor : dividend;
}

/// By how much a step grows when a target moves. A bit rate below a byte a picture gives targets of nothing: one that
/// falls to nothing asks for the coarsest step, and one that stays nothing leaves the step as it is.
double target_ratio(int old_target, int new_target) {
    if (old_target == new_target) return 1;
    if (new_target <= 0) return kCoarsestStep;
    // A target that falls from 6000 to 4000 bytes gives 1.5, so the step grows as the target
    // shrinks.
    return static_cast<float>(old_target) / static_cast<float>(new_target);
}

/// The bytes of a group of `pictures`. The budget is a signed 32-bit count that the buffer may exceed four times over,
/// so a group of many large pictures (an intra period of minutes) is given the most that leaves room for that.
int group_budget(int pictures, int base_target) {
    constexpr int64_t kMostBudget = std::numeric_limits<int>::max() / 8;
    // Multiplied in 64 bits, since 300 pictures of 10,000,000 bytes would pass an int. At the cap
    // of 268,435,455, a budget plus a buffer of four budgets is 1,342,177,275, which still fits.
    return static_cast<int>(std::min(int64_t{pictures} * base_target, kMostBudget));
}

}  // namespace

// Types 4 and 5 have no kind. The controllers still book the size of a picture of type 5, but
// never judge its step.
RateKind rate_kind(int picture_type) {
    switch (picture_type) {
        case 0:
        case 6: return RateKind::kI;
        case 1:
        case 2:
        case 7:
        case 8:
        case 9: return RateKind::kP;
        case 3:
        case 10:
        case 11:
        case 12: return RateKind::kB;
        default: return RateKind::kNone;
    }
}

// `constant` is zero for rate control, or else a doubled step from 2 to 62 that every kind keeps:
// 17 means step 8 and a half.
Status RateController::init(int64_t frame_bytes, int bit_rate, int gop_length, int b_count, double frame_rate,
                            int constant, int quantiser_kind) {
    if (constant == 1 || constant > 62) return Status::kAllocationFailed;
    bit_rate_ = bit_rate;
    frame_rate_ = frame_rate;
    // Bytes a picture: 1,000,000 bits a second at 25 pictures a second give 5000. A rate that
    // leaves less than one byte is refused, even with a constant step.
    base_target_ = frame_rate > 0 ? static_cast<int>(bit_rate / frame_rate * 0.125) : 0;
    if (base_target_ <= 0) return Status::kBufferTooSmall;
    lower_ratio_ = 0.6f;
    upper_ratio_ = 1.1f;
    quantiser_kind_ = quantiser_kind;
    constant_ = constant != 0;
    // Must come before `initial_steps`, which in a group controller divides by the targets that
    // this sets.
    const Status status = set_gop(gop_length, b_count);
    if (constant_) {
        current_step_ = constant >> 1;
        current_half_ = constant & 1;
        for (KindQuantiser& kind : kinds_) kind = {constant >> 1, static_cast<bool>(constant & 1), 1};
    } else if (status == Status::kOk) {
        initial_steps(frame_bytes);
    }
    return status;
}

// Changes state as well as answering: the step stays in `current_step_` for the check, and small
// attempts may lower the stored step. A picture without a kind takes the step of the picture
// before it.
QuantiserChoice RateController::quantiser(int picture_type) {
    const RateKind kind = classify(picture_type);
    last_type_ = picture_type;
    if (kind != RateKind::kNone) {
        const KindQuantiser& own = of(kind);
        current_step_ = own.step + offsets_[static_cast<int>(kind)];
        current_half_ = own.half;
        if (kind != RateKind::kI) {
            if (!constant_) lower_after_small_attempts(kind);
            // Comes after the lowering, so the minimum wins: a step of 12 lowered to 11 under a
            // minimum of 12 is 12 again.
            current_step_ = std::max(clamp_step(current_step_), own.minimum);
        }
    }
    if (current_step_ >= kFirstStepWithoutHalf) current_half_ = false;
    const bool uniform = quantiser_kind_ == kNonUniform      ? false
                         : quantiser_kind_ == kUniformBelow9 ? current_step_ < kFirstStepWithoutHalf
                                                             : true;
    return {current_step_, current_half_, uniform};
}

// Moves a kind's stored step after an attempt. Without overflow, a size from 0.9 of the target to
// `upper_ratio_` changes nothing.
void RateController::update_quant(RateKind kind, int verdict, float ratio) {
    const int attempted = current_step_;
    // Assumes that size falls in proportion to the step: step 8 at 1.5 times the target proposes
    // 12.
    const int proposal = clamp_step(static_cast<int>(static_cast<float>(attempted) * ratio + 0.5f));
    const bool overflow = verdict == kOverflow;
    if (!overflow && ratio >= 0.9f && ratio <= upper_ratio_) return;
    // An overflow counts as large whatever the ratio, so a picture below its target can still
    // raise the step.
    const SizeClass size = overflow || ratio > upper_ratio_ ? SizeClass::kLarge
                           : ratio <= lower_ratio_          ? SizeClass::kSmall
                                                            : SizeClass::kSlightlySmall;
    const Attempted attempt = {attempted, current_half_, ratio, size, proposal};
    KindQuantiser& own = kind_of(kind);
    KindQuantiser next = {.half = size == SizeClass::kSmall ? attempted > 1
                                  : size == SizeClass::kSlightlySmall
                                      ? ratio >= 0.8f && attempted > 1 && proposal > attempted
                                      : false,
                          .minimum = own.minimum};
    if (kind == RateKind::kI)
        step_intra(attempt, own, next);
    else
        step_predicted(kind, attempt, own, next);
    // The cases below may take the minimum down to 0 or past the coarsest step. It is brought into
    // range first, because the step is then held to it.
    next.minimum = clamp_step(next.minimum);
    own = {std::max(clamp_step(next.step), next.minimum), next.half, next.minimum};
}

// Goes halfway from the stored step to the proposal, then makes sure that the step really moves in
// the direction the size asks for.
void RateController::step_intra(const Attempted& attempt, const KindQuantiser& own, KindQuantiser& next) {
    const int attempted = attempt.step;
    next.step = (attempt.proposal + own.step) / 2;
    if (attempt.size == SizeClass::kLarge) {
        // Step 8 at twice the target proposes 16; the mean of 12 becomes 13, and the minimum of 10
        // keeps later pictures from falling straight back.
        if (attempt.ratio > 1.9f) {
            ++next.step;
            next.minimum = attempted + 2;
        } else if (attempted < 10) {
            // At fine steps the mean may not move: step 4 at 1.15 proposes 5, whose mean with 4 is
            // 4 again, so the half makes it 4.5.
            if (next.step <= attempted) next.half = true;
        } else {
            // Coarse steps have no half to add, so the minimum forces the move: step 12 at 1.12
            // has a mean of 12, and `update_quant` raises it to 13.
            next.minimum = attempted + 1;
        }
    } else if (attempt.size == SizeClass::kSmall) {
        --next.minimum;
        if (attempted <= next.step) --next.step;
    } else {
        --next.minimum;
        // Softens the fall: step 8 at 0.7 proposes 6, the mean is 7, and the half leaves 7.5.
        if (next.step != 0 && next.step < attempted && attempted != 1) next.half = true;
    }
}

// Like `step_intra`, but the mean is rounded up, and a picture far too large raises the step
// mostly for its own next attempts.
void RateController::step_predicted(RateKind kind, const Attempted& attempt, const KindQuantiser& own,
                                    KindQuantiser& next) {
    const int attempted = attempt.step;
    next.step = (own.step + 1 + attempt.proposal) / 2;
    if (attempt.size == SizeClass::kLarge) {
        if (attempt.ratio > 1.9f) {
            // The jump goes into the offset, which the commit clears, and the stored step grows by
            // one. Step 8 at twice the target has a mean of 12: offset 4 and stored step 9, so the
            // next attempt takes 13 and the next picture of the kind starts from 9.
            offsets_[static_cast<int>(kind)] = next.step - own.step;
            next.step = own.step + 1;
            next.minimum = attempted + 1;
        } else if (next.step <= attempted) {
            // A half is added once. Step 3 at 1.12 becomes 3.5, and if 3.5 was still too large, 4.
            if (attempted < 10 && !attempt.half)
                next.half = true;
            else
                ++next.step;
        }
    } else if (attempt.size == SizeClass::kSmall) {
        --next.minimum;
        if (attempted > 9 || !attempt.half) {
            if (attempted <= next.step) --next.step;
        } else {
            next.half = false;
        }
    } else {
        --next.minimum;
        // Goes down by halves: step 6 at 0.85 becomes 5.5, while 6.5 at the same ratio loses its
        // half and becomes 6.
        if (!attempt.half) {
            if (attempted <= next.step) {
                --next.step;
                if (attempt.ratio > 0.8f && attempted != 1) next.half = true;
            }
        } else {
            next.half = false;
        }
    }
}

// `ratio` is the old target over the new one. The step goes half of the way, rounded up: step 8
// with 1.5 proposes 12 and becomes 10.
void RateController::rescale_intra(double ratio) {
    if (ratio == 1) return;
    KindQuantiser& own = kind_of(RateKind::kI);
    const int proposal = clamp_step(static_cast<int>(ratio * own.step + 0.5));
    if (proposal != own.step) own.half = false;
    own.step = std::max(std::min((own.step + proposal + 1) >> 1, kCoarsestStep), own.minimum);
}

void IntraRateController::initial_steps(int64_t frame_bytes) {
    next_target_ = base_target_;
    // Raw size over target, by three: 3,110,400 bytes against a target of 50,000 give 62, and so
    // step 20.
    const int64_t step = unsigned_quotient(frame_bytes, base_target_) / 3;
    current_step_ = kind_of(RateKind::kI).step = static_cast<int>(std::clamp<int64_t>(step, 1, 31));
}

void IntraRateController::reset() {
    buffer_ = last_size_ = attempts_ = 0;
}

// May be called again for each new attempt at a picture, as only the commit books the size, that
// of the last attempt.
Status IntraRateController::check_picture(int picture_type, int bytes, int buffer_verdict) {
    if (bytes == 0) return Status::kOutOfRange;
    last_size_ = bytes;
    if (picture_type == 5) return Status::kOk;
    // With a base target of one byte, half of it is 0, and the ratio below needs a divisor above
    // zero.
    if (next_target_ <= 0) next_target_ = base_target_;
    const float ratio = static_cast<float>(bytes) / static_cast<float>(next_target_);
    if (!constant_) update_quant(RateKind::kI, buffer_verdict, ratio);
    ++attempts_;
    return Status::kOk;
}

void IntraRateController::commit_picture(int picture_type) {
    if (constant_ || (picture_type != 0 && picture_type != 6)) return;
    previous_target_ = next_target_;
    buffer_ = std::clamp(buffer_ + base_target_ - last_size_, -10 * base_target_, 10 * base_target_);
    // A base target of 5000 and a picture of 7000 bytes leave the buffer at -2000 and the next
    // target at 3000. The bounds of half and one and a half keep one odd picture from swinging the
    // next too far.
    next_target_ = std::clamp(base_target_ + buffer_, base_target_ >> 1, base_target_ + (base_target_ >> 1));
    rescale_intra(target_ratio(previous_target_, next_target_));
    attempts_ = 0;
}

bool GroupRateController::ignores(int picture_type) const {
    return with_b_ ? picture_type == 4 || picture_type > 12
                   : rate_kind(picture_type) == RateKind::kB || picture_type == 4;
}

void GroupRateController::split_budget() {
    const int p = static_cast<int>(RateKind::kP), b = static_cast<int>(RateKind::kB);
    if (with_b_) {
        const float share =
            static_cast<float>(planned_[p]) * weights_[p] + 1 + static_cast<float>(planned_[b]) * weights_[b];
        targets_[0] = static_cast<int>(static_cast<float>(budget_) / share);
        targets_[p] = static_cast<int>(weights_[p] * static_cast<float>(targets_[0]));
        targets_[b] = static_cast<int>(static_cast<float>(targets_[0]) * weights_[b]);
    } else {
        targets_[0] =
            static_cast<int>(static_cast<float>(budget_) / (static_cast<float>(planned_[p]) * weights_[p] + 1));
        targets_[p] = static_cast<int>(static_cast<float>(targets_[0]) * weights_[p]);
    }
}

// Starts a group's counts and targets afresh. The buffer, the weights and the stored steps stay,
// which is how one group teaches the next.
Status GroupRateController::set_gop(int gop_length, int b_count) {
    if (gop_length == 0) return Status::kOutOfRange;
    const int p = static_cast<int>(RateKind::kP), b = static_cast<int>(RateKind::kB);
    if (with_b_) {
        const int p_count = (gop_length - 1) / (b_count + 1);
        int b_pictures;
        // The first group of a shape is shorter than those after it. Length 12 with two B pictures
        // between anchors gives 3 P and 6 B pictures at first, 10 in all, and later 3 P and 8 B,
        // the full 12.
        if (gop_length == gop_length_ && b_count == b_count_ && total_commits_ != 0) {
            b_pictures = gop_length - 1 - p_count;
        } else {
            gop_length_ = gop_length;
            b_count_ = b_count;
            total_commits_ = 0;
            b_pictures = p_count * b_count;
        }
        pictures_per_gop_ = p_count + 1 + b_pictures;
        planned_[p] = p_count;
        planned_[b] = b_pictures;
    } else {
        gop_length_ = gop_length;
        planned_[p] = gop_length - 1;
        small_history_ = 0;
    }
    budget_ = adjusted_budget_ = group_budget(gop_size(), base_target_);
    spent_ = committed_ = 0;
    std::ranges::fill(bits_, 0);
    std::ranges::fill(counts_, 0);
    std::ranges::fill(quantiser_sums_, 0);
    overflow_ = false;
    if (!with_b_) last_intra_step_ = 0;
    first_half_ = true;
    // Last, since it reads the planned counts and the budget set above.
    split_budget();
    return Status::kOk;
}

// Forgets the buffer and the history but keeps the stored steps, their minimums and the weights.
void GroupRateController::reset() {
    buffer_ = last_size_ = attempts_ = 0;
    std::ranges::fill(offsets_, 0);
    std::ranges::fill(counts_, 0);
    small_history_ = 0;
    overflow_ = false;
    last_type_ = 0;
    first_half_ = true;
    if (with_b_) {
        total_commits_ = 0;
    } else {
        spent_ = committed_ = 0;
        std::ranges::fill(bits_, 0);
    }
    budget_ = adjusted_budget_ = group_budget(gop_length_, base_target_);
    split_budget();
}

void GroupRateController::initial_steps(int64_t frame_bytes) {
    KindQuantiser& intra = kind_of(RateKind::kI);
    intra.step = static_cast<int>(std::clamp<int64_t>(unsigned_quotient(frame_bytes, targets_[0]) / 3, 1, 31));
    current_step_ = intra.step;
    kind_of(RateKind::kP).step =
        initial_predicted_step(unsigned_quotient(frame_bytes, targets_[static_cast<int>(RateKind::kP)]) / 5);
    if (with_b_)
        kind_of(RateKind::kB).step =
            initial_predicted_step(unsigned_quotient(frame_bytes, targets_[static_cast<int>(RateKind::kB)]) / 6);
}

void GroupRateController::lower_after_small_attempts(RateKind kind) {
    const bool lower = kind == RateKind::kP ? small_history_ & 1 : small_history_ != 0;
    if (!lower) return;
    KindQuantiser& own = kind_of(kind);
    if (current_step_ >= 10) {
        --current_step_;
        --own.step;
    } else {
        current_half_ = false;
    }
    own.half = false;
}

Status GroupRateController::check_picture(int picture_type, int bytes, int buffer_verdict) {
    if (with_b_ && attempts_ != 0) small_history_ >>= 1;
    if (bytes == 0) return Status::kOutOfRange;
    // Kept even for type 5, whose size the commit adds to what the group has spent.
    last_size_ = bytes;
    if (picture_type == 5) return Status::kOk;
    const RateKind kind = rate_kind(picture_type);
    if (ignores(picture_type) || kind == RateKind::kNone) return Status::kOk;
    const int index = static_cast<int>(kind);
    const float ratio = static_cast<float>(bytes) / static_cast<float>(std::max(targets_[index], 1));
    last_sizes_[index] = bytes;
    const bool small = ratio < kSmallAttempt;
    if (!with_b_)
        small_history_ = small;
    else if (kind != RateKind::kB)
        small_history_ = (small_history_ << 1 | small) & 3;
    // Once `resplit` finds the group out of budget, each picture judged counts as too large until
    // a new group or a reset.
    if (overflow_) buffer_verdict = kOverflow;
    if (!constant_) update_quant(kind, buffer_verdict, ratio);
    ++attempts_;
    return Status::kOk;
}

// As `rescale_intra`, but the proposal is rounded lower and the minimum follows the step: step 8
// with 1.5 proposes 11 and becomes 10, and a minimum of 4 becomes 7 with B pictures, or 6 without.
void GroupRateController::rescale(RateKind kind, double ratio) {
    if (ratio == 1) return;
    KindQuantiser& own = kind_of(kind);
    const int proposal = clamp_step(static_cast<int>(ratio * own.step - 0.5));
    if (proposal != own.step) own.half = false;
    const int step = (own.step + proposal + 1) >> 1;
    own.minimum = clamp_step(with_b_ ? (step + own.minimum) >> 1 : (step + own.minimum - 1) >> 1);
    own.step = std::max(std::min(step, kCoarsestStep), own.minimum);
}

// Shares what is left of the budget among the pictures still planned. With 60,000 bytes for two P
// and eight B pictures, a B weighing half a P, the share is 6: 10,000 for a P and 5000 for a B.
void GroupRateController::resplit(int remaining) {
    const int p = static_cast<int>(RateKind::kP), b = static_cast<int>(RateKind::kB);
    const int old_p = targets_[p], old_b = targets_[b];
    if (base_target_ < remaining && committed_ != gop_size()) {
        if (with_b_) {
            const float relative = weights_[b] / weights_[p];
            const float share =
                static_cast<float>(planned_[b] - counts_[b]) * relative + static_cast<float>(planned_[p] - counts_[p]);
            targets_[p] = share > 0 ? static_cast<int>(static_cast<float>(remaining) / share) : remaining;
            targets_[b] = static_cast<int>(relative * static_cast<float>(targets_[p]));
        } else {
            const int left = planned_[p] - counts_[p];
            targets_[p] = left > 0 ? remaining / left : remaining;
        }
    } else {
        // A picture's worth or less is left, or the group is complete. Targets above half the base
        // target lose a quarter: with a base of 5000, 4000 becomes 3000 and 2400 stays.
        overflow_ = true;
        for (const int kind : {p, b})
            if (targets_[kind] > base_target_ / 2) targets_[kind] = static_cast<int>(targets_[kind] * 0.75f);
    }
    const auto ratio = [&](int old_target, int new_target) {
        // A target below a quarter of the base leaves the step alone, as its ratio would throw the
        // step far up.
        return (base_target_ >> 2) > new_target ? 1.0 : target_ratio(old_target, new_target);
    };
    rescale(RateKind::kP, ratio(old_p, targets_[p]));
    if (with_b_) rescale(RateKind::kB, ratio(old_b, targets_[b]));
}

// Carries the group's surplus or debt into the buffer, learns new weights from its sizes and
// steps, and opens the next group.
void GroupRateController::end_gop() {
    const int i = 0, p = static_cast<int>(RateKind::kP), b = static_cast<int>(RateKind::kB);
    const int intra_target = targets_[i];
    buffer_ += budget_ - spent_;
    if (with_b_) {
        buffer_ = std::clamp(buffer_, -4 * budget_, 4 * budget_);
        // Mean step plus one, from sums of doubled steps: 96 over four pictures gives 13. The
        // counts must not be zero, which `commit_picture` sees to before it calls this.
        const int q_p = quantiser_sums_[p] / (2 * counts_[p]) + 1, q_b = quantiser_sums_[b] / (2 * counts_[b]) + 1;
        quantiser_sums_[p] = q_p;
        quantiser_sums_[b] = q_b;
        if (bits_[i] && bits_[p] && bits_[b] && planned_[p] > 0 && planned_[b] > 0) {
            const auto intra_complexity = static_cast<float>(bits_[i]) * static_cast<float>(last_intra_step_);
            weights_[p] = std::min(
                (static_cast<float>(bits_[p] / planned_[p] * q_p) / intra_complexity + weights_[p]) * 0.5f, 1.0f);
            const auto b_complexity = static_cast<float>(q_b * (bits_[b] / planned_[b]));
            weights_[b] = std::min((b_complexity / (static_cast<float>(q_p) * static_cast<float>(bits_[p])) +
                                    b_complexity / intra_complexity + weights_[b]) /
                                       3,
                                   1.0f);
        }
    } else {
        if (bits_[i] && bits_[p] && counts_[p] > 0 && planned_[p] > 0) {
            const int q = quantiser_sums_[p] / (2 * planned_[p]) + 1;
            quantiser_sums_[p] = q;
            weights_[p] = std::min((static_cast<float>(bits_[p] / counts_[p] * q) /
                                        (static_cast<float>(bits_[i]) * static_cast<float>(last_intra_step_)) +
                                    weights_[p]) *
                                       0.5f,
                                   1.0f);
        }
        buffer_ = std::clamp(buffer_, -4 * budget_, 4 * budget_);
    }
    set_gop(gop_length_, b_count_);
    adjusted_budget_ = std::clamp(budget_ + buffer_, budget_ >> 1, budget_ + (budget_ >> 1));
    const float share = static_cast<float>(planned_[p]) * weights_[p] + 1 +
                        (with_b_ ? static_cast<float>(planned_[b]) * weights_[b] : 0.0f);
    targets_[i] = static_cast<int>(static_cast<float>(adjusted_budget_) / share);
    rescale_intra(static_cast<float>(intra_target) / static_cast<float>(std::max(targets_[i], 1)));
}

void GroupRateController::commit_picture(int picture_type) {
    if (constant_) return;
    const int size = last_size_;
    if (with_b_) ++total_commits_;
    const int committed = ++committed_;
    spent_ += size;
    if (picture_type > (with_b_ ? 12 : 9)) return;
    const RateKind kind = rate_kind(picture_type);
    const int p = static_cast<int>(RateKind::kP), b = static_cast<int>(RateKind::kB);
    if (kind == RateKind::kI || kind == RateKind::kP || (with_b_ && kind == RateKind::kB)) {
        const int index = static_cast<int>(kind);
        bits_[index] += size;
        ++counts_[index];
        if (kind == RateKind::kI)
            last_intra_step_ = current_step_;
        else
            quantiser_sums_[index] += 2 * current_step_ + current_half_;
    } else if (picture_type == 5) {
        // A picture of type 5 uses up a planned place without counting as coded, so that `resplit`
        // doesn't save bytes for it. With two B pictures between anchors, the third picture of the
        // group takes a B place and the fourth a P place.
        if (counts_[0] != 0) --planned_[with_b_ && committed % (b_count_ + 1) == 0 ? b : p];
    } else {
        return;
    }

    const int group = gop_size();
    const bool has_offset = offsets_[p] != 0 || (with_b_ && offsets_[b] != 0);
    bool resplit_now = false;
    // Targets are split again after the first picture, once around the middle of the group, and
    // after a picture of type 5 or one far over its target. The first picture leaves `first_half_`
    // set, so that the middle still gets its turn.
    if (first_half_ && (spent_ > budget_ / 2 || committed == group >> 1)) {
        resplit_now = true;
        if (committed != 1) first_half_ = false;
    } else if (committed == 1) {
        resplit_now = true;
    } else if (picture_type == 5 || has_offset) {
        resplit_now = true;
        first_half_ = false;
    }
    if (resplit_now) resplit(adjusted_budget_ - spent_);
    // With B pictures the group stays open unless it has coded both a P and a B, since `end_gop`
    // divides by both counts.
    if (committed == group && (!with_b_ || (counts_[p] != 0 && counts_[b] != 0))) end_gop();
    attempts_ = 0;
    // After `has_offset` has been read: the jump of a picture far too large ends with that
    // picture.
    std::ranges::fill(offsets_, 0);
}

RateControl::RateControl(const Sequence& sequence, int gop_length, int b_count) {
    if (gop_length <= 1)
        controller_ = std::make_unique<IntraRateController>();
    else
        controller_ = std::make_unique<GroupRateController>(b_count > 0);
    const int quantiser_kind = sequence.quantizer == QuantiserMode::kNonuniform ? RateController::kNonUniform
                               : sequence.quantizer == QuantiserMode::kUniform  ? RateController::kUniform
                                                                                : RateController::kUniformBelow9;
    // Bytes of a raw 4:2:0 frame, with chroma adding half of the luma: 1920 by 1080 gives
    // 3,110,400. Widened first so that the product can't overflow an int.
    const int64_t frame_bytes = int64_t{sequence.width} * sequence.height * 3 / 2;
    // The encoder refuses rates below 8 bits per picture, the only refusal.
    (void)controller_->init(frame_bytes, sequence.bit_rate, gop_length, b_count, sequence.frame_rate, 0,
                            quantiser_kind);
}

namespace {

int scheduler_type(PictureType type) {
    return type == PictureType::kI ? 0 : type == PictureType::kP ? 1 : 3;
}

}  // namespace

// Call it before each `commit`, which judges the step chosen here.
int RateControl::choose_step(PictureType type) {
    return controller_->quantiser(scheduler_type(type)).doubled();
}

// Each picture gets one attempt, checked and booked at once. An empty picture fails the check and
// is not booked.
void RateControl::commit(PictureType type, int, size_t bytes) {
    const int picture_type = scheduler_type(type);
    const int size = static_cast<int>(std::min<size_t>(bytes, INT32_MAX));
    if (controller_->check_picture(picture_type, size, 0) == Status::kOk) controller_->commit_picture(picture_type);
}

}  // namespace kvx::vc1
