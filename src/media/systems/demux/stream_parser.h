// The packet layer under the demultiplexer: a parser finds the tracks of its input and hands out their payload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/systems/demux/input_window.h"
#include "media/systems/demux/time_unwrapper.h"
#include "media/systems/frames/frame_constructor.h"
#include "media/systems/syntax/mpeg2_track_info.h"

namespace kvx {

inline constexpr int kNoTrack = -1;

/// Its bytes are valid until the parser is called again.
struct PacketInfo {
    int track = kNoTrack;  ///< Packets of tables belong to none.
    Payload payload;
    ByteSpan transport_packet;  ///< The whole packet; empty for other inputs.
};

/// A time on the stream's clock, and the position of the packet that tells it.
struct CheckPoint {
    double time = 0;
    uint64_t position = 0;
    /// A sample of the system clock (a pack's SCR or a transport packet's PCR), which rises with every byte of the
    /// stream (ISO/IEC 13818-1 2.4.2.1, 2.5.2.1), rather than a packet's time stamp, which reordering moves back.
    bool is_clock_reference = false;
    /// A clock reference that the stream flags as the first of a new time base (ISO/IEC 13818-1 2.4.3.5), however
    /// far it stands from the one before.
    bool starts_time_base = false;
    /// Of a jump: which of the input's clocks it is of, as `StreamParser::ClockOf` names them.
    int clock = 0;
};

/// This base reads elementary streams: one track, in pieces of a fixed size.
class StreamParser {
public:
    static constexpr size_t kRawPacketSize = 16384;

    StreamParser(InputWindow input, SystemStreamType type) : input_(std::move(input)), type_(type) {}
    virtual ~StreamParser() = default;

    /// A parser in the same state that moves on by itself. The two share the descriptions of the tracks known so far.
    virtual std::unique_ptr<StreamParser> Clone() const { return std::make_unique<StreamParser>(*this); }

    /// Reads what precedes the first packet.
    virtual Status Init();
    /// `kEndOfStream` after the last packet.
    virtual Status GetNextData(PacketInfo& packet);
    /// Reads on to the next time on the stream's clock. `kNoSync` when there is none before `limit`.
    virtual Status GetNextTimeStamp(CheckPoint& /*point*/, uint64_t /*limit*/) { return Status::kNoSync; }
    /// The clock references that `GetNextData` has read past since it was last asked, which begin a new time base
    /// (`is_clock_jump`): each as a jump, its step from the reference before it as the time, at its packet's position.
    /// Only the first `kMaxClockJumps` wait to be taken.
    std::vector<CheckPoint> TakeClockJumps() { return std::exchange(clock_jumps_, {}); }
    /// Whether `TakeClockJumps` has any to give. Inline, as it is asked after every packet.
    bool HasClockJumps() const { return !clock_jumps_.empty(); }
    /// Takes the times of `GetNextTimeStamp` from the time stamps of a track's packets rather than from clock
    /// references; false where the input has no other times.
    virtual bool TakeClockFromStreamTimes() { return false; }
    /// Which of the input's clocks its times follow, where it has several, as a transport stream has one for each
    /// program: they follow the clock of the program whose tracks are enabled.
    virtual int FollowedClock() const { return 0; }
    /// The program whose clock `FollowedClock` names. A program may move its clock to another PID as it goes on,
    /// and stays the same program: its timeline runs on across the move.
    virtual int FollowedProgram() const { return 0; }
    /// To be called once a track is enabled or disabled.
    virtual void FollowEnabledTracks() {}
    /// The clock that a track's times count by, as `FollowedClock` names it; 0 where the input has one clock.
    virtual int ClockOf(int /*track*/) const { return 0; }
    /// From now on the times follow the clock of this track, whichever tracks are enabled: for a parser of its own,
    /// which measures that clock.
    virtual void FollowClockOf(int /*track*/) {}
    /// Does nothing for an input that can't seek. Parsers find the next packet boundary by themselves.
    virtual void SetPosition(uint64_t position);
    /// Where reading begins for a seek to the packet at `position`, which a container may need to read from earlier.
    virtual uint64_t EntryPosition(uint64_t position) { return position; }
    /// Takes in the tables that are in force at `position`, as those before it have last set them, for a read that
    /// begins there: where an input's tables may move its streams, the packets before the next tables would else go
    /// to no track. Leaves the position where it was.
    virtual void ReadTablesBefore(uint64_t /*position*/) {}
    /// Says roughly what the next time stamp will be, which decides how often the clock has wrapped.
    void ExpectTime(double seconds) { clock_.expect(seconds); }
    /// What later time stamps are placed near; equal in two parsers that will give later stamps the same times.
    std::optional<int64_t> ClockReference() const { return clock_.reference(); }

    /// Whether the input has said which tracks it holds, and all of them are known.
    virtual bool KnowsAllTracks() const { return true; }
    /// Whether the input has promised a track, or a table of tracks, that hasn't come yet.
    virtual bool AwaitsTracks() const { return false; }
    /// What of the promised tracks hasn't come yet, as the subject of a clause, where the input's tables name it by
    /// its kind alone; else empty.
    virtual std::string AwaitedKinds() const { return {}; }
    /// Why the input gave no track to read, as a sentence, where its tables tell; else empty.
    virtual std::string WhyNoTracks() const { return {}; }

    SystemStreamType GetStreamType() const { return type_; }
    uint64_t GetPosition() const { return input_.position(); }
    /// 0 when unknown.
    uint64_t GetSize() const { return input_.size(); }
    /// `kNoTime` unless the input is an audio file.
    double GetDuration() const { return duration_; }

    int GetNumberOfTracks() const { return static_cast<int>(tracks_.size()); }
    const std::shared_ptr<Mpeg2TrackInfo>& GetTrackInfo(int index) const { return tracks_[index]; }
    /// By stream id, sub-stream id or PID; `kNoTrack` when there is none.
    int FindTrack(int id) const;
    /// Of a copy of this reader that has read further: the tracks that it found beyond this one's are this one's too,
    /// in the same order, so that their packets are known as theirs when this reader comes to them.
    void TakeTracksFoundBy(const StreamParser& ahead) {
        for (int index = GetNumberOfTracks(); index < ahead.GetNumberOfTracks(); ++index)
            tracks_.push_back(ahead.tracks_[index]);
    }

protected:
    /// Returns the index.
    int add_track(int id, TrackType type);
    /// Sets the duration by counting the frames from the present position on, if the input can seek.
    Status ScanMpegAudioDuration();

    InputWindow input_;
    SystemStreamType type_;
    double duration_ = kNoTime;
    std::vector<std::shared_ptr<Mpeg2TrackInfo>> tracks_;
    TimeUnwrapper clock_;
    /// Those that `TakeClockJumps` gives, where the input has clock references.
    std::vector<CheckPoint> clock_jumps_;

private:
    /// Finds a first layer header of MPEG-4 Visual that damage changed, and the repeat that stands in its place.
    void find_layer_in_place();

    /// Bytes that stand in place of those of the input from `position` on, as they are read.
    struct InPlace {
        uint64_t position = 0;
        std::vector<uint8_t> bytes;
    };
    std::optional<InPlace> in_place_;
    /// A packet that bytes in place changed, valid until the next.
    std::vector<uint8_t> changed_packet_;
};

/// Gives a track its type and a fresh record of that kind.
void set_track_type(TrackInfo& track, TrackType type);

}  // namespace kvx
