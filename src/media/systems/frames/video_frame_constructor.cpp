#include "media/systems/frames/video_frame_constructor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

/// Seconds by which a stamp may lie off the place that the count gives its picture before it is doubted: more than
/// the rounding of any writer, and less than a picture lasts at any rate that moves pictures past each other.
constexpr double kOffTheCount = 0.01;
/// The same for a picture that may begin a piece joined on: more than the steps of a varying rate, and than the
/// overlap of pieces joined on.
constexpr double kFarFromTheCount = 0.5;
/// Seconds by which a stamp may put its picture on the wrong side of another, for the rounding of writers.
constexpr double kMostDisorder = 0.005;
/// Seconds by which stamps of 90 kHz may lie off a whole number of ticks for rounding: a field of 59.94 Hz lasts
/// 1501.5 of their periods.
constexpr double kStampRounding = 0.0001;

double decoding_stamp(const TimeStamps& times) {
    return times.decoding >= 0 ? times.decoding : times.presentation;
}

/// Whether `seconds` are a whole number of ticks of `tick` seconds.
bool is_whole_ticks(double seconds, double tick) {
    return tick > 0 && std::abs(seconds / tick - std::round(seconds / tick)) * tick < kStampRounding;
}

/// Whether a packet is presented a whole number of ticks after it is decoded, as the clock of a stream's stamps has it.
/// A stamp that damage moved isn't, for no bit of a stamp of 90 kHz is a whole number of the periods of a field or a
/// frame at any rate that the standards give (ISO/IEC 13818-1 2.4.3.7).
bool is_presented_on_ticks(const TimeStamps& times, double tick) {
    const double decoded = decoding_stamp(times);
    return times.presentation >= decoded && is_whole_ticks(times.presentation - decoded, tick);
}

}  // namespace

void VideoFrameConstructor::DropUnparsedData() {
    FrameConstructor::DropUnparsedData();
    scanned_ = end();
    wanted_look_ahead_ = 0;
    open_ = false;
    picture_.reset();
    display_time_.reset();
    anchor_.reset();
    stamped_part_.reset();
    doubt_anchor_.reset();
    recent_.clear();
    last_decoding_ = last_stamped_decoding_ = kNoTime;
    last_stamped_step_ = 0;
    // The frames that wait are whole, but the next stamp lies beyond the jump, and judges none of theirs.
    for (Held& held : held_) {
        if (held.doubted) held.frame.times = *std::exchange(held.doubted, std::nullopt);
        if (held.unconfirmed) held.frame.times = *std::exchange(held.unconfirmed, std::nullopt);
        held.display_time.reset();
        held.awaits_stamp = false;
    }
}

bool VideoFrameConstructor::HoldsBytesBefore(uint64_t position) const {
    return !held_.empty() || (begin() != end() && !packets().empty() && packets().front().position < position);
}

size_t VideoFrameConstructor::find_code(ByteSpan bytes) const {
    return find_start_code(bytes);
}

void VideoFrameConstructor::open_frame(Offset offset) {
    discard_before(offset);
    open_ = true;
}

void VideoFrameConstructor::Reset() {
    FrameConstructor::Reset();
    stamped_start_ = StampedStart::kUnknown;
    held_.clear();
    doubt_anchor_.reset();
    recent_.clear();
    last_decoding_ = last_stamped_decoding_ = kNoTime;
    last_stamped_step_ = 0;
    measure_.tick = 0;
    measurable_ = true;
}

// A PES time stamp belongs to the first access unit that commences in the packet (ISO/IEC 13818-1 2.4.3.7), and an
// access unit begins with the sequence or group header before its picture (2.1.1). Some writers count the picture
// start code instead. Both agree on a packet in which the headers begin, if no earlier frame took its stamp; and where
// the headers and the picture are split between packets, such a stamp shows that the writer counts the headers.
void VideoFrameConstructor::start_picture(Offset offset, FrameType type) {
    const TimeStamps times = take_times(begin());
    const bool split = !same_packet(begin(), offset);
    if (split && times.known()) stamped_start_ = StampedStart::kAccessUnit;
    picture_ = {offset, type, times, split && !times.known()};
}

bool VideoFrameConstructor::allowed_at_rate(FrameType type) const {
    switch (type) {
        case FrameType::kI:
        case FrameType::kD: return true;
        case FrameType::kP: return std::abs(rate()) < 4;
        case FrameType::kB: return std::abs(rate()) < 3;
        default: return false;
    }
}

// A frame waits only for a stamp that may come: an input without packets has none.
std::optional<Frame> VideoFrameConstructor::cut_frame() {
    const auto waits = [&] {
        const bool has_packets = !packets().empty() && !packets().back().is_raw;
        packetised_ |= has_packets;
        return !held_.front().placed() && held_.size() <= kMaxUnplaced && has_packets;
    };
    while (held_.empty() || waits()) {
        std::optional<Frame> frame = next_frame();
        if (!frame) {
            if (!ended() || held_.empty()) return std::nullopt;
            break;
        }
        hold(std::move(*frame));
    }
    // A doubted stamp that no later one came to judge stands, and so does a first one that none came to confirm.
    if (held_.front().doubted) trust(held_.front());
    if (held_.front().unconfirmed) trust_first();
    if (!held_.front().placed() && !anchor_) count_from_first_shown();
    if (const Held& front = held_.front(); front.display_time && front.frame.times.known())
        remember({*front.display_time, front.frame.times.presentation});
    const bool counted = held_.front().counted;
    Frame frame = std::move(held_.front().frame);
    held_.pop_front();
    count_decoding(frame, counted);
    return frame;
}

// A writer may stamp only some pictures of H.264, whose decoding times then lie ahead of their presentation: a picture
// that the count placed is decoded a frame on from the one before it (ISO/IEC 13818-1 2.7.5), and one stamped with its
// presentation time alone is decoded then (2.4.3.7).
void VideoFrameConstructor::count_decoding(Frame& frame, bool counted) {
    const VideoStreamRecord* video = track().video();
    if (track().type != TrackType::kH264 || !video || !(video->frame_rate > 0)) return;
    const double step = (frame.is_field ? 0.5 : 1.0) / video->frame_rate;
    if (counted && frame.times.decoding < 0 && last_decoding_ >= 0 && frame.times.known())
        frame.times.decoding = std::min(last_decoding_ + step, frame.times.presentation);
    if (frame.times.known())
        last_decoding_ = frame.times.decoding >= 0 ? frame.times.decoding : frame.times.presentation;
}

std::optional<Frame> VideoFrameConstructor::next_frame() {
    for (Offset frame_end = 0; find_frame_end(frame_end);)
        if (auto frame = close_frame(frame_end)) return frame;

    if (ended() && has_picture()) {
        scanned_ = end();
        return close_frame(end());
    }
    // One byte stays, for the zero that may lead a start code.
    if (!open_ && scanned_ > begin()) discard_before(scanned_ - 1);
    return std::nullopt;
}

bool VideoFrameConstructor::find_frame_end(Offset& frame_end) {
    for (;; scanned_ += kStartCodePrefixSize) {
        const size_t needed = ended() ? kStartCodeSize : std::max(syntax_.look_ahead, wanted_look_ahead_);
        const ByteSpan unscanned = bytes_from(scanned_);
        const size_t found = find_code(unscanned);
        if (found == unscanned.size()) {
            scanned_ += found - std::min(found, kStartCodePrefixSize - 1);
            return false;
        }
        scanned_ += found;
        if (unscanned.size() - found < needed) return false;
        wanted_look_ahead_ = 0;
        if (const auto end = on_start_code(scanned_, unscanned.subspan(found))) {
            // An end code belongs to the frame that it ends, and isn't seen again.
            scanned_ = std::max(scanned_, *end);
            frame_end = *end;
            return true;
        }
        if (wanted_look_ahead_ != 0 && !ended()) return false;
    }
}

std::optional<Frame> VideoFrameConstructor::close_frame(Offset frame_end) {
    if (picture_->headers_split && stamped_start_ != StampedStart::kAccessUnit) {
        // The stamp of the picture's packet is this picture's if the writer counts picture start codes, else that of
        // the next frame to begin there. If none does, it is this one's, and the writer counts pictures.
        const bool next_in_packet = frame_end != end() && same_packet(picture_->offset, frame_end);
        const TimeStamps times = take_times(picture_->offset);
        if (!next_in_packet && times.known()) stamped_start_ = StampedStart::kPicture;
        if (!next_in_packet || stamped_start_ == StampedStart::kPicture) picture_->times = times;
    }
    const size_t picture_offset = picture_->offset - begin();
    Frame frame = take_frame(frame_end, picture_->times);
    frame.type = picture_->type;
    open_ = false;
    picture_.reset();
    display_time_.reset();
    if (accept(frame, picture_offset)) return frame;
    // A picture left out keeps its place in the count, so its stamp still places the frames around it, as the first
    // picture of a group entered by a seek, which its leading B pictures' packet stamps.
    if (const auto display_time = std::exchange(display_time_, std::nullopt); display_time && frame.times.known()) {
        stamped_part_ = frame.clock_part;
        anchor_at(*display_time, frame.times.presentation);
        remember({*display_time, frame.times.presentation});
        place_held();
    }
    return std::nullopt;
}

// A stamp off the place where the count places its picture from the anchor is doubted, and its picture waits for the
// next stamp: where the clock moved, by a pause in the pictures or a join, the stamps after the move follow it; where
// damage moved that stamp alone, the next one lies where the count places it again. It places the pictures after it all
// the same until it is judged, so that a stream whose stamps stand is timed as it would be without the doubt.
void VideoFrameConstructor::hold(Frame frame) {
    const std::optional<DisplayTime> display_time = std::exchange(display_time_, std::nullopt);
    std::optional<TimeStamps> doubted, unconfirmed;
    const double decoded_before = last_stamped_decoding_;
    if (frame.times.known()) {
        last_stamped_step_ = decoded_before >= 0 ? decoding_stamp(frame.times) - decoded_before : 0;
        last_stamped_decoding_ = decoding_stamp(frame.times);
    }
    if (display_time && frame.times.known()) {
        settle_doubt(*display_time, frame.times.presentation);
        const double presentation = frame.times.presentation;
        const bool is_first = !anchor_ && reads_from_start();
        // A picture that opens a coded sequence in a packet of its own, where the clock jumps after the last stamped
        // picture, may begin a piece that was joined on, whose pictures the job lays on from those before: it goes in
        // its turn among the other streams, and only a stamp far off waits. Where the clock runs on, such a stamp off
        // the count is damage, or a pause, as for any other picture.
        const bool clock_jumped = stamped_part_ && *stamped_part_ != frame.clock_part;
        const bool may_join = clock_jumped && frame.begins_packet && opens_coded_sequence(frame.bytes, track().type);
        stamped_part_ = frame.clock_part;
        const double doubted_beyond = may_join ? kFarFromTheCount : kOffTheCount;
        if (anchor_ && !doubt_anchor_ &&
            distance_from_count(*anchor_, *display_time, presentation, measure_).value_or(0) > doubted_beyond) {
            doubt_anchor_ = anchor_;
            measure_before_doubt_ = measure_;
            doubted_may_join_ = may_join;
            doubted_step_ = decoded_before >= 0 ? last_stamped_step_ : 0;
            doubted_on_ticks_ = is_presented_on_ticks(frame.times, tick_of(*display_time, measure_));
            doubted = frame.times;
            frame.times.presentation = kNoTime;
        }
        // The first stamp waits only while the next one is doubted.
        if (!doubted) trust_first();
        anchor_at(*display_time, presentation);
        if (is_first) {
            unconfirmed = frame.times;
            frame.times.presentation = kNoTime;
        }
    }
    // A stamp that stands, with no doubt before it, confirms the count that placed the pictures shown before it.
    if (display_time && frame.times.known() && std::ranges::none_of(held_, &Held::is_doubted))
        for (Held& held : held_)
            if (held.display_time && held.display_time->ticks < display_time->ticks) held.awaits_stamp = false;
    held_.push_back({std::move(frame), display_time, doubted, unconfirmed});
    place_held();
}

// A next stamp that lies off the count from the anchor before the doubt, or no nearer it than the count from the
// doubted stamp, follows a clock that moved there, as at a pause or a join, however little it moved. While the stamps
// keep the count from before, they show damage once the doubted stamp puts its picture on the wrong side of one of
// them, or of those just before it, that the count puts it before or after: a stream of varying rate or a stretch keeps
// the order of its pictures. The pictures that it passed may come well after it in the order of decoding, as B pictures
// after the picture that they are predicted from, and the doubt waits for them as long as frames may wait.
void VideoFrameConstructor::settle_doubt(const DisplayTime& next, double presentation) {
    const auto held = std::ranges::find_if(held_, &Held::is_doubted);
    if (held == held_.end() || !doubt_anchor_) return;
    const Anchor before = *doubt_anchor_;
    const Anchor doubted = {*held->display_time, held->doubted->presentation};
    const TickMeasure& measure = measure_before_doubt_;
    const std::optional<double> from_before = distance_from_count(before, next, presentation, measure);
    const std::optional<double> from_doubted = distance_from_count(doubted, next, presentation, measure);
    if (from_before && from_doubted && *from_before > kOffTheCount && *from_doubted <= kOffTheCount &&
        first_was_moved(doubted)) {
        measure_ = measure_before_doubt_;
        return trust(*held);
    }
    trust_first();
    if (!from_before || !from_doubted) return trust(*held);
    if (*from_before > kOffTheCount || *from_doubted <= *from_before) {
        // The pictures shown after the doubted one that the count placed from a stamp before the move are placed
        // again, from the next stamp. Where the clock paused, so are those that the count placed before the doubted
        // one and after every picture that keeps its time from before the pause, as an I picture whose time its
        // leading B pictures' packets tell: the pause lies behind the last picture that a stamp placed before it. A
        // picture on the clock before a jump keeps its count.
        const double tick = tick_of(doubted.first, measure);
        const auto counted_ticks = static_cast<double>(doubted.first.ticks - before.first.ticks);
        const bool paused = tick != 0 && doubted.second > before.second + counted_ticks * tick;
        int64_t kept = before.first.ticks;
        for (const Anchor& gone : recent_) kept = std::max(kept, gone.first.ticks);
        for (const Held& other : held_)
            if (other.display_time && other.frame.times.known() && !other.counted)
                kept = std::max(kept, other.display_time->ticks);
        // A B picture is shown as it is decoded. One that the count shows straight after the last picture kept from
        // before the pause, and that is decoded straight after it, is shown on that picture's clock, as a decoder
        // shows it: the B pictures that lead a group stay before the pause at the I picture that opens it.
        for (auto other = held_.begin(); held - other > 1; ++other) {
            const Held& after = *std::next(other);
            const std::optional<DisplayTime>& time = other->display_time;
            if (time && time->ticks == kept && time->shown != 0 && after.counted && after.frame.type == FrameType::kB &&
                after.display_time && after.display_time->ticks == kept + time->shown)
                kept = after.display_time->ticks;
        }
        for (auto other = held_.begin(); other != held_.end(); ++other) {
            const bool before_doubted = other < held;
            if (before_doubted && (!paused || other->frame.clock_part != held->frame.clock_part)) continue;
            if (other->counted && other->display_time->ticks > (before_doubted ? kept : doubted.first.ticks)) {
                other->counted = false;
                other->frame.times.presentation = kNoTime;
            }
        }
        return trust(*held);
    }
    // A picture that lands where another is shown passes it too.
    const auto passes = [&doubted](const Anchor& other) {
        const auto& [time, at] = other;
        return (time.ticks < doubted.first.ticks && at > doubted.second - kMostDisorder) ||
               (time.ticks > doubted.first.ticks && at < doubted.second + kMostDisorder);
    };
    // The pictures that wait with it stand at their stamps, or where the count from before places them, as the stamps
    // around them show.
    const auto passes_waiting = [&](const Held& other) {
        if (!other.display_time || other.doubted) return false;
        if (other.frame.times.known() && !other.counted)
            return passes({*other.display_time, other.frame.times.presentation});
        const double tick = tick_of(*other.display_time, measure);
        const auto counted = static_cast<double>(other.display_time->ticks - before.first.ticks);
        return tick != 0 && passes({*other.display_time, before.second + counted * tick});
    };
    if (!passes({next, presentation}) && std::ranges::none_of(recent_, passes) &&
        std::ranges::none_of(held_, passes_waiting))
        return;
    // Where the doubted packet's stamps keep the clock of those before it, damage moved its picture's count, as a
    // flipped bit of its pic_order_cnt_lsb does, and not its stamp: the picture keeps its stamp. Else the pictures
    // that the moved stamp placed are placed again, from the stamps around it. Either way, those after it are placed
    // from the stamps and not from the doubted count.
    if (doubted_keeps_clock()) held->frame.times = *held->doubted;
    held->doubted.reset();
    for (auto later = held; later != held_.end(); ++later)
        if (std::exchange(later->counted, false)) later->frame.times.presentation = kNoTime;
    if (anchor_ && anchor_->first.ticks == doubted.first.ticks && anchor_->second == doubted.second) anchor_ = before;
    measure_ = measure_before_doubt_;
    doubt_anchor_.reset();
}

bool VideoFrameConstructor::first_was_moved(const Anchor& doubted) {
    const auto first = std::ranges::find_if(held_, [](const Held& held) { return held.unconfirmed.has_value(); });
    if (first == held_.end() || doubted_may_join_) return false;
    const DisplayTime& time = *first->display_time;
    const double stamped = first->unconfirmed->presentation, tick = tick_of(time, measure_before_doubt_);
    // Stamps that keep their clock across the first, the doubted one and the next tell that damage moved the count of
    // the first picture, not its stamp.
    if (doubted_keeps_clock() && is_presented_on_ticks(*first->unconfirmed, tick)) return false;
    const bool passes = (time.ticks < doubted.first.ticks && stamped > doubted.second - kMostDisorder) ||
                        (time.ticks > doubted.first.ticks && stamped < doubted.second + kMostDisorder);
    if (!passes || tick == 0) return false;
    // The pictures that the count placed from the moved stamp are placed again, from the stamps after it.
    TimeStamps times = *std::exchange(first->unconfirmed, std::nullopt);
    const double moved = doubted.second + static_cast<double>(time.ticks - doubted.first.ticks) * tick - stamped;
    times.presentation += moved;
    if (times.decoding >= 0) times.decoding += moved;
    first->frame.times = times;
    for (auto later = first; later != held_.end() && !later->doubted; ++later)
        if (std::exchange(later->counted, false)) later->frame.times.presentation = kNoTime;
    return true;
}

// The doubted packet is decoded the step after the stamped one before it that the next is decoded after it, and
// presented on the ticks: its stamps keep the clock of those around it.
bool VideoFrameConstructor::doubted_keeps_clock() const {
    return doubted_on_ticks_ && doubted_step_ > 0 && std::abs(last_stamped_step_ - doubted_step_) < kStampRounding;
}

void VideoFrameConstructor::trust_first() {
    for (Held& held : held_)
        if (held.unconfirmed) held.frame.times = *std::exchange(held.unconfirmed, std::nullopt);
}

void VideoFrameConstructor::trust(Held& held) {
    held.frame.times = *std::exchange(held.doubted, std::nullopt);
    doubt_anchor_.reset();
}

void VideoFrameConstructor::remember(const Anchor& stamped) {
    if (recent_.size() == kMaxUnplaced) recent_.pop_front();
    recent_.push_back(stamped);
}

double VideoFrameConstructor::tick_of(const DisplayTime& time, const TickMeasure& measure) {
    // Stamps that a writer stretched place a picture as far as the steps between stamps have shown the stretch.
    const double stretch = measure.least_stretch > kLeastStretch ? measure.least_stretch : 1;
    return time.tick != 0 ? time.tick * stretch : measure.tick;
}

// A restart of the counts places its picture one frame after all before it, a step that the stream doesn't state:
// no tick is measured across it, but a stamp is judged by it, as a pause or damage there shows.
std::optional<double> VideoFrameConstructor::distance_from_count(const Anchor& from, const DisplayTime& stamped,
                                                                 double presentation, const TickMeasure& measure) {
    const double tick = tick_of(stamped, measure);
    if (tick == 0) return std::nullopt;
    const auto& [anchor, anchored] = from;
    return std::abs(presentation - (anchored + static_cast<double>(stamped.ticks - anchor.ticks) * tick));
}

void VideoFrameConstructor::anchor_at(const DisplayTime& stamped, double presentation) {
    measure_tick(stamped, presentation);
    anchor_ = {stamped, presentation};
    measurable_ = true;
}

// A writer's stretch scales every step alike. Stamps that go back where the count goes on, or the other way, are no
// stretch: the clock restarted between them, or damage moved one, and what the steps before them showed may have
// measured that clock's jump ahead. The stretch is measured anew from them.
void VideoFrameConstructor::measure_tick(const DisplayTime& stamped, double presentation) {
    if (!anchor_ || !measurable_) return;
    const int64_t counted = stamped.ticks - anchor_->first.ticks;
    const double stamped_step = presentation - anchor_->second;
    if ((counted > 0 && stamped_step < 0) || (counted < 0 && stamped_step > 0)) {
        measure_.least_stretch = 0;
        measure_.stretch_steps = 0;
        return;
    }
    const int64_t ticks = std::abs(counted);
    const double step = std::abs(stamped_step);
    if (ticks == 0 || step == 0) return;
    const double tick = step / static_cast<double>(ticks);
    if (stamped.tick != 0) {
        const double stretch = tick / stamped.tick;
        if (measure_.least_stretch == 0 || stretch < measure_.least_stretch) measure_.least_stretch = stretch;
        ++measure_.stretch_steps;
    } else if (measure_.tick == 0 || tick < measure_.tick) {
        measure_.tick = tick;
    }
}

void VideoFrameConstructor::place_held() {
    if (!anchor_) return;
    const auto& [anchor, presentation] = *anchor_;
    // A picture without a stamp goes where stamps that a writer stretched would have placed it: a gap among the first
    // pictures widens only those before the next step. It waits for a stamp that stands, of a picture shown after it,
    // to come after it in the order of decoding.
    std::optional<int64_t> stamp_follows;
    for (auto last = held_.rbegin(); last != held_.rend(); ++last) {
        Held& held = *last;
        if (held.placed() || held.counted || held.doubted || held.unconfirmed) {
            if (held.display_time && held.frame.times.known() && !held.counted && !held.doubted && !held.unconfirmed)
                stamp_follows = std::max(stamp_follows.value_or(held.display_time->ticks), held.display_time->ticks);
            continue;
        }
        const DisplayTime& time = *held.display_time;
        const double tick = tick_of(time, measure_);
        if (tick == 0) continue;
        held.frame.times.presentation =
            std::max(0.0, presentation + static_cast<double>(time.ticks - anchor.ticks) * tick);
        held.frame.shown_for = static_cast<double>(time.shown) * tick;
        held.counted = true;
        held.awaits_stamp = !stamp_follows || *stamp_follows <= time.ticks;
    }
}

// Without a stamp, the engine would count each frame as one frame period, though a picture that repeats a field is
// shown for three (ISO/IEC 13818-2 6.3.10). A stream that a seek entered doesn't know where its count begins, and one
// without packets is timed by its reader.
void VideoFrameConstructor::count_from_first_shown() {
    if (!reads_from_start() || !packetised_) return;
    std::optional<DisplayTime> first;
    for (const Held& held : held_)
        if (held.display_time && held.display_time->tick != 0 && (!first || held.display_time->ticks < first->ticks))
            first = held.display_time;
    if (!first) return;
    anchor_ = {*first, 0.0};
    place_held();
}

}  // namespace kvx
