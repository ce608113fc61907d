#include "media/systems/demux/demuxer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <numeric>
#include <sstream>
#include <utility>

#include "media/mpeg2/headers/description.h"
#include "media/systems/demux/mpeg2_ps_parser.h"
#include "media/systems/demux/mpeg2_ts_parser.h"
#include "media/systems/demux/probe.h"
#include "media/systems/demux/wave_parser.h"
#include "media/systems/frames/audio_header.h"
#include "media/systems/syntax/codes.h"

namespace kvx {
namespace {

void lend(ByteSpan bytes, MediaData& out) {
    out.SetBuffer(const_cast<uint8_t*>(bytes.data()), bytes.size());
    out.SetDataSize(bytes.size());
    out.SetTimeStamps(kNoTime, kNoTime);
}

void describe(const Frame& frame, MediaData& out) {
    out.SetTimeStamps(frame.times.presentation, frame.times.decoding);
    out.frame_type = frame.type;
    out.is_field = frame.is_field;
    out.join_time = frame.join_time;
    if (auto* located = SplMediaData::DynamicCast(&out)) located->position = frame.position;
}

void lend(const Frame& frame, MediaData& out) {
    lend(frame.bytes, out);
    describe(frame, out);
}

/// The frame has left its queue, so its bytes go to a receiver that can keep them, or else are lent; true where the
/// receiver keeps them, and `frame.bytes` then holds whatever memory it gave back.
bool hand_out(Frame& frame, MediaData& out) {
    const bool received = out.ReceiveBytes(frame.bytes);
    if (!received) lend(frame.bytes, out);
    describe(frame, out);
    return received;
}

}  // namespace

Status Demuxer::Init(SplitterParams* params) {
    if (session_) return Status::kFailed;
    if (!params || !params->reader) return Status::kNullPointer;
    session_ = std::make_unique<Session>();
    if (const auto* own = DemuxerParams::DynamicCast(params)) session_->params = *own;
    session_->rules.audio_span = session_->params.audio_span;
    session_->rules.passes_pes_packets = (params->flags & DemuxerParams::kPassPesPackets) != 0;
    session_->joins_jumps = (params->flags & DemuxerParams::kJoinClockJumps) != 0;

    Status status = CreateParser(*params);
    if (status == Status::kOk && parser().GetSize() > 0 && !session_->rules.passes_pes_packets)
        status = measure_timeline();
    if (status != Status::kOk)
        session_.reset();
    else
        session_->timeline_program = parser().FollowedProgram();
    return status;
}

Status Demuxer::CreateParser(const SplitterParams& params) {
    using enum SystemStreamType;
    Session& s = *session_;
    InputWindow input(*params.reader);
    const SystemStreamType type =
        s.rules.passes_pes_packets ? kMpeg2Transport : ProbeStreamType(input, params.system_type);
    KVX_TRY(input.error());
    switch (type) {
        case kUndefined:
            return Refuse(Status::kInvalidStream, input.peek(1).empty()
                                                      ? "Nothing came before its end."
                                                      : "Its first bytes begin no transport stream, program stream or "
                                                        "elementary stream of a kind that is read here.");
        case kMpeg2Pes:
        case kMpeg2Program: s.parser = std::make_unique<Mpeg2PsParser>(std::move(input), type); break;
        case kMpeg2Transport:
        case kMpeg2TransportTimed:
            s.parser = std::make_unique<Mpeg2TsParser>(std::move(input), type, s.params.compare_tables);
            break;
        case kWave: s.parser = std::make_unique<WaveParser>(std::move(input)); break;
        default: s.parser = std::make_unique<StreamParser>(std::move(input), type);
    }
    s.rules.is_audio_file = type == kWave || type == kMpegAudio;
    return s.parser->Init();
}

Status Demuxer::Close() {
    if (!session_) return Status::kNotInitialized;
    session_.reset();
    info_ = {};
    return Status::kOk;
}

Status Demuxer::GetInfo(SplitterInfo** info) {
    if (!info) return Status::kNullPointer;
    if (!session_) return Status::kNotInitialized;
    KVX_TRY(follow_enabled_clock());
    measure_unstated_rates();
    for (Track& track : session_->tracks)
        if (track.constructor()) track.constructor()->Restate(track.info().header);
    EstimateDuration();
    measure_track_durations();
    info_.flags = 0;
    info_.rate = session_->rules.rate;
    info_.duration = session_->duration;
    info_.start_time = start_time().value_or(0);
    info_.span = span_from_start(false);
    info_.system_type = parser().GetStreamType();
    info_.tracks.clear();
    measure_unstated_bit_rates();
    for (size_t index = 0; index < tracks().size(); ++index) {
        const std::vector<double>& measured = session_->track_durations;
        const double duration = index < measured.size() && measured[index] > 0 ? measured[index] : session_->duration;
        track_info_set_duration(tracks()[index].info(), duration);
        info_.tracks.push_back(&tracks()[index].info());
    }
    bound_stated_bit_rates();
    if (info_.system_type == SystemStreamType::kMpeg2Video && !tracks().empty() &&
        tracks().front().info().type == TrackType::kMpeg1Video)
        info_.system_type = SystemStreamType::kMpeg1Video;
    if (info_.system_type == SystemStreamType::kMpegAudio && !tracks().empty() &&
        tracks().front().info().type == TrackType::kAac)
        info_.system_type = SystemStreamType::kAdts;
    *info = &info_;
    return Status::kOk;
}

void Demuxer::measure_unstated_bit_rates() {
    for (Track& track : session_->tracks) {
        AudioStreamRecord* const audio = track.info().audio();
        if (!audio || audio->bit_rate > 0 || !frames_tell_extent(track.info())) continue;
        double bytes = 0, seconds = 0;
        for (const Frame& frame : track.queue()) {
            const std::optional<double> lasting = duration_of_frames(frame.bytes, track.info());
            if (!lasting || !(*lasting > 0)) continue;
            bytes += static_cast<double>(frame.bytes.size());
            seconds += *lasting;
        }
        if (seconds > 0 && 8 * bytes / seconds <= INT_MAX) audio->bit_rate = static_cast<int>(8 * bytes / seconds);
    }
}

void Demuxer::bound_stated_bit_rates() {
    const double bits = 8 * static_cast<double>(parser().GetSize());
    for (Track& track : session_->tracks) {
        VideoStreamRecord* const video = track.info().video();
        const TrackType type = track.info().type;
        if (!video || video->bit_rate_is_estimate || bits == 0 ||
            (type != TrackType::kMpeg1Video && type != TrackType::kMpeg2Video))
            continue;
        const double highest = highest_constant_rate(bits, video->duration, video->frame_rate);
        if (video->bit_rate <= highest) continue;
        video->bit_rate = static_cast<int>(highest);
        video->bit_rate_is_estimate = true;
    }
}

Status Demuxer::EnableTrack(uint32_t track, bool enabled) {
    if (session_) take_new_tracks();
    if (!session_ || track >= tracks().size()) return Status::kFailed;
    tracks()[track].info().enabled = enabled;
    session_->parser->FollowEnabledTracks();
    session_->enabled_tracks_changed = true;
    return Status::kOk;
}

Status Demuxer::LockNextData(MediaData* out, uint32_t track) {
    if (!out) return Status::kNullPointer;
    if (session_) take_new_tracks();
    if (!session_ || track >= tracks().size() || !tracks()[track].info().enabled) return Status::kFailed;
    KVX_TRY(follow_enabled_clock());
    if (QueuedUnitCount(static_cast<int>(track)) == 0)
        return session_->has_ended || tracks()[track].taken_over ? Status::kEndOfStream : Status::kNeedMoreInput;
    Track& queued = session_->tracks[track];
    Frame& frame = queued.take();
    if (hand_out(frame, *out) && queued.constructor()) queued.constructor()->GiveBack(std::move(frame.bytes));
    return Status::kOk;
}

Status Demuxer::ReadNextUnit(MediaData& out, int& track) {
    if (!session_) return Status::kNotInitialized;
    Session& s = *session_;
    for (;;) {
        for (uint32_t former = 0; former < s.tracks.size(); ++former)
            if (s.tracks[former].info().continued_by != kNoTrack) EndIfTakenOver(former);
        std::optional<uint64_t> oldest;
        track = kNoTrack;
        if (!s.packets.empty()) oldest = s.packets.front().serial;
        bool waits = false;
        for (int candidate = 0; candidate < std::ssize(s.tracks); ++candidate) {
            const auto& queue = s.tracks[candidate].queue();
            if (queue.empty() || !s.tracks[candidate].info().enabled || !delivers_frames()) continue;
            waits = true;
            if (awaits_former_coding(candidate)) continue;
            if (!oldest || queue.front().serial < *oldest) {
                oldest = queue.front().serial;
                track = candidate;
            }
        }
        if (oldest) break;
        MediaData newest;
        const Status status = ReadFrame(newest, track);
        // At the end, the frames of a new coding that waited for the former's last ones are still to come.
        if (status == Status::kEndOfStream && waits) continue;
        KVX_TRY(status);
    }

    if (track != kNoTrack) return LockNextData(&out, track);
    lend(s.packet_bytes.GetData().first(s.packets.front().size), out);
    s.packet_bytes.Consume(out.DataSize());
    s.packets.pop_front();
    return Status::kOk;
}

Status Demuxer::ReadFrame(MediaData& out, int& track) {
    if (!session_) return Status::kNotInitialized;
    Session& s = *session_;
    KVX_TRY(follow_enabled_clock());
    if (std::exchange(s.tracks_are_stale, false)) {
        s.tracks.clear();
        s.opening_sets_reach = {};
        s.counted_entry.reset();
        s.located_entry.reset();
        s.ending = Status::kOk;
    }
    if (QueuedBytes() > kMaxQueuedBytes) return Status::kBufferTooSmall;

    const Status status = s.rules.rate < 0 ? ReadFrameBackward(track) : ReadFrameForward(track);
    s.has_ended = status == Status::kEndOfStream;
    const uint64_t size = s.parser->GetSize() > 0 ? s.parser->GetSize() : s.parser->GetPosition();
    if (s.has_ended && s.tracks.empty()) {
        const std::string why = s.parser->WhyNoTracks();
        Refuse(status, size == 0      ? "Nothing came before its end."
                       : !why.empty() ? why
                                      : "Its " + std::to_string(size) +
                                            " bytes hold nothing of this kind of stream that can be read.");
    } else if (s.has_ended && s.next_serial == 0) {
        // Headers that describe a stream, as parameter sets do, without a picture or a frame of sound behind them,
        // unless a stream's headers tell why they made none.
        std::string why;
        for (const Track& track : s.tracks)
            if (why.empty() && track.constructor()) why = track.constructor()->WhyNoFrame();
        Refuse(status, !why.empty() ? why
                                    : "Its " + std::to_string(size) +
                                          " bytes end before a whole unit of any of its streams: they hold headers "
                                          "alone, or are cut.");
    }
    s.tracks_are_stale = status == Status::kTablesChanged;
    KVX_TRY(status);
    if (track == kNoTrack)
        lend(s.packet_bytes.GetData().last(s.packets.back().size), out);
    else
        lend(s.tracks[track].queue().back(), out);
    return Status::kOk;
}

Status Demuxer::ReadFrameForward(int& track) {
    Session& s = *session_;
    while (s.ending == Status::kOk) {
        track = s.current_track;
        if (track != kNoTrack && queue_next_frame(track)) {
            if (s.rules.rate > kJumpingRate) jump_ahead(track);
            return Status::kOk;
        }
        track = s.current_track = kNoTrack;

        PacketInfo packet;
        const Status status = s.parser->GetNextData(packet);
        take_clock_jumps();
        if (status == Status::kEndOfStream || status == Status::kTablesChanged) {
            s.ending = status;
            break;
        }
        KVX_TRY(status);
        if (packet.track != kNoTrack) KVX_TRY(feed_track(packet));
        if (queue_packet(packet)) return Status::kOk;
    }
    return drain_tracks(track);
}

void Demuxer::take_new_tracks() {
    Session& s = *session_;
    while (std::ssize(s.tracks) < s.parser->GetNumberOfTracks())
        s.tracks.emplace_back(s.parser->GetTrackInfo(static_cast<int>(s.tracks.size())));
}

Status Demuxer::feed_track(const PacketInfo& packet) {
    Session& s = *session_;
    take_new_tracks();
    Track& track = s.tracks[packet.track];
    if (track.own_parser || track.taken_over || !track.CreateFrameConstructor(s.rules)) return Status::kOk;
    // Even a track that nobody wants is followed to its first frame, which describes it.
    const bool unwanted = track.info().is_announced() && (!track.info().enabled || !delivers_frames());
    if (unwanted || (s.rules.rate > 1 && packet.track != main_track())) {
        track.reset(packet.payload.position);
        return Status::kOk;
    }
    s.current_track = packet.track;
    // A later piece of a packet, as most are, goes as it is, without a copy.
    if (packet.payload.kind == Payload::Kind::kContinuation) return track.constructor()->PushData(packet.payload);
    return track.constructor()->PushData(placed_on_clock(packet));
}

Payload Demuxer::placed_on_clock(const PacketInfo& packet) {
    Payload payload = packet.payload;
    // A later piece of a packet keeps the first piece's.
    if (payload.kind == Payload::Kind::kContinuation) return payload;
    payload.clock_part = static_cast<uint32_t>(line_of(packet.track).jumps_before(payload.position));
    return payload;
}

// Each program of a transport stream has a clock of its own (ISO/IEC 13818-1 2.4.4.9), which jumps apart from the
// others (2.4.3.5, discontinuity_indicator): a track's times are joined across its own clock's jumps alone.
Demuxer::ClockLine Demuxer::line_of(int track) {
    Session& s = *session_;
    const ClockLine followed{s.timeline ? &*s.timeline : nullptr, s.read_jumps ? &*s.read_jumps : nullptr, &s.joins};
    const int clock = parser().ClockOf(track);
    if (clock == 0 || clock == parser().FollowedClock()) return followed;
    auto other = std::ranges::find(s.other_clocks, clock, &OtherClock::clock);
    if (other == s.other_clocks.end()) {
        if (s.other_clocks.size() >= kMostClocksApart) return followed;
        OtherClock& added = s.other_clocks.emplace_back(OtherClock{.clock = clock});
        if (parser().GetSize() > 0 && !s.rules.passes_pes_packets) {
            std::unique_ptr<StreamParser> own = parser().Clone();
            own->FollowClockOf(track);
            Timeline timeline(std::move(own));
            if (timeline.ComputeDuration() == Status::kOk && timeline.duration() > 0)
                added.timeline = std::move(timeline);
        }
        other = std::prev(s.other_clocks.end());
    }
    return {other->timeline ? &*other->timeline : nullptr, other->read_jumps ? &*other->read_jumps : nullptr,
            &other->joins};
}

bool Demuxer::EndIfTakenOver(uint32_t index) {
    // A transport stream's decoder model holds no data for more than a second (ISO/IEC 13818-1 2.4.2), so once the
    // track that goes on has frames of a second, the packets of the former coding are all in.
    constexpr double kLongestDelay = 1;
    Session& s = *session_;
    Track& track = s.tracks[index];
    if (track.taken_over) return true;
    const int successor = track.info().continued_by;
    if (successor < 0 || successor >= std::ssize(s.tracks) || track.own_parser) return false;
    const auto& frames = s.tracks[successor].queue();
    if (frames.empty() || frames.front().times.presentation < 0 ||
        !(frames.back().times.presentation - frames.front().times.presentation > kLongestDelay))
        return false;
    track.taken_over = true;
    if (FrameConstructor* const constructor = track.constructor()) {
        constructor->PushEndOfStream();
        while (queue_next_frame(static_cast<int>(index))) {
        }
    }
    return true;
}

void Demuxer::RefuseTracksThatNeverBegan() {
    for (int index = 0; index < std::ssize(tracks()); ++index) RefuseTrackThatNeverBegan(index);
}

std::string Demuxer::RefusalOfAwaitedKinds() const {
    const std::string awaited = parser().AwaitedKinds();
    if (awaited.empty()) return {};
    const StreamParser& input = parser();
    std::ostringstream text;
    text << "The file ends " << (input.GetSize() > 0 ? input.GetSize() : input.GetPosition())
         << " bytes in, before any packet of " << awaited << ": it is cut, or the stream was off the air.";
    return text.str();
}

void Demuxer::RefuseTrackThatNeverBegan(int index) {
    const Track& track = tracks()[index];
    Mpeg2TrackInfo& info = track.info();
    if (info.is_announced() || !info.refusal.empty() || !(is_audio(info.type) || is_video(info.type))) return;
    if (std::ranges::any_of(tracks(), [&](const Track& other) { return other.info().continued_by == index; })) return;
    // A stream that none of its packets carried anything of is cut off, or off the air; one whose bytes came and gave
    // no frame is damaged, or the end cuts its first frame.
    const StreamParser& input = parser();
    const uint64_t received = track.constructor() ? track.constructor()->received_bytes() : 0;
    std::ostringstream text;
    text << "The file ends " << (input.GetSize() > 0 ? input.GetSize() : input.GetPosition()) << " bytes in, ";
    if (received == 0) {
        text << "before stream 0x" << std::hex << info.stream_id << std::dec
             << " that its tables list has begun: it is cut, or the stream was off the air.";
    } else {
        text << "and the " << received << " bytes of stream 0x" << std::hex << info.stream_id << std::dec
             << " before it hold no frame that can be read: they are damaged, or the end cuts the first.";
    }
    text << " The other streams are read up to there: " << std::setprecision(3) << std::fixed << duration_read()
         << " s.";
    info.refusal = text.str();
}

double Demuxer::duration_read() const {
    double duration = 0;
    for (const Track& track : tracks()) {
        const Mpeg2TrackInfo& info = track.info();
        if (!info.is_announced()) continue;
        if (const VideoStreamRecord* video = info.video()) duration = std::max(duration, video->duration);
        if (const AudioStreamRecord* audio = info.audio()) duration = std::max(duration, audio->duration);
    }
    if (duration <= 0 && session_->first_read) {
        for (const TrackClock& clock : session_->clocks)
            if (clock.next_presentation() >= 0)
                duration = std::max(duration, clock.next_presentation() - *session_->first_read);
    }
    return duration;
}

bool Demuxer::awaits_former_coding(int index) const {
    const Session& s = *session_;
    return std::ranges::any_of(s.tracks, [&](const Track& former) {
        return former.info().continued_by == index && former.info().enabled &&
               (!former.queue().empty() || !(former.taken_over || s.has_ended));
    });
}

bool Demuxer::queue_packet(const PacketInfo& packet) {
    Session& s = *session_;
    if (!s.keeps_packets) return false;
    if (packet.track != kNoTrack && !(s.params.packet_mode && s.tracks[packet.track].info().enabled)) return false;
    const ByteSpan bytes = packet.transport_packet.empty() ? packet.payload.bytes : packet.transport_packet;
    s.packet_bytes.Append(bytes);
    s.packets.push_back({bytes.size(), s.next_serial++});
    return true;
}

Status Demuxer::drain_tracks(int& track) {
    Session& s = *session_;
    if (!s.params.flush_at_end && s.ending == Status::kEndOfStream) return s.ending;
    for (track = 0; track < std::ssize(s.tracks); ++track) {
        FrameConstructor* const constructor = s.tracks[track].constructor();
        if (!constructor || s.tracks[track].own_parser) continue;
        constructor->PushEndOfStream();
        if (queue_next_frame(track)) return Status::kOk;
    }
    return s.ending;
}

bool Demuxer::queue_next_frame(int index) {
    Session& s = *session_;
    Track& track = s.tracks[index];
    std::optional<Frame> frame = track.constructor()->ParseNextFrame();
    if (!frame) return false;
    if (s.count && !frame->times.known()) {
        frame->times = {s.count->time(), s.count->time()};
        s.count->count(*frame);
    }
    const TimeStamps read_times = frame->times;
    if (track.info().frame_rate_unstated) note_rate_stamps(index, *frame);
    time_across_joins(index, *frame);
    place_on_picture_grid(index, *frame);
    // An input that isn't measured ahead tells how long its tracks last by the frames read.
    if (!s.timeline && frame->times.presentation >= 0)
        s.first_read = std::min(s.first_read.value_or(frame->times.presentation), frame->times.presentation);
    if (!track.info().is_announced()) track.info().announcement_number = s.next_announcement++;
    track.enqueue(std::move(*frame), s.next_serial++, read_times);
    return true;
}

void Demuxer::time_across_joins(int track, Frame& frame) {
    Session& s = *session_;
    if (frame.times.presentation < 0) return;
    if (s.clocks.size() < s.tracks.size()) s.clocks.resize(s.tracks.size());
    // Sound that its reader found going back to before the sound before it ends joins a piece that overlaps, where
    // the overlap is one that a join makes.
    const double goes_back_from = std::exchange(frame.join_time, kNoTime);
    if (!s.joins_jumps) {
        if (!s.timeline) s.clocks[track].note(frame.times);
        return;
    }
    if (line_of(track).has_jumps()) join_across_jumps(track, frame);
    const TimeStamps joined = frame.times;
    TrackClock& clock = s.clocks[track];
    if (goes_back_from >= 0 && clock.is_overlapped_from(frame.times.presentation)) clock.join_ahead = goes_back_from;
    if (s.tracks[track].info().audio())
        frame.join_time = std::exchange(clock.join_ahead, std::nullopt).value_or(kNoTime);
    lay_after_overlapped_pictures(track, frame);
    clock.note(joined);
}

// Across a discontinuity of the clock (ISO/IEC 13818-1 2.4.3.5), as where a broadcast was cut, the times go on: the
// first frame after a jump begins where its track's frames before it end, or else where the latest of any track's do,
// and the others keep their distance to it. The clock references alone would leave a gap: a program stream's clock
// starts well before its first picture. A picture that would then begin before the pictures before it have ended, or
// be decoded before the last one, moves on by the overlap, and the pictures after it with it. Sound moves on only as
// far as to begin after the frame before it: the rest of its overlap, as where the frame that primes the later part's
// sound leads its pictures, is dropped once decoded, and the sound stays beside its pictures. Each track's clock is
// kept in presentation time, which all its frames have, where a writer stamps only some of them.
//
// Where the later part begins a few frames before the earlier one ends, as where recordings that overlap were joined
// and the clock steps back with them, its times are kept: its sound and pictures stand where the stream puts them,
// and the pictures under the overlap are laid after those before it (`lay_after_overlapped_pictures`).
void Demuxer::join_across_jumps(int track, Frame& frame) {
    Session& s = *session_;
    TimeStamps& times = frame.times;
    if (times.presentation < 0) return;
    const ClockLine line = line_of(track);
    Joins& joins = *line.joins;
    const size_t jumps = line.jumps_before(frame.position);
    double offset = line.offset_at(frame.position);
    if (s.clocks.size() < s.tracks.size()) s.clocks.resize(s.tracks.size());
    if (s.lags.size() < s.tracks.size()) s.lags.resize(s.tracks.size());
    const auto sum_of_first = [jumps](const std::vector<double>& shifts) {
        return std::accumulate(shifts.begin(), shifts.begin() + static_cast<ptrdiff_t>(jumps), 0.0);
    };
    TrackClock& clock = s.clocks[track];
    // Tracks are read apart, so the first frame after a jump may come after frames of another track that lie beyond
    // a later one. That jump's join, met first, holds this one's part: it is taken out of it, so that the times after
    // the later jump stay as they were given.
    const bool unmet = jumps > 0 && jumps <= joins.unmet.size() && joins.unmet[jumps - 1];
    if (jumps > joins.shifts.size() || unmet) {
        const size_t index = jumps - 1;
        joins.unmet.resize(std::max(joins.shifts.size(), jumps), true);
        joins.shifts.resize(joins.unmet.size(), 0);
        joins.overlapping.resize(joins.shifts.size(), false);
        const double time = times.presentation - offset + sum_of_first(joins.shifts) - joins.shifts[index];
        double expected = clock.next_presentation();
        if (expected < 0)
            for (int other = 0; other < std::ssize(s.clocks); ++other)
                if (line_of(other).joins == &joins) expected = std::max(expected, s.clocks[other].next_presentation());
        double join = expected >= 0 ? expected - time : 0;
        // The time that the frame would have if the clock had run on
        const double own = times.presentation - clock.offset;
        if (clock.is_overlapped_from(own)) {
            const std::vector<double>& lags = s.lags[track];
            join = own - time - std::accumulate(lags.begin(), lags.end(), 0.0);
            joins.overlapping[index] = true;
        }
        joins.shifts[index] = join;
        joins.unmet[index] = false;
        for (size_t later = jumps; unmet && later < joins.shifts.size(); ++later)
            if (!joins.unmet[later]) {
                joins.shifts[later] -= join;
                break;
            }
    }
    const bool overlaps = jumps > 0 && jumps <= joins.overlapping.size() && joins.overlapping[jumps - 1];
    offset -= sum_of_first(joins.shifts);
    if (std::vector<double>& lags = s.lags[track]; jumps > lags.size()) {
        const double shift = std::accumulate(lags.begin(), lags.end(), 0.0) - offset;
        double lag = 0;
        // Seconds by which sound begins after the frame before it, more than the rounding of any time stamp
        constexpr double kSoundStep = 0.001;
        const bool is_video = s.tracks[track].info().video() != nullptr;
        if (clock.latest >= 0)
            lag = (is_video ? clock.next_presentation() : clock.latest + kSoundStep) - (times.presentation + shift);
        if (clock.decoded >= 0 && times.decoding >= 0)
            lag = std::max(lag, clock.decoded + clock.period - (times.decoding + shift));
        lags.resize(jumps, 0);
        lags.back() = overlaps ? 0 : std::max(0.0, lag);
        if (!overlaps) clock.piece_start = kNoTime;
        // Where the clock steps back with a piece that overlaps, each track's own first frame after the jump tells the
        // join: sound can't wait for the pictures, which a job that takes the sound alone doesn't read, which don't go
        // back under an overlap shorter than one, and which may be read after the sound of the later piece has begun.
        if (overlaps && !is_video && clock.latest >= 0) clock.join_ahead = clock.next_presentation();
        clock.crossed_overlapping_jump = overlaps && is_video;
    }
    offset -= sum_of_first(s.lags[track]);
    for (double* time : {&times.presentation, &times.decoding})
        if (*time >= 0) *time = std::max(0.0, *time - offset);
    clock.offset = offset;
}

// Packets stamp their pictures in ticks of 90 kHz (ISO/IEC 13818-1 2.4.3.7), in which a period of 24000/1001 or
// 60000/1001 a second is no whole number: the stamps stand 3753 and 3754 ticks apart. Where they lie less than a tick
// from the grid of the rate that the pictures state, as the stamps of a container's coarse clock do, they are placed on
// it, so that an output of another clock keeps the rate, whatever fraction of its tick the first picture starts at. A
// picture off the grid, as after a join or where pictures leave their rate, begins it anew.
void Demuxer::place_on_picture_grid(int track, Frame& frame) {
    Session& s = *session_;
    const TrackInfo& info = s.tracks[track].info();
    const VideoStreamRecord* const video = info.video();
    // PES packets, alone or in program or transport streams
    const int packets = (static_cast<int>(SystemStreamType::kPes) | static_cast<int>(SystemStreamType::kProgram)) &
                        ~static_cast<int>(SystemStreamType::kMpeg);
    if (!video || !(video->frame_rate > 0) || info.frame_rate_unstated || info.variable_frame_rate ||
        frame.times.presentation < 0 || (static_cast<int>(parser().GetStreamType()) & packets) == 0)
        return;
    constexpr double kTick = 1.0 / systems::kTimeStampRate;
    if (s.picture_grids.size() < s.tracks.size()) s.picture_grids.resize(s.tracks.size());
    PictureGrid& grid = s.picture_grids[track];
    if (!grid.holds(frame.times.presentation))
        grid = PictureGrid::from(frame.times.presentation, 1 / video->frame_rate, kTick);
    for (double* time : {&frame.times.presentation, &frame.times.decoding})
        if (*time >= 0 && grid.holds(*time)) *time = grid.place(*time);
}

// Pieces coded one by one and joined while the clock runs on, or steps back with them, can begin a picture or more
// before the pictures of the piece before have ended, as where a recorder restarts its encoder. The later piece keeps
// its times, as a player presents it; those of its pictures that would be presented before the earlier piece's last
// one has ended, and the decoding times before its last, are laid in order in the first quarter of that one's period,
// so that both rise throughout and a copy loses no picture. A player, which shows each picture for a while, passes
// over them.
void Demuxer::lay_after_overlapped_pictures(int track, Frame& frame) {
    Session& s = *session_;
    TrackClock& clock = s.clocks[track];
    const TrackInfo& info = s.tracks[track].info();
    if (!info.video()) return;
    TimeStamps& times = frame.times;
    // Seconds by which a time stamp may be rounded
    constexpr double kRounding = 0.001;
    // A picture presented with the last one or before it, and one of a new coded sequence, that the overlap of the
    // piece before doesn't cover, where it has a sequence of its own for each group of pictures
    const bool goes_back = clock.latest >= 0 && times.presentation <= clock.latest + kRounding;
    // The sound tells a join at a jump of the clock itself (`join_across_jumps`).
    const bool sound_tells = std::exchange(clock.crossed_overlapping_jump, false);
    if (goes_back && !clock.overlap_covers(times.presentation) && opens_coded_sequence(frame.bytes, info.type)) {
        const double from = times.decoding >= 0 ? std::min(times.decoding, times.presentation) : times.presentation;
        const double to = std::max(clock.latest, clock.decoded) + kRounding, end = clock.next_presentation();
        const double to_end = clock.latest + clock.period / 4;
        clock.overlap.reset();
        if (clock.is_overlapped_from(times.presentation) && from < end && to < to_end) {
            clock.overlap = PieceOverlap{.from = from, .end = end, .to = to, .to_end = to_end};
            for (int other = 0; other < std::ssize(s.tracks) && !sound_tells; ++other)
                if (s.tracks[other].info().audio()) s.clocks[other].join_ahead = end;
        }
        clock.piece_start = kNoTime;
    }
    if (clock.overlap)
        for (double* time : {&times.presentation, &times.decoding}) *time = (*clock.overlap)(*time);
}

// The timeline, its jumps and the durations were those of another program's clock, which may run and jump apart
// from this one. Tracks are enabled and disabled one at a time, often many before the next read, so this waits until
// then: each measure reads the whole input. Only that choice moves the timeline to another clock: the tables that
// reading meets may name the program's clock anew at every turn, and a timeline measured again for each would never
// let the reading go on. A measure that the input fails is taken up again at the next call.
Status Demuxer::follow_enabled_clock() {
    Session& s = *session_;
    if (!s.enabled_tracks_changed) return Status::kOk;
    const int program = parser().FollowedProgram();
    if (program == s.timeline_program || parser().GetSize() == 0 || s.rules.passes_pes_packets) {
        s.enabled_tracks_changed = false;
        s.timeline_program = program;
        return Status::kOk;
    }
    s.timeline.reset();
    s.clock_start.reset();
    s.start_time.reset();
    s.joins = {};
    s.other_clocks.clear();
    s.lags.clear();
    s.joined_parts.clear();
    s.opening_sets_reach = {};
    s.located_entry.reset();
    s.track_durations.clear();
    s.duration = kNoTime;
    s.bytes_per_second = 0;
    KVX_TRY(measure_timeline());
    s.enabled_tracks_changed = false;
    s.timeline_program = program;
    if (std::ranges::any_of(s.tracks, [](const Track& track) { return track.taken_count() > 0; })) return Status::kOk;
    // A seek found its place by the other clock.
    if (const std::optional<double> seconds = s.seek_seconds) return SeekTime(*seconds);
    join_waiting_frames();
    return Status::kOk;
}

// The frames take the times that they would have had if the new clock had been followed from the start: those of the
// enabled tracks are joined again, in the order in which they were read. The others, of another clock, are delivered
// to nobody.
void Demuxer::join_waiting_frames() {
    Session& s = *session_;
    std::vector<std::pair<int, Track::QueuedFrame*>> waiting;
    for (int index = 0; index < std::ssize(s.tracks); ++index)
        if (s.tracks[index].info().enabled)
            for (Track::QueuedFrame& frame : s.tracks[index].queue()) waiting.emplace_back(index, &frame);
    std::ranges::sort(waiting, {}, [](const auto& entry) { return entry.second->serial; });
    s.clocks.clear();
    s.picture_grids.clear();
    for (const auto& [index, frame] : waiting) {
        frame->times = frame->read_times;
        frame->join_time = kNoTime;
        if (s.joins_jumps) time_across_joins(index, *frame);
        place_on_picture_grid(index, *frame);
    }
}

void Demuxer::take_clock_jumps() {
    Session& s = *session_;
    if (!s.parser->HasClockJumps()) return;
    for (const CheckPoint& jump : s.parser->TakeClockJumps()) {
        if (jump.clock != 0 && jump.clock != parser().FollowedClock()) {
            take_jump_of_other_clock(jump);
            continue;
        }
        // The reading alone tells where the clock of an input that isn't measured ahead jumps.
        if (!s.timeline && s.joins_jumps) {
            // It reads nothing itself, so it has no parser of its own.
            if (!s.read_jumps) s.read_jumps.emplace(nullptr);
            s.read_jumps->add_jump(jump);
        }
        if (!s.timeline || !s.timeline->add_jump(jump)) continue;
        s.duration = s.timeline->duration();
        s.bytes_per_second = s.timeline->bytes_per_second();
        s.joined_parts.clear();
        s.track_durations.clear();
    }
}

void Demuxer::take_jump_of_other_clock(const CheckPoint& jump) {
    Session& s = *session_;
    for (int track = 0; track < std::ssize(s.tracks); ++track) {
        if (parser().ClockOf(track) != jump.clock) continue;
        line_of(track);
        const auto other = std::ranges::find(s.other_clocks, jump.clock, &OtherClock::clock);
        if (other == s.other_clocks.end()) return;
        if (other->timeline) {
            other->timeline->add_jump(jump);
        } else if (s.joins_jumps) {
            if (!other->read_jumps) other->read_jumps.emplace(nullptr);
            other->read_jumps->add_jump(jump);
        }
        return;
    }
}

bool Demuxer::TrackClock::overlap_covers(double time) const {
    return overlap && time >= overlap->from && time < overlap->end;
}

bool Demuxer::TrackClock::is_overlapped_from(double time) const {
    if (overlap_covers(time)) return true;
    // Seconds. Pieces cut from a stream and multiplexed again overlap by the delay of their multiplexer, which the
    // decoder model holds to a second (ISO/IEC 13818-1 2.4.2).
    constexpr double kLongestOverlap = 1;
    const double end = next_presentation(), overlap = end - time;
    return latest >= 0 && period > 0 && piece_start >= 0 && time > piece_start && overlap >= 0 &&
           overlap <= kLongestOverlap && 2 * overlap <= end - piece_start;
}

void Demuxer::TrackClock::note(const TimeStamps& times) {
    if (piece_start < 0) piece_start = times.presentation;
    // Seconds; a longer step back is a join's
    constexpr double kLongestStepBack = 1;
    const double step = std::abs(times.presentation - previous);
    if (previous >= 0 && step > 0 && step < kLongestStepBack && (period == 0 || step < period)) period = step;
    previous = times.presentation;
    latest = std::max(latest, times.presentation);
    decoded = std::max(decoded, times.decoding);
}

Status Demuxer::ReadFrameApart(int index) {
    Session& s = *session_;
    KVX_TRY(follow_enabled_clock());
    Track& track = s.tracks[index];
    if (!track.own_parser) track.own_parser = s.parser->Clone();
    if (s.current_track == index) s.current_track = kNoTrack;

    while (!track.constructor() || !queue_next_frame(index)) {
        PacketInfo packet;
        const Status status = track.own_parser->GetNextData(packet);
        if (status == Status::kEndOfStream && track.constructor()) {
            track.constructor()->PushEndOfStream();
            return queue_next_frame(index) ? Status::kOk : status;
        }
        KVX_TRY(status);
        if (packet.track == index && track.CreateFrameConstructor(s.rules))
            KVX_TRY(track.constructor()->PushData(placed_on_clock(packet)));
    }
    return Status::kOk;
}

void Demuxer::FindPromisedTracks() {
    Session& s = *session_;
    const std::unique_ptr<StreamParser> ahead = s.parser->Clone();
    PacketInfo packet;
    while (ahead->AwaitsTracks() && ahead->GetNextData(packet) == Status::kOk) {
    }
    s.parser->TakeTracksFoundBy(*ahead);
    take_new_tracks();
}

bool Demuxer::AllStreamsFound() const {
    if (!session_ || !parser().KnowsAllTracks() || tracks().empty()) return false;
    return std::ssize(tracks()) == parser().GetNumberOfTracks() &&
           std::ranges::all_of(tracks(), [](const Track& track) { return track.info().is_announced(); });
}

bool Demuxer::DiscoveryReadsOn(bool awaits_track) const {
    size_t frame_bytes = 0;
    for (const Track& track : tracks()) frame_bytes += track.queued_bytes();
    if (awaits_track) return frame_bytes < kPromisedDiscoveryBytes;
    return frame_bytes < (AllStreamsFound() ? kListedDiscoveryBytes : kDiscoveryBytes);
}

size_t Demuxer::QueuedUnitCount(int track) const {
    return session_ && track >= 0 && track < std::ssize(tracks()) ? tracks()[track].queue().size() : 0;
}

size_t Demuxer::QueuedBytes() const {
    if (!session_) return 0;
    size_t bytes = session_->packet_bytes.GetDataSize();
    for (const Track& track : tracks()) bytes += track.queued_bytes();
    return bytes;
}

}  // namespace kvx
