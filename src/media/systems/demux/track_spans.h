// How long each track lasts: from its first presented frame to the end of its last. Programme and transport streams
// tell it by the time stamps of their packets, read at the front and in a window at the back that grows until each
// track shows up there; what lies between is not read. An elementary stream has no times, and its frames are counted.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/systems/demux/track.h"

namespace kvx {

/// One for each track: how long it lasts, `kNoTime` where the input doesn't tell; and whether packets of it were read
/// and none of them had a time stamp, as where a writer stamps no picture (a track that no packet was read of has
/// nothing to count).
struct TrackSpans {
    std::vector<double> spans;
    std::vector<bool> unstamped;
    /// When each track's first frame is shown and its last ends, on the clock read; `kNoTime` where unknown.
    std::vector<double> starts, ends;
};

/// `expected_end` is the clock near the end of the input, which places the times read there in the clock's period.
TrackSpans measure_track_spans(const StreamParser& parser, const std::deque<Track>& tracks, double expected_end);

/// The bytes from `begin` to `end`, and where the clock stands near each end (`kNoTime` where the parser already
/// expects it), which places the times read there in the clock's period.
struct InputPart {
    uint64_t begin = 0, end = 0;
    double expected_start = kNoTime, expected_end = kNoTime;
    /// Where not 0, only the tracks whose times count by this clock (`StreamParser::ClockOf`) are measured.
    int clock = 0;
};

/// The same for the packets of one part of the input only.
TrackSpans measure_track_spans(const StreamParser& parser, const std::deque<Track>& tracks, const InputPart& part);

/// The time of a track's first picture shown from `position` on, or else of its first timed packet. `expected` is the
/// clock there, which places the times read in the clock's period.
std::optional<double> first_presentation(const StreamParser& parser, int index, double expected, uint64_t position = 0);

/// Whether the H.264 parameter sets that a track was opened with stay in force up to a position. Only a reading from
/// the input's start tells, as a stream may state its sets once; the reading goes on from where it stopped when a later
/// position is asked about, so that however often a host seeks, each byte is read for it once.
class OpeningSetsReach {
public:
    OpeningSetsReach();
    OpeningSetsReach(OpeningSetsReach&&) noexcept;
    OpeningSetsReach& operator=(OpeningSetsReach&&) noexcept;
    ~OpeningSetsReach();

    /// Whether no frame of the track before `position` replaces one of them.
    bool hold_at(const StreamParser& parser, const Track& track, int index, const FrameRules& rules, uint64_t position);

private:
    struct Reading;
    std::unique_ptr<Reading> reading_;
    int index_ = kNoTrack;
    uint64_t held_to_ = 0;                 ///< None of the frames before it replaces one
    std::optional<uint64_t> replaced_at_;  ///< Where the first frame that does begins
};

/// Of the packets of a track from `position` on, the last whose presentation time is at most `time` and with which
/// decoding can begin: the time and the position of that packet. Nothing when decoding can't begin there before then.
/// `expected` is the clock at `position`, which places the times read in the clock's period. Packets that begin at or
/// after `end` are not read. `reach` tells whether a key picture without parameter sets of its own can begin it.
/// `unmet_from`, where set, is where a reading for the same `time` and `end` began that met no frame with which
/// decoding can begin by the time: the frames that begin there or after hold none, and aren't read. It is set to where
/// this reading began where it meets none either, and reset where it does.
std::optional<CheckPoint> last_entry_point(const StreamParser& parser, const Track& track, int index,
                                           const FrameRules& rules, uint64_t position, double expected, double time,
                                           uint64_t end, OpeningSetsReach& reach, std::optional<uint64_t>& unmet_from);

/// The times of the frames of an input without times, as its reader counts them from its start: one a frame period
/// from there, in the order in which the track's constructor cuts them, two fields counting as one.
class FrameCount {
public:
    explicit FrameCount(const Mpeg2TrackInfo& track);
    /// When the next frame starts.
    double time() const { return static_cast<double>(fields_) / 2 * period_; }
    void count(const Frame& frame) { fields_ += frame.is_field ? 1 : 2; }
    /// The count of the frame before, a field or a whole frame.
    FrameCount before(bool is_field) const {
        FrameCount earlier = *this;
        earlier.fields_ -= std::min<uint64_t>(fields_, is_field ? 1 : 2);
        return earlier;
    }

private:
    double period_;
    uint64_t fields_ = 0;
};

/// Where a frame of an input without times begins, and the count that times it.
struct CountedEntry {
    uint64_t position = 0;
    FrameCount count;
};

/// For such an input: the last frame that starts at most at `time` and with which decoding can begin. The end of the
/// input where all frames end by then; nothing where it can't say.
std::optional<CountedEntry> counted_entry_point(const StreamParser& parser, const Track& track, int index,
                                                const FrameRules& rules, double time);

/// For the video tracks among `indices` whose packets bring no times, from the first picture shown to the end of the
/// last, as the pictures' own syntax counts them, and for the sound tracks whose frames tell their length, or LPCM by
/// its bytes, from the first frame, which the programme's clock times, to the end of the last, as they count: one for
/// each track, `kNoTime` where it doesn't tell, as for the tracks not asked for. One read measures them all, of so much
/// of the input as `count_frames` reads.
std::vector<double> counted_spans(const StreamParser& parser, const std::deque<Track>& tracks,
                                  const std::vector<int>& indices, const FrameRules& rules);

/// The rate that the presentation times of a video track's first pictures keep: one over the interval of which every
/// step between them is a whole number, where there is one (a missing picture leaves a gap), and else one over their
/// mean interval, the intervals then varying. Nothing where too few pictures are stamped, or they are fields.
struct StampedRate {
    double rate = 0;
    bool varies = false;
    /// Whether some step is more than one interval, and so some picture missing, where every picture read is stamped.
    bool has_gaps = false;
};
std::optional<StampedRate> stamped_rate(const StreamParser& parser, const Track& track, int index,
                                        const FrameRules& rules);

/// The presentation times of a video track's first pictures, as they are read, for the rate that they keep
/// (`stamped_rate`): from a reading of its own, or from the frames of one that goes on past them.
class RateStamps {
public:
    /// Takes the next picture in the order of decoding, with the times of its packets. Whether more are wanted.
    bool note(const Frame& frame);
    /// Whether as many pictures have come as the rate is measured by, or fields, which it isn't measured by.
    bool complete() const { return cut_short_ || fields_; }
    /// The reading ends before the stream does, so the last pictures noted may be shown after some to come.
    void cut_short() { cut_short_ = true; }
    /// As `stamped_rate` tells it, from the pictures noted so far.
    std::optional<StampedRate> rate() const;

private:
    std::vector<double> times_;
    int pictures_ = 0;
    bool fields_ = false, cut_short_ = false;
};

/// The number of frames that the track's constructor cuts from the input, two fields counting as one; nothing if it
/// can't say. Beyond a gigabyte the count is extrapolated. `frame_rate`, where given, takes the rate that the frames
/// describe the track with once they are read, which the times in their headers may tell where the stream's header
/// doesn't.
std::optional<uint64_t> count_frames(const StreamParser& parser, const Track& track, int index, const FrameRules& rules,
                                     double* frame_rate = nullptr);

}  // namespace kvx
