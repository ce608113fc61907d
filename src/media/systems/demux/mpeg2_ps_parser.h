// Reads MPEG-1 system streams, MPEG-2 program streams and bare PES streams.
#pragma once

#include <array>
#include <bitset>
#include <deque>
#include <map>
#include <set>

#include "media/systems/demux/clock_jumps.h"
#include "media/systems/demux/mpeg2_pes_parser.h"

namespace kvx {

/// Tracks come from the program stream map or, without one, from the stream ids as they turn up.
class Mpeg2PsParser : public Mpeg2PesParser {
public:
    using Mpeg2PesParser::Mpeg2PesParser;

    std::unique_ptr<StreamParser> Clone() const override { return std::make_unique<Mpeg2PsParser>(*this); }
    /// Counts the programme's times from the earliest decoding time among its first packets, where that lies before
    /// the period in which its clock begins.
    Status Init() override;
    Status GetNextData(PacketInfo& packet) override;
    /// The time is the system clock reference of a pack.
    Status GetNextTimeStamp(CheckPoint& point, uint64_t limit) override;
    void SetPosition(uint64_t position) override;
    /// The start of the pack that holds the packet: its stamps are read on the pack's clock.
    uint64_t EntryPosition(uint64_t position) override;
    bool KnowsAllTracks() const override { return has_map_ && !maps_sub_streams_; }
    bool AwaitsTracks() const override;
    std::string AwaitedKinds() const override;
    std::string WhyNoTracks() const override;

private:
    bool has_track_of(bool (*is_kind)(TrackType)) const;
    struct Kinds {
        bool sound = false, pictures = false;
    };
    /// The kinds of track that the system header promises and no packet has begun yet.
    Kinds awaited_kinds() const;
    /// The pack header or packet at the reading position, after any bytes that are neither. Empty at the end.
    ByteSpan peek_unit();
    /// The size of the unit that begins `offset` bytes past the reading position, or 0.
    size_t unit_size(size_t offset = 0);
    /// Whether that unit, of `size` bytes, ends where the data does or another unit begins.
    bool is_chained(size_t offset, size_t size);
    /// The size of the unit at the reading position, cut where a unit begins within it if its length misses the next
    /// one, as a damaged length does: it keeps its own bytes, and no more.
    size_t chained_unit_size();
    /// Moves to the next unit that is followed by another, or by the end.
    void Resync();

    /// True when the unit holds payload of a track.
    bool read_unit(ByteSpan unit, PacketInfo& packet);
    bool read_pes_packet(ByteSpan unit, PacketInfo& packet);
    /// The clock reference of the next pack among the bytes that the input holds in memory. Nothing is read.
    std::optional<int64_t> buffered_clock_reference() const;
    /// The clock reference of the next pack, read ahead for where the bytes in memory don't hold it.
    std::optional<int64_t> next_pack_reference();
    /// Notes where the clock of an input that isn't measured ahead jumps, at the pack at `position`: a step that damage
    /// to one reference makes is no jump (`judge_unflagged_jump`), as a timeline judges it.
    void follow_clock(int64_t reference, uint64_t position);
    /// The next two references after the pack read last, in seconds from `last`, from the bytes that come.
    FollowingReferences next_clock_references(int64_t last);
    /// The track of the stream `id`, made when it is new and `payload`, its first, tells its kind.
    int AddPesTrack(int id, ByteSpan payload);

    /// A packet of video whose coding its payload can't tell: a stream cut at a pack may begin with one whose
    /// sequence header the next packet of that stream ends. It is given out ahead of the packet that tells the coding.
    struct HeldPacket {
        std::vector<uint8_t> bytes;
        PacketInfo packet;
    };
    void hold(int id, const PacketInfo& packet);
    /// The packet at the front of the queue, whose bytes the queue keeps until the next call.
    PacketInfo front_packet() const;

    /// The last such packet of each video stream that is not yet a track: packets of other streams come between.
    std::map<int, HeldPacket> unrecognised_;
    /// The tracks of MPEG audio whose first packet has been read for the coding of its frames.
    std::set<int> typed_by_frames_;
    /// Packets to give out before reading on: a held one and the one that told its coding. The front, where there is
    /// one, is the packet given out last.
    std::deque<HeldPacket> queue_;

    /// Of the packs read
    ArrivalClock pack_clock_;
    /// The last two packs read, whose references place the packets after the last on the clock, and what times the
    /// sound that the programme leaves unstamped by it.
    std::optional<ClockReading> pack_, pack_before_;
    ArrivalTimer arrival_timer_;
    /// Of the packs that `follow_clock` meets
    ClockReferenceFollower read_clock_;
    bool synchronised_ = true;
    bool has_map_ = false;
    /// Whether the map lists private_stream_1, whose sub-streams its packets tell.
    bool maps_sub_streams_ = false;
    bool has_pack_ = false;
    bool promises_audio_ = false, promises_video_ = false;  ///< By the system header
    /// The stream ids that the system headers read list, where one has been read: each stream of the program stream
    /// is listed in each (ISO/IEC 13818-1 2.5.3.6), so a packet of another id is damage, as a flipped bit in its id
    /// leaves it, and makes no stream, which a job would take for the first of its kind.
    std::optional<std::bitset<256>> listed_ids_;
    /// Adds the streams that a system header lists to `listed_ids_`, where it lists them whole.
    void note_listed_streams(ByteSpan unit);
    /// Holds the first list against the packets that follow it, within `kListCheckBytes`: a stream that it leaves out
    /// whose packets come again and again, where a stream that it lists has none, is the stream whose entry damage
    /// changed, and is listed, where all of it was lost.
    void check_listed_streams();
    static constexpr size_t kListCheckBytes = 1 << 20;
    static constexpr int kRecurringPackets = 3;
    /// Whether packets of `id` belong to no stream of the system headers' lists.
    bool is_unlisted(int id) const;
};

}  // namespace kvx
