// Interleaves the frames of the tracks by time, and decides where clusters begin and which frames get cues.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "api/media_sample.h"
#include "api/muxer_base.h"
#include "base/seconds_text.h"
#include "containers/webm/segment_writer.h"
#include "containers/webm/webm_components.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "media/core/stream_waits.h"

namespace kovix::codecs {
namespace {

using webm_file::Frame;

// In milliseconds, the unit of the segment's times.
constexpr int64_t kLongestVideoCluster = 30000, kLongestAudioCluster = 5000, kShortestCluster = 200;
constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr int64_t kNanosecondsPerSecond = 1'000 * kNanosecondsPerMillisecond;
// In nanoseconds, those of the frames that wait.
constexpr int64_t kLongestQueue = static_cast<int64_t>(kvx::kLongestWaitForStart) * kNanosecondsPerSecond;
/// How far the stored times of Vorbis blocks run ahead of their sound where they need to: a block is timed by its
/// first sample, and this leaves room before the sound for the stream's first packet, which only primes the decoder.
constexpr int64_t kVorbisLead = kNanosecondsPerMillisecond;
/// The frames of an H.264 picture buffer (ISO/IEC 14496-10 A.3.1).
constexpr size_t kMostPicturesAtOnce = 16;
/// Xiph lacing counts the frames of a block in one byte.
constexpr size_t kMostLacedFrames = 255;
// Seconds of the source's clock: no frame is placed later, so that its nanoseconds and those of its end, up to as far
// again, fit 63 bits (9.2e9 s). That leaves room for a clock that counts from 1970, as a host's capture may.
constexpr double kLatestTime = 4e9;

int64_t nanoseconds_of(double seconds) {
    return std::llround(seconds * 1e9);
}

double seconds_of(int64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / kNanosecondsPerSecond;
}

/// A time of the segment: the nearest millisecond, counted from its 0. Rounding the exact distance, not two times cut
/// apart, keeps each within half a millisecond of the source's, and the steps between them even.
int64_t segment_time(int64_t nanoseconds, int64_t origin) {
    const int64_t distance = nanoseconds - origin, half = kNanosecondsPerMillisecond / 2;
    return distance >= 0 ? (distance + half) / kNanosecondsPerMillisecond
                         : -((-distance + half) / kNanosecondsPerMillisecond);
}

// Stored times are rounded to the millisecond. In milliseconds, how far a picture may lie off its rate's grid:
constexpr double kSteadyTolerance = 1;

struct Track {
    webm_file::TrackHeader header;
    bool is_video = false;
    bool ended = false;
    /// Frames wait timed in nanoseconds of the source's clock, and are written in the segment's times.
    std::deque<Frame> queue;
    int64_t first_time = 0;
    int64_t last_time = 0;
    double last_start = 0;  ///< In seconds, as the last timed frame came.
    bool has_frame = false;
    /// Whether every picture so far lies on the grid of the rate that the header states, to the millisecond.
    bool keeps_stated_rate = true;
    std::unique_ptr<kvx::VorbisStream> vorbis;  ///< Tells the samples of each sound packet, once the headers are in.
    std::optional<int64_t> sound_lead;          ///< Settled by the second sound packet, or by the segment's start.
    std::optional<int64_t> written_time;        ///< Of the last frame written, in the segment's times.
    double sound_end = 0;                       ///< In seconds, as the last sound packet came.
    /// Where the sound begins to play: so many seconds from the time origin, as a copy from a seek presents from the
    /// seek time and begins with the packets that decode the sound then; else, where that is 0, a lead-in's seconds
    /// after the first sound decoded, as that of a copy of a stream that has one.
    double presented_start = 0, lead_in = 0;
    std::optional<double> first_decoded;  ///< The time of the first packet that completes sample frames

    bool needs_header() const { return !is_video && header.vorbis_headers.size() < kvx::kVorbisHeaderCount; }
    /// A track that is taken to begin later doesn't count until it does.
    bool is_active_video() const { return is_video && !ended && has_frame; }
    /// An audio frame is placed by the time at which the next one starts, and a picture whose length its track's rate
    /// doesn't tell waits to see whether it is the last, which says how long it lasts.
    bool holds_up_writing() const {
        if (ended) return false;
        return is_video ? queue.empty() || (queue.size() == 1 && queue.front().duration > 0) : queue.size() < 2;
    }
    /// Whether frames up to `time` can't come any more: its next frame is later, or it has not begun while the origin
    /// is known, and so is taken to begin later.
    bool begins_after(int64_t time, bool origin_known) const {
        return queue.empty() ? origin_known && !needs_header() && !has_frame : queue.front().time > time;
    }
    /// The first sound frame stands a lead before the rest. A decoder may give out all the pictures that it holds at
    /// once, as it does at the end of its input: those of a slideshow span many seconds without running ahead.
    bool waits_too_long() const {
        return queue.size() > (is_video ? kMostPicturesAtOnce : 2) &&
               last_time - queue.front().time > kLongestQueue + lead();
    }

    bool add_header(std::span<const uint8_t> packet) {
        const uint8_t start[] = {
            static_cast<uint8_t>(2 * header.vorbis_headers.size() + 1), 'v', 'o', 'r', 'b', 'i', 's'};
        if (packet.size() < sizeof start || !std::ranges::equal(packet.first(sizeof start), start)) return false;
        header.vorbis_headers.emplace_back(packet.begin(), packet.end());
        if (needs_header()) return true;
        vorbis = std::make_unique<kvx::VorbisStream>();
        for (const std::vector<uint8_t>& bytes : header.vorbis_headers) {
            if (vorbis->add_header(bytes)) continue;
            header.vorbis_headers.pop_back();
            vorbis.reset();
            return false;
        }
        return true;
    }

    /// Why `add_header` refused the packet: the first of the headers, those taken and then it, that no decoder takes.
    std::string header_fault(std::span<const uint8_t> packet) const {
        kvx::VorbisStream stream;
        for (const std::vector<uint8_t>& bytes : header.vorbis_headers) {
            if (!stream.add_header(bytes)) return stream.fault_of(bytes);
        }
        return stream.fault_of(packet);
    }

    /// Of a sound packet of `frames` sample frames that ends before they do, as the last one may: the nanoseconds cut
    /// off. Else, of one whose samples begin before the sound begins to play, those left out at their start, below 0:
    /// a block's DiscardPadding says which of its samples don't play, at its end or, below 0, at its start, and a
    /// player leaves them out. A block whose samples all come before leaves them all out.
    int64_t discard_padding(const MediaSample& sample, int frames, std::optional<double> origin) {
        const double rate = static_cast<double>(vorbis->info.rate);
        if (!(sample.startTime() >= 0)) return 0;
        const double cut = sample.startTime() + frames / rate - sample.endTime();
        if (sample.endTime() >= sample.startTime() && cut * rate >= 1) return std::llround(cut * 1e9);
        if (frames > 0 && !first_decoded) first_decoded = sample.startTime();
        if (!first_decoded || (presented_start <= 0 && lead_in <= 0)) return 0;
        // Before the origin is known, it lies where this track starts: the file holds only sound.
        const double played_from =
            presented_start > 0 ? origin.value_or(seconds_of(first_time)) + presented_start : *first_decoded + lead_in;
        return -std::llround(std::clamp(played_from - sample.startTime(), 0.0, frames / rate) * 1e9);
    }

    /// False for a frame that is earlier than the one before.
    bool add_frame(const MediaSample& sample, std::optional<double> origin) {
        if (!(sample.startTime() < kLatestTime)) return false;
        if (!is_video && has_frame && !sound_lead) settle_lead(sample.startTime());
        const int64_t stated = sample.startTime() < 0 ? last_time : nanoseconds_of(sample.startTime()) + lead();
        if (stated < last_time) return false;
        // Sound packets that follow one another within a millisecond, as those of a high sample rate do around a
        // transient, share its block: each laced one starts where the one before it ends.
        if (!is_video && has_frame && stated < last_time + kNanosecondsPerMillisecond && !queue.empty() &&
            queue.back().laced_sizes.size() < kMostLacedFrames)
            return lace_into_last(sample, origin);
        // The first sound packet keeps the place before the lead.
        const int64_t time = is_video || !has_frame ? std::max(stated - lead(), last_time)
                                                    : std::max(stated, last_time + kNanosecondsPerMillisecond);
        // The segment lasts to the end of its last frame, which a single picture makes plain. A picture without an
        // end lasts a period of its stream's rate.
        const auto* video = as_video(header.description);
        const double end_time = sample.endTime() > sample.startTime() || !video || !(video->frameRate() > 0)
                                    ? sample.endTime()
                                    : sample.startTime() + 1 / video->frameRate();
        const int64_t end = end_time > sample.startTime() && end_time < kLatestTime
                                ? time + nanoseconds_of(end_time - sample.startTime())
                                : time;
        if (video && has_frame) note_picture_time(time, *video);
        // A picture whose end neither its track's rate nor a later picture's time tells may be the last, which then
        // says how long it lasts.
        const double period = video && video->frameRate() > 0 ? 1 / video->frameRate() : 0;
        const bool lasts_apart =
            video && end_time > sample.startTime() && sample.endTime() > sample.startTime() &&
            !(keeps_stated_rate && std::abs(end_time - sample.startTime() - period) * 1000 <= kSteadyTolerance);
        const std::span<const uint8_t> bytes = bytes_of(&sample);
        if (!has_frame) first_time = time;
        queue.push_back({{bytes.begin(), bytes.end()},
                         time,
                         end,
                         !is_video || (sample.flags() & SampleFlags::KeyFrame),
                         is_video ? 0 : discard_padding(sample, vorbis->advance(bytes), origin),
                         // Nanoseconds while it waits, the mark of a picture that may need a length of its own
                         lasts_apart ? end - time : 0});
        last_time = time;
        if (sample.startTime() >= 0) last_start = sample.startTime();
        has_frame = true;
        return true;
    }

    bool lace_into_last(const MediaSample& sample, std::optional<double> origin) {
        Frame& block = queue.back();
        const std::span<const uint8_t> bytes = bytes_of(&sample);
        block.laced_sizes.push_back(block.bytes.size() -
                                    std::reduce(block.laced_sizes.begin(), block.laced_sizes.end()));
        block.bytes.insert(block.bytes.end(), bytes.begin(), bytes.end());
        if (sample.endTime() > sample.startTime() && sample.endTime() < kLatestTime)
            block.end = std::max(block.end, nanoseconds_of(sample.endTime()) + lead());
        // A laced packet's samples follow those of the one before, so what the lead-in leaves out adds up.
        const int64_t padding = discard_padding(sample, vorbis->advance(bytes), origin);
        block.discard_padding = padding > 0 ? padding : std::min<int64_t>(block.discard_padding, 0) + padding;
        if (sample.startTime() >= 0) last_start = sample.startTime();
        return true;
    }

    void note_picture_time(int64_t time, const VideoStreamInfo& video) {
        const double period = 1000 / static_cast<double>(static_cast<float>(video.frameRate()));
        const auto offset = static_cast<double>(time - first_time) / kNanosecondsPerMillisecond;
        if (std::isfinite(period) && std::abs(offset - std::round(offset / period) * period) > kSteadyTolerance)
            keeps_stated_rate = false;
    }

    /// Vorbis packets are timed where their sound starts, and an encoder's first two both start at 0: the first
    /// decodes to nothing but the overlap with the second. Where the second starts within a millisecond of the first,
    /// the sound is stored a lead ahead, so that the first keeps a place of its own before it. Where it starts later,
    /// as in a copy of a file whose first packet already has its place, every packet keeps its own time: a lead would
    /// move the segment's start before the pictures, and with it every picture's time against the rest.
    void settle_lead(double second_start) {
        const bool apart = second_start >= 0 && nanoseconds_of(second_start) - first_time >= kNanosecondsPerMillisecond;
        sound_lead = apart ? 0 : kVorbisLead;
        header.codec_delay = *sound_lead;
    }

    /// Nanoseconds by which the stored times of a track run ahead of its sound; the track says so in CodecDelay.
    int64_t lead() const { return is_video ? 0 : sound_lead.value_or(kVorbisLead); }
};

class WebMMuxer final : public MuxerBase {
public:
    WebMMuxer() : MuxerBase("webm-muxer") {}

private:
    std::string_view formatName() const override { return "a WebM file"; }
    bool carriesCodec(const StreamInfo& input) const override {
        return (as_video(&input) && input.streamType() == StreamType::Vp8) ||
               (as_audio(&input) && input.streamType() == StreamType::Vorbis);
    }

    bool startOutput(const MuxerParams*, Metadata*) override {
        for (int i = 0; i < inputs()->count(); ++i) {
            const StreamInfo* input = inputs()->at(i);
            if (!input || !carriesCodec(*input)) return fail(CodecError::Unsupported);
            const bool video = as_video(input) != nullptr;
            tracks_.push_back({{.description = input,
                                .language = std::string(language(i)),
                                .colour = video ? colour(i) : std::nullopt},
                               video});
            if (!video) {
                tracks_.back().presented_start = presentedStart();
                tracks_.back().lead_in = leadIn(i);
            }
        }
        return writer().canSeek() ||
               fail(CodecError::StreamSeek,
                    "The output stream can't seek: a WebM file is written here with the sizes of its segment and "
                    "clusters, and its cues, filled in at the end.");
    }

    bool writeSample(MediaSample& sample, int input_index) override {
        Track& track = tracks_[input_index];
        if (!has_data(&sample)) return true;
        if (track.needs_header())
            return track.add_header(bytes_of(&sample)) || refuseHeader(track, input_index, sample);
        // Only an identification header begins a stream anew; another packet of an odd type is no audio, which a
        // decoder passes over (Vorbis I, 4.3.1), and is copied as the input holds it.
        if (!track.is_video && kvx::is_vorbis_identification(bytes_of(&sample))) {
            const bool begins_link = (sample.flags() & SampleFlags::FirstPacket) != 0;
            // Headers that no sound has followed give way, as where a copy starts in a later link.
            if (segment_ || track.has_frame || !begins_link) return refuseLaterLink(track, begins_link);
            track.header.vorbis_headers.clear();
            track.vorbis.reset();
            return track.add_header(bytes_of(&sample)) || refuseHeader(track, input_index, sample);
        }
        if (!notePresented(input_index, sample)) return false;
        // A track that was taken to begin later may not begin before what is written.
        if (const int64_t start = nanoseconds_of(std::max(sample.startTime(), 0.0));
            !track.has_frame && written_until_ && start < *written_until_)
            return fail(CodecError::InvalidStream,
                        "Stream " + std::to_string(input_index) + " begins at " +
                            seconds_text(seconds_of(start), SecondsDigits::kMilliseconds) +
                            ", before the frames already written up to " +
                            seconds_text(seconds_of(*written_until_), SecondsDigits::kMilliseconds) + ".");
        if (!track.add_frame(sample, presentationOrigin())) {
            const std::string stream = "Stream " + std::to_string(input_index);
            const auto time = [](double seconds) { return seconds_text(seconds, SecondsDigits::kMilliseconds); };
            return fail(
                CodecError::Unsupported,
                sample.startTime() < kLatestTime
                    ? stream + " goes back in time: a frame at " + time(sample.startTime()) + " follows one at " +
                          time(track.last_start) + "."
                    : stream + " has a frame at " + time(sample.startTime()) + ", later than a WebM file can place.");
        }
        if (!track.is_video && sample.endTime() >= 0) track.sound_end = sample.endTime();
        write_frames();
        if (waits_too_long(track)) return failWaitingTooLong(input_index, holding_up());
        return true;
    }

    bool refuseHeader(const Track& track, int input_index, const MediaSample& sample) {
        return fail(CodecError::Unsupported,
                    "Stream " + std::to_string(input_index) + ": " + track.header_fault(bytes_of(&sample)));
    }

    /// A later link of a chained Ogg input starts its Vorbis stream anew: its first packet only primes the decoder,
    /// which a track's one stream would have lap the last block before. Even alike headers don't make the two one.
    /// Only an Ogg input marks the packet that begins a link; in another, the stream restarts its headers.
    bool refuseLaterLink(const Track& track, bool begins_link) {
        const std::string at = seconds_text(track.sound_end, SecondsDigits::kMilliseconds);
        return fail(CodecError::Unsupported,
                    begins_link
                        ? "The second link of the Ogg input begins its Vorbis stream anew at " + at +
                              ", with headers of its own, and a WebM track holds one stream."
                        : "The Vorbis stream restarts its headers at " + at + ", and a WebM track holds one stream.");
    }

    bool endInput(int input_index) override {
        if (tracks_[input_index].needs_header()) return fail(CodecError::InvalidStream, kvx::kVorbisHeadersMissing);
        tracks_[input_index].ended = true;
        write_frames();
        return true;
    }

    bool finishOutput() override {
        if (!std::ranges::all_of(tracks_, &Track::ended)) return fail(CodecError::InvalidStream);
        for (size_t i = 0; i < tracks_.size(); ++i)
            if (!tracks_[i].keeps_stated_rate) segment().withdraw_frame_rate(static_cast<int>(i) + 1);
        segment().finish();
        return true;
    }

    void releaseOutput() override {
        segment_.reset();
        tracks_.clear();
        origin_.reset();
        written_until_.reset();
    }

    /// Begins with the first frame, by when every track has its headers.
    webm_file::SegmentWriter& segment() {
        if (!segment_) {
            std::vector<webm_file::TrackHeader> headers;
            for (Track& track : tracks_) {
                // A sound track whose second packet has yet to come keeps the lead from here on.
                if (!track.is_video && !track.sound_lead) track.settle_lead(-1);
                headers.push_back(track.header);
            }
            segment_.emplace(writer(), headers);
        }
        return *segment_;
    }

    void write_frames() {
        while (Track* track = pick_track()) {
            const std::optional<bool> leads_to_key = leads_to_key_picture(*track);
            if (!leads_to_key) return;
            // By the first frame written, every track has had its first or has ended.
            if (!origin_) origin_ = nanoseconds_of(presentationOrigin().value_or(0));
            Frame& frame = track->queue.front();
            written_until_ = frame.time;
            frame.time = segment_time(frame.time, *origin_);
            frame.end = segment_time(frame.end, *origin_);
            // Only the last picture needs a length of its own: the next picture's time tells the others'.
            const bool last = track->ended && track->queue.size() == 1;
            frame.duration = frame.duration > 0 && last ? frame.end - frame.time : 0;
            frame.reference = track->written_time.value_or(frame.time) - frame.time;
            track->written_time = frame.time;
            const bool video_active = hasActiveVideo();
            if (needs_new_cluster(frame, *leads_to_key, video_active)) segment().start_cluster(frame.time);
            const bool cue = !segment().cluster()->has_cue && frame.key && (track->is_video || !video_active);
            segment().write_block(static_cast<int>(track - tracks_.data()) + 1, frame, cue);
            track->queue.pop_front();
        }
    }

    /// The track with the earliest frame; sound goes before a picture of the same time. Once frames have waited too
    /// long, a track holds them up only while it may still have an earlier one.
    Track* pick_track() {
        const auto rank = [](const Track& track) { return std::pair(track.queue.front().time, track.is_video); };
        Track* earliest = nullptr;
        for (Track& track : tracks_)
            if (!track.queue.empty() && (!earliest || rank(track) < rank(*earliest))) earliest = &track;
        if (!earliest) return nullptr;
        const bool overdue = std::ranges::any_of(tracks_, [&](const Track& track) { return waits_too_long(track); });
        const bool origin_known = presentationOrigin().has_value();
        for (const Track& track : tracks_) {
            if (track.holds_up_writing() && !hasPaused(track) &&
                !(overdue && &track != earliest && track.begins_after(earliest->queue.front().time, origin_known)))
                return nullptr;
        }
        return earliest;
    }

    /// Whether a track that has begun has stopped while the others go on, as a stream that a host pushes may: nothing
    /// more of it is on its way, and the frames of another, reaching beyond its last, have waited longer than a track
    /// is waited for. The others are written on without it; it counts again once a frame of it comes.
    bool hasPaused(const Track& track) const {
        const auto index = static_cast<int>(&track - tracks_.data());
        if (track.ended || !track.has_frame || sampleOnItsWay(index)) return false;
        return std::ranges::any_of(
            tracks_, [&](const Track& other) { return other.waits_too_long() && other.last_time > track.last_time; });
    }

    /// Whether a video track takes part in the interleaving: not one taken to begin later, nor one that has paused.
    bool isActiveVideo(const Track& track) const { return track.is_active_video() && !hasPaused(track); }
    bool hasActiveVideo() const {
        return std::ranges::any_of(tracks_, [&](const Track& track) { return isActiveVideo(track); });
    }

    /// Whether the frames of `track` have waited for the others longer than a track is waited for. One whose next
    /// sample a decoder holds is waited for until it comes: its pictures may be seconds apart, and reordered.
    bool waits_too_long(const Track& track) const {
        if (!track.waits_too_long()) return false;
        bool awaits = false;
        for (size_t index = 0; index < tracks_.size(); ++index) {
            const Track& other = tracks_[index];
            if (&other == &track || other.ended || hasPaused(other) ||
                (!other.queue.empty() && other.last_time >= track.last_time))
                continue;
            if (!sampleOnItsWay(static_cast<int>(index))) return true;
            awaits = true;
        }
        return !awaits;
    }

    /// The first track that holds up writing.
    std::optional<int> holding_up() const {
        const auto track = std::ranges::find_if(tracks_, &Track::holds_up_writing);
        return track == tracks_.end() ? std::nullopt : std::optional(static_cast<int>(track - tracks_.begin()));
    }

    /// Whether the next frame is a key picture, or the sound that is playing at one. Nothing while that can't be told.
    /// Sound that pauses while the pictures go on plays at those that have come once they have waited as long as a
    /// track is waited for: the next sound frame, which ends the frame's place, may lie far beyond them.
    std::optional<bool> leads_to_key_picture(const Track& track) const {
        if (track.is_video) return track.queue.front().key;
        if (track.queue.size() < 2) return false;
        const int64_t end = track.queue[1].time;
        bool key = false;
        for (const Track& video : tracks_) {
            if (!isActiveVideo(video)) continue;
            if (video.last_time < end && !video.waits_too_long()) return std::nullopt;
            for (auto picture = video.queue.begin(); picture != video.queue.end() && picture->time < end; ++picture)
                key |= picture->key;
        }
        return key;
    }

    bool needs_new_cluster(const Frame& frame, bool leads_to_key, bool video_active) {
        const auto& cluster = segment().cluster();
        if (!cluster || segment().cluster_is_full(frame)) return true;
        const int64_t length = frame.time - cluster->time;
        // A block's time counts from its cluster's in 16 bits, which a picture that a paused track gives out late,
        // behind the sound written meanwhile, may lie beyond.
        if (length < std::numeric_limits<int16_t>::min()) return true;
        return length >= (video_active ? kLongestVideoCluster : kLongestAudioCluster) ||
               (length >= kShortestCluster && leads_to_key && cluster->has_cue);
    }

    std::vector<Track> tracks_;
    std::optional<webm_file::SegmentWriter> segment_;
    std::optional<int64_t> origin_;         ///< The time of the source that is the segment's 0, in nanoseconds.
    std::optional<int64_t> written_until_;  ///< The source's time of the last frame written, in nanoseconds.
};

}  // namespace

Ref<Muxer> create_webm_muxer() {
    return make_ref<WebMMuxer>();
}

}  // namespace kovix::codecs
