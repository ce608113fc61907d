// Reads transport streams, with or without an arrival time before each packet or the parity behind it.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "media/systems/demux/clock_jumps.h"
#include "media/systems/demux/mpeg2_pes_parser.h"

namespace kvx {

/// Every stream of every program becomes a track, if its kind can be told.
class Mpeg2TsParser : public Mpeg2PesParser {
public:
    /// With `compare_tables`, tables that differ from the first give `kTablesChanged`, after which the tracks are
    /// built anew. Without, the tracks go on across a change: a stream that a new version of its program's map moves
    /// to another PID, as at a break for advertising, stays the track of that kind that the map no longer names.
    Mpeg2TsParser(InputWindow input, SystemStreamType type, bool compare_tables);

    /// A clone shares the descriptions of the tracks known so far.
    std::unique_ptr<StreamParser> Clone() const override {
        auto clone = std::make_unique<Mpeg2TsParser>(*this);
        clone->is_clone_ = true;
        // The clone's memory of the input is its own.
        clone->keep_last_payloads();
        return clone;
    }
    /// Fails unless packets begin within one packet's length.
    Status Init() override;
    Status GetNextData(PacketInfo& packet) override;
    /// The time is the clock reference of the program that is read or, without any, the time stamp of one of the
    /// streams.
    Status GetNextTimeStamp(CheckPoint& point, uint64_t limit) override;
    bool TakeClockFromStreamTimes() override;
    /// The PCR_PID of the program of the first enabled video track, else of the first program that has an enabled
    /// track, else of the first that has a clock; 0 before the program maps.
    int FollowedClock() const override { return followed_clock_.value_or(0); }
    /// The program_number of the program whose PCR_PID `FollowedClock` is; 0 before the program maps.
    int FollowedProgram() const override { return followed_clock_program_; }
    void FollowEnabledTracks() override { choose_followed_clock(); }
    /// The PCR_PID of the track's program; 0 where it has none.
    int ClockOf(int track) const override;
    void FollowClockOf(int track) override;
    void SetPosition(uint64_t position) override;
    /// Reads back until each program that has a map shows it once, or as far as `kTableSearchBytes`. Where a search of
    /// this parser or of its clones has read a stretch before, only the packets in it that may hold tables are read.
    void ReadTablesBefore(uint64_t position) override;
    bool KnowsAllTracks() const override;
    bool AwaitsTracks() const override { return !KnowsAllTracks(); }
    std::string WhyNoTracks() const override;

private:
    struct RawPacket {
        ByteSpan bytes;  ///< With the arrival time, without the parity
        uint64_t position = 0;
        systems::TransportPacket fields;
    };

    /// How far a track's PES packet has come.
    struct PesState {
        enum class Stage : uint8_t { kAwaitingStart, kInHeader, kInPayload };
        Stage stage = Stage::kAwaitingStart;
        uint64_t position = 0;
        std::vector<uint8_t>
            start;  ///< Gathered until it holds the header, which may run over several transport packets
        /// Of the last packet with a payload, which a duplicate repeats: its counter, and its payload, which lies
        /// in the input's memory while `refills` stands (`InputWindow::refills`) and in `kept` from before it moves.
        int last_counter = -1;                  ///< -1 before the first
        const uint8_t* last_payload = nullptr;  ///< Null when the payload is in `kept`
        size_t last_payload_size = 0;
        uint64_t refills = 0;
        std::array<uint8_t, systems::kTransportPacketSize - systems::kTransportHeaderSize> kept;

        ByteSpan previous_payload(uint64_t input_refills) const {
            if (!last_payload) return ByteSpan(kept).first(last_payload_size);
            return refills == input_refills ? ByteSpan(last_payload, last_payload_size) : ByteSpan();
        }
    };

    struct TimeSource {
        int pid = 0;
        bool is_pcr = false;
    };

    /// The references of a program's clock that the read has met, by which the time stamps of the program's streams
    /// are judged.
    struct ProgramClock {
        int pid = 0;
        ArrivalClock arrival;
        /// Those that the PIDs of the program's streams carry, which judge its stamps while its PCR_PID has carried
        /// none, as where damage left the only references on another PID: else a lone stamp, hours off, passes.
        ArrivalClock stand_in;
        /// The last two references that told the clock, whose step and distance give the rate at which the bytes
        /// after the last arrive.
        std::optional<ClockReading> told, told_before;
        ArrivalTimer arrival_timer;
    };

    /// A clock whose references `GetNextData` follows: whether a discontinuity has been flagged since its last
    /// reference, its PID and program and its references.
    struct ReadClock {
        bool discontinuity = false;
        int pid = 0;
        int program = 0;
        ClockReferenceFollower follower;
        /// Where its last reference lies, and how many bytes lie from the one before to it.
        std::optional<uint64_t> reference_position;
        uint64_t reference_spacing = 0;

        void begin_read(bool at_input_start) {
            discontinuity = false;
            follower.begin_read(at_input_start);
            reference_position.reset();
            reference_spacing = 0;
        }
    };
    /// What the searches for tables have read, shared by a parser and its clones, so that a seek in a file whose tables
    /// stand only at its start doesn't read the megabytes before it again and again. For each assignment of PIDs to
    /// tracks: the stretches that were read whole, and in them a copy of each packet that may hold a table, being on
    /// neither a track's PID nor the null PID. The copies together stay within `kMostSightedBytes`.
    struct TableSightings {
        struct Stretch {
            uint64_t begin = 0, end = 0;      ///< Of the packets that begin in it
            std::vector<uint64_t> positions;  ///< Of those packets, in order
            std::vector<uint8_t> packets;     ///< Their bytes without the arrival time, one after the other
        };
        struct Read {
            std::vector<int> track_pids;
            std::vector<std::shared_ptr<const Stretch>> stretches;  ///< Apart, in order
        };
        std::mutex mutex;
        std::vector<Read> reads;
        size_t sighted_bytes = 0;
    };
    static constexpr size_t kMostSightedBytes = size_t{4} << 20;

    /// How far the opening looks for the tables of all programs: more than the longest interval between them that a
    /// broadcast has, at the highest rates.
    static constexpr uint64_t kTableSearchBytes = uint64_t{8} << 20;
    /// Where the tables before a position are first sought: more than a tenth of a second at 20 Mbit/s.
    static constexpr uint64_t kFirstTableWindow = uint64_t{256} << 10;

    size_t prefix_size() const { return prefix_size_; }
    /// The packets held in `bytes`, which begin at a packet.
    systems::PacketWalk packets_in(ByteSpan bytes) const { return {bytes, prefix_size(), packet_size_}; }
    /// Packets that their parity follows (`systems::kParitySize`) are known by the distance of their sync bytes.
    void choose_packet_size();
    /// Reads the tables that come first in an input that can seek, and goes back to where they were sought.
    void read_tables_ahead();
    /// Reads the tables of the packets that begin from `begin` up to `end`, in order, and shows each packet of a map
    /// to `mapped`, going by `sightings_` where they tell and noting there what is read anew.
    template <typename Mapped>
    void read_tables_between(uint64_t begin, uint64_t end, Mapped mapped);
    /// The PID of each track, which tells the packets that may hold tables.
    std::vector<int> track_pids() const;
    /// Moves to where packets begin; false when they don't within `max_distance` bytes.
    bool Resync(uint64_t max_distance);
    /// Reads the next usable packet before `limit` into `raw`, which holds garbage when there is none.
    bool next_packet(RawPacket& raw, uint64_t limit = UINT64_MAX);
    /// Moves over the packets in memory before `limit` that the search for a time stamp reads nothing of: in step, and
    /// neither of a table nor of the time source. A clock reference may stand seconds of packets apart.
    void pass_packets_untimed(uint64_t limit);

    /// Whether the packet is on the PID of a table; notes what it says.
    bool read_table(const systems::TransportPacket& packet, uint64_t position);
    void read_program_association(ByteSpan payload);
    void read_program_map(int pid, ByteSpan payload, uint64_t position);
    /// The map that the next two copies on `pid` behind the map at `position` agree on, where it has the version of
    /// `first` and differs from it; none where they don't agree, differ in version or are too few to tell.
    std::optional<systems::ProgramMap> map_that_the_next_copies_agree_on(const systems::ProgramMap& first, int pid,
                                                                         uint64_t position);
    /// The first `count` bytes behind the packet at `position`: in the input's memory where they are there, else read
    /// by `apart`, so that the memory of the packet being read stays where it is.
    ByteSpan bytes_behind(uint64_t position, size_t count, std::optional<InputWindow>& apart);
    /// A first look behind a map reads what one read of the input brings into memory.
    static constexpr size_t kFirstBytesBehindMap = 64 << 10, kMostBytesBehindMap = 1 << 20;
    /// Gives an entry of the map at `position` whose PID carries nothing, or whose PID another entry of the other
    /// medium shares and whose packets are of that other, the one PID that no other map names and whose packets carry a
    /// stream of the entry's medium; of two entries on one PID, the one whose stream it doesn't carry and that no such
    /// PID is found for is left out. A map whose check holds may still have been written with a damaged PID, and the
    /// packets behind it tell where its stream is. A later version of a program's map, beside the one `in_force`, is
    /// placed as the first is where it moves a PID, while the bytes read behind such maps exceed those that the parser
    /// has read by no more than `kBytesBehindLaterMaps`.
    void place_entries_by_their_packets(systems::ProgramMap& map, uint64_t position,
                                        const systems::ProgramMap* in_force);
    /// `AddPmtTracks` for the first map of a program; where the input is read ahead at the opening, a stream whose
    /// stream_type names no coding is told by its first PES packet.
    void add_map_tracks(const systems::ProgramMap& map);
    /// A track for the stream of `entry` as the stream_id and the payload of its first PES packet among the bytes
    /// ahead tell it; none where that packet isn't of audio or video.
    void add_track_told_by_its_packets(const systems::ProgramMap& map, const systems::ProgramMapEntry& entry);
    /// What the PES packets of `pid` in the packets of `bytes` tell of its stream: the medium by their stream_id, and
    /// the coding that the first of them to tell one tells, among the first few; `kUnknown` where none does. None
    /// where no such packet begins there, or where they are of neither medium, as private_stream_1 of other data than
    /// AC-3 is.
    struct ToldStream {
        systems::Medium medium = systems::Medium::kNone;
        TrackType coding = TrackType::kUnknown;
    };
    std::optional<ToldStream> stream_told_by_its_packets(ByteSpan bytes, int pid) const;
    /// Notes a packet that the search for the tables meets on a PID that no table names, for `tell_lost_maps`.
    void note_unlisted_packet(const RawPacket& raw);
    /// Gives the one program whose map the search ahead found no whole copy of, every copy being damaged or none sent,
    /// the map that the packets on the PIDs that no other map names tell, as a receiver that scans finds the streams:
    /// of each PID whose first PES packet tells its coding, a stream of that coding, and as its PCR_PID the first PID
    /// that carried a clock reference. Where no association was found either, one of a single program stands for it,
    /// where its streams are told.
    void tell_lost_maps();
    /// `tell_lost_maps` under an association; whether it told a map.
    bool tell_lost_map();
    /// Gives the streams of the new map that no track has the tracks of their kind whose PIDs it no longer names.
    void follow_program_map(const systems::ProgramMap& map);
    /// Makes tracks of the streams that a new version of a map lists and no track follows.
    void add_listed_streams(const systems::ProgramMap& map);
    /// For a packet that begins a PES packet on a PID that no track has: the track of its stream where a map among
    /// the `kMostBytesBehindMap` bytes behind it lists the PID, made now from that map's entry, so that the stream is
    /// read from its first packet; `kNoTrack` where none does. Each PID is looked for once, and no more than
    /// `kMostStreamsListedLater` of them.
    int track_listed_later(const RawPacket& raw);
    static constexpr int kMostStreamsListedLater = 8;
    /// Notes each track of the map's program whose stream the new map, at `position`, gives another coding, on the
    /// track's PID or in its place on a PID that no track has: a track keeps the coding that it began with.
    void note_coding_changes(const systems::ProgramMap& before, const systems::ProgramMap& map, uint64_t position);
    /// For a packet of a stream that changed its coding before it: the track that goes on with the stream, or
    /// `kNoTrack` where none can. Its former track then notes why it is cut short. None for another packet.
    std::optional<int> track_of_changed_coding(const RawPacket& raw);
    /// The track that takes the stream of `track` on in the coding of `entry`, which the map at `position` gives it.
    int successor_of(int track, const systems::ProgramMap& map, const systems::ProgramMapEntry& entry,
                     uint64_t position);
    /// `FindTrack`, for a PID that may have moved.
    int track_of(int pid) const;
    /// Notes the PID of each track for `track_of`, once the tracks or their PIDs have changed.
    void index_pids();
    int current_pid(int track) const;
    /// Notes the packet in its track's state, and tells whether it repeats the one before.
    bool is_duplicate(PesState& state, const systems::TransportPacket& fields) const;
    bool repeats_last_payload(const PesState& state, ByteSpan payload) const;
    /// Copies each track's last payload out of the input's memory, which is about to move.
    void keep_last_payloads();
    /// `InputWindow::peek`, keeping the last payloads first where it reads.
    ByteSpan peek(size_t count);
    /// Whether the packet is to be handed out. `packet` is as `GetNextData` has just begun it.
    bool read_media(const RawPacket& raw, PacketInfo& packet);
    bool read_pes_header(PesState& state, PacketInfo& packet);
    /// The header of the PES packet that `packet` begins, read on into the next packets of its PID where it runs on
    /// into them, as a writer cuts it that fills the first packet's room with its adaptation field. The read ahead may
    /// move the input's memory, where the payload of `packet` lies.
    std::optional<systems::PesHeader> pes_header_begun_by(const systems::TransportPacket& packet);
    /// Whether a stamp of the track lies near the next stamp of another stream of its programme among the bytes at
    /// hand, or no other can be found there, for a programme whose clock tells nothing.
    bool lies_near_the_next_stamp(const systems::PesHeader& header, int track) const;
    /// Types a track by the frames that the PES packet that `packet` begins holds, once, before its frames are read
    /// and described: one that its map calls MPEG audio by those of that packet, one that it calls the DVD's LPCM by
    /// those of the packets ahead. `raw` is moved out of the way of the bytes that come after it.
    void type_by_frames(RawPacket& raw, PacketInfo& packet);
    /// The type that the map gives the track, which its frames may have refined.
    TrackType mapped_type(int track) const;
    /// Appends to `payload` the payload of the PES packet of `pid` that goes on in the packets of `bytes`, without a
    /// break, until it holds `wanted` bytes; whether it ends there, or at the next packet's start. `across_packets`
    /// goes on through the PES packets behind it, their headers included.
    bool gather_pes_payload(ByteSpan bytes, int pid, size_t wanted, std::vector<uint8_t>& payload,
                            bool across_packets = false) const;
    /// The numbers of the programs that have an enabled track, or the one whose clock is followed in any case; a
    /// program's tracks stand together, so each is there about once.
    std::vector<int> read_programs() const;
    /// Sets `followed_clock_` and indexes the programs' clocks, once the tables or the enabled tracks have changed.
    void choose_followed_clock();
    std::optional<TimeSource> choose_time_source() const;
    /// Makes `program_clocks_` anew, once the tables have changed; a clock that stays keeps its reference.
    void index_program_clocks();
    ProgramClock* find_program_clock(int pid);
    /// Notes the clock reference of a packet, if it is of a program's clock.
    void note_program_clock(RawPacket& raw);
    /// The references of the clock of the track's program by which the track's stamps are judged: the last that tells
    /// the clock, and the last met where none tells it yet; those of its `stand_in` while its PCR_PID has carried
    /// none. None where the program has no clock or no reference was met.
    ClockReadings program_clock(int track);
    /// Gives the program's `ArrivalTimer` the times of the track's packet at `position`, which arrives after a
    /// reference that told the program's clock.
    void time_by_arrival(int track, uint64_t position, TimeStamps& times);

    /// Follows the references of the clock that the timeline reads (`FollowedClock`), and of those of the other
    /// programs read, in the packets that `GetNextData` reads.
    void follow_clock(RawPacket& raw);
    /// Follows the references of one clock, from a packet on its PID, noting its jumps.
    void follow_reference(ReadClock& clock, RawPacket& raw);
    /// Notes the clocks of the programs read besides the followed one, once that is chosen.
    void choose_other_read_clocks();
    /// The next two references of `clock` after the packet read last, `raw`, in seconds from `last`, which judge one
    /// that steps from the reference before it by an unflagged jump (`judge_unflagged_jump`). Read ahead where the
    /// input can seek by a copy of the parser, as far as references lie apart, else in the bytes that come, which
    /// `raw` is then moved out of the way of. None from where the stream flags a discontinuity of that clock.
    FollowingReferences next_read_clock_references(const ReadClock& clock, int64_t last, RawPacket& raw);
    /// The next two references of the clock on `pid` after the packet read last, `raw`, from the bytes of an input
    /// that can't seek, as they come; `raw` is moved out of their way.
    ReferencesAhead peeked_clock_references(int pid, RawPacket& raw);
    /// The next two references of the clock on `pid` in the packets of `bytes` that follow without a break, and where
    /// the packet of the first begins.
    ReferencesAhead clock_references_in(ByteSpan bytes, int pid) const;

    size_t prefix_size_;
    size_t packet_size_;  ///< With the prefix and the parity
    bool compare_tables_;
    /// A clone's tracks that take on a stream in a new coding are its own: the descriptions that it shares don't name
    /// them.
    bool is_clone_ = false;
    bool reads_tables_ahead_ = false;  ///< Within `read_tables_ahead`, where the bytes ahead may be peeked at
    bool synchronised_ = false;
    bool tables_changed_ = false;
    std::optional<systems::ProgramAssociation> association_;
    std::vector<std::optional<systems::ProgramMap>> maps_;  ///< One for each program
    /// Of each program whose latest map `place_entries_by_their_packets` mended, that map as it was written: the copies
    /// of it that follow are the same map.
    std::vector<std::optional<systems::ProgramMap>> written_maps_;
    /// Of each program whose first map the copies behind it outvoted (`map_that_the_next_copies_agree_on`), that first
    /// copy, which a read from the start meets again.
    std::vector<std::optional<systems::ProgramMap>> outvoted_maps_;
    /// Of the packets that `next_packet` has read, and of those that `place_entries_by_their_packets` has read behind
    /// later maps, within a bound ahead of those
    uint64_t bytes_read_ = 0, bytes_behind_later_maps_ = 0;
    static constexpr uint64_t kBytesBehindLaterMaps = uint64_t{16} << 20;
    /// Whether a section of the program association table, or of a program map that it names, has begun in some
    /// packet, read or not.
    bool saw_association_ = false, saw_map_ = false;
    /// The programs whose maps, each whole by its CRC_32, began on other PIDs than the tables' own while no program
    /// association table was read, damaged or missing, in the order in which they first came.
    std::vector<systems::ProgramAssociation::Program> maps_without_association_;
    /// Of the PIDs that no table names, the first packet of each that begins a PES packet, as the search for the
    /// tables met them (`note_unlisted_packet`), and the first PID of all that carried a clock reference.
    struct UnlistedStream {
        int pid = 0;
        uint64_t position = 0;
    };
    std::vector<UnlistedStream> unlisted_streams_;
    static constexpr size_t kMostUnlistedStreams = 32;
    std::optional<int> first_clock_pid_;
    /// Whether `tell_lost_maps` looked for streams by their packets, and the programs whose maps it told.
    bool told_lost_maps_ = false;
    std::vector<int> programs_told_by_packets_;
    /// The PIDs that `track_listed_later` has looked for.
    std::vector<int> sought_later_listings_;
    /// Where no copy of the program association table read ahead is whole, the programs whose maps came whole, as a
    /// table that lists them.
    std::optional<systems::ProgramAssociation> association_of_found_maps() const;
    std::vector<PesState> pes_states_;  ///< One for each track
    /// Of each track that `type_by_frames` has seen, the type that its map gave it; unknown for the others.
    std::vector<TrackType> typed_by_frames_;
    std::optional<TimeSource> time_source_;
    bool new_time_base_ = false;  ///< Whether the clock's PID has flagged a discontinuity since its last reference
    bool stream_times_ = false;   ///< Whether the time source is a track's PES headers whatever the maps say
    std::optional<int> followed_clock_;    ///< `FollowedClock`; none where no program has a clock
    int followed_clock_program_ = 0;       ///< `FollowedProgram`
    std::optional<int> followed_program_;  ///< Whose clock is followed whatever is enabled, once `FollowClockOf` says
    std::vector<ProgramClock> program_clocks_;  ///< One for each PCR_PID that a map names, by PID

    /// Of the followed clock.
    ReadClock read_clock_;
    /// Of the clocks of the other programs that are read, by PID: their jumps are noted too, for their own tracks. Of a
    /// hostile stream's programs, no more than `kMostOtherReadClocks` are followed.
    std::vector<ReadClock> other_read_clocks_;
    static constexpr size_t kMostOtherReadClocks = 16;
    /// The packet read last, where the input has been read ahead of it
    std::vector<uint8_t> held_packet_;
    /// A stream that a later map of its program gives another coding.
    struct CodingChange {
        int track = 0;
        int successor = kNoTrack;  ///< That goes on in the new coding
        int pid = 0;               ///< Of the stream in the new coding
        uint64_t position = 0;     ///< Of the map that changed it
        TrackType began = TrackType::kUnknown;
        /// The coding before the change and the one that it changed to, which a refusal names; maps after it may
        /// change it again, as where damage retyped a stream in one map and the next takes that back.
        systems::StreamType from = systems::StreamType::kNone, to = systems::StreamType::kNone;
        systems::StreamType now = systems::StreamType::kNone;  ///< As the latest map gives it
    };
    std::vector<CodingChange> coding_changes_;
    /// A track that a change of coding ended, the one that took its stream on, and where the map that changed it is.
    struct Successor {
        int former = 0, track = 0;
        uint64_t position = 0;
    };
    std::vector<Successor> successors_;
    static constexpr int kUnmoved = -1;
    std::vector<int> pids_;  ///< Of each track whose stream a later map moved, else `kUnmoved`
    /// The track of each PID, or `kNoTrack`: a hostile stream may declare thousands, and each packet is looked up.
    std::vector<int> track_by_pid_;
    static constexpr int kPidCount = 1 << 13;
    std::shared_ptr<TableSightings> sightings_ = std::make_shared<TableSightings>();
};

}  // namespace kvx
