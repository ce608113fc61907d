// Audio whose frame headers tell the size of their frames (MPEG audio, AC-3, ADTS) is cut frame by frame, so that a
// copy can start with any frame. Other audio is cut into units of one or several packets, with the time of the first.
// Only the first unit, and the first after a seek, is made to begin at a frame header.
#pragma once

#include "media/audio/aac/decoder/played_format.h"
#include "media/systems/frames/frame_constructor.h"
#include "media/systems/syntax/lpcm.h"

namespace kvx {

class AudioFrameConstructor : public FrameConstructor {
public:
    using FrameConstructor::FrameConstructor;
    void DropUnparsedData() override;
    void Reset() override;

protected:
    /// Drops bytes up to the first frame header and describes the track from it. True from then on.
    bool find_first_header();
    /// Where the track's frames tell their size and a header stands at the start: the frame that it begins, once it
    /// has arrived. Its time is the one of the packet that it begins in, unless a frame before began there too
    /// (ISO/IEC 13818-1 2.4.3.7), and otherwise follows the frame before, or, where none before has a time, comes
    /// back from the next stamp. Null in `cut` where it cuts nothing, and the caller cuts a unit.
    std::optional<Frame> cut_whole_frame(bool& cut);
    /// The time of the frame at the front, counted back over the frames before it from the first later packet that
    /// has a time; none before such a packet has arrived, and `kNoTime` where the frames between don't tell.
    std::optional<double> time_back_from_next_stamp() const;
    /// The time of the frame at the front by the clock that times its packet (`TimeStamps::by_clock`). None before
    /// the packet has arrived whole, and where nothing times it.
    std::optional<double> time_by_clock() const;
    /// Whether the packets that have arrived since an unstamped one that the clock times at `by_clock` span more than a
    /// stream may leave unstamped (ISO/IEC 13818-1 2.7.4), by that clock, or the stream has ended: no stamp is to be
    /// waited for.
    bool stamps_overdue_since(double by_clock) const;
    /// The offset of the first packet for which `starts_unit(unit's times, packet)` holds.
    template <typename Rule>
    std::optional<Offset> find_unit_end(Rule starts_unit) const;

    /// Seconds that a stream may leave its sound unstamped (ISO/IEC 13818-1 2.7.4).
    static constexpr double kMostUnstamped = 0.7;
    /// However its packets are stamped, a unit ends at the first packet boundary beyond either of these.
    static constexpr size_t kLargeUnit = 256 * 1024, kManyPackets = 128;

private:
    bool header_parsed_ = false;
    aac::AdtsPlayedFormat played_format_;
    /// Where the last frame cut whole ends, while the times of frames are known.
    std::optional<double> next_time_;
};

/// For audio files: a unit is whatever has arrived.
class PureAudioFrameConstructor : public AudioFrameConstructor {
public:
    using AudioFrameConstructor::AudioFrameConstructor;

private:
    std::optional<Frame> cut_frame() override;
};

/// For AAC and data: a unit runs from one time stamp to the next. What precedes the first is dropped, unless it is
/// whole frames that tell their length, which are timed back from it.
class TimeStampedAudioFrameConstructor : public AudioFrameConstructor {
public:
    using AudioFrameConstructor::AudioFrameConstructor;
    void DropUnparsedData() override;

private:
    std::optional<Frame> cut_frame() override;

    bool time_seen_ = false;
};

/// A unit gathers the packets whose times lie within `max_span` seconds of its first. Where the bytes tell how long
/// they last, at `bytes_per_second`, a packet whose time lies before the end of the unit's bytes begins a unit too: as
/// where pieces were joined, its sound doesn't follow on from theirs. A packet's time may stand up to a packet after
/// its bytes (ISO/IEC 13818-1 2.4.3.7): a unit that begins earlier than the sound before it ends by more than that
/// tells where that sound ends (`Frame::join_time`), for the demultiplexer to judge whether a piece joined on begins.
class BufferedAudioFrameConstructor : public AudioFrameConstructor {
public:
    BufferedAudioFrameConstructor(TrackInfo& track, double max_span, double bytes_per_second = 0);
    void DropUnparsedData() override;

protected:
    std::optional<Frame> cut_frame() override;

private:
    double max_span_;
    double bytes_per_second_;
    std::optional<double> sound_end_;  ///< Where the bytes of the units cut so far end, from the last one timed
    double longest_packet_ = 0;        ///< Seconds
};

/// Gathers likewise, and turns DVD or Blu-ray LPCM into plain little-endian samples; those of 20 bits are widened
/// to 24.
class LpcmFrameConstructor : public BufferedAudioFrameConstructor {
public:
    LpcmFrameConstructor(TrackInfo& track, double max_span, const systems::LpcmFormat& format);
    void DropUnparsedData() override;

private:
    std::optional<Frame> cut_frame() override;

    systems::LpcmFormat format_;
    std::vector<uint8_t> coded_;  ///< Between units, the start of a block that a packet boundary cut
};

}  // namespace kvx
