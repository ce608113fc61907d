#include "engine/stream_clock.h"

#include <algorithm>
#include <cmath>

#include "adapters/vorbis/vorbis_stream.h"
#include "api/audio_format.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "base/seconds_text.h"
#include "engine/failure.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/mpeg/headers/frame_header.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Times this close are one time that was rounded in two ways.
constexpr double kTimeTolerance = 1e-7;
/// Seconds. Shorter gaps are the rounding of containers that time in milliseconds; longer ones are a new time base,
/// as after a cut, not sound that is missing.
constexpr double kShortestGap = 0.005, kLongestGap = 10;
/// A recording with drop-outs, or one whose sound a voice or a link turns on and off, may keep a small part of its
/// sound; times that leave far more silence than that are not a recording's.
constexpr double kMostSilencePerSound = 9;

void cut_audio_before(double offset, MediaSample& sample, const AudioStreamInfo& audio) {
    const int frame_bytes = pcm_frame_bytes(audio);
    // Times from a 90 kHz clock, as a transport stream's, stand up to a third of a sample of 48 kHz off the
    // sample that they mean: the nearest one is it.
    const double frames = std::round((offset - sample.startTime()) * audio.sampleRate());
    const double bytes = std::clamp<double>(frames * frame_bytes, 0, sample.buffer()->dataSize());
    sample.buffer()->consume(static_cast<int>(bytes));
    sample.setStartTime(offset);
}

struct SoundFrame {
    size_t bytes = 0;
    int samples = 0;
    int sample_rate = 0;  ///< Of those samples: an ADTS header tells that of the core, below that of any SBR.
};

/// The frame that `bytes` begin with, as its header tells, of a coding whose every frame has one.
std::optional<SoundFrame> sound_frame_at(int type, std::span<const uint8_t> bytes) {
    if (type == StreamType::MpegAudio) {
        if (const auto header = kvx::mpa::parse_frame_header(bytes))
            return {{header->frame_size(), header->samples_per_frame(), header->sample_rate()}};
    } else if (type == StreamType::Aac) {
        if (const auto header = kvx::aac::aac_read_adts_header(bytes))
            return {{header->frame_length, header->sample_count(), header->sample_rate()}};
    } else if (type == StreamType::Ac3) {
        if (const auto sync = kvx::ac3::parse_sync_info(bytes))
            return {{sync->frame_size(), kvx::ac3::kSamplesPerFrame, sync->sample_rate()}};
    }
    return std::nullopt;
}

/// Whether each frame has a header that tells its samples and their rate. A bare AAC access unit holds 1024, but at the
/// core's rate, which is half the stream's where SBR is signalled only within the sound (ISO/IEC 14496-3, implicit
/// signalling), so nothing but a configuration could tell how long it lasts.
bool tells_its_samples(int type, int subtype) {
    return type == StreamType::MpegAudio || type == StreamType::Ac3 ||
           (type == StreamType::Aac && subtype == StreamSubType::AacAdts);
}

}  // namespace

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
    } else if (audio && tells_its_samples(audio->streamType(), audio->streamSubType())) {
        // Where the description states no rate, the count is kept in units that every frame's rate divides.
        constexpr int kEveryRateDivides = 28'224'000;
        unit_ = Unit::kSample;
        sound_type_ = audio->streamType();
        units_per_second_ = audio->sampleRate() > 0 ? audio->sampleRate() : kEveryRateDivides;
    } else if (audio && audio->streamType() == StreamType::Vorbis) {
        // Counted from the headers on, at the rate that the identification header states.
        unit_ = Unit::kSample;
        vorbis_ = std::make_unique<VorbisStream>();
    } else {
        units_per_second_ = info.bitrate() / 8.0;
    }
}

int64_t StreamClock::unitsOf(std::span<const uint8_t> bytes) const {
    if (unit_ == Unit::kByte) return std::ssize(bytes);
    // In samples at the stream's rate, which the description states and a frame may state otherwise.
    int64_t samples = 0;
    for (std::optional<SoundFrame> frame; (frame = sound_frame_at(sound_type_, bytes)) && frame->bytes > 0 &&
                                          frame->bytes <= bytes.size() && frame->sample_rate > 0;) {
        samples += std::llround(frame->samples * units_per_second_ / frame->sample_rate);
        bytes = bytes.subspan(frame->bytes);
    }
    return samples;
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
    } else if (vorbis_) {
        vorbis_samples_ = vorbis_->has_headers() ? vorbis_->advance(bytes_of(&sample)) : 0;
        units_since_base_ += vorbis_samples_;
    } else {
        units_since_base_ += unit_ == Unit::kByte ? data_size(&sample) : unitsOf(bytes_of(&sample));
    }
}

void StreamClock::readHeader(const MediaSample& sample) {
    if (!vorbis_ || !vorbis_->add_header(bytes_of(&sample))) return;
    if (vorbis_->has_headers()) units_per_second_ = static_cast<double>(vorbis_->info.rate);
}

void StreamClock::stamp(MediaSample& sample) const {
    if (sample.startTime() >= 0) return;
    sample.setStartTime(start_);
    sample.setEndTime(countedTime());
}

void StreamClock::giveBack(std::span<const uint8_t> rest) {
    if (vorbis_) {
        units_since_base_ -= vorbis_samples_;
        if (vorbis_->has_headers()) vorbis_->take_back();
        return;
    }
    units_since_base_ -= unit_ == Unit::kField ? last_fields_ : unitsOf(rest);
}

double StreamClock::countedTime() const {
    return units_per_second_ > 0 ? base_ + static_cast<double>(units_since_base_) / units_per_second_ : base_;
}

Ref<MediaBuffer> silence_before(std::span<const uint8_t> sound, double from, double to, const AudioStreamInfo& format) {
    const int frame_bytes = pcm_frame_bytes(format);
    const double gap = to - from;
    if (frame_bytes <= 0 || format.sampleRate() <= 0 || !(gap > kShortestGap && gap <= kLongestGap)) return nullptr;
    const double silent_bytes = std::round(gap * format.sampleRate()) * frame_bytes;
    if (silent_bytes + static_cast<double>(sound.size()) > INT32_MAX) return nullptr;

    const auto size = static_cast<size_t>(silent_bytes) + sound.size();
    const Ref<MediaBuffer> filled = allocated(create_media_buffer(static_cast<int>(size)));
    const bool is_unsigned = format.bitsPerSample() == 8 && (format.pcmFlags() & PcmFlags::Unsigned);
    std::fill_n(filled->start(), static_cast<size_t>(silent_bytes), is_unsigned ? 0x80 : 0);
    std::ranges::copy(sound, filled->start() + static_cast<size_t>(silent_bytes));
    filled->setData(0, static_cast<int>(size));
    return filled;
}

void AudioGapFiller::fill(MediaSample& sample, const AudioStreamInfo& format) {
    const int frame_bytes = pcm_frame_bytes(format);
    if (!has_data(&sample) || sample.startTime() < 0 || frame_bytes <= 0 || format.sampleRate() <= 0) return;
    const double length = static_cast<double>(sample.buffer()->dataSize()) / frame_bytes / format.sampleRate();
    const double end = sample.startTime() + length;
    sound_ += length;
    if (next_time_) {
        if (const Ref<MediaBuffer> filled =
                silence_before(bytes_of(sample.buffer()), *next_time_, sample.startTime(), format)) {
            silence_ += sample.startTime() - *next_time_;
            if (silence_ > kMostSilencePerSound * sound_ + kLongestGap) {
                fail_with_codec_error(CodecError::InvalidStream,
                                      "The sound's times leave gaps of " +
                                          seconds_text(silence_, SecondsDigits::kMilliseconds) + " in " +
                                          seconds_text(sound_, SecondsDigits::kMilliseconds) +
                                          " of sound, more than a recording loses: they are damaged.");
            }
            sample.setBuffer(filled.get());
            sample.setStartTime(*next_time_);
        }
    }
    next_time_ = end;
}

bool is_header(const StreamInfo& info, const MediaSample& sample) {
    return info.streamType() == StreamType::Vorbis && is_vorbis_header(bytes_of(&sample));
}

void shiftSampleTimes(MediaSample& sample, double offset) {
    if (sample.startTime() >= 0) sample.setStartTime(std::max(0.0, sample.startTime() - offset));
    if (sample.endTime() > 0) sample.setEndTime(std::max(0.0, sample.endTime() - offset));
}

void dropBefore(double seconds, MediaSample& sample, const StreamInfo& info) {
    if (!has_data(&sample) || sample.startTime() < 0 || sample.startTime() >= seconds - kTimeTolerance) return;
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
    const double frames = std::floor((seconds - sample.startTime() + kTimeTolerance) * audio->sampleRate());
    const double kept = std::clamp<double>(frames * frame_bytes, 0, sample.buffer()->dataSize());
    sample.buffer()->setData(sample.buffer()->dataOffset(), static_cast<int>(kept));
}

void trimToStartOffset(double offset, MediaSample& sample, const StreamInfo& info) {
    if (offset <= 0 || !has_data(&sample) || sample.startTime() < 0) return;
    dropBefore(offset, sample, info);
    shiftSampleTimes(sample, offset);
}

}  // namespace kovix::corvana
