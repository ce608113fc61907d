// A frame constructor takes the payload of one elementary stream in pieces and cuts it into the units that a decoder
// takes. On the way it describes the track from the stream's own headers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/core/media_data.h"
#include "media/core/track_info.h"

namespace kvx {

struct TimeStamps {
    double presentation = kNoTime;
    double decoding = kNoTime;
    /// Of a packet of sound that carries no stamp, where its programme's clock tells its arrival: when the frame that
    /// its writer sent it for is presented (`lead_of_sent_frame`), as long after the packet's arrival as the
    /// programme's stamped pictures are decoded after theirs. `kNoTime` elsewhere.
    double by_clock = kNoTime;

    bool known() const { return presentation >= 0; }
};

/// A piece of an elementary stream.
struct Payload {
    enum class Kind : uint8_t {
        kPacketStart,   ///< The first, or only, piece of a PES packet
        kContinuation,  ///< A later piece; its times and position are not read
        kRaw,           ///< Bytes of an input that has no packets
    };

    ByteSpan bytes;
    Kind kind = Kind::kPacketStart;
    TimeStamps times;
    uint64_t position = 0;  ///< In the input
    /// How many jumps of the programme's clock lie before the packet in the input, as far as its reader knows them: a
    /// step of it tells that the packet lies beyond a jump, as where recordings were joined.
    uint32_t clock_part = 0;
};

struct Frame {
    std::vector<uint8_t> bytes;
    TimeStamps times;
    FrameType type = FrameType::kNone;
    uint64_t position = 0;       ///< Where reading must start to find this frame
    bool is_field = false;       ///< One of the two pictures of a frame that is coded as its fields
    bool begins_packet = false;  ///< It begins with the first byte of a packet
    /// Decoding can begin with it where the parameter sets that were in force before it stay: an H.264 I picture that
    /// is an IDR picture or a recovery point from which every picture comes right at once (D.2.8).
    bool random_access = false;
    /// The parameter sets in front of it are those that the track was opened with, which a reading that a seek starts
    /// puts there where the stream brings none of its own.
    bool has_opening_sets = false;
    uint32_t clock_part = 0;  ///< As the `Payload` in which it begins has it
    /// Seconds: how long the picture is shown, where its own syntax tells and the frame has a presentation time.
    double shown_for = 0;
    /// Of sound: as `MediaData::join_time`. From a constructor, where the sound before it ends, where the frame begins
    /// before that by more than its time may stand off its bytes (`BufferedAudioFrameConstructor`).
    double join_time = kNoTime;
};

/// Whether a packet's payload opens a coded video sequence, as the first packet of each separately coded piece does:
/// MPEG-1 or MPEG-2 video with a sequence header (ISO/IEC 13818-2 6.2.2.1), H.264 with a sequence parameter set,
/// behind an access unit delimiter where there is one (ISO/IEC 14496-10 7.4.1.2.3). False for other codings.
bool opens_coded_sequence(ByteSpan payload, TrackType type);

/// This base makes a unit of whatever has arrived.
class FrameConstructor {
public:
    /// Only a stream without frame boundaries comes near this.
    static constexpr size_t kMaxFrameSize = size_t{128} << 20;

    /// `track` must outlive the constructor, which fills its record and header.
    explicit FrameConstructor(TrackInfo& track) : track_(track) {}
    virtual ~FrameConstructor() = default;

    /// Copies the payload. `kBufferTooSmall` when the open frame would exceed kMaxFrameSize.
    Status PushData(const Payload& payload);
    /// No more data will come, so the open frame is complete.
    void PushEndOfStream() { ended_ = true; }
    /// The next complete frame; nothing when more data is needed, or none is left.
    std::optional<Frame> ParseNextFrame();

    /// Drops the open frame, because the input jumps ahead.
    virtual void DropUnparsedData();
    /// Also forgets what the stream has established, because the input starts anew. The track's description stays.
    virtual void Reset() { DropUnparsedData(); }
    /// Reading begins at `position` in the input: before the first payload, or after `Reset`. Until this is called
    /// again, a jump or a reset counts as within the input.
    void EnterAt(uint64_t position) { reads_from_start_ = position == 0; }
    /// At a playback rate other than 1, video constructors leave out the pictures that there is no time for.
    void SetRate(double rate) { rate_ = rate; }
    /// Memory that a frame's receiver is done with, for a later frame to fill instead of new memory.
    void GiveBack(std::vector<uint8_t>&& spare);
    /// The bytes of the elementary stream that have been pushed, framed or not.
    uint64_t received_bytes() const { return end(); }
    /// A whole frame waits within, for the data after it to time it.
    virtual bool HoldsFrame() const { return false; }
    /// Whether a frame still to come may hold bytes of a packet that begins before `position` in the input; true
    /// unless the constructor can tell.
    virtual bool HoldsBytesBefore(uint64_t /*position*/) const { return true; }
    /// What in the bytes pushed so far keeps them from making a frame, where the stream's own headers tell; else empty.
    virtual std::string WhyNoFrame() const { return {}; }
    /// Writes into `bytes`, of a frame that leaves its queue or of the track's header, what the track's description
    /// settled after they were cut, as a rate that the stream's first header left unstated and the stamps told, or a
    /// size that damage changed in that header and a later one told.
    virtual void Restate(std::span<uint8_t> /*bytes*/) {}

protected:
    /// Counts the bytes of the elementary stream. The buffer holds [begin(), end()).
    using Offset = uint64_t;

    struct PacketRecord {
        Offset offset = 0;
        TimeStamps times;  ///< Cleared once a frame has taken them
        uint64_t position = 0;
        bool is_raw = false;
        uint32_t clock_part = 0;
    };

    virtual std::optional<Frame> cut_frame();

    Offset begin() const { return begin_; }
    Offset end() const { return begin_ + (buffer_.size() - skipped_); }
    ByteSpan bytes_from(Offset offset) const { return ByteSpan(buffer_).subspan(skipped_ + (offset - begin_)); }
    bool ended() const { return ended_; }
    double rate() const { return rate_; }
    TrackInfo& track() const { return track_; }
    /// Reading began where the input starts and jumped nowhere since, so the stream's first frames are the input's.
    bool reads_from_start() const { return reads_from_start_; }
    /// The packets that the buffered bytes came in, oldest first.
    const std::deque<PacketRecord>& packets() const { return packets_; }

    /// The times of the packet that holds `offset`. They belong to the first frame that asks (ISO/IEC 13818-1 2.4.3.7).
    TimeStamps take_times(Offset offset);
    /// The same, left for that frame.
    TimeStamps times_at(Offset offset) const;
    /// Whether the bytes at `first` and `second` came in the same packet.
    bool same_packet(Offset first, Offset second) const;
    /// Moves the bytes before `offset` into a frame.
    Frame take_frame(Offset offset, TimeStamps times);
    void discard_before(Offset offset);

private:
    /// Frames of one run, which the others' interleaving sets the length of.
    static constexpr size_t kMostSpares = 8;

    std::vector<uint8_t> take_spare(size_t size);

    TrackInfo& track_;
    /// The open bytes are those after the first `skipped_`. A frame that begins the block takes the block itself, and
    /// only the bytes after it move to a new one, so most bytes are copied once on their way through.
    std::vector<uint8_t> buffer_;
    /// Given back, emptied, for the next blocks: frames come in runs of one stream, as the streams are interleaved.
    std::vector<std::vector<uint8_t>> spares_;
    size_t skipped_ = 0;
    Offset begin_ = 0;
    std::deque<PacketRecord> packets_;
    bool ended_ = false;
    bool reads_from_start_ = true;
    double rate_ = 1;
    double last_time_ = kNoTime;
};

/// Passes a stream on PES packet by PES packet.
class PesFrameConstructor : public FrameConstructor {
public:
    using FrameConstructor::FrameConstructor;

private:
    std::optional<Frame> cut_frame() override;
};

}  // namespace kvx
