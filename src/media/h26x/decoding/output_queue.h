// Puts decoded pictures into display order and gives them their times.
#pragma once

#include <deque>
#include <optional>
#include <set>

#include "media/h26x/macroblock/picture.h"

namespace kvx::h26x {

/// The n-th picture out gets the n-th smallest time that came in. That is right for containers that give presentation
/// times and for those that only count their samples.
class OutputQueue {
public:
    struct Entry {
        PictureRef picture;
        double time;
        bool damaged;  ///< Beyond what the picture says of itself.
    };

    /// Without a `frame_rate`, untimed input is timed by the pictures' ticks.
    OutputQueue(bool reorder, double frame_rate)
        : reorder_(reorder), frame_duration_(frame_rate > 0 ? 1 / frame_rate : 0) {}

    /// The time of the input that is about to be decoded, or `kNoTime`. It repeats while a unit has more pictures.
    void set_input_time(double time);
    void set_ticks_per_second(double rate) { ticks_per_second_ = rate; }

    /// A picture that B pictures still to come may precede; with it, the B part of a PB frame.
    void add_reference(PictureRef picture, PictureRef b_part = nullptr);
    /// A B picture, or any picture of a stream in display order.
    void add_immediate(PictureRef picture);
    /// A unit without a picture that stands for one that came packed with an earlier unit.
    void add_placeholder();
    /// Shows the last picture that came out again in place of one that is lost, if there was any; in a stream without
    /// B pictures, that is the held reference.
    void add_lost();
    /// A B picture that is not decoded, as one that lacks its past reference where a stream was cut: it is shown at
    /// once, so it takes the earliest time, and the pictures after it keep theirs.
    void add_skipped_b(int64_t ticks);
    /// Releases what is held for reordering, at the end of the stream.
    void flush();

    bool has_output() const { return !ready_.empty(); }
    const Entry& first() const { return ready_.front(); }
    /// The picture stays untouched until the next one is taken. It is damaged if it was so when it was taken.
    Entry take();

private:
    /// Units come a frame apart; one that comes this many frames after the one before follows a gap.
    static constexpr double kGapInFrames = 1.5;

    std::optional<double> time_for(int64_t ticks);
    void close_gap_before(double time);
    /// A picture shown at once; a B picture of a stream that packs them waits for the next unit.
    void add_shown(PictureRef picture, bool may_wait);
    void release_held();
    void release_waiting_b();
    void make_ready(PictureRef picture);

    bool reorder_;
    double frame_duration_;
    double ticks_per_second_ = 1;

    double input_time_ = kNoTime;
    bool input_time_used_ = false;
    double first_input_time_ = kNoTime;
    std::optional<int64_t> first_ticks_;
    double last_time_in_ = 0;
    bool has_time_in_ = false;  ///< Whether `last_time_in_` is a picture's
    double last_time_out_ = 0;
    std::multiset<double> times_;

    PictureRef held_reference_;
    PictureRef held_b_part_;
    /// Whether a B picture came packed into the unit of the reference before it. Then the last B picture waits for a
    /// later unit: only its time lets both be shown.
    bool packs_b_pictures_ = false;
    bool shows_b_pictures_ = false;  ///< Whether a B picture came behind a reference that it is shown before
    PictureRef waiting_b_;
    std::deque<Entry> ready_;
    PictureRef last_taken_;
};

}  // namespace kvx::h26x
