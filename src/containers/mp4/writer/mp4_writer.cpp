#include "containers/mp4/writer/mp4_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/seconds_text.h"
#include "media/core/stream_waits.h"

namespace kovix::codecs {
namespace {

constexpr double kLargestTime = 1e12;  ///< Seconds whose ticks are still exact in a double.

__extension__ using Wide = __int128;

/// `ticks` of `from` a second in ticks of `to` a second, rounded down.
int64_t floor_rescaled(int64_t ticks, int64_t from, int64_t to) {
    const Wide product = Wide{ticks} * to;
    const Wide quotient = product / from;
    return static_cast<int64_t>(quotient * from > product ? quotient - 1 : quotient);
}

/// The longest step between two samples of a track, in its ticks.
constexpr int64_t kLongestStep = int64_t{1} << 30;

/// Whether a track's times fit its fields: the first, by which a track that starts late may wait in its composition
/// offsets, 31 bits of the track and of the movie; the last, as the durations of version 1 of the headers, 64 bits of
/// either, with room to count it in the other's ticks.
bool fits_ticks(int64_t first, int64_t latest, int64_t time_scale) {
    constexpr int64_t kLongest = INT64_MAX / mp4::kTimeScale;
    return first <= INT32_MAX && floor_rescaled(first, time_scale, mp4::kTimeScale) <= INT32_MAX &&
           latest <= kLongest && floor_rescaled(latest, time_scale, mp4::kTimeScale) <= kLongest;
}

double frame_rate_of(const kvx::VideoStreamRecord& video) {
    return video.frame_rate > 0 ? video.frame_rate : kvx::VideoStreamRecord::kDefaultFrameRate;
}

/// Null for a codec that has no sample entry here.
std::unique_ptr<mp4::SampleConverter> converter_for(const mp4::TrackFormat& format) {
    if (const auto* video = std::get_if<kvx::VideoStreamRecord>(&format)) return mp4::create_video_converter(*video);
    return mp4::create_audio_converter(std::get<kvx::AudioStreamRecord>(format).stream_type);
}

}  // namespace

bool MP4Muxer::carries(const mp4::TrackFormat& format) {
    return converter_for(format) != nullptr;
}

bool MP4Muxer::Track::is_overfull() const {
    constexpr size_t kManySamples = 100;
    return queue.size() > kManySamples && queue.front().time >= 0 &&
           queue.back().time - queue.front().time > kvx::kLongestPause;
}

/// A sample without a time follows the latest one.
int64_t MP4Muxer::Track::ticks_of(const mp4::Sample& sample) const {
    if (sample.time != kvx::kNoTime) return std::llround(sample.time * static_cast<double>(time_scale));
    if (times.empty()) return 0;
    const bool has_pace = picture_duration == 0 && times.size() > 1;
    return latest_time + (has_pace ? std::max<int64_t>(times[1] - times[0], 0) : picture_duration);
}

int MP4Muxer::addTrack(const mp4::TrackFormat& format, double lead_in, std::string_view language,
                       const kvx::DisplayMatrix& display_matrix, const std::optional<kvx::ColourDescription>& colour) {
    Track track;
    track.converter = converter_for(format);
    if (const auto* video = std::get_if<kvx::VideoStreamRecord>(&format)) {
        if (video->width > UINT16_MAX || video->height > UINT16_MAX) {
            refusal_ = "An MP4 track can't describe pictures of " + std::to_string(video->width) + "x" +
                       std::to_string(video->height) + ": its sample entry gives each side in 16 bits.";
            return CodecError::Unsupported;
        }
        const double frame_rate = frame_rate_of(*video);
        track.time_scale = mp4::video_time_scale(frame_rate);
        // In ticks that the rate was chosen for, a picture lasts a whole number, which the division leaves a hair
        // short of; in the movie's, the part of a tick is dropped.
        const double ticks = static_cast<double>(track.time_scale) / frame_rate;
        track.picture_duration = static_cast<int64_t>(
            std::clamp<double>(track.time_scale == mp4::kTimeScale ? ticks : std::round(ticks), 1, INT32_MAX));
    } else if (const auto& audio = std::get<kvx::AudioStreamRecord>(format); audio.sample_rate > 0) {
        track.time_scale = audio.sample_rate;
    }
    if (!track.converter) return CodecError::Unsupported;
    tracks_.push_back(std::move(track));
    setLeadIn(tracks_.size() - 1, lead_in);
    const bool video = std::holds_alternative<kvx::VideoStreamRecord>(format);
    indexes_.push_back({.format = format,
                        .language = std::string(language),
                        .display_matrix = display_matrix,
                        .colour = video ? colour : std::nullopt});
    return CodecError::Success;
}

int MP4Muxer::init(const Mp4MuxerParams& settings) {
    return tracks_.empty() ? CodecError::InvalidParams : file_.start(settings);
}

int MP4Muxer::putSample(kvx::ByteSpan bytes, double time, size_t number, const Ref<MediaBuffer>& holder) {
    Track& track = tracks_[number];
    if (track.is_overfull()) return CodecError::NotEnoughBuffer;
    if (!(std::abs(time) < kLargestTime)) {
        refusal_ = "Stream " + std::to_string(number) + " has a sample at " +
                   seconds_text(time, SecondsDigits::kSignificant) + ", beyond the " +
                   seconds_text(kLargestTime, SecondsDigits::kSignificant) +
                   " within which an MP4 file's ticks are counted exactly.";
        return CodecError::InvalidParams;
    }
    const size_t queued = track.queue.size();
    track.given_bytes += bytes.size();
    const bool writable =
        holder && bytes.data() == holder->data() && bytes.size() == static_cast<size_t>(holder->dataSize());
    if (!bytes.empty() &&
        !(writable ? track.converter->convert_in_place({holder->data(), bytes.size()}, time, track.queue)
                   : track.converter->convert(bytes, time, track.queue))) {
        refusal_ = track.converter->refusal();
        return CodecError::Unsupported;
    }
    for (auto sample = track.queue.begin() + static_cast<ptrdiff_t>(queued); sample != track.queue.end(); ++sample) {
        if (sample->unit.empty()) continue;
        if (holder) {
            sample->unit_buffer = holder;
        } else {
            sample->bytes.assign(sample->unit.begin(), sample->unit.end());
            sample->unit = {};
        }
    }
    return pump();
}

void MP4Muxer::setLeadIn(size_t number, double seconds) {
    Track& track = tracks_[number];
    // A copy's lead-in is its source's edit, which may skip seconds; it must only fit the edit's media time.
    track.lead_in_seconds = seconds;
    track.lead_in = std::llround(std::clamp(seconds * static_cast<double>(track.time_scale), 0.0, double{INT32_MAX}));
}

void MP4Muxer::setLeadOut(size_t number, double seconds) {
    Track& track = tracks_[number];
    track.lead_out_seconds = std::clamp(seconds, 0.0, 1.0);
    track.lead_out = std::llround(track.lead_out_seconds * static_cast<double>(track.time_scale));
}

void MP4Muxer::setPresentedEnd(size_t number, double seconds) {
    Track& track = tracks_[number];
    if (std::abs(seconds) < kLargestTime) {
        track.presented_end_seconds = seconds;
        track.presented_end = std::llround(seconds * static_cast<double>(track.time_scale));
    }
}

void MP4Muxer::setPresentedStart(double seconds) {
    if (std::abs(seconds) < kLargestTime) presented_start_ = seconds;
}

void MP4Muxer::setShown(size_t number, double start, double end) {
    Track& track = tracks_[number];
    if (track.picture_duration == 0 || !(start >= track.latest_start && start < kLargestTime)) return;
    track.latest_start = start;
    track.latest_length = end > start && end < kLargestTime ? end - start : 0;
}

void MP4Muxer::setDecodeDelay(size_t number, double start, double delay) {
    Track& track = tracks_[number];
    if (track.picture_duration == 0 || start == kvx::kNoTime ||
        !(std::abs(start) < kLargestTime && std::abs(delay) < kLargestTime))
        return;
    track.presented.push_back(start);
    track.decode_delays.push_back(delay);
}

/// In ticks, how long before its presentation the source decodes each sample of the track, where it told that of each
/// picture that became a sample, at the sample's time; else none.
std::vector<int64_t> MP4Muxer::decode_delays(const Track& track) {
    if (track.presented.size() != track.times.size() || track.times.empty()) return {};
    const double scale = static_cast<double>(track.time_scale);
    const auto ticks = [&](double seconds) { return std::llround(seconds * scale); };
    // The times have moved with those of the other tracks since.
    const int64_t moved = ticks(track.presented.front()) - track.times.front();
    std::vector<int64_t> delays;
    for (size_t i = 0; i < track.times.size(); ++i) {
        if (ticks(track.presented[i]) - moved != track.times[i]) return {};
        delays.push_back(ticks(track.decode_delays[i]));
    }
    return delays;
}

int MP4Muxer::endOfStream(size_t number) {
    if (!tracks_[number].queue.empty()) tracks_[number].queue.back().open = false;
    tracks_[number].converter->finish(tracks_[number].queue);
    tracks_[number].ended = true;
    return pump();
}

int MP4Muxer::finish() {
    // A track of no sample would be written as though the stream had been empty. Its configuration alone makes it
    // one that is empty.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const uint64_t sample_bytes = tracks_[i].given_bytes - tracks_[i].converter->configuration_size();
        if (sample_bytes == 0 || !tracks_[i].times.empty()) continue;
        refusal_ = "Stream " + std::to_string(i) + " was given " + std::to_string(sample_bytes) +
                   " bytes, and none of them makes a sample of its coding: they are damaged, or of another coding.";
        return CodecError::Unsupported;
    }
    for (size_t i = 0; i < tracks_.size(); ++i) {
        indexes_[i].descriptions = tracks_[i].converter->describe();
        take_told_lead(tracks_[i]);
        count_in_own_samples(tracks_[i], indexes_[i]);
    }
    for (Track& track : tracks_) {
        if (!track.keeps_times) track.converter->order_times(track.times);
    }
    if (!fit_times()) return CodecError::Unsupported;
    for (size_t i = 0; i < tracks_.size(); ++i) leave_out_sound_before_gap(tracks_[i], indexes_[i]);
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const double shown = tracks_[i].converter->last_shown();
        if (const double seconds = shown > 0 ? shown : tracks_[i].latest_length; seconds > 0)
            tracks_[i].last_duration = std::llround(seconds * static_cast<double>(tracks_[i].time_scale));
        const Track& track = tracks_[i];
        indexes_[i].timing =
            mp4::time_track(track.times, track.picture_duration, track.lead_in, track.converter->reorder_depth(),
                            track.lead_out, track.last_duration, track.presented_end, decode_delays(track));
        indexes_[i].timing.time_scale = static_cast<uint32_t>(tracks_[i].time_scale);
    }
    return file_.finish(indexes_);
}

/// Sound is counted in ticks of its sample rate, which players take an audio track's clock to be: an encoder that codes
/// at another rate than it is given, as MPEG audio codes 8 kHz at 16 kHz, leaves the track counted in the first.
/// Sound whose entries differ in rate is counted in ticks in which the frames of each last a whole number: in ticks of
/// the first rate, frames at another would last a tick more or less by turns, and their times drift from the sound.
/// Frames that follow each other are then laid end to end.
void MP4Muxer::count_in_own_samples(Track& track, const mp4::TrackIndex& index) {
    const std::span<const mp4::SampleDescription> descriptions = index.descriptions;
    if (track.picture_duration != 0 || descriptions.empty() || track.seconds.empty()) return;
    std::vector<mp4::SoundEntry> entries;
    for (size_t i = 0; i < descriptions.size(); ++i) {
        entries.push_back(
            {.sample_rate = descriptions[i].sample_rate > 0 ? descriptions[i].sample_rate : track.time_scale,
             .frame_seconds = i < track.frame_seconds.size() ? track.frame_seconds[i] : 0});
    }
    const auto [earliest, latest] = std::ranges::minmax(track.seconds);
    const int64_t rate = entries.front().sample_rate;
    const int64_t scale = entries.size() > 1 ? mp4::whole_frame_time_scale(entries, track.time_scale, latest - earliest)
                          : (latest - earliest + 1) * static_cast<double>(rate) < INT32_MAX ? rate
                                                                                            : track.time_scale;
    if (scale == track.time_scale) return;
    const auto ticks = [&](double seconds) { return std::llround(seconds * static_cast<double>(scale)); };
    // A frame that starts within a tick of the end of the one before, as a clock of 90 kHz rounds it, starts there.
    int64_t frame_end = 0;
    for (size_t i = 0; i < track.times.size(); ++i) {
        const int64_t told = ticks(track.seconds[i]);
        track.times[i] = i > 0 && std::abs(told - frame_end) <= 1 ? frame_end : told;
        const double frame = track.frame_seconds[index.samples[i].description];
        frame_end = track.times[i] + ticks(frame);
    }
    track.latest_time = std::ranges::max(track.times);
    track.lead_in = std::clamp<int64_t>(ticks(track.lead_in_seconds), 0, INT32_MAX);
    track.lead_out = ticks(track.lead_out_seconds);
    if (track.presented_end_seconds) track.presented_end = ticks(*track.presented_end_seconds);
    track.last_duration =
        static_cast<int64_t>((Wide{track.last_duration} * scale * 2 + track.time_scale) / (track.time_scale * 2));
    track.time_scale = scale;
}

/// Where no one told the track a lead-in or a lead-out, the stream's own may tell them, as a host's bytes of MPEG audio
/// do in their header frame, which no reader took out in front of the copy.
void MP4Muxer::take_told_lead(Track& track) {
    const std::optional<std::pair<double, double>> lead = track.converter->told_lead();
    if (!lead || track.lead_in_seconds != 0 || track.lead_out_seconds != 0 || track.presented_end_seconds) return;
    track.lead_in_seconds = lead->first;
    track.lead_out_seconds = lead->second;
    const auto ticks = [&](double seconds) { return std::llround(seconds * static_cast<double>(track.time_scale)); };
    track.lead_in = std::clamp<int64_t>(ticks(track.lead_in_seconds), 0, INT32_MAX);
    track.lead_out = ticks(track.lead_out_seconds);
}

/// Sound that a copy keeps from before its presentation's start, as from the key picture before a seek time, leaves out
/// what lies before a gap there: an edit that begins behind a gap has players that count its start in decoded samples
/// skip as much sound again. Where the presentation starts in the gap, the frame behind it waits in an empty edit.
void MP4Muxer::leave_out_sound_before_gap(Track& track, mp4::TrackIndex& index) {
    if (track.picture_duration != 0) return;
    const auto kept = static_cast<ptrdiff_t>(mp4::first_frame_behind_gaps(track.times, track.lead_in));
    if (kept == 0) return;
    track.times.erase(track.times.begin(), track.times.begin() + kept);
    index.samples.erase(index.samples.begin(), index.samples.begin() + kept);
    if (track.times.front() <= track.lead_in) return;
    // The lead-in lay before the gap: the times count from the presentation's start without it.
    for (int64_t& time : track.times) time -= track.lead_in;
    if (track.presented_end) *track.presented_end -= track.lead_in;
    track.lead_in = 0;
}

/// Writes from the track that is furthest behind for as long as that one has a sample. One that has nothing yet is
/// waited for, but not for ever, as where its stream has stopped while the others go on: a track that has waited too
/// long for it goes on.
int MP4Muxer::pump() {
    // Each track counts in ticks of its own: the one that has come least far in seconds goes next.
    const auto is_behind = [](const Track& track, const Track& other) {
        return Wide{track.latest_time} * other.time_scale < Wide{other.latest_time} * track.time_scale;
    };
    for (;;) {
        Track* next = nullptr;
        for (Track& track : tracks_) {
            const bool done = track.ended && track.queue.empty();
            if (!done && (!next || is_behind(track, *next))) next = &track;
        }
        // A sample that waits for the unit after it, as MPEG video's last picture waits for an end code, is not yet
        // there to write.
        if (next && (next->queue.empty() || next->queue.front().open)) {
            const auto overfull = std::ranges::find_if(tracks_, &Track::is_overfull);
            if (overfull != tracks_.end()) next = &*overfull;
        }
        if (!next || next->queue.empty() || next->queue.front().open) return CodecError::Success;

        const mp4::Sample& sample = next->queue.front();
        const mp4::SampleRecord record{file_.data_size(), static_cast<uint32_t>(sample.data().size()),
                                       sample.description, sample.sync};
        if (const int error = file_.append(sample.data())) return error;
        indexes_[next - tracks_.data()].samples.push_back(record);
        next->times.push_back(next->ticks_of(sample));
        next->latest_time = std::max(next->latest_time, next->times.back());
        next->last_duration = std::llround(sample.duration * static_cast<double>(next->time_scale));
        if (next->picture_duration == 0) {
            const double scale = static_cast<double>(next->time_scale);
            next->seconds.push_back(sample.time != kvx::kNoTime ? sample.time
                                                                : static_cast<double>(next->times.back()) / scale);
            if (next->frame_seconds.size() <= sample.description) next->frame_seconds.resize(sample.description + 1);
            if (next->frame_seconds[sample.description] == 0) next->frame_seconds[sample.description] = sample.duration;
        }
        next->queue.pop_front();
    }
}

/// Where the presentation starts within pictures of video tracks that hold pictures from before it, as a copy that
/// starts at the key picture before a seek time does: the start of the earliest of the pictures shown then, so that
/// every track shows its own from its start. A player shows a picture from its start, and some leave out one that
/// begins before the edit, or show the first one at the movie's start wherever within it the edit begins.
double MP4Muxer::start_of_picture_shown_first() const {
    std::optional<double> earliest;
    for (const Track& track : tracks_) {
        if (track.picture_duration == 0 || track.times.empty()) continue;
        const double scale = static_cast<double>(track.time_scale);
        const int64_t start = std::llround(presented_start_ * scale) + track.lead_in;
        std::optional<int64_t> shown;
        for (const int64_t time : track.times) {
            if (time <= start) shown = std::max(shown.value_or(time), time);
        }
        if (!shown) continue;
        const double shown_start = presented_start_ - static_cast<double>(start - *shown) / scale;
        earliest = std::min(earliest.value_or(shown_start), shown_start);
    }
    return earliest.value_or(presented_start_);
}

/// All tracks move together, the earliest sample to 0: the movie's presentation starts with it, wherever the source's
/// clock stood, and a track that starts later keeps its offset in an empty edit. A presentation that starts later
/// moves its start to 0 instead, and the samples before it come before the movie. Every track, counted also in the
/// movie's ticks, then has to fit its fields.
bool MP4Muxer::fit_times() {
    const Track* earliest = nullptr;
    int64_t earliest_time = 0;
    for (const Track& track : tracks_) {
        if (track.times.empty()) continue;
        const int64_t first = std::ranges::min(track.times);
        if (!earliest || Wide{first} * earliest->time_scale < Wide{earliest_time} * track.time_scale) {
            earliest = &track;
            earliest_time = first;
        }
    }
    if (!earliest) return true;
    const double start = start_of_picture_shown_first();
    const bool starts_later = start * static_cast<double>(earliest->time_scale) > earliest_time;
    for (Track& track : tracks_) {
        const int64_t shift = starts_later ? std::llround(start * static_cast<double>(track.time_scale))
                                           : floor_rescaled(earliest_time, earliest->time_scale, track.time_scale);
        for (int64_t& time : track.times) time -= shift;
        track.latest_time -= shift;
        if (track.presented_end) *track.presented_end -= shift;
        const std::string named = "Track " + std::to_string(&track - tracks_.data() + 1);
        const int64_t first = track.times.empty() ? 0 : std::ranges::min(track.times);
        if (!fits_ticks(first, track.latest_time, track.time_scale)) {
            refusal_ = named + " starts or ends " + std::to_string(track.latest_time / track.time_scale) +
                       " s into the movie, beyond the times that an MP4 file counts here.";
            return false;
        }
        // A sample's duration, and the wait of a picture decoded before a pause, take 32 bits.
        int64_t longest_step = 0;
        for (size_t i = 1; i < track.times.size(); ++i)
            longest_step = std::max(longest_step, std::abs(track.times[i] - track.times[i - 1]));
        if (longest_step > kLongestStep) {
            refusal_ = named + " pauses " + std::to_string(longest_step / track.time_scale) +
                       " s between two samples, longer than the 2^30 ticks that an MP4 file steps by here.";
            return false;
        }
    }
    return true;
}

}  // namespace kovix::codecs
