// The demultiplexer of MPEG program, transport and PES streams, which also reads elementary streams and WAVE files.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/core/picture_grid.h"
#include "media/core/splitter.h"
#include "media/systems/demux/reverse_reader.h"
#include "media/systems/demux/timeline.h"
#include "media/systems/demux/track.h"
#include "media/systems/demux/track_spans.h"

namespace kvx {

class Event;

/// Accepts up to `max_count` tracks whose type shares a bit with `type_mask`.
struct TrackSelectionRule {
    static constexpr int kAny = -1;

    TrackType type_mask = TrackType::kUnknown;
    int stream_id = kAny;
    int max_count = kAny;
    bool required = false;  ///< Also accepts tracks that turn up after the opening.
};

struct DemuxerParams : SplitterParams {
    KVX_CLASS_IDENTITY(DemuxerParams, SplitterParams);

    /// In `flags`: the input is a transport stream, whose PES packets are to be passed on as they are.
    static constexpr int kPassPesPackets = 0x8000;
    /// In `flags`: times go on across the jumps of the clock that the timeline finds, rather than being the stream's
    /// own.
    static constexpr int kJoinClockJumps = 0x100000;

    std::vector<TrackSelectionRule> rules;  ///< For `ThreadedDemuxer`, as is the event
    double audio_span = 0.05;               ///< How many seconds of audio packets are gathered into a unit
    Event* table_change_event = nullptr;
    bool compare_tables = false;
    /// Every transport packet is handed out whole as a unit of no track, not only those of tables.
    bool packet_mode = false;
    /// The frames that are open when the input ends are delivered. In packet mode: frames are delivered at all.
    bool flush_at_end = true;
};

/// A unit that knows where in the input it was found.
class SplMediaData : public MediaData {
public:
    KVX_CLASS_IDENTITY(SplMediaData, MediaData);

    uint64_t position = 0;
};

/// Reads on the caller's thread. Units are found in the order of the input and wait, in a queue for each track, until
/// they are taken. A unit's end time is its decoding time.
class Demuxer : public Splitter {
public:
    KVX_CLASS_IDENTITY(Demuxer, Splitter);

    /// When this much is waiting, reading on gives `kBufferTooSmall`.
    static constexpr size_t kMaxQueuedBytes = size_t{512} << 20;
    /// How much an opening queues in search of tracks: of those that may exist, and of those that the input has
    /// promised.
    static constexpr size_t kDiscoveryBytes = size_t{4} << 20, kPromisedDiscoveryBytes = size_t{48} << 20;
    /// The same once the tables' tracks have all begun.
    static constexpr size_t kListedDiscoveryBytes = size_t{1} << 20;

    Status Init(SplitterParams* params) override;
    Status Close() override;
    /// Takes a waiting frame; `kNeedMoreInput` when the track has none yet.
    Status LockNextData(MediaData* out, uint32_t track) override;
    Status ReadNextData(MediaData* out, uint32_t track) override { return LockNextData(out, track); }
    /// `seconds` count from the start of the input, whatever its clock says there.
    Status SeekTime(double seconds) override;
    Status GetInfo(SplitterInfo** info) override;
    /// Every rate takes effect, but the result is `kOk` only for playing video backwards.
    Status SetRate(double rate) override;
    /// A track loses its waiting frames only if reading goes on while it is off. Where the enabled tracks come to
    /// belong to a program of another clock, times and durations follow that clock from then on.
    Status EnableTrack(uint32_t track, bool enabled) override;
    int ContinuationOf(uint32_t track) const override {
        return session_ && track < tracks().size() ? tracks()[track].info().continued_by : kNoTrack;
    }
    Status Run() override { return session_ ? Status::kOk : Status::kNotInitialized; }
    Status Stop() override { return Run(); }

    Status SeekPosition(uint64_t position);
    int FindTrack(int id) const { return session_ ? session_->parser->FindTrack(id) : kNoTrack; }

    /// Reads until one more unit waits, and shows it. `kTablesChanged` ends all tracks, once their last frames wait.
    Status ReadFrame(MediaData& out, int& track);
    /// Takes the unit that has waited longest, reading on if none does. The frames of a track that takes a stream on
    /// in another coding wait until the former track has ended (`EndIfTakenOver`) and given its last.
    Status ReadNextUnit(MediaData& out, int& track);
    /// Reads one more frame of this track and leaves the others where they are, by going through the input a second
    /// time. From then on the track stays apart, until the next seek. The input must be able to seek.
    Status ReadFrameApart(int track);
    /// Reads on with a reader of its own while the input's tables promise tracks that it hasn't found, up to the end:
    /// those found there are tracks from then on, though they haven't begun where the reading is. The input must be
    /// able to seek.
    void FindPromisedTracks();
    /// Whether the track's stream has gone on in another coding (`TrackInfo::continued_by`) so far that nothing more
    /// of it can come: the track is then drained, and ends once its frames are taken.
    bool EndIfTakenOver(uint32_t track);
    /// Each track of the input's tables that has given no frame up to the input's end can't be had, and says why in
    /// its `refusal`.
    void RefuseTracksThatNeverBegan();
    /// The same for one track, where the input has been read to its end in search of it.
    void RefuseTrackThatNeverBegan(int track);
    /// Where the input has been read to its end and its tables still promise tracks of a kind that never began, which
    /// it has no track for: why those can't be had, a sentence. Empty otherwise.
    std::string RefusalOfAwaitedKinds() const;
    /// Tells that the player has shown this time; while times rise, trick play takes ever larger steps.
    void NoteTimeStamp(double seconds);
    /// For a user that takes frames only: packets of no track are not kept.
    void DiscardPackets() { session_->keeps_packets = false; }

    /// Whether the input has said which tracks it holds, and each has given a frame.
    bool AllStreamsFound() const;
    /// Whether the input promises a track that `wanted` takes and that has given no frame yet: its tables don't tell
    /// all its tracks yet, or list one that hasn't begun. Where `held_frame_begins`, a track that holds a whole frame
    /// has begun, though the frame waits for the data after it to be timed, which may lie far on: for a reader that
    /// can read the track apart from the others.
    template <typename Wanted>
    bool AwaitsTrack(Wanted wanted, bool held_frame_begins = false) const {
        const auto begun = [&](const Track& track) {
            return held_frame_begins && track.constructor() && track.constructor()->HoldsFrame();
        };
        const auto awaited = [&](const Track& track) {
            return !track.info().is_announced() && !begun(track) && wanted(track.info());
        };
        return parser().AwaitsTracks() || std::ranges::any_of(tracks(), awaited);
    }
    /// Whether an opening in search of tracks reads on: a little way in any case, which also gives a stream without
    /// a clock enough frames to estimate its duration, and as far as a track that the input promises may take to
    /// begin, such as sound that a broadcast's pictures precede by seconds. Where the input's tables list every track
    /// and each has begun, nothing more can turn up but by a later version of the tables, which the reading follows
    /// as well: the opening reads on less far, since what it reads waits in memory. The frames count, not the packets
    /// of no track that a reader may keep beside them.
    bool DiscoveryReadsOn(bool awaits_track) const;
    size_t QueuedUnitCount(int track) const;
    /// Whether a video track that states no rate waits for more of its pictures to be read before it can tell the
    /// one that their stamps keep: where the input can't be read again from its start, as a pushed one.
    bool AwaitsRateStamps(int track) const;
    size_t QueuedBytes() const;

    /// These are for an initialised demultiplexer.
    const StreamParser& parser() const { return *session_->parser; }
    const std::deque<Track>& tracks() const { return session_->tracks; }

private:
    /// Clocks of programs whose tracks are timed apart from the followed one.
    static constexpr size_t kMostClocksApart = 16;
    /// Beyond this rate, in either direction, parts of the input are not even read.
    static constexpr double kJumpingRate = 4;

    /// How long the tracks that have begun last, as far as they are known, for a refusal of one that hasn't.
    double duration_read() const;

    struct QueuedPacket {
        size_t size = 0;
        uint64_t serial = 0;
    };

    /// Of pictures of a piece joined on that begin before those of the piece before have ended: the times from `from`
    /// to `end` are laid from `to` to `to_end`, in their order, so that the pictures after the join are presented
    /// after those before it, and from `end` on at their own times.
    struct PieceOverlap {
        double from = 0, end = 0, to = 0, to_end = 0;

        double operator()(double time) const {
            if (time < 0 || time >= end) return time;
            return to + (std::max(time, from) - from) * (to_end - to) / (end - from);
        }
    };

    /// Where a track's frames have come to, in presentation time, which every frame with a time has: a picture
    /// without a time stamp of its own is placed by its order of display alone, so its decoding time is unknown.
    struct TrackClock {
        double latest = kNoTime;    ///< The latest presentation time
        double previous = kNoTime;  ///< The presentation time of the last frame, in the order of decoding
        /// The shortest step between the presentation times of frames in the order of decoding, forward or back: the
        /// frame period, as reordering only lengthens the others, where a step ahead may skip one that follows.
        double period = 0;
        double decoded = kNoTime;  ///< The latest decoding time
        /// The first presentation time of the piece that the frames come from: since the last join, if any.
        double piece_start = kNoTime;
        /// What the joins took from the times of the last frame.
        double offset = 0;
        /// Where the piece that the track's frames come from began before the pictures of the one before had ended.
        std::optional<PieceOverlap> overlap;
        /// Of sound: where the pictures of a piece that overlaps the one before end the overlap, until the sound's
        /// next frame tells it (`Frame::join_time`). Its sound overlaps as much and by the frame that primes its
        /// decoder; a player plays the sound of each piece where it stands, and the sound before the join to its end,
        /// so whoever takes the frames leaves out those that the overlap covers.
        std::optional<double> join_ahead;
        /// Of pictures: whether the frame is the first after a jump of the clock that joins a piece that overlaps.
        bool crossed_overlapping_jump = false;

        /// When the next frame to be shown would begin; `kNoTime` before the first.
        double next_presentation() const { return latest >= 0 ? latest + period : kNoTime; }
        /// Whether a piece whose first frame is presented at `time` was joined on before this one ended, as where
        /// recordings overlap by a few frames, rather than starting its times anew: it begins after this piece's first
        /// frame, and the overlap lasts no more than a second, nor more than half of this piece. A frame under the
        /// overlap that the track's pieces have already met is of that join.
        bool is_overlapped_from(double time) const;
        /// Whether `time` lies under the overlap that the track's pieces have met last.
        bool overlap_covers(double time) const;
        void note(const TimeStamps& times);
    };

    /// The bytes between two jumps of the clock, and how long each track lasts in them.
    struct JoinedPart {
        uint64_t begin = 0, end = 0;
        std::vector<double> spans;  ///< `kNoTime` where the part doesn't tell
        /// When each track's first frame in the part is shown and its last ends; `kNoTime` where unknown.
        std::vector<double> starts, ends;
    };

    /// How the times after each jump of one clock that the reading has met are joined on to those before it.
    struct Joins {
        /// For each jump met so far, what is added to the times after it so that they follow those before it.
        std::vector<double> shifts;
        /// For each jump met so far, whether its join waits for a frame: one of a track whose first frame after it
        /// came after a later jump took its part into the later join.
        std::vector<bool> unmet;
        /// For each jump met so far, whether it joins a piece that overlaps the one before, whose times are kept as
        /// they stand.
        std::vector<bool> overlapping;
    };

    /// The clock of a program other than the followed one, whose jumps the times of that program's tracks take.
    struct OtherClock {
        int clock = 0;                     ///< Its PCR_PID
        std::optional<Timeline> timeline;  ///< None where it measures nothing
        /// Without a timeline, the jumps of the clock that the reading has met.
        std::optional<CheckPointTracker> read_jumps;
        Joins joins;
    };

    /// What a track's times count by: the timeline of its own program's clock, or the jumps that the reading has met
    /// where that is the followed clock and has no timeline, and the joins of its jumps.
    struct ClockLine {
        const Timeline* timeline = nullptr;
        const CheckPointTracker* read_jumps = nullptr;
        Joins* joins = nullptr;

        bool has_jumps() const { return timeline || read_jumps; }
        size_t jumps_before(uint64_t position) const {
            return timeline ? timeline->jumps_before(position) : read_jumps ? read_jumps->jumps_before(position) : 0;
        }
        double offset_at(uint64_t position) const {
            return timeline ? timeline->offset_at(position) : read_jumps ? read_jumps->offset_at(position) : 0;
        }
    };

    /// The rate of a video track whose own syntax states none, taken from the stamps of its first pictures.
    struct UnstatedRate {
        RateStamps stamps;  ///< As the reading has met them
        bool reread = false;
        bool measured = false;
    };

    /// All that lasts from `Init` to `Close`.
    struct Session {
        DemuxerParams params;
        FrameRules rules;
        std::unique_ptr<StreamParser> parser;
        std::optional<Timeline> timeline;
        /// Without a timeline, as for an input that can't be measured ahead, the jumps of the clock that the reading
        /// has met.
        std::optional<CheckPointTracker> read_jumps;
        /// The clock's first reading, also where it is the only one, which leaves no timeline to measure.
        std::optional<double> clock_start;
        /// Of the last seek, unless one by position followed.
        std::optional<double> seek_seconds;
        /// Where the last seek entered an elementary video stream by counting its frames: the times of the frames from
        /// there, which the stream doesn't bring. From its start, the reader counts them alike.
        std::optional<FrameCount> count;
        /// `StreamParser::FollowedProgram` when the timeline was last measured.
        int timeline_program = 0;
        /// Whether a track was enabled or disabled since then.
        bool enabled_tracks_changed = false;
        /// `start_time`, once read.
        std::optional<std::optional<double>> start_time;
        /// Seconds from `start_time` to the main track's first frame shown, where other streams start earlier.
        double main_track_wait = 0;
        ReverseReader reverse_reader;
        std::deque<Track> tracks;

        bool keeps_packets = true;
        bool joins_jumps = false;
        PCBuffer packet_bytes;
        std::deque<QueuedPacket> packets;

        /// The track that was fed last, which may have more frames complete.
        int current_track = kNoTrack;
        /// `kEndOfStream` or `kTablesChanged`, from when the parser gave it.
        Status ending = Status::kOk;
        bool has_ended = false;  ///< The last frames wait, too.
        bool tracks_are_stale = false;
        uint64_t next_serial = 0;
        int next_announcement = 0;

        /// Of the followed clock.
        Joins joins;
        /// Of the other programs' clocks that tracks read have met, each measured once; as many as
        /// `kMostClocksApart`, beyond which a hostile stream's tracks count by the followed clock.
        std::deque<OtherClock> other_clocks;
        /// For each track and each jump that it has crossed, what its times after the jump move on besides, where the
        /// join alone would make its first frame after the jump begin before its last one before it has ended.
        std::vector<std::vector<double>> lags;
        std::vector<TrackClock> clocks;
        /// For each track, the grid of its rate that its last picture was placed on (`place_on_picture_grid`).
        std::vector<PictureGrid> picture_grids;
        /// Without a timeline: the earliest presentation time of the frames read, from which their clocks count.
        std::optional<double> first_read;
        /// Once measured, for the tracks known then.
        std::vector<JoinedPart> joined_parts;
        /// Of the main track, for the seeks to key pictures that bring no parameter sets of their own.
        OpeningSetsReach opening_sets_reach;
        /// Of an elementary stream: the seek time whose entry point its frames were last counted to, and that point. A
        /// job seeks again once it has landed.
        std::optional<std::pair<double, std::optional<CountedEntry>>> counted_entry;
        /// How an entry point was found among the main track's frames.
        struct EntrySearch {
            double time;      ///< The presentation time that it lies at or before
            uint64_t window;  ///< Where the reading that found it began
        };
        /// Of an input with a timeline and no jumps: the seek time whose entry point was last found, the main track
        /// then, and that point. A job seeks again to the same time once it has landed, or a little before it.
        struct LocatedEntry {
            double seconds;
            int main_track;
            CheckPoint point;
            /// Where the point was found among the frames.
            std::optional<EntrySearch> search;
        };
        std::optional<LocatedEntry> located_entry;
        /// Of the last search by `entry_point_in`, where it found an entry point among the frames.
        std::optional<EntrySearch> entry_search;
        /// For each track that has been met: of video that states no rate, how it is measured from the stamps.
        std::vector<UnstatedRate> unstated_rates;

        double duration = kNoTime;
        /// Each track's own, once measured; `kNoTime` where the input didn't tell.
        std::vector<double> track_durations;
        /// When each track's first frame is shown, measured with the durations; `kNoTime` where unknown.
        std::vector<double> track_starts;
        double bytes_per_second = 0;
        int jump_multiplier = 1;
        double last_noted_time = kNoTime;
    };

    Status CreateParser(const SplitterParams& params);
    Status ReadFrameForward(int& track);
    /// Follows the tracks that the parser has added since, as a program map that recodes a stream adds the one it goes
    /// on in: a track is asked for by the one it continues, and may have had no packet yet.
    void take_new_tracks();
    Status feed_track(const PacketInfo& packet);
    /// Whether the track takes on a stream in another coding whose former track still has frames to give: for a
    /// reader of every unit, the stream's frames come in its order.
    bool awaits_former_coding(int track) const;
    /// Both return whether a unit was queued.
    bool queue_packet(const PacketInfo& packet);
    bool queue_next_frame(int track);
    /// Gives a frame the times that it takes across the joins of the input, or only notes where its track has come to
    /// where they aren't followed.
    void time_across_joins(int track, Frame& frame);
    /// Takes the jumps of the clock out of the frame's times.
    void join_across_jumps(int track, Frame& frame);
    /// Places a picture of a stated rate on that rate's grid, where its stamps lie less than a tick of the 90 kHz clock
    /// from it.
    void place_on_picture_grid(int track, Frame& frame);
    /// Lays the pictures of a piece that begins before the pictures of the one before it have ended after those.
    void lay_after_overlapped_pictures(int track, Frame& frame);
    /// Takes in the jumps of the clock that the parser has read past, which its samples may have missed. The
    /// durations are measured again.
    void take_clock_jumps();
    /// The same for a jump of the clock of another program than the followed one, for its tracks.
    void take_jump_of_other_clock(const CheckPoint& jump);
    /// The packet's payload, with the jumps of its track's clock before it counted (`Payload::clock_part`).
    Payload placed_on_clock(const PacketInfo& packet);
    /// The track's clock; that of another program than the followed one is measured where it is first asked for.
    ClockLine line_of(int track);
    /// Queues one of the frames that were open when the parser stopped.
    Status drain_tracks(int& track);
    bool delivers_frames() const { return !session_->params.packet_mode || session_->params.flush_at_end; }

    Status measure_timeline();
    /// Measures the timeline anew, where the tracks that are enabled have come to belong to a program of another
    /// clock.
    Status follow_enabled_clock();
    /// Gives the frames that wait the times of the timeline, where none has been taken yet.
    void join_waiting_frames();
    void EstimateDuration();
    /// Measures each track's duration, once all the tracks are known.
    void measure_track_durations();
    /// Those that frames were `counted` for keep their count.
    void measure_durations_on_other_clocks(const std::vector<int>& counted);
    /// Each track's duration where `parts` measure it; `kNoTime` elsewhere.
    static std::vector<double> joined_durations(const std::vector<JoinedPart>& parts, const std::deque<Track>& tracks);
    /// Whether part `later` was joined on before the pictures of the part before it ended, as the reading finds such a
    /// join (`TrackClock::is_overlapped_from`): its tracks keep their own times, and overlap those before by as much.
    static bool overlaps_part_before(const JoinedPart& before, const JoinedPart& later,
                                     const std::deque<Track>& tracks);
    /// Seconds by which `track` of part `later` begins before it ends in the part before, where the two overlap.
    static double overlap_of(const JoinedPart& before, const JoinedPart& later, const std::deque<Track>& tracks,
                             size_t track);
    /// The parts between the jumps of the clock that `parser` follows and `timeline` measures, with the spans of the
    /// tracks of `clock` in them, or of all where it is 0.
    static std::vector<JoinedPart> parts_between_jumps(const StreamParser& parser, const Timeline& timeline,
                                                       const std::deque<Track>& tracks, int clock = 0);
    /// Those of the followed clock.
    const std::vector<JoinedPart>& joined_parts();
    /// Drops all that was read, to go on from the parser's position.
    void restart();
    /// Where a seek by the clock to `seconds`, which has landed at `landing`, must go for the main track to begin at
    /// its last entry point at or before that time; nothing where it is not to be moved.
    std::optional<CheckPoint> entry_point_before(double seconds, CheckPoint landing);
    /// The same where the clock jumps; it also sets the joins that the times of the frames after the seek take.
    std::optional<CheckPoint> entry_point_across_joins(double seconds);
    /// Of the main track's packets in `part`, the last entry point presented at or before `time` on the part's own
    /// clock. The search starts where a seek by the clock to `clock_seconds` has landed and goes back from there, as
    /// far as the part's start.
    std::optional<CheckPoint> entry_point_in(const JoinedPart& part, double time, double clock_seconds,
                                             CheckPoint landing);
    /// The entry point that the last seek found, where a search for the same track's last entry point at or before
    /// the earlier `time`, from `landing` as `entry_point_in` goes back, is bound to find that one again.
    std::optional<CheckPoint> entry_found_before(double time, double clock_seconds, CheckPoint landing);
    /// Where a seek to `seconds` must go in an elementary video stream for it to begin at its last entry point at or
    /// before that time, counting its frames from the start; nothing for other inputs.
    std::optional<CountedEntry> entry_point_by_count(double seconds);
    void jump_ahead(int track);
    Status ReadFrameBackward(int& track);
    bool can_read_backward() const;
    /// The first enabled track on the followed clock that has had payload: video if possible, else audio, else data.
    int main_track() const;
    double main_frame_rate() const;
    /// A video track whose own syntax states no rate takes the one that its first pictures' time stamps keep: once for
    /// each track, where it is first met. One whose syntax states a rate that its pictures may leave is counted where
    /// its stamps leave it (`measure_stated_rate`).
    void measure_unstated_rates();
    void measure_stated_rate(int index);
    /// Sound whose frames tell their length but not the rate of their bytes, as AAC, takes the rate of the frames read
    /// so far, as a player measures it.
    void measure_unstated_bit_rates();
    /// MPEG video whose headers state a constant rate beyond what the whole input's bytes can have carried over the
    /// track's duration is damaged: the rate is taken as a bound, cut to the one that the bytes allow.
    void bound_stated_bit_rates();
    /// Notes the times of a frame read, while its track's rate is to be measured.
    void note_rate_stamps(int track, const Frame& frame);
    /// The main track's first presentation time, from which seek times count; nothing where the input has no times.
    std::optional<double> start_time();
    /// How long the input lasts from `start_time` to the end of the track that ends last, of the enabled tracks or of
    /// all: each lasts its duration from its own first time, or from the input's start where that isn't known.
    /// kNoTime where no duration is known.
    double span_from_start(bool enabled_only);

    std::unique_ptr<Session> session_;
};

}  // namespace kvx
