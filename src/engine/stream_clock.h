// The times of samples on their way through a chain: counting them where a stream has none, and cutting at a seek.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "api/packet_lengths.h"
#include "corvana/media_sample.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

/// Seconds. Times this close are one time that was rounded in two ways: it is less than a tick of any container's
/// clock, and more than the rounding of a double over days.
inline constexpr double kTimeTolerance = 1e-6;

/// How long the packets of coded sound last, as its decoder declares that the stream tells; null where it doesn't.
std::unique_ptr<codecs::PacketLengths> packet_lengths_for(const codecs::StreamInfo& info);

/// Follows one stream. A sample without a start time is placed behind the one before it, by the frame rate of video
/// (a field lasting half a frame), by the lengths that coded sound tells of its packets (by its frames' headers, or
/// by headers sent among them), and otherwise by the data rate of audio.
class StreamClock {
public:
    StreamClock();
    explicit StreamClock(const codecs::StreamInfo& info);
    StreamClock(StreamClock&&) noexcept;
    StreamClock& operator=(StreamClock&&) noexcept;
    ~StreamClock();

    void restartAt(double seconds);
    /// Moves on to the stream's next sample.
    void advance(const codecs::MediaSample& sample);
    /// Whether a sample is one of the headers that coded sound sends among its packets, which hold no sound and take
    /// no time.
    bool isHeader(const codecs::MediaSample& sample) const;
    /// Reads such a header, which may tell the rate and how long each packet lasts.
    void readHeader(const codecs::MediaSample& sample);

    /// When the last sample starts.
    double time() const { return start_; }
    /// Whether any sample has brought a time of its own.
    bool hasSeenTimes() const { return has_seen_times_; }
    /// Gives the last sample its counted times, unless it has a start time.
    void stamp(codecs::MediaSample& sample) const;
    /// Uncounts what of the last sample was not taken, which comes again as a sample of its own. A Vorbis packet comes
    /// again whole.
    void giveBack(std::span<const uint8_t> rest);
    /// Where the next sample starts, if it has no time of its own.
    double nextTime() const { return countedTime(); }
    /// Whether the last sample told that it lasts, as the packets of coded sound that tell their lengths do.
    bool toldLastLength() const { return unit_ == Unit::kSample && countedTime() > start_; }
    /// Whether the last sample told that it lasts no time, as the first packet of a Vorbis stream does, by the lengths
    /// that headers among the packets tell.
    bool toldItLastsNoTime() const { return reads_lengths_from_headers_ && countedTime() <= start_; }
    /// Whether samples without times can be placed one behind the other: not by a rate that the description lacks.
    bool counts() const { return units_per_second_ > 0; }
    /// How long a frame of video lasts, or `bytes` of sound counted by its data rate; 0 where the clock has no rate,
    /// or counts the lengths that packets tell.
    double secondsOf(int64_t bytes) const {
        if (units_per_second_ <= 0 || unit_ == Unit::kSample) return 0;
        return static_cast<double>(unit_ == Unit::kField ? 2 : bytes) / units_per_second_;
    }

private:
    enum class Unit { kField, kByte, kSample };

    double countedTime() const;

    Unit unit_ = Unit::kByte;  ///< Of video two a frame; of sound those of `lengths_` where its packets tell them.
    int last_fields_ = 0;
    std::unique_ptr<codecs::PacketLengths> lengths_;
    double units_per_second_ = 0;
    double base_ = 0;
    int64_t units_since_base_ = 0;
    double start_ = 0;
    bool has_seen_times_ = false;
    bool reads_lengths_from_headers_ = false;
};

/// Tells apart the two kinds of sound that starts before the sound before it ends. Where pieces coded apart are joined,
/// the frame that primes one piece's decoder lies under the padding of the last frame of the piece before: such an
/// overlap is a fraction of a second, after a piece that lasts several times as long. Where the container tells of a
/// join, as where the pictures of the later piece begin before those of the earlier end, the sound overlaps by as much
/// besides. Times that go back by more, or on frame after frame, or that stand still, are damaged: that sound belongs
/// behind the sound before it.
class SoundOverlaps {
public:
    enum class Kind {
        kNone,  ///< No overlap, or one within the rounding of a container's clock, or a new time base
        kJoin,
        kDamage,
    };

    /// Of sound that starts `overlap` seconds before the sound before it ends, at a join that the container tells of
    /// or not.
    Kind judge(double overlap, bool told_join = false);
    /// The sound judged last, or what a join left of it, lasts `seconds`.
    void lasted(double seconds) { run_ += seconds; }
    /// A join's overlap has covered all of the sound judged last: the next may belong to the same join.
    void coveredAll() { joining_ = true; }

private:
    double run_ = 0;        ///< Seconds since the last overlap
    bool joining_ = false;  ///< Whether a join's overlap has covered all of the last sound
};

/// Decides which packets of coded sound go on at the joins of pieces coded apart, those that the container tells of and
/// those that the sound's own times show (`SoundOverlaps`), by the lengths that the stream tells of its packets. Coded
/// frames can't be cut at a join, and outputs that lay sound end to end play all of each: the frame that primes a
/// piece's decoder, which the sound before covers, would put the sound a frame further behind the pictures at every
/// join. So a packet at a join is left out where it would put the sound more than half a packet later than its times,
/// counting what the joins before left late; the rest keep the times that they have. A decoder takes all of them but
/// these, and its sound loses what overlap is left, so nothing is left late there.
///
/// A copy also keeps its packets in order where their times are damaged: a packet that starts before the one before it
/// ends, other than at a join, is laid behind it. Before a decoder, whose sound is kept in order once decoded, only the
/// joins that the container tells of are judged here, whose overlaps may last longer than those that the sound's own
/// times show to be joins, and packets that start where the one before starts: decoded, their sound would look like
/// more of the packet before, as all that a decoder makes of one lossless access unit does, which goes on behind it.
class CodedSoundTimes {
public:
    /// What takes the packets on.
    enum class Taker { kDecoder, kCopy };

    explicit CodedSoundTimes(Taker taker) : taker_(taker) {}

    /// Gives the sample that `clock` has just advanced over a time behind the one before, where its own is damaged.
    /// Whether the sample goes on: false for a packet that a join's overlap leaves out.
    [[nodiscard]] bool place(codecs::MediaSample& sample, const StreamClock& clock);
    /// What becomes of a sample of PCM at a join.
    enum class PcmPlace {
        kKept,     ///< With its times
        kJoined,   ///< Cut where the sound before ends as it is laid end to end, and following on from there
        kLeftOut,  ///< All of it lies under the sound before
    };
    /// Of PCM in `format`, before its gaps are filled: at a join that the container tells of, a sample loses what of
    /// it lies under the sound before; it keeps its times otherwise. `followed_on`: its gaps are filled as
    /// `AudioGapFiller::Overlap::kFollowedOn` fills them.
    [[nodiscard]] PcmPlace placePcm(codecs::MediaSample& sample, const codecs::AudioStreamInfo& format,
                                    bool followed_on);
    Taker taker() const { return taker_; }
    /// Headers have come among the packets: the next begins sound coded anew, as a link of a chained Ogg file does,
    /// whose decoder starts afresh and needs it.
    void beginAnew() { begins_anew_ = true; }
    /// Where the last packet ends, as it is placed; none before one that told its length.
    std::optional<double> end() const { return next_time_; }
    /// The overlaps judged so far, which sound that goes on behind these packets continues.
    const SoundOverlaps& overlaps() const { return overlaps_; }

private:
    /// Of a packet that starts `overlap` seconds before the one before it ends, at a join.
    bool leavesOut(double overlap, double length) const;
    /// A packet that starts at `stated` is kept: the join that the container told of lies behind it where packets under
    /// the join were left out before it, or where it starts long after the join.
    void passToldJoin(double stated);

    Taker taker_;
    std::optional<double> next_time_;   ///< Where the last packet ends, as it is placed
    std::optional<double> latest_end_;  ///< Where the packet that ends latest ends, as it is placed
    std::optional<double> last_start_;  ///< Where the last packet starts, as it is placed
    SoundOverlaps overlaps_;
    double late_ = 0;        ///< Seconds by which the sound laid end to end lies behind its times, from the joins kept
    bool left_out_ = false;  ///< Whether the packet before was left out
    bool begins_anew_ = false;
    /// Where the pictures of the pieces of a join that the container told of end, until the sound has crossed it.
    std::optional<double> told_join_;
    bool crossing_told_join_ = false;  ///< Whether the later piece's packets under a join have begun
    /// Of PCM, by the times of the last packet kept, and as the kept sound is laid end to end with its gaps filled;
    /// where the bytes of the later piece's packets that a join left out end.
    struct {
        std::optional<double> kept_end, laid_end, crossed;
    } pcm_;
};

/// `sound` behind the silence that lasts from `from` to `to`, in `format`; null where the two are no gap to fill, as
/// for the rounding of a container's clock or for a new time base, or where the format has no size of a sample.
Ref<codecs::MediaBuffer> silence_before(std::span<const uint8_t> sound, double from, double to,
                                        const codecs::AudioStreamInfo& format);

/// Keeps decoded sound continuous. Where a sample starts later than the one before it ends, as where a file's times
/// leave a gap (a first sample that lasts longer than its sound, or sound that a recording lost), the gap becomes
/// silence in front of it: outputs without times, and encoders that count samples, would otherwise close it and move
/// the later sound ahead of the pictures.
///
/// A recording keeps a tenth of its sound at the least, so the silence comes to no more than nine times the sound
/// around it and one longest gap. Times that jump further, as those of a damaged or hostile file that would make hours
/// of silence from a few bytes, fail the job. A longer gap is a pause, where the sound stops while the input's pictures
/// go on beyond it: the pauses come to no more than the pictures last. Elsewhere it is a new time base. Silence longer
/// than a piece goes out in pieces, ahead of the sound that waits behind it.
///
/// Where decoded sound starts before the sound before it ends, as where pieces coded apart are joined, what it holds of
/// that time is dropped: encoders that count samples would otherwise play each join's overlap over again, and the
/// sound would fall behind the pictures by as much at every join. Sound whose times are damaged is laid whole behind
/// the sound before it.
class AudioGapFiller {
public:
    /// What of a sample lies before the end of the one before it.
    enum class Overlap {
        /// Of PCM as it is read: the times of a program stream's packets of DVD sound stand up to a packet off the
        /// bytes that they carry, so an overlap repeats no sound there.
        kKept,
        /// Of DVD sound that a program stream's packets carry, whose times stand up to a packet off the bytes either
        /// way: within that, the sound follows on from the sound before; a greater overlap is kept.
        kFollowedOn,
        kDropped,  ///< Of decoded sound
    };

    explicit AudioGapFiller(Overlap overlap) : overlap_(overlap) {}

    /// `trimmed`: the sample starts where a seek trims the sound, not where its decoder put it, so that its time
    /// restates none of the sample before.
    void fill(codecs::MediaSample& sample, const codecs::AudioStreamInfo& format, bool trimmed = false);
    /// The sound begins where a seek landed, `seconds` into the stream: the sound passed over counts as sound before
    /// it, so that a join that the sound's times show right after the landing is one, as it is where the stream is read
    /// from its start.
    void followPassedOver(double seconds) { overlaps_.lasted(seconds); }
    /// The sound goes on behind sound that ends at `end`, as decoded sound goes on behind a copy of the stream where
    /// its coding changes: it is joined to it as to sound of its own that `overlaps` judged.
    void follow(double end, const SoundOverlaps& overlaps) {
        next_time_ = laid_from_ = end;
        overlaps_ = overlaps;
    }
    /// The next sample follows on from the sound before wherever its time stands, as where a join cut it there: no
    /// gap lies between them.
    void followOnAt(double start) { next_time_ = laid_from_ = start; }
    /// The input's pictures last until `seconds`, as the sound's times count: gaps up to then are pauses to fill.
    void fillPausesUntil(double seconds) { pictures_end_ = seconds; }
    /// Where `fill` has held a sample back behind silence that goes out in pieces: makes `sample` the next piece, the
    /// last with the held sound behind it. False where nothing is held.
    bool handOn(codecs::MediaSample& sample, const codecs::AudioStreamInfo& format);
    bool holds() const { return held_ != nullptr; }

private:
    /// Of a sample that starts at `resumes`, `gap` seconds after the sound before ends: whether it is a pause to fill.
    bool isPause(double gap, double resumes) const;

    Overlap overlap_;
    std::optional<double> next_time_;
    std::optional<double> last_start_;  ///< As the last sample gave it
    /// Where the sound laid end to end up to `next_time_` last met its times.
    std::optional<double> laid_from_;
    double sound_ = 0;    ///< Seconds decoded
    double silence_ = 0;  ///< Seconds filled in gaps
    double paused_ = 0;   ///< Seconds filled in pauses
    std::optional<double> pictures_end_;
    SoundOverlaps overlaps_;
    /// The sample that waits behind silence, which has `silent_frames_` left from `silent_from_` on.
    Ref<codecs::MediaSample> held_;
    int64_t silent_frames_ = 0;
    double silent_from_ = 0;
};

/// Presents decoded pictures in turn, as a player does: a picture that would begin less than 0.4 of the stream's period
/// after the one before it, sooner than a field follows the other, is passed over. Where pieces were joined
/// with times that overlap, the demultiplexer lays the pictures of the later piece that the earlier piece's last one
/// covers in the first quarter of its period; outputs that keep their pictures' times would otherwise present them at
/// once, or at times that their clock can't tell apart. Pictures whose times go back are left as they come.
class PictureTurns {
public:
    /// Whether the picture is presented.
    bool presents(const codecs::MediaSample& sample, double frame_rate);

private:
    std::optional<double> last_start_;
};

/// Makes the sample's times earlier by `offset` seconds, but not negative.
void shiftSampleTimes(codecs::MediaSample& sample, double offset);

/// Whether a timed sample starts before `seconds`, as `dropBefore` tells it.
bool startsBefore(const codecs::MediaSample& sample, double seconds);
/// Whether the first picture from a start at `from` on, which starts at `first`, leaves a hole there that a viewer
/// sees, which the picture on screen at the start fills: it comes later than a period of `frame_rate`, or than half
/// a second at the least.
bool comes_late_after_start(double first, double from, double frame_rate);

/// Drops what an uncompressed sample holds before `seconds`: the earlier sound, or the whole picture.
void dropBefore(double seconds, codecs::MediaSample& sample, const codecs::StreamInfo& info);

/// Drops what an uncompressed sample holds from `seconds` on.
void dropFrom(double seconds, codecs::MediaSample& sample, const codecs::StreamInfo& info);

/// Drops what an uncompressed sample holds before `offset` seconds, and shifts the rest so that `offset` becomes 0.
void trimToStartOffset(double offset, codecs::MediaSample& sample, const codecs::StreamInfo& info);

}  // namespace kovix::corvana
