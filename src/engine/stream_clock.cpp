#include "engine/stream_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "api/audio_format.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "base/seconds_text.h"
#include "engine/failure.h"
#include "engine/stream_codecs.h"
#include "media/core/stream_waits.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Seconds. Shorter gaps are the rounding of containers that time in milliseconds; longer ones are a new time base,
/// as after a cut, not sound that is missing.
constexpr double kShortestGap = 0.005, kLongestGap = 10;
/// Seconds by which a container's clock rounds a time, at the most.
constexpr double kMostRounding = 0.0005;
/// Of the sound laid end to end: the most by which the clock that sampled it runs apart from the stamps, as a camera's
/// or a broadcaster's may. Times further off, as of sound timed at another rate than its own, are a writer's mistake.
constexpr double kMostDrift = 0.01;

/// Whether PCM whose times stand up to a packet off its bytes, starting `gap` seconds after the sound before it ends
/// (or before, where negative), goes on from that sound: a packet holds no more than a pack of a disc.
bool within_a_packet(double gap, const AudioStreamInfo& format) {
    constexpr double kLongestPacket = 2048;  // Bytes
    return std::abs(gap) <= kLongestPacket / pcm_frame_bytes(format) / format.sampleRate();
}

/// Whether sound that starts `gap` seconds after the sound before ends leaves a gap that silence fills.
bool is_gap_to_fill(double gap) {
    return gap > kShortestGap && gap <= kLongestGap;
}

/// Bytes of silence that go out at once where a gap or a pause is longer: a pause of minutes takes no more memory.
constexpr int64_t kSilencePiece = 1 << 20;

/// Whether `frames` of silence in `format`, with `sound` behind them, are no more than a buffer holds.
bool fits_a_buffer(int64_t frames, std::span<const uint8_t> sound, const AudioStreamInfo& format) {
    return static_cast<double>(frames) * pcm_frame_bytes(format) + static_cast<double>(sound.size()) <= INT32_MAX;
}

/// `frames` of silence in `format`, with `sound` behind them, where that fits a buffer.
Ref<MediaBuffer> silence_with(int64_t frames, std::span<const uint8_t> sound, const AudioStreamInfo& format) {
    const auto silent_bytes = static_cast<size_t>(frames) * pcm_frame_bytes(format);
    const size_t size = silent_bytes + sound.size();
    const Ref<MediaBuffer> filled = allocated(create_media_buffer(static_cast<int>(size)));
    const bool is_unsigned = format.bitsPerSample() == 8 && (format.pcmFlags() & PcmFlags::Unsigned);
    std::fill_n(filled->start(), silent_bytes, is_unsigned ? 0x80 : 0);
    std::ranges::copy(sound, filled->start() + silent_bytes);
    filled->setData(0, static_cast<int>(size));
    return filled;
}

/// A recording with drop-outs, or one whose sound a voice or a link turns on and off, may keep a small part of its
/// sound; times that leave far more silence than that are not a recording's.
constexpr double kMostSilencePerSound = 9;
/// Where pieces coded apart are joined, the frame that primes one piece's decoder (one or two frames of AAC) lies under
/// the padding of the last frame of the piece before, and pieces cut at pictures may share one: they overlap by a
/// fraction of a second (at the most `kLongestJoin`), once a piece. A piece lasts seconds, as segments of a stream do,
/// and `kShortestPiece` seconds at the least: longer than a PES packet of a few frames, whose damaged times may overlap
/// those of the packet before on every one.
constexpr double kLongestJoin = 0.5, kShortestPiece = 0.15, kLeastPiecePerOverlap = 3;

/// Of a sample of PCM in `format`; none where it holds no sound, or the format has no size of a sample.
std::optional<double> pcm_seconds(const MediaSample& sample, const AudioStreamInfo& format) {
    const int frame_bytes = pcm_frame_bytes(format);
    if (!has_data(&sample) || frame_bytes <= 0 || format.sampleRate() <= 0) return std::nullopt;
    return static_cast<double>(data_size(&sample)) / frame_bytes / format.sampleRate();
}

void cut_audio_before(double offset, MediaSample& sample, const AudioStreamInfo& audio) {
    const int frame_bytes = pcm_frame_bytes(audio);
    // Times from a 90 kHz clock, as a transport stream's, stand up to a third of a sample of 48 kHz off the
    // sample that they mean: the nearest one is it.
    const double frames = std::round((offset - sample.startTime()) * audio.sampleRate());
    const double bytes = std::clamp<double>(frames * frame_bytes, 0, sample.buffer()->dataSize());
    sample.buffer()->consume(static_cast<int>(bytes));
    sample.setStartTime(offset);
}

}  // namespace

std::unique_ptr<PacketLengths> packet_lengths_for(const StreamInfo& info) {
    const AudioStreamInfo* audio = as_audio(&info);
    return audio ? packet_lengths_of(decoder_for(info).get(), *audio) : nullptr;
}

StreamClock::StreamClock() = default;
StreamClock::StreamClock(StreamClock&&) noexcept = default;
StreamClock& StreamClock::operator=(StreamClock&&) noexcept = default;
StreamClock::~StreamClock() = default;

StreamClock::StreamClock(const StreamInfo& info) {
    const AudioStreamInfo* audio = as_audio(&info);
    if (const VideoStreamInfo* video = as_video(&info)) {
        unit_ = Unit::kField;
        units_per_second_ = 2 * video->frameRate();
    } else if (audio && audio->streamType() == StreamType::Lpcm) {
        units_per_second_ = static_cast<double>(pcm_frame_bytes(*audio)) * audio->sampleRate();
    } else if (audio && (lengths_ = packet_lengths_for(info))) {
        unit_ = Unit::kSample;
        units_per_second_ = lengths_->unitsPerSecond();
    } else {
        units_per_second_ = info.bitrate() / 8.0;
    }
}

void StreamClock::restartAt(double seconds) {
    base_ = start_ = seconds;
    units_since_base_ = 0;
}

void StreamClock::advance(const MediaSample& sample) {
    if (sample.startTime() >= 0) {
        restartAt(sample.startTime());
        has_seen_times_ = true;
    }
    start_ = countedTime();
    last_fields_ = is_field(sample) ? 1 : 2;
    // A count of bytes leaves a frame that hasn't been copied out of its decoder where it is.
    if (unit_ == Unit::kField) {
        units_since_base_ += last_fields_;
    } else if (lengths_) {
        units_since_base_ += lengths_->advance(bytes_of(&sample));
    } else {
        units_since_base_ += data_size(&sample);
    }
}

bool StreamClock::isHeader(const MediaSample& sample) const {
    return lengths_ && lengths_->isHeader(bytes_of(&sample));
}

void StreamClock::readHeader(const MediaSample& sample) {
    if (!lengths_) return;
    if (const std::optional<double> units_per_second = lengths_->readHeader(bytes_of(&sample))) {
        units_per_second_ = *units_per_second;
        reads_lengths_from_headers_ = units_per_second_ > 0;
    }
}

void StreamClock::stamp(MediaSample& sample) const {
    if (sample.startTime() >= 0) return;
    sample.setStartTime(start_);
    sample.setEndTime(countedTime());
}

void StreamClock::giveBack(std::span<const uint8_t> rest) {
    if (unit_ == Unit::kField) {
        units_since_base_ -= last_fields_;
    } else if (lengths_) {
        units_since_base_ -= lengths_->takeBack(rest);
    } else {
        units_since_base_ -= std::ssize(rest);
    }
}

double StreamClock::countedTime() const {
    return units_per_second_ > 0 ? base_ + static_cast<double>(units_since_base_) / units_per_second_ : base_;
}

bool CodedSoundTimes::place(MediaSample& sample, const StreamClock& clock) {
    if (!clock.toldLastLength()) {
        next_time_.reset();
        return true;
    }
    if (const double told = join_time(sample); told >= 0) told_join_ = told;
    const double stated = sample.startTime(), length = clock.nextTime() - clock.time();
    const bool is_timed = stated >= 0 && next_time_;
    // The sound before a join that the container tells of ends where its latest packet ends: packets of the later
    // piece that came before the join was told may have gone back already.
    const double overlap = !is_timed ? 0 : (told_join_ ? *latest_end_ : *next_time_) - stated;
    const bool follows_left_out = std::exchange(left_out_, false), begins_anew = std::exchange(begins_anew_, false);
    // Decoded, the sound of a packet that starts where the one before starts would look like more of that packet's.
    const bool restates = is_timed && last_start_ && std::abs(stated - *last_start_) <= kTimeTolerance;
    const bool judges = is_timed && (taker_ == Taker::kCopy || told_join_ || restates);
    switch (judges ? overlaps_.judge(overlap, told_join_.has_value()) : SoundOverlaps::Kind::kNone) {
        case SoundOverlaps::Kind::kJoin:
            if (begins_anew) break;
            if (leavesOut(overlap, length)) {
                overlaps_.coveredAll();
                left_out_ = true;
                crossing_told_join_ = told_join_.has_value();
                return false;
            }
            if (taker_ == Taker::kCopy) late_ += overlap;
            break;
        case SoundOverlaps::Kind::kDamage:
            sample.setStartTime(*next_time_);
            if (sample.endTime() > stated) sample.setEndTime(*next_time_ + (sample.endTime() - stated));
            break;
        case SoundOverlaps::Kind::kNone:
            // What the packet left out didn't cover of its time is a gap, which the end to end order closes; a new
            // time base is none.
            if (taker_ == Taker::kCopy && follows_left_out && std::abs(overlap) < length) late_ += overlap;
            break;
    }
    passToldJoin(stated);
    // A packet without a time follows the one before, where a multiplexer places it.
    const double start = sample.startTime() >= 0 ? sample.startTime() : next_time_.value_or(clock.time());
    last_start_ = start;
    next_time_ = start + length;
    latest_end_ = std::max(latest_end_.value_or(*next_time_), *next_time_);
    overlaps_.lasted(length);
    return true;
}

CodedSoundTimes::PcmPlace CodedSoundTimes::placePcm(MediaSample& sample, const AudioStreamInfo& format,
                                                    bool followed_on) {
    if (const double told = join_time(sample); told >= 0) told_join_ = told;
    const std::optional<double> length = pcm_seconds(sample, format);
    if (!length) return PcmPlace::kKept;
    // A sample without a time goes on behind the sound before it, as it is laid end to end.
    if (sample.startTime() < 0) {
        if (pcm_.laid_end) *pcm_.laid_end += *length;
        if (pcm_.kept_end) *pcm_.kept_end += *length;
        return PcmPlace::kKept;
    }
    const double stated = sample.startTime();
    // A program stream's DVD sound may begin a packet with most of an access unit, and its packet's time is the
    // time of the next (ISO/IEC 13818-1 2.4.3.7): its times stand up to a packet off the sound that its bytes lay end
    // to end, which only a join tells apart from an overlap. At a join, the later piece begins with the packet that
    // stands earlier than the sound before ends, as that sound is laid end to end, by an overlap that decoded sound's
    // rule judges a join's.
    const double overlap = pcm_.laid_end ? *pcm_.laid_end - stated : 0;
    if (told_join_ && !crossing_told_join_ && overlaps_.judge(overlap, true) == SoundOverlaps::Kind::kJoin)
        crossing_told_join_ = true;
    // Uncompressed sound can be cut at any sample: the later piece sounds from where the sound before ends as it is
    // laid end to end, and goes on from there. Its bytes under the join follow on from its first packet there.
    const double begins = pcm_.crossed.value_or(stated);
    const bool joins = crossing_told_join_ && begins < *pcm_.laid_end - kTimeTolerance;
    if (joins) {
        sample.setStartTime(begins);
        cut_audio_before(*pcm_.laid_end, sample, format);
        if (!has_data(&sample)) {
            pcm_.crossed = begins + *length;
            return PcmPlace::kLeftOut;
        }
    }
    pcm_.crossed.reset();
    passToldJoin(stated);
    const double kept = *pcm_seconds(sample, format);
    const double gap = pcm_.kept_end ? sample.startTime() - *pcm_.kept_end : 0;
    if (!pcm_.laid_end || std::abs(gap) > kLongestGap) {
        pcm_.laid_end = sample.startTime();
    } else if (is_gap_to_fill(gap) && !(followed_on && within_a_packet(gap, format))) {
        *pcm_.laid_end += gap;
    }
    *pcm_.laid_end += kept;
    pcm_.kept_end = sample.startTime() + kept;
    return joins ? PcmPlace::kJoined : PcmPlace::kKept;
}

bool CodedSoundTimes::leavesOut(double overlap, double length) const {
    return late_ + overlap > length / 2;
}

void CodedSoundTimes::passToldJoin(double stated) {
    // Seconds of sound past the pictures' join by which sound that hasn't gone back has passed it
    constexpr double kLongestLead = 1;
    if (told_join_ && (crossing_told_join_ || stated > *told_join_ + kLongestLead)) {
        told_join_.reset();
        crossing_told_join_ = false;
    }
}

Ref<MediaBuffer> silence_before(std::span<const uint8_t> sound, double from, double to, const AudioStreamInfo& format) {
    const int frame_bytes = pcm_frame_bytes(format);
    const double gap = to - from;
    if (frame_bytes <= 0 || format.sampleRate() <= 0 || !is_gap_to_fill(gap)) return nullptr;
    const int64_t frames = std::llround(gap * format.sampleRate());
    return fits_a_buffer(frames, sound, format) ? silence_with(frames, sound, format) : nullptr;
}

SoundOverlaps::Kind SoundOverlaps::judge(double overlap, bool told_join) {
    const bool was_joining = std::exchange(joining_, false);
    if (!(overlap > kShortestGap && overlap <= kLongestGap)) return Kind::kNone;
    const bool is_join = told_join || was_joining ||
                         (overlap <= kLongestJoin && run_ >= std::max(kShortestPiece, kLeastPiecePerOverlap * overlap));
    run_ = 0;
    return is_join ? Kind::kJoin : Kind::kDamage;
}

void AudioGapFiller::fill(MediaSample& sample, const AudioStreamInfo& format, bool trimmed) {
    const std::optional<double> length = pcm_seconds(sample, format);
    if (!length) return;
    // A sample without a time, as one whose packet repeats the time of the packet before, goes on behind the sound
    // before it: the next sample's gap counts from where this one ends.
    if (sample.startTime() < 0) {
        if (next_time_) *next_time_ += *length;
        sound_ += *length;
        overlaps_.lasted(*length);
        return;
    }
    // A decoder may give all that it makes of one packet the packet's time, as of a random access unit of lossless
    // audio that holds a whole file: that sound goes on behind the sound before it.
    const bool restates_time = !trimmed && last_start_ && std::abs(sample.startTime() - *last_start_) <= kTimeTolerance;
    last_start_ = sample.startTime();
    const bool drops = overlap_ == Overlap::kDropped && !restates_time;
    // Damaged sound is laid end to end, as the samples hold it, and what follows is timed behind it.
    switch (overlaps_.judge(next_time_ && drops ? *next_time_ - sample.startTime() : 0)) {
        case SoundOverlaps::Kind::kJoin:
            cut_audio_before(*next_time_, sample, format);
            if (!has_data(&sample)) {
                overlaps_.coveredAll();
                return;
            }
            break;
        case SoundOverlaps::Kind::kDamage: sample.setStartTime(*next_time_); break;
        case SoundOverlaps::Kind::kNone: break;
    }
    const double kept = *pcm_seconds(sample, format);
    // Within a packet, the sound goes on end to end, as a player lays it. Counted gaps would add a packet of silence
    // wherever the times drift that far ahead, and the sound would fall behind the pictures by as much.
    if (overlap_ == Overlap::kFollowedOn && next_time_ && within_a_packet(sample.startTime() - *next_time_, format))
        sample.setStartTime(*next_time_);
    const double end = sample.startTime() + kept;
    sound_ += kept;
    overlaps_.lasted(kept);
    const std::optional<double> from = std::exchange(next_time_, end);
    const double gap = from ? sample.startTime() - *from : 0;
    if (!is_gap_to_fill(gap) && !isPause(gap, sample.startTime())) {
        // Where the times stand off the sound laid end to end by no more than its clock drifts since they last met,
        // the sound goes on from where it ends as laid, and the next times are measured from there: a drift gathers
        // into a gap or an overlap once it is as long, and the sound keeps the step of its times, as a player keeps it.
        if (from && std::abs(gap) <= kMostRounding) laid_from_ = *from;
        const double drift = from && laid_from_ ? kMostRounding + kMostDrift * (*from - *laid_from_) : 0;
        if (from && std::abs(gap) <= std::min(kShortestGap, drift)) {
            next_time_ = *from + kept;
        } else {
            laid_from_ = sample.startTime();
        }
        return;
    }
    laid_from_ = sample.startTime();
    const int64_t frames = std::llround(gap * format.sampleRate());
    if (!fits_a_buffer(frames, bytes_of(sample.buffer()), format)) return;
    if (is_gap_to_fill(gap)) {
        silence_ += gap;
        if (silence_ > kMostSilencePerSound * sound_ + kLongestGap) {
            fail_with_codec_error(CodecError::InvalidStream,
                                  "The sound's times leave gaps of " +
                                      seconds_text(silence_, SecondsDigits::kMilliseconds) + " in " +
                                      seconds_text(sound_, SecondsDigits::kMilliseconds) +
                                      " of sound, more than a recording loses: they are damaged.");
        }
    } else {
        paused_ += gap;
    }
    held_ = create_media_sample();
    held_->setBuffer(sample.buffer());
    copy_properties(sample, *held_);
    silent_frames_ = frames;
    silent_from_ = *from;
    handOn(sample, format);
}

bool AudioGapFiller::isPause(double gap, double resumes) const {
    return gap > kLongestGap && pictures_end_ && resumes <= *pictures_end_ + kTimeTolerance &&
           paused_ + gap <= *pictures_end_;
}

bool AudioGapFiller::handOn(MediaSample& sample, const AudioStreamInfo& format) {
    if (!held_) return false;
    const int64_t piece = std::max<int64_t>(kSilencePiece / pcm_frame_bytes(format), 1);
    const bool last = silent_frames_ <= piece;
    const int64_t frames = last ? silent_frames_ : piece;
    const Ref<MediaBuffer> filled =
        silence_with(frames, last ? bytes_of(held_->buffer()) : std::span<const uint8_t>(), format);
    const double end = silent_from_ + static_cast<double>(frames) / format.sampleRate();
    sample.setBuffer(filled.get());
    copy_properties(*held_, sample);
    if (last) {
        held_ = nullptr;
    } else {
        sample.setEndTime(end);
    }
    sample.setStartTime(silent_from_);
    silent_from_ = end;
    silent_frames_ -= frames;
    return true;
}

bool PictureTurns::presents(const MediaSample& sample, double frame_rate) {
    const double start = sample.startTime();
    if (start < 0 || frame_rate <= 0) return true;
    // Of a period; a field lasts half of one
    constexpr double kShortestShare = 0.4;
    if (last_start_ && start > *last_start_ && start - *last_start_ < kShortestShare / frame_rate) return false;
    last_start_ = start;
    return true;
}

void shiftSampleTimes(MediaSample& sample, double offset) {
    if (sample.startTime() >= 0) sample.setStartTime(std::max(0.0, sample.startTime() - offset));
    if (sample.endTime() > 0) sample.setEndTime(std::max(0.0, sample.endTime() - offset));
    if (join_time(sample) >= 0) set_join_time(sample, std::max(0.0, join_time(sample) - offset));
}

bool startsBefore(const MediaSample& sample, double seconds) {
    return sample.startTime() >= 0 && sample.startTime() < seconds - kTimeTolerance;
}

bool comes_late_after_start(double first, double from, double frame_rate) {
    return first - from > kvx::longest_unseen_start(frame_rate) + kTimeTolerance;
}

void dropBefore(double seconds, MediaSample& sample, const StreamInfo& info) {
    if (!has_data(&sample) || !startsBefore(sample, seconds)) return;
    if (const AudioStreamInfo* audio = as_audio(&info)) {
        cut_audio_before(seconds, sample, *audio);
    } else {
        sample.clear();
    }
}

void dropFrom(double seconds, MediaSample& sample, const StreamInfo& info) {
    if (!has_data(&sample) || sample.startTime() < 0) return;
    const AudioStreamInfo* audio = as_audio(&info);
    if (!audio || sample.startTime() >= seconds - kTimeTolerance) {
        if (sample.startTime() >= seconds - kTimeTolerance) sample.clear();
        return;
    }
    const int frame_bytes = pcm_frame_bytes(*audio);
    // Every sample whose time is before the end is kept. The sample's start may lie up to half a sample off its first
    // one's time, where a cut at a seek time gave it, as it does for times from a 90 kHz clock: the end falls on the
    // sample boundary nearest to it.
    const double frames = std::round((seconds - sample.startTime()) * audio->sampleRate());
    const double kept = std::clamp<double>(frames * frame_bytes, 0, sample.buffer()->dataSize());
    sample.buffer()->setData(sample.buffer()->dataOffset(), static_cast<int>(kept));
}

void trimToStartOffset(double offset, MediaSample& sample, const StreamInfo& info) {
    if (offset <= 0 || !has_data(&sample) || sample.startTime() < 0) return;
    dropBefore(offset, sample, info);
    shiftSampleTimes(sample, offset);
}

}  // namespace kovix::corvana
