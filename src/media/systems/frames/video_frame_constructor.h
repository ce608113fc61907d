// What the video frame constructors share: the walk from start code to start code, and the open frame.
#pragma once

#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>

#include "media/systems/frames/frame_constructor.h"

namespace kvx {

class VideoFrameConstructor : public FrameConstructor {
public:
    void DropUnparsedData() override;
    void Reset() override;
    bool HoldsFrame() const override { return !held_.empty(); }
    /// Whether a frame waits whole, or the bytes kept, open or for a start code, came before `position`.
    bool HoldsBytesBefore(uint64_t position) const override;

protected:
    struct Syntax {
        /// How many bytes from a start code on `on_start_code` wants to see.
        size_t look_ahead = 0;
    };

    VideoFrameConstructor(TrackInfo& track, Syntax syntax) : FrameConstructor(track), syntax_(syntax) {}

    /// The first three-byte start code in `bytes`, or their size.
    virtual size_t find_code(ByteSpan bytes) const;
    /// Takes in the start code at `offset`, where `bytes` begin; there are at least four. If it shows that the open
    /// frame is complete, returns that frame's end instead, and is then called for the same start code again, unless
    /// the frame ends behind it.
    virtual std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) = 0;
    /// From `on_start_code`: the bytes it was shown don't hold enough of the unit to judge it. It is called again for
    /// the same start code once twice as many are buffered, or the stream has ended, so what it did before asking must
    /// bear being done twice.
    void look_further(ByteSpan shown) { wanted_look_ahead_ = 2 * shown.size(); }
    /// Sees every complete frame, whose picture data begin at `picture_offset`; false drops it.
    virtual bool accept(Frame& frame, size_t picture_offset) = 0;

    bool frame_is_open() const { return open_; }
    bool has_picture() const { return picture_.has_value(); }
    /// Starts a frame here. Whatever came before it is dropped.
    void open_frame(Offset offset);
    void start_picture(Offset offset, FrameType type);
    /// For a picture of mixed slices: B outranks P, which outranks I.
    void raise_picture_type(FrameType type) { picture_->type = std::max(picture_->type, type); }
    /// From `accept`: when the frame is shown by the stream's own syntax, as a count of `tick` seconds from an origin
    /// of the stream's. A picture whose packet brought no time stamp (ISO/IEC 13818-1 2.4.3.7 allows that) is placed
    /// by it from the last stamped one, which in the order of decoding may be shown after it, or from the next one
    /// where none came before. A tick of 0 is one that the stream doesn't state: the stamps tell it, as the least
    /// step of time a tick from one stamped picture to the next. `shown` is how many ticks the picture is shown for.
    void note_display_time(int64_t ticks, double tick, int64_t shown = 0) { display_time_ = {ticks, tick, shown}; }
    /// From `accept`: the frame's stamp places no other. It keeps its place in the count all the same.
    void disown_stamp() { display_time_.reset(); }
    /// The least step of time a tick between stamped pictures so far, in seconds, where the ticks were given as 0;
    /// 0 before two have come.
    double measured_tick() const { return measure_.tick; }
    /// The least ratio of the time from one stamped picture to the next to the time that the ticks that the stream
    /// states make of the step, where it states them; 0 before `kStretchSteps` such steps have come, so that one gap
    /// in the pictures doesn't decide. Far above 1 where a writer stretched the stamps.
    double stamp_stretch() const { return measure_.stretch_steps >= kStretchSteps ? measure_.least_stretch : 0; }
    /// Beyond this stretch the stamps, not the ticks that the stream states, tell how far apart its pictures are.
    static constexpr double kLeastStretch = 1.25;
    /// The origin of the counts moved here by a step that the stream doesn't state, so no tick is measured across it.
    void note_clock_restart() { measurable_ = false; }

    /// The least step between the ticks of pictures that follow each other in decoding order, which most streams make
    /// one frame period.
    class LeastStep {
    public:
        void next(int64_t ticks) {
            const int64_t step = last_ ? std::abs(ticks - *last_) : 0;
            last_ = ticks;
            if (step != 0 && (least_ == 0 || step < least_)) least_ = step;
        }
        /// The next picture steps from none.
        void restart() { last_.reset(); }
        /// 0 before a step.
        int64_t ticks() const { return least_; }

    private:
        std::optional<int64_t> last_;
        int64_t least_ = 0;
    };

    /// The rate filter of the MPEG syntaxes: B pictures go first, then P pictures.
    bool allowed_at_rate(FrameType type) const;
    std::optional<Frame> cut_frame() override;

private:
    /// The most pictures that wait for a stamp to be placed from.
    static constexpr size_t kMaxUnplaced = 16;

    /// Gives a frame that the count placed the time at which it is decoded, where its stream's stamps tell that.
    void count_decoding(Frame& frame, bool counted);

    /// Which start of a frame a writer's time stamps count, once a packet has shown it.
    enum class StampedStart : uint8_t { kUnknown, kAccessUnit, kPicture };

    struct Picture {
        Offset offset = 0;
        FrameType type = FrameType::kNone;
        TimeStamps times;
        /// The headers begin in an earlier packet than the picture, whose packet's time stamp is not yet placed.
        bool headers_split = false;
    };

    struct DisplayTime {
        int64_t ticks = 0;
        double tick = 0;  ///< In seconds; 0 where the stream doesn't state it
        int64_t shown = 0;
    };

    /// A frame that may wait for a stamp to be placed from.
    struct Held {
        Frame frame;
        std::optional<DisplayTime> display_time;
        /// The stamp of a frame that it placed far from where the count puts it, which waits for the next stamp to
        /// tell whether the clock moved there or damage moved the stamp alone.
        std::optional<TimeStamps> doubted;
        /// The stamp of the first picture stamped, which has no count to be judged by and waits for the stamps after
        /// it to confirm it.
        std::optional<TimeStamps> unconfirmed;
        /// The count placed it, from the last stamp.
        bool counted = false;
        /// Placed by the count, it waits for a stamp after it in the order of decoding, of a picture shown after it,
        /// to stand: the first stamp that shows a pause before it places it anew.
        bool awaits_stamp = false;

        bool is_doubted() const { return doubted.has_value(); }
        bool placed() const {
            return !doubted && !unconfirmed && !awaits_stamp && (frame.times.known() || !display_time);
        }
    };

    /// A stamped picture's display time and presentation time stamp, from which others are placed.
    using Anchor = std::pair<DisplayTime, double>;

    /// Scans on until a frame is complete, and whether one is, ending at `frame_end`. Not an optional: it is asked for
    /// every packet, and one that holds nothing is returned through memory, where loading it waits for its flag.
    bool find_frame_end(Offset& frame_end);
    std::optional<Frame> close_frame(Offset frame_end);
    std::optional<Frame> next_frame();
    /// Takes the frame's stamp as the one to place from, or places the frame by the last.
    void hold(Frame frame);
    /// Places the frames that follow from a stamped picture.
    void anchor_at(const DisplayTime& stamped, double presentation);
    /// What the steps from one stamped picture to the next have shown of the stamps' tick.
    struct TickMeasure {
        /// The least step of time a tick between stamped pictures, in seconds, for a stream that doesn't state its
        /// tick.
        double tick = 0;
        double least_stretch = 0;
        int stretch_steps = 0;
    };

    /// The seconds that a tick of `time` stands for, by `measure`; 0 where neither the stream nor the stamps tell.
    static double tick_of(const DisplayTime& time, const TickMeasure& measure);
    /// How far a stamp lies from where the count places its picture from `anchor`, by `measure`; nothing where it
    /// can't be told.
    static std::optional<double> distance_from_count(const Anchor& anchor, const DisplayTime& stamped,
                                                     double presentation, const TickMeasure& measure);
    /// Judges a doubted stamp by the next one, at `presentation`: where the next lies nearer the count from the anchor
    /// before the doubt than the count from the doubted stamp, and the doubted stamp puts its picture out of order
    /// with a stamp around it, that stamp alone was moved, and its picture is placed as one without a stamp.
    void settle_doubt(const DisplayTime& next, double presentation);
    /// Where the stamp after the first lies off the count from it, that one is doubted, and the stamp after it judges
    /// both: where that keeps the count from the doubted one and not from the first, and the first puts its picture on
    /// the wrong side of the doubted one's, the first stamp was moved, and its picture is placed by the count from the
    /// doubted one. A join of pieces, whose clock moves, begins with a picture that may open one. Whether it was.
    bool first_was_moved(const Anchor& doubted);
    /// Whether the stamps of the doubted packet keep the clock of those around it, as those of a picture whose count
    /// damage moved do, and not those that damage moved.
    bool doubted_keeps_clock() const;
    void trust(Held& held);
    /// The first stamp, if it waits, stands.
    void trust_first();
    /// Keeps the time of a picture that went among the last few, which judge a doubted stamp.
    void remember(const Anchor& stamped);
    void measure_tick(const DisplayTime& stamped, double presentation);
    void place_held();
    /// For a stream that has brought no stamp before its first frame must go: its own syntax counts the times from
    /// the first picture shown, at 0.
    void count_from_first_shown();

    Syntax syntax_;
    /// What `on_start_code` asked to see of the unit at scanned_, beyond the syntax's look-ahead.
    size_t wanted_look_ahead_ = 0;
    StampedStart stamped_start_ = StampedStart::kUnknown;
    Offset scanned_ = 0;
    bool open_ = false;
    std::optional<Picture> picture_;
    std::optional<DisplayTime> display_time_;
    /// The display time and presentation time stamp of the last stamped picture.
    std::optional<Anchor> anchor_;
    /// `Frame::clock_part` of the last stamped picture.
    std::optional<uint32_t> stamped_part_;
    /// The anchor before a doubted stamp, which judges the stamps after it, by what the steps before the doubt
    /// measured: those from and after a stamp that damage moved measure nothing.
    std::optional<Anchor> doubt_anchor_;
    TickMeasure measure_before_doubt_;
    /// Whether the doubted stamp's picture may open a piece joined on.
    bool doubted_may_join_ = false;
    /// How long after the stamped packet before it the doubted one is decoded, 0 where that isn't known, and whether it
    /// is presented a whole number of ticks after it is decoded.
    double doubted_step_ = 0;
    bool doubted_on_ticks_ = false;
    /// When the last stamped picture to come is decoded, `kNoTime` before one, and how long after the one before it; 0
    /// before two.
    double last_stamped_decoding_ = kNoTime;
    double last_stamped_step_ = 0;
    /// The times of the last pictures that went, stamped or placed by the count, in the order of decoding.
    std::deque<Anchor> recent_;
    static constexpr int kStretchSteps = 3;
    TickMeasure measure_;
    /// No restart of the counts came since the anchor.
    bool measurable_ = true;
    /// The stream comes in packets, whose stamps may come.
    bool packetised_ = false;
    /// Frames in the order of decoding, the first of which awaits its place.
    std::deque<Held> held_;
    /// Of the frame given last, when it is decoded; `kNoTime` before one that tells.
    double last_decoding_ = kNoTime;
};

}  // namespace kvx
