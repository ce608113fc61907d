// The side of the demultiplexer that deals with time: duration, seeking and playback rates.
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "media/core/stream_waits.h"
#include "media/systems/demux/demuxer.h"
#include "media/systems/demux/track_spans.h"

namespace kvx {
namespace {

constexpr uint64_t kFramesForEstimate = 30;
/// Seconds: under a tick of the 90 kHz clock of time stamps.
constexpr double kTimeTolerance = 1e-6;

uint64_t to_byte_count(double bytes) {
    return bytes > 0 ? static_cast<uint64_t>(std::min(bytes, 0x1p62)) : 0;
}

/// The inputs without packets, and so without times, whose one track is a video stream.
bool is_elementary_video(SystemStreamType type) {
    using enum SystemStreamType;
    return type == kH261 || type == kH263 || type == kH264 || type == kMpeg4Video || type == kMpegVideo ||
           type == kMpeg1Video || type == kMpeg2Video;
}

/// How long each track lasts by the clock that `parser` follows, which `timeline` measures where it has a duration, or
/// which was read once at `clock_start`: the time stamps of the packets of a stream so short still tell its tracks.
/// Where `clock` is not 0, only its tracks are measured.
TrackSpans spans_on_clock(const StreamParser& parser, const std::deque<Track>& tracks, const Timeline* timeline,
                          std::optional<double> clock_start, int clock = 0) {
    const double expected_end =
        timeline ? timeline->start_time().value_or(0) + timeline->duration() : clock_start.value_or(kNoTime);
    if (!timeline && !clock_start)
        return {std::vector<double>(tracks.size(), kNoTime), std::vector<bool>(tracks.size())};
    return measure_track_spans(parser, tracks, {.end = parser.GetSize(), .expected_end = expected_end, .clock = clock});
}

/// A stream that a later program map gives another coding goes on in a track of its own (`TrackInfo::continued_by`):
/// it lasts from its first frame shown in one coding to the end of its last in the codings after it. A part of a
/// joined input may hold the later codings alone.
void span_later_codings(const std::deque<Track>& tracks, std::span<const double> starts, std::span<const double> ends,
                        std::vector<double>& durations) {
    if (starts.size() != tracks.size() || ends.size() != tracks.size()) return;
    for (size_t first = 0; first < tracks.size(); ++first) {
        double start = starts[first], end = ends[first];
        // A map may bring a coding back; the chain is walked no further than it has tracks.
        int next = tracks[first].info().continued_by;
        for (size_t steps = 0; next >= 0 && std::cmp_less(next, tracks.size()) && steps < tracks.size(); ++steps) {
            if (starts[next] >= 0 && !(start >= 0 && start <= starts[next])) start = starts[next];
            end = std::max(end, ends[next]);
            next = tracks[next].info().continued_by;
        }
        if (start >= 0 && end - start > durations[first] + kTimeTolerance) durations[first] = end - start;
    }
}

}  // namespace

Status Demuxer::measure_timeline() {
    Session& s = *session_;
    Timeline timeline(s.parser->Clone());
    KVX_TRY(timeline.ComputeDuration());
    s.clock_start = timeline.start_time();
    if (s.clock_start) s.parser->ExpectTime(*s.clock_start);
    if (timeline.duration() > 0) {
        s.duration = timeline.duration();
        s.bytes_per_second = timeline.bytes_per_second();
        s.timeline = std::move(timeline);
    }
    return Status::kOk;
}

void Demuxer::EstimateDuration() {
    Session& s = *session_;
    const auto size = static_cast<double>(parser().GetSize());
    if (s.duration > 0 || size == 0) return;

    if (parser().GetDuration() > 0) {
        s.duration = parser().GetDuration();
    } else if (const int main = main_track(); main != kNoTrack) {
        const Track& track = s.tracks[main];
        const VideoStreamRecord* const video = track.info().video();
        const int bit_rate = video ? video->bit_rate : track.info().audio() ? track.info().audio()->bit_rate : 0;
        if (bit_rate > 0 && !(video && video->frame_rate > 0))
            s.duration = size * 8 / bit_rate;
        else if (video && track.frame_count() > (s.has_ended ? 0 : kFramesForEstimate))
            s.duration = size / track.mean_frame_size() / main_frame_rate();
    }
    if (s.duration > 0) s.bytes_per_second = size / s.duration;
}

void Demuxer::measure_track_durations() {
    Session& s = *session_;
    if (s.tracks.size() == s.track_durations.size() || parser().GetSize() == 0 || s.rules.passes_pes_packets) return;
    s.track_durations.assign(s.tracks.size(), kNoTime);
    std::vector<int> counted_tracks;
    if (s.timeline && s.timeline->has_jumps()) {
        s.track_durations = joined_durations(joined_parts(), s.tracks);
    } else if (s.timeline || s.clock_start) {
        TrackSpans measured = spans_on_clock(parser(), s.tracks, s.timeline ? &*s.timeline : nullptr, s.clock_start);
        s.track_durations = std::move(measured.spans);
        s.track_starts = measured.starts;
        // A track whose packets bring no time stamp is counted by its pictures' own syntax, all such in one read. Its
        // sound is counted by its frames, as a reader times them from the first, which the clock at its arrival only
        // places.
        std::vector<int> unstamped;
        for (int index = 0; index < std::ssize(s.tracks); ++index)
            if ((!(s.track_durations[index] > 0) || is_audio(s.tracks[index].info().type)) && measured.unstamped[index])
                unstamped.push_back(index);
        const std::vector<double> counted = counted_spans(parser(), s.tracks, unstamped, s.rules);
        for (const int index : unstamped)
            if (counted[index] > 0) {
                s.track_durations[index] = counted[index];
                counted_tracks.push_back(index);
                if (measured.starts[index] >= 0) measured.ends[index] = measured.starts[index] + counted[index];
            }
        span_later_codings(s.tracks, measured.starts, measured.ends, s.track_durations);
    } else if (is_elementary_video(parser().GetStreamType()) && s.tracks.size() == 1) {
        const Track& track = s.tracks.front();
        VideoStreamRecord* const video = track.info().video();
        double counted_rate = 0;
        const auto frames = count_frames(parser(), track, 0, s.rules, &counted_rate);
        if (video && !(video->frame_rate > 0)) video->frame_rate = counted_rate;
        if (video && video->frame_rate > 0 && frames && *frames > 0)
            s.track_durations.front() = static_cast<double>(*frames) / video->frame_rate;
    }
    measure_durations_on_other_clocks(counted_tracks);
}

// The programs of a transport stream each have a clock of their own (ISO/IEC 13818-1 2.4.4.9), which may start, run
// and jump apart from the one that is followed: each track lasts as long as its own program's clock measures. Where
// neither clock jumps, the time stamps that measured all the tracks together tell it. Each clock that jumps is
// measured in a read of its own; beyond so many, a hostile stream's programs keep that measure of all together.
void Demuxer::measure_durations_on_other_clocks(const std::vector<int>& counted) {
    Session& s = *session_;
    std::vector<int> measured{parser().FollowedClock()};
    for (int index = 0; index < std::ssize(s.tracks) && measured.size() <= kMostClocksApart; ++index) {
        const int clock = parser().ClockOf(index);
        if (clock == 0 || std::ranges::find(measured, clock) != measured.end()) continue;
        measured.push_back(clock);
        const std::unique_ptr<StreamParser> own = parser().Clone();
        own->FollowClockOf(index);
        Timeline timeline(own->Clone());
        if (timeline.ComputeDuration() != Status::kOk) continue;
        const bool has_duration = timeline.duration() > 0;
        if (!timeline.has_jumps() && !(s.timeline && s.timeline->has_jumps())) continue;
        if (timeline.start_time()) own->ExpectTime(*timeline.start_time());
        const std::vector<double> durations =
            has_duration && timeline.has_jumps()
                ? joined_durations(parts_between_jumps(*own, timeline, s.tracks, clock), s.tracks)
                : spans_on_clock(*own, s.tracks, has_duration ? &timeline : nullptr, timeline.start_time(), clock)
                      .spans;
        for (int track = index; track < std::ssize(s.tracks); ++track)
            if (durations[track] > 0 && parser().ClockOf(track) == clock &&
                std::ranges::find(counted, track) == counted.end())
                s.track_durations[track] = durations[track];
    }
}

// Where the clock restarts, the times of the packets measure each part on its own clock, and a track goes on from one
// part to the next (`join_across_jumps`): it lasts as long as its spans in all the parts together. A track that a part
// doesn't show, as where a changed program table gave it another PID, is left to the clock's duration; one that goes on
// in another coding lasts in each part as long as its codings there do.
std::vector<double> Demuxer::joined_durations(const std::vector<JoinedPart>& parts, const std::deque<Track>& tracks) {
    std::vector<double> sums(tracks.size(), 0);
    for (size_t index = 0; index < parts.size(); ++index) {
        const JoinedPart& part = parts[index];
        std::vector<double> spans = part.spans;
        span_later_codings(tracks, part.starts, part.ends, spans);
        for (size_t track = 0; track < sums.size(); ++track) {
            const double overlap = index > 0 ? overlap_of(parts[index - 1], part, tracks, track) : 0;
            sums[track] = spans[track] > 0 && sums[track] >= 0 ? sums[track] + spans[track] - overlap : kNoTime;
        }
    }
    for (double& sum : sums)
        if (!(sum > 0)) sum = kNoTime;
    return sums;
}

bool Demuxer::overlaps_part_before(const JoinedPart& before, const JoinedPart& later, const std::deque<Track>& tracks) {
    // Seconds, as in `TrackClock::is_overlapped_from`
    constexpr double kLongestOverlap = 1;
    for (size_t track = 0; track < tracks.size(); ++track) {
        if (!is_video(tracks[track].info().type) || track >= later.starts.size() || track >= before.ends.size())
            continue;
        const double start = before.starts[track], end = before.ends[track], joined = later.starts[track];
        if (!(start >= 0 && end >= 0 && joined >= 0)) continue;
        const double overlap = end - joined;
        return joined > start && overlap > 0 && overlap <= kLongestOverlap && 2 * overlap <= end - start;
    }
    return false;
}

double Demuxer::overlap_of(const JoinedPart& before, const JoinedPart& later, const std::deque<Track>& tracks,
                           size_t track) {
    if (track >= later.starts.size() || track >= before.ends.size() || !overlaps_part_before(before, later, tracks))
        return 0;
    const double end = before.ends[track], joined = later.starts[track];
    return end >= 0 && joined >= 0 ? std::max(0.0, end - joined) : 0;
}

std::vector<Demuxer::JoinedPart> Demuxer::parts_between_jumps(const StreamParser& parser, const Timeline& timeline,
                                                              const std::deque<Track>& tracks, int clock) {
    std::vector<JoinedPart> parts;
    std::vector<uint64_t> bounds = timeline.jump_positions();
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(parser.GetSize());
    for (size_t part = 0; part + 1 < bounds.size(); ++part) {
        const uint64_t begin = bounds[part], end = bounds[part + 1];
        if (end <= begin) continue;
        const InputPart range{.begin = begin,
                              .end = end,
                              .expected_start = timeline.own_time_near(begin),
                              .expected_end = timeline.own_time_near(end - 1),
                              .clock = clock};
        TrackSpans measured = measure_track_spans(parser, tracks, range);
        parts.push_back({begin, end, std::move(measured.spans), std::move(measured.starts), std::move(measured.ends)});
    }
    return parts;
}

const std::vector<Demuxer::JoinedPart>& Demuxer::joined_parts() {
    Session& s = *session_;
    if (s.joined_parts.empty() || s.joined_parts.front().spans.size() != s.tracks.size())
        s.joined_parts = parts_between_jumps(parser(), *s.timeline, s.tracks);
    return s.joined_parts;
}

Status Demuxer::SeekTime(double seconds) {
    if (!session_) return Status::kNotInitialized;
    Session& s = *session_;
    KVX_TRY(follow_enabled_clock());
    if (!s.timeline) {
        // The pictures of an elementary stream follow one another a frame period apart, so counting them finds the
        // seek time where the data rate only guesses it.
        if (const auto entry = entry_point_by_count(seconds)) {
            KVX_TRY(SeekPosition(entry->position));
            s.count = entry->count;
            return Status::kOk;
        }
        EstimateDuration();
        return SeekPosition(to_byte_count(seconds * s.bytes_per_second));
    }
    CheckPoint point;
    const int main = main_track();
    const bool jumps = s.timeline->has_jumps();
    const std::optional<Session::LocatedEntry>& located = s.located_entry;
    if (!jumps && located && located->seconds == seconds && located->main_track == main) {
        point = located->point;
    } else if (const auto entry = jumps ? entry_point_across_joins(seconds) : std::nullopt) {
        point = *entry;
    } else {
        s.entry_search.reset();
        KVX_TRY(s.timeline->Locate(seconds, point));
        if (const auto before = entry_point_before(seconds, point)) point = *before;
        if (!jumps) s.located_entry = Session::LocatedEntry{seconds, main, point, s.entry_search};
    }
    s.parser->ExpectTime(point.time);
    KVX_TRY(SeekPosition(s.parser->EntryPosition(point.position)));
    s.seek_seconds = seconds;
    return Status::kOk;
}

std::optional<CheckPoint> Demuxer::entry_point_before(double seconds, CheckPoint landing) {
    Session& s = *session_;
    // Beyond the end of the input, the seek stays where it has landed. A clock reference is found within a tolerance
    // of the time, and may lie after it: where sound leads, its packet at or before the time is where to begin.
    const int main = main_track();
    if (main == kNoTrack || s.timeline->has_jumps()) return std::nullopt;
    // The streams may go on for a picture or more after the last clock reference.
    measure_track_durations();
    const double main_duration = std::cmp_less(main, s.track_durations.size()) ? s.track_durations[main] : kNoTime;
    const double longest = std::max({s.timeline->duration(), main_duration, span_from_start(true)});
    if (!(seconds < longest)) return std::nullopt;
    // A seek time counts from the first picture, which the clock references may precede by the decoders' delay, or from
    // sound that plays while the pictures wait. A picture at the seek time, to the precision of the time stamps, is at
    // or before it.
    const auto start = start_time();
    if (!start) return std::nullopt;
    // Where the sound goes on after the last picture, a player still shows that one: it decodes from the last entry
    // point.
    const double shown = main_duration > 0 ? std::min(seconds, s.main_track_wait + main_duration) : seconds;
    const double time = *start + shown + kTimeTolerance;
    if (const auto found = entry_found_before(time, shown, landing)) return found;
    return entry_point_in({.end = parser().GetSize()}, time, shown, landing);
}

// A job that decodes seeks twice, the second time a little before the first. The search reads from where the clock
// lands and, finding no entry point at or before the time, from ever earlier landings. Where the one found the first
// time lies at or before the earlier time too, the second search finds it again: of the frames after it, each read
// the first time, none with which decoding can begin is presented by then, and a picture whose parameter sets a
// reading from further back finds replaced is no entry point from the input's start either (`last_entry_point`).
// Its readings begin where the first one's began or after it, until one begins as early, and the first reading of
// the input's start is left to the search, as that names its first entry point by the start.
std::optional<CheckPoint> Demuxer::entry_found_before(double time, double clock_seconds, CheckPoint landing) {
    Session& s = *session_;
    const std::optional<Session::LocatedEntry>& located = s.located_entry;
    if (!located || !located->search || located->main_track != main_track()) return std::nullopt;
    const auto [searched, window] = *located->search;
    if (!(time < searched) || located->point.time > time || window == 0) return std::nullopt;
    const uint64_t last_byte = std::max<uint64_t>(parser().GetSize(), 1) - 1;
    for (double back = 1; std::min(landing.position, last_byte) > window; back *= 2)
        if (s.timeline->Locate(std::max(0.0, clock_seconds - back), landing) != Status::kOk) return std::nullopt;
    if (landing.position == 0) return std::nullopt;
    s.entry_search = located->search;
    return located->point;
}

// The parts of a joined input follow one another as reading joins them: each track's frames begin where its frames
// of the part before end. So the main track's spans tell the part that a seek time falls in, and how far into it, and
// the part's own clock tells the rest. The frames after the seek take the times that they have when the input is read
// from its start.
std::optional<CheckPoint> Demuxer::entry_point_across_joins(double seconds) {
    Session& s = *session_;
    const int main = main_track();
    const auto start = start_time();
    if (main == kNoTrack || !start || !(seconds < s.timeline->duration())) return std::nullopt;
    const std::vector<JoinedPart>& parts = joined_parts();
    if (parts.empty()) return std::nullopt;
    size_t index = 0;
    double joined = 0;  ///< Where the part begins
    std::vector<bool> overlapping;
    for (; index + 1 < parts.size(); ++index) {
        const double span = parts[index].spans[main];
        if (!(span > 0)) return std::nullopt;
        if (seconds < joined + span) break;
        // The next part begins where the reading puts it: before this one ends, where the two overlap.
        joined += span - overlap_of(parts[index], parts[index + 1], s.tracks, static_cast<size_t>(main));
        overlapping.push_back(overlaps_part_before(parts[index], parts[index + 1], s.tracks));
    }
    const JoinedPart& part = parts[index];
    const double offset = s.timeline->offset_at(part.begin);
    const auto first = first_presentation(parser(), main, s.timeline->own_time_near(part.begin), part.begin);
    if (!first) return std::nullopt;
    const double time = *first + seconds - joined;
    // Counted like `seconds`, but by the clock, which stands still across the jumps
    const double clock_seconds = time - offset - *start;
    CheckPoint landing;
    if (s.timeline->Locate(std::max(0.0, clock_seconds), landing) != Status::kOk) return std::nullopt;
    const auto entry = entry_point_in(part, time + kTimeTolerance, clock_seconds, landing);
    if (!entry) return std::nullopt;
    s.joins.shifts.assign(index, 0);
    s.joins.unmet.assign(index, false);
    s.joins.overlapping = std::move(overlapping);
    if (index > 0) s.joins.shifts.back() = *start + joined - (*first - offset);
    s.lags.clear();
    return entry;
}

std::optional<CheckPoint> Demuxer::entry_point_in(const JoinedPart& part, double time, double clock_seconds,
                                                  CheckPoint landing) {
    Session& s = *session_;
    const int main = main_track();
    // The clock lands near the seek time, and the main track's first entry point from there may lie after it, or
    // there may be none before the end: the input is read from earlier, and as far back as the part's start. Each
    // reading goes as far as the one before it began, where that met none.
    std::optional<uint64_t> unmet_from;
    for (double back = 1;; back *= 2) {
        // A landing beyond the part is on another part's clock.
        const bool outside = landing.position < part.begin || landing.position >= part.end;
        landing.position = std::clamp(landing.position, part.begin, part.end - 1);
        const double expected = outside ? time : landing.time;
        if (const auto entry = last_entry_point(parser(), s.tracks[main], main, s.rules, landing.position, expected,
                                                time, part.end, s.opening_sets_reach, unmet_from)) {
            s.entry_search = Session::EntrySearch{time, landing.position};
            return entry;
        }
        // With no entry point at or before the time, the time lies before the part's first one: a cut recording
        // begins with pictures that predict from others before it. Reading begins at the part's start, as it does
        // for a seek to 0, where the clock's landing may lie beyond that entry point.
        if (landing.position == part.begin) return CheckPoint{expected, part.begin};
        if (s.timeline->Locate(std::max(0.0, clock_seconds - back), landing) != Status::kOk) return std::nullopt;
    }
}

std::optional<CountedEntry> Demuxer::entry_point_by_count(double seconds) {
    Session& s = *session_;
    if (!is_elementary_video(parser().GetStreamType()) || s.tracks.size() != 1 || parser().GetSize() == 0)
        return std::nullopt;
    if (!s.counted_entry || s.counted_entry->first != seconds)
        s.counted_entry = {seconds, counted_entry_point(parser(), s.tracks.front(), 0, s.rules,
                                                        std::max(seconds, 0.0) + kTimeTolerance)};
    return s.counted_entry->second;
}

Status Demuxer::SeekPosition(uint64_t position) {
    if (!session_) return Status::kNotInitialized;
    session_->seek_seconds.reset();
    session_->parser->ReadTablesBefore(position);
    session_->parser->SetPosition(position);
    restart();
    return Status::kOk;
}

Status Demuxer::SetRate(double rate) {
    if (!session_) return Status::kNotInitialized;
    Session& s = *session_;
    s.rules.rate = rate;
    s.counted_entry.reset();
    s.located_entry.reset();
    s.jump_multiplier = 1;
    s.last_noted_time = kNoTime;
    for (const Track& track : s.tracks)
        if (track.constructor()) track.constructor()->SetRate(rate);
    restart();
    return rate < 0 && can_read_backward() ? Status::kOk : Status::kFailed;
}

void Demuxer::NoteTimeStamp(double seconds) {
    if (!session_) return;
    if (seconds > 0 && seconds > session_->last_noted_time) ++session_->jump_multiplier;
    session_->last_noted_time = seconds;
}

void Demuxer::restart() {
    Session& s = *session_;
    for (Track& track : s.tracks) track.reset(parser().GetPosition());
    s.packets.clear();
    s.packet_bytes.Clear();
    s.current_track = kNoTrack;
    s.clocks.clear();
    s.picture_grids.clear();
    s.first_read.reset();
    s.count.reset();
    // Stamps measure a rate from a track's first pictures on.
    for (UnstatedRate& unstated : s.unstated_rates)
        if (!unstated.measured) unstated.stamps = {};
    s.tracks_are_stale = s.ending == Status::kTablesChanged;
    s.ending = Status::kOk;
    s.has_ended = false;
    s.reverse_reader.Start(parser().GetPosition());
}

void Demuxer::jump_ahead(int index) {
    Session& s = *session_;
    const double half_frame = std::trunc(s.bytes_per_second / 2 / main_frame_rate());
    const uint64_t distance = to_byte_count(s.jump_multiplier * s.rules.rate * half_frame);
    if (distance == 0) return;
    s.parser->SetPosition(s.tracks[index].queue().back().position + distance);
    s.tracks[index].constructor()->DropUnparsedData();
}

Status Demuxer::ReadFrameBackward(int& index) {
    if (!can_read_backward()) return Status::kFailed;
    Session& s = *session_;
    index = main_track();
    Frame frame;
    KVX_TRY(s.reverse_reader.ReadFrame(*s.parser, index, *s.tracks[index].constructor(), frame));
    const TimeStamps read_times = frame.times;
    s.tracks[index].enqueue(std::move(frame), s.next_serial++, read_times);
    if (s.rules.rate < -kJumpingRate) {
        const double frame_size = std::trunc(s.bytes_per_second / main_frame_rate());
        s.reverse_reader.Shrink(to_byte_count(s.jump_multiplier * -(1 + s.rules.rate) * frame_size));
    }
    return Status::kOk;
}

bool Demuxer::can_read_backward() const {
    const int main = main_track();
    return main != kNoTrack && is_video(tracks()[main].info().type) && parser().GetSize() > 0;
}

std::optional<double> Demuxer::start_time() {
    Session& s = *session_;
    const int main = main_track();
    if (s.start_time || main == kNoTrack || parser().GetSize() == 0) return s.start_time.value_or(std::nullopt);
    const std::optional<double> shown = first_presentation(parser(), main, s.clock_start.value_or(0));
    // Where the first picture comes within a period of sound that starts before it, or within half a second where a
    // period is longer, as the decoders' delays stamp it, the picture is shown from the start, as players show it, and
    // the input starts with it. A stream on the same clock that starts earlier still, as sound that plays while the
    // pictures wait, starts the input: a seek into the wait keeps what is left of it.
    measure_track_durations();
    std::optional<double> first = shown;
    const double period = is_video(tracks()[main].info().type) ? longest_unseen_start(main_frame_rate()) : 0;
    for (int index = 0; shown && index < std::ssize(s.track_starts) && index < std::ssize(tracks()); ++index) {
        const TrackType type = tracks()[index].info().type;
        const int clock = parser().ClockOf(index);
        if (index == main || !(is_video(type) || is_audio(type)) || !(clock == 0 || clock == parser().FollowedClock()))
            continue;
        const double start = s.track_starts[index];
        if (start != kNoTime && start < *shown - period - kTimeTolerance) first = std::min(*first, start);
    }
    s.start_time = first;
    s.main_track_wait = first ? *shown - *first : 0;
    return *s.start_time;
}

double Demuxer::span_from_start(bool enabled_only) {
    Session& s = *session_;
    measure_track_durations();
    const std::optional<double> start = start_time();
    double longest = kNoTime;
    for (int track = 0; track < std::ssize(s.track_durations) && track < std::ssize(s.tracks); ++track) {
        const double duration = s.track_durations[track];
        if (!(duration > 0) || (enabled_only && !s.tracks[track].info().enabled)) continue;
        // The start of a track on another programme's clock is on that clock, apart from the input's.
        const int clock = parser().ClockOf(track);
        const bool on_clock = clock == 0 || clock == parser().FollowedClock();
        const double first = track < std::ssize(s.track_starts) ? s.track_starts[track] : kNoTime;
        // A track that starts before the input's start, as sound that the first picture follows within its period
        // does, ends as much sooner after it.
        const double begins = start && on_clock && first >= 0 ? first - *start : 0;
        longest = std::max(longest, begins + duration);
    }
    return longest;
}

int Demuxer::main_track() const {
    int best = kNoTrack, best_rank = 0;
    for (int index = 0; index < std::ssize(tracks()); ++index) {
        const Track& track = tracks()[index];
        const int rank = is_video(track.info().type) ? 3 : is_audio(track.info().type) ? 2 : 1;
        // Seek times count from the start of the followed clock's streams; another program's clock runs apart.
        const int clock = parser().ClockOf(index);
        const bool on_clock = clock == 0 || clock == parser().FollowedClock();
        if (track.info().enabled && track.constructor() && on_clock && rank > best_rank) {
            best = index;
            best_rank = rank;
        }
    }
    return best;
}

// Where the input can be read again, a track's first pictures are read from its start, once; else, as where a host
// pushes the input, and for a track that begins past where that reading looks, the pictures that the reading has met
// tell, once they are enough or no more come. Without a clock no packet brings a time.
void Demuxer::measure_unstated_rates() {
    Session& s = *session_;
    if (s.rules.passes_pes_packets) return;
    const bool rereads = parser().GetSize() > 0 && (s.timeline || s.clock_start);
    if (s.unstated_rates.size() < s.tracks.size()) s.unstated_rates.resize(s.tracks.size());
    for (int index = 0; index < std::ssize(s.tracks); ++index) {
        TrackInfo& info = s.tracks[index].info();
        VideoStreamRecord* const video = info.video();
        UnstatedRate& unstated = s.unstated_rates[index];
        if (unstated.measured || !video) continue;
        if (!info.frame_rate_unstated) {
            if (rereads && info.frame_rate_may_vary) {
                measure_stated_rate(index);
                unstated.measured = true;
            }
            continue;
        }
        std::optional<StampedRate> measured;
        if (rereads && !std::exchange(unstated.reread, true))
            measured = stamped_rate(parser(), s.tracks[index], index, s.rules);
        if (!measured && (unstated.stamps.complete() || s.has_ended)) measured = unstated.stamps.rate();
        unstated.measured = measured || unstated.stamps.complete() || s.has_ended;
        if (measured) {
            video->frame_rate = measured->rate;
            // Pictures of a varying rate, or of one rate with holes where pictures were dropped, are counted, where
            // the input can be read again, so that an output that times them by one rate alone, as an elementary
            // file does, takes each of them once at the rate they keep on average, rather than putting them on the
            // grid of a rate that two may share a period of, or closing the holes.
            info.variable_frame_rate = measured->varies || measured->has_gaps;
            if (info.variable_frame_rate && rereads)
                info.presented_pictures = count_frames(parser(), s.tracks[index], index, s.rules).value_or(0);
        }
    }
}

// A rate that the pictures' syntax states but doesn't hold them to stands, and the stamps of the first pictures
// tell whether they keep to it: where they vary or leave holes, as a camera's dropped pictures do, the pictures are
// counted, as those of an unstated rate are, so that an output that times them by one rate alone takes each once.
void Demuxer::measure_stated_rate(int index) {
    Session& s = *session_;
    TrackInfo& info = s.tracks[index].info();
    const std::optional<StampedRate> measured = stamped_rate(parser(), s.tracks[index], index, s.rules);
    if (!measured || !(measured->varies || measured->has_gaps)) return;
    info.variable_frame_rate = true;
    info.presented_pictures = count_frames(parser(), s.tracks[index], index, s.rules).value_or(0);
}

bool Demuxer::AwaitsRateStamps(int track) const {
    const Session& s = *session_;
    if (track < 0 || track >= std::ssize(s.tracks) || !s.tracks[track].info().frame_rate_unstated ||
        s.rules.passes_pes_packets || parser().GetSize() > 0)
        return false;
    const bool noted = track < std::ssize(s.unstated_rates);
    return !noted || !(s.unstated_rates[track].measured || s.unstated_rates[track].stamps.complete());
}

void Demuxer::note_rate_stamps(int track, const Frame& frame) {
    Session& s = *session_;
    if (s.unstated_rates.size() <= static_cast<size_t>(track)) s.unstated_rates.resize(s.tracks.size());
    if (UnstatedRate& unstated = s.unstated_rates[track]; !unstated.measured) unstated.stamps.note(frame);
}

double Demuxer::main_frame_rate() const {
    const int main = main_track();
    const VideoStreamRecord* const video = main == kNoTrack ? nullptr : tracks()[main].info().video();
    return video && video->frame_rate > 0 ? video->frame_rate : VideoStreamRecord::kDefaultFrameRate;
}

}  // namespace kvx
