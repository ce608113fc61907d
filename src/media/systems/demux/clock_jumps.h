// Whether a program's clock jumps from one of its references to the next, and whether a reference that seems to is
// damaged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "media/systems/demux/time_unwrapper.h"

namespace kvx {

/// Whether the step from one reference of a program's clock to the next begins a new time base. The clock never steps
/// back: where it does, beyond the rounding of writers, it has restarted, as where recordings were joined end to end.
/// A step ahead longer than any pause could be is a jump too. Where the stream flags a discontinuity (ISO/IEC 13818-1
/// 2.4.3.5), any other step is, unless the clock ran on: forward, and no longer than the 0.1 s that references may lie
/// apart (2.7.2), as some writers flag every reference.
bool is_clock_jump(double step, bool flagged);

/// Whether a reference that steps from the one before it by an unflagged jump is damage to that reference alone: the
/// next reference, which the stream doesn't flag either, goes on from the one before, as a clock that ran on would,
/// never behind it, and not from it. Where it steps from neither by a jump, as after damage that moved a reference back
/// by less than a pause, the clock's own `spacing` of references, from the next to the one after it or else between the
/// two before, where known, tells which it goes on from: a restart begins a line that the next reference continues one
/// spacing on, and damage breaks a line that the references around it keep, two spacings on from the one before.
/// Seconds on one clock.
bool is_damaged_clock_reference(double before, double reference, double next,
                                std::optional<double> spacing = std::nullopt);

/// What a clock reference is that steps from the last one by a jump that the stream doesn't flag.
enum class UnflaggedJump : uint8_t {
    kRestart,      ///< The clock goes on from a new time base.
    kDamaged,      ///< Damage changed this reference alone: it is passed over, and the clock goes on from the last.
    kLastDamaged,  ///< Damage changed the last reference alone: this one goes on from the one before it.
    kNoneFollows,  ///< No other reference can be read: nothing goes on from this one, as the line of a new time base
                   ///< would.
};

/// The references that follow one of a clock, in seconds on the same line, as far as the stream tells them.
struct FollowingReferences {
    std::optional<double> next;     ///< None where the stream flags a discontinuity first, or where it can't be read
    std::optional<double> spacing;  ///< From the next to the one after it, where the stream doesn't flag that one
    bool input_ends = false;        ///< Before any, or the references end: none comes as far as they lie apart
};

/// Judges a `reference` that steps from `last` by an unflagged jump. Damage that moves a reference makes the clock jump
/// to it and back again, where a restart begins a line that goes on. `before` is the reference before the last, where
/// the clock went on from it unflagged by no jump: where this one goes on from it, the last was damaged. Else
/// `following()` reads ahead; with them, `is_damaged_clock_reference` tells, by the spacing of the next two or else of
/// the two before. Nothing before the input's first reference tells whether damage moved it: where `last` is that one,
/// the next going on from this one tells that it was. Seconds on one clock.
template <typename Following>
UnflaggedJump judge_unflagged_jump(std::optional<double> before, double last, double reference, bool last_opens_input,
                                   Following following) {
    if (before && is_damaged_clock_reference(*before, last, reference)) return UnflaggedJump::kLastDamaged;
    const FollowingReferences ahead = following();
    if (ahead.input_ends) return UnflaggedJump::kNoneFollows;
    if (!ahead.next) return UnflaggedJump::kRestart;
    if (last_opens_input && !is_clock_jump(*ahead.next - reference, false)) return UnflaggedJump::kLastDamaged;
    const std::optional<double> spacing = ahead.spacing && !is_clock_jump(*ahead.spacing, false) ? ahead.spacing
                                          : before ? std::optional(last - *before)
                                                   : std::nullopt;
    return is_damaged_clock_reference(last, reference, *ahead.next, spacing) ? UnflaggedJump::kDamaged
                                                                             : UnflaggedJump::kRestart;
}

/// The next two references of a clock among bytes ahead, as a stream's syntax finds them, at the clock's 27 MHz.
struct ReferencesAhead {
    std::optional<int64_t> next, after;
    size_t next_offset = 0;   ///< Where the packet or pack that holds `next` begins among the bytes
    bool breaks = false;      ///< The stream flags a discontinuity first, or its bytes can't be followed further.
    bool input_ends = false;  ///< Before the second
};

/// Those after the reference `last`, in seconds from it, for `judge_unflagged_jump`.
FollowingReferences following_references(int64_t last, const ReferencesAhead& ahead);

/// How many bytes ahead an input that can't seek is read for the references that judge a jump of its clock, as they
/// come: those of a transport stream lie no more than 0.1 s apart, and of a program stream no more than 0.7 s
/// (ISO/IEC 13818-1 2.7.1, 2.7.2), which at 10 Mbit/s, more than a disc carries, is less than this.
inline constexpr size_t kMostBytesReadForJudgement = size_t{2} << 20;

/// The references ahead of an input that can't seek: `peek(count)` gives its next `count` bytes, fewer only where it
/// ends, and `scan` finds the references in them. The bytes are asked for in growing steps, so that a live input is
/// waited for no longer than it must.
template <typename Peek, typename Scan>
ReferencesAhead peek_references_ahead(Peek peek, Scan scan) {
    constexpr size_t kFirstStep = 16 << 10;
    for (size_t count = kFirstStep;; count = std::min(count * 4, kMostBytesReadForJudgement)) {
        const ByteSpan bytes = peek(count);
        ReferencesAhead ahead = scan(bytes);
        ahead.input_ends = bytes.size() < count;
        if (ahead.after || ahead.breaks || ahead.input_ends || count == kMostBytesReadForJudgement) return ahead;
    }
}

/// The clock that the packets after a program's references arrive with, by which their time stamps are judged
/// (`TimeUnwrapper::times_of`).
class ArrivalClock {
public:
    /// Meets the program's next reference. It tells the clock where the clock doesn't jump to it from the last
    /// reference, or, where it is the first of a read, where the clock doesn't jump from it to the next. Where the
    /// clock jumps to it unflagged and the next goes on from the last, damage moved this reference alone
    /// (`is_damaged_clock_reference`): it is passed over. Else the last reference that told, where one did, judges
    /// the stamps beside this one until another tells, so that stamps that the same damage moved are not taken on its
    /// word alone. `next(reads)` gives the next reference among the bytes at hand, or, where `reads`, among those
    /// that come; it is asked only where it tells something, and reads only for a jump.
    template <typename Next>
    void meet(ClockReading reference, Next next, bool flagged) {
        if (!last_) {
            const std::optional<int64_t> after = next(false);
            tells_ = after && !is_clock_jump(seconds_between_clock_references(reference.ticks, *after), false);
        } else if (const double step = seconds_between_clock_references(last_->ticks, reference.ticks);
                   !is_clock_jump(step, flagged)) {
            tells_ = true;
        } else if (const std::optional<int64_t> after = flagged ? std::nullopt : next(true);
                   after &&
                   is_damaged_clock_reference(0, step, seconds_between_clock_references(last_->ticks, *after))) {
            return;
        } else {
            tells_ = false;
        }
        last_ = reference;
        if (tells_) told_ = reference;
    }
    /// Forgets the references met, for a read that begins anew.
    void forget() { last_.reset(), told_.reset(); }
    /// Whether the read has met a reference that wasn't passed over.
    bool has_met() const { return last_.has_value(); }
    /// The references by which the stamps after the last are judged: none, where the read has met none.
    ClockReadings readings() const { return tells_ ? ClockReadings{.told = last_} : ClockReadings{told_, last_}; }

private:
    /// The last reference met that wasn't passed over, and the last that told the clock
    std::optional<ClockReading> last_, told_;
    bool tells_ = false;
};

/// The clock at the arrival of the byte at `position`, which follows the reference `told`, in seconds as `unwrapper`
/// places its references: at the rate at which the bytes between `told` and `other`, a reference before or after it,
/// arrive, where the two lie close enough for a rate; else at `told`'s.
double arrival_seconds(const TimeUnwrapper& unwrapper, ClockReading told, std::optional<ClockReading> other,
                       uint64_t position);

/// Times the sound that a programme leaves unstamped by the arrival of its packets: a writer sends a packet of sound
/// as far ahead of the presentation of the frame that it sends the packet for (`lead_of_sent_frame`) as it sends the
/// pictures ahead of their decoding, which their stamps show (`TimeStamps::by_clock`).
class ArrivalTimer {
public:
    /// Of a packet of a track of `type` that arrives at `arrival` seconds, with its `times`: those of a picture tell
    /// the lead; a packet of sound without a stamp takes its time by the clock.
    void time(TrackType type, double arrival, TimeStamps& times);
    /// Whether `time` takes anything of such a packet, which spares placing it on the clock: a writer keeps its lead,
    /// so once the first pictures have told it, one picture in so many keeps it up to date.
    bool takes(TrackType type, const TimeStamps& times) {
        if (is_audio(type)) return !times.known();
        return is_video(type) && times.known() && (leads_.size() < kLeadPictures || ++pictures_ % kLeadSpacing == 0);
    }

private:
    /// The leads of the last pictures: enough for the one that most keep, where a few were sent late or early.
    static constexpr size_t kLeadPictures = 15, kLeadSpacing = 16;
    std::deque<double> leads_;
    size_t pictures_ = 0;
};

/// More jumps of the clock than any recording has. A timeline keeps no more, nor a parser before they are taken, which
/// bounds the work and the memory that a hostile file can cause.
inline constexpr size_t kMaxClockJumps = 1024;

/// Follows the references of one clock as a read meets them, and tells where the clock jumps: a step that damage to
/// one reference makes is no jump (`judge_unflagged_jump`), as a timeline judges it.
class ClockReferenceFollower {
public:
    /// Forgets the references met, for a read that begins anew, at the input's start or elsewhere.
    void begin_read(bool at_input_start) {
        forget_references();
        reads_from_start_ = at_input_start;
        first_of_input_ = false;
    }
    /// Forgets the references met, for another clock that counts from its own.
    void forget_references() {
        last_.reset();
        earlier_.reset();
    }

    /// The step in seconds from the last reference by which the clock jumps to `reference`, where one is to be noted,
    /// which is only while `may_note`. `flagged` tells whether the stream flags a discontinuity since the last; an
    /// unflagged jump is judged by the references after the last, which `following(last)` gives. The input is read
    /// ahead for them no more often than `kMaxClockJumps` times, which bounds what a hostile file costs.
    template <typename Following>
    std::optional<double> follow(int64_t reference, bool flagged, bool may_note, Following following) {
        std::optional<double> jump;
        std::optional<int64_t> continued;
        if (const std::optional<int64_t> last = last_) {
            const double step = seconds_between_clock_references(*last, reference);
            const bool jumps = is_clock_jump(step, flagged);
            if (jumps && !flagged && may_note) {
                // Seconds from the last reference.
                const auto before =
                    earlier_ ? std::optional(-seconds_between_clock_references(*earlier_, *last)) : std::nullopt;
                const auto ahead = [&] {
                    if (reads_ahead_ >= kMaxClockJumps) return FollowingReferences{};
                    ++reads_ahead_;
                    return following(*last);
                };
                const UnflaggedJump judged = judge_unflagged_jump(before, 0, step, first_of_input_, ahead);
                if (judged == UnflaggedJump::kNoneFollows) return std::nullopt;
                first_of_input_ = false;
                if (judged == UnflaggedJump::kDamaged) return std::nullopt;
                if (judged == UnflaggedJump::kLastDamaged) {
                    earlier_.reset();
                    last_ = reference;
                    return std::nullopt;
                }
            }
            first_of_input_ = false;
            if (jumps && may_note) jump = step;
            if (!jumps && !flagged) continued = last;
        }
        if (!last_) first_of_input_ = std::exchange(reads_from_start_, false);
        earlier_ = continued;
        last_ = reference;
        return jump;
    }

private:
    /// The last reference that wasn't judged damaged, and the one before it where the clock went on from it unflagged
    /// by no jump
    std::optional<int64_t> last_, earlier_;
    bool reads_from_start_ = true;  ///< Whether no reference has been met since the read began at the input's start
    bool first_of_input_ = false;   ///< Whether the last reference is the input's first
    size_t reads_ahead_ = 0;        ///< For judgements, over every read
};

}  // namespace kvx
