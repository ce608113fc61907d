// Chooses each picture's quantiser so that the stream keeps to its bit rate. A controller moves the step of a picture
// kind toward the step that would have hit the kind's size target; the targets follow a plan per group of pictures
// and a virtual buffer of what was saved or overspent.
#pragma once

#include <cstdint>
#include <memory>

#include "media/core/status.h"
#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

/// The picture types of the scheduler: 0 I frame, 1 P frame, 2 mixed-vector P frame, 3 B frame, 4 BI frame, 5 skipped,
/// 6 to 13 field pairs (6 I/I, 7 I/P, 8 P/I, 9 P/P, 10 B/B, 11 B/BI, 12 BI/B, 13 BI/BI).
enum class RateKind : uint8_t { kI, kP, kB, kNone };
RateKind rate_kind(int picture_type);

/// The largest PQINDEX.
constexpr int kCoarsestStep = 31;

struct QuantiserChoice {
    int step = 1;       ///< PQUANT, 1 to 31.
    bool half = false;  ///< HALFQP, for steps below 9.
    bool uniform = true;
    int doubled() const { return 2 * step + half; }
};

/// Step, half flag and minimum of one picture kind.
struct KindQuantiser {
    int step = 1;
    bool half = false;
    int minimum = 1;
};

class RateController {
public:
    /// What the quantiser kind of `init` means.
    enum QuantiserKind { kUniform = 1, kNonUniform = 2, kUniformBelow9 = 3 };
    /// The combined verdict of the buffer models on an attempt that overflowed.
    static constexpr int kOverflow = static_cast<int>(Status::kBufferTooSmall);

    virtual ~RateController() = default;

    /// `frame_bytes` is the size of one raw picture; `constant` a doubled quantiser 2 to 62, or 0 for rate control.
    Status init(int64_t frame_bytes, int bit_rate, int gop_length, int b_count, double frame_rate, int constant,
                int quantiser_kind);
    virtual Status set_gop(int gop_length, int b_count) = 0;
    virtual void reset() = 0;

    /// The quantiser for a picture of this type; remembers it as the one being tried.
    QuantiserChoice quantiser(int picture_type);
    /// Steers by the size of the last attempt, in bytes, and the verdict of the buffer models (0 or `kOverflow`).
    virtual Status check_picture(int picture_type, int bytes, int buffer_verdict) = 0;
    /// Books the picture whose size was checked last.
    virtual void commit_picture(int picture_type) = 0;

    int base_target() const { return base_target_; }
    const KindQuantiser& of(RateKind kind) const { return kinds_[static_cast<int>(kind)]; }

protected:
    /// The kind whose step serves a picture type.
    virtual RateKind classify(int picture_type) const { return rate_kind(picture_type); }
    virtual void initial_steps(int64_t frame_bytes) = 0;
    /// The adjustment of the current step for recent small attempts.
    virtual void lower_after_small_attempts(RateKind kind) = 0;
    void update_quant(RateKind kind, int verdict, float ratio);
    /// How an attempt's size compares with its target: beyond the upper ratio or overflowing a buffer, at most the
    /// lower ratio, or between that and 0.9.
    enum class SizeClass : uint8_t { kLarge, kSmall, kSlightlySmall };
    /// An attempt at `step` and `half` that came to `ratio` times its target; `proposal` is the step that the ratio
    /// suggests.
    struct Attempted {
        int step;
        bool half;
        float ratio;
        SizeClass size;
        int proposal;
    };
    /// The next step of I pictures after `attempt`, from `own`, theirs so far, into `next`, which comes with the half
    /// flag that the size suggests and their least step so far.
    static void step_intra(const Attempted& attempt, const KindQuantiser& own, KindQuantiser& next);
    /// The same of P or B pictures, `kind`; a large overshoot puts the rest of its step off to the next of them.
    void step_predicted(RateKind kind, const Attempted& attempt, const KindQuantiser& own, KindQuantiser& next);
    void rescale_intra(double ratio);

    KindQuantiser& kind_of(RateKind kind) { return kinds_[static_cast<int>(kind)]; }

    int bit_rate_ = 0;
    double frame_rate_ = 0;
    int gop_length_ = 1;
    int b_count_ = 0;
    int buffer_ = 0;    ///< Accumulated target minus spent, bytes.
    int attempts_ = 0;  ///< Since the last commit.
    int current_step_ = 1;
    bool current_half_ = true;
    KindQuantiser kinds_[3];
    int offsets_[3] = {};  ///< Extra step for the next picture of a kind after a large overshoot.
    int last_size_ = 0;
    int base_target_ = 0;  ///< T, bytes per picture.
    int last_type_ = 0;
    float lower_ratio_ = 0.6f;
    float upper_ratio_ = 1.1f;
    bool constant_ = false;
    int quantiser_kind_ = kUniformBelow9;
};

/// For streams of I pictures: one target per picture, from a virtual buffer.
class IntraRateController final : public RateController {
public:
    ~IntraRateController() override { reset(); }
    Status set_gop(int, int) override { return Status::kOk; }
    void reset() override;
    Status check_picture(int picture_type, int bytes, int buffer_verdict) override;
    void commit_picture(int picture_type) override;

private:
    RateKind classify(int picture_type) const override { return picture_type == 5 ? RateKind::kNone : RateKind::kI; }
    void initial_steps(int64_t frame_bytes) override;
    void lower_after_small_attempts(RateKind) override {}

    int next_target_ = 0;
    int previous_target_ = 0;
};

/// For groups of I and P pictures, and with `with_b`, of B pictures too: a budget per group, split between the kinds by
/// complexity weights learned from the previous group and split again as the group goes on.
class GroupRateController final : public RateController {
public:
    explicit GroupRateController(bool with_b) : with_b_(with_b) {}
    ~GroupRateController() override { reset(); }

    Status set_gop(int gop_length, int b_count) override;
    void reset() override;
    Status check_picture(int picture_type, int bytes, int buffer_verdict) override;
    void commit_picture(int picture_type) override;

    int target(RateKind kind) const { return targets_[static_cast<int>(kind)]; }
    int pictures_per_gop() const { return pictures_per_gop_; }
    int planned(RateKind kind) const { return planned_[static_cast<int>(kind)]; }
    bool overflowed() const { return overflow_; }
    float weight(RateKind kind) const { return weights_[static_cast<int>(kind)]; }

private:
    void initial_steps(int64_t frame_bytes) override;
    void lower_after_small_attempts(RateKind kind) override;
    void split_budget();
    void resplit(int remaining);
    void end_gop();
    void rescale(RateKind kind, double ratio);
    int gop_size() const { return with_b_ ? pictures_per_gop_ : gop_length_; }
    bool ignores(int picture_type) const;

    const bool with_b_;
    int bits_[3] = {};  ///< Bytes spent on each kind in the group.
    bool overflow_ = false;
    int targets_[3] = {};
    int planned_[3] = {1, 0, 0};
    int counts_[3] = {};
    int committed_ = 0;
    int total_commits_ = 0;
    int pictures_per_gop_ = 0;
    int small_history_ = 0;  ///< Bit 0: the last I or P attempt was below 0.75 of its target; bit 1 the one before.
    bool first_half_ = true;
    int last_sizes_[3] = {};
    int budget_ = 0;
    int spent_ = 0;
    int adjusted_budget_ = 0;
    float weights_[3] = {1.0f, 0.8f, 0.6f};
    int quantiser_sums_[3] = {};  ///< Of 2 * step + half over committed pictures.
    int last_intra_step_ = 0;
};

/// What the encoder asks of rate control: a controller chosen by the structure of its groups.
class RateControl {
public:
    RateControl(const Sequence& sequence, int gop_length, int b_count);

    /// The double quantiser, for an I, P or B picture.
    int choose_step(PictureType type);
    void commit(PictureType type, int step, size_t bytes);

private:
    std::unique_ptr<RateController> controller_;
};

}  // namespace kvx::vc1
