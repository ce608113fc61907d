// Writes an MP4 file: interleaves the samples of its tracks into the media data, and indexes them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/mp4/writer/file_layout.h"

namespace kovix::codecs {

/// Operations answer with a `CodecError`.
class MP4Muxer {
public:
    explicit MP4Muxer(StreamWriter& output) : file_(output) {}

    /// Whether MP4 files have a sample entry for the format's codec.
    static bool carries(const mp4::TrackFormat& format);
    /// `Unsupported` for a format that MP4 files don't carry. The first `lead_in` seconds of the decoded track are not
    /// presented.
    /// `language` is an ISO 639-2 code in lower case, or empty where it isn't known. A video track's pictures are
    /// shown through `display_matrix`, and their samples taken as `colour` says.
    int addTrack(const mp4::TrackFormat& format, double lead_in = 0, std::string_view language = {},
                 const kvx::DisplayMatrix& display_matrix = {},
                 const std::optional<kvx::ColourDescription>& colour = std::nullopt);
    int init(const Mp4MuxerParams& settings);
    /// Why `addTrack`, `init`, `putSample` or `finish` failed, where it can tell; empty otherwise.
    const std::string& refusal() const { return refusal_.empty() ? file_.refusal() : refusal_; }
    /// The `errno` with which the system refused the temporary file of a fast start, or 0.
    int systemError() const { return file_.systemError(); }
    /// A sample waits until no other track is further behind. `NotEnoughBuffer` asks for the other tracks first.
    /// Where `holder` holds the bytes and nobody may change them, a sample that is those bytes as they stand keeps
    /// the holder in place of a copy.
    int putSample(kvx::ByteSpan bytes, double time, size_t track, const Ref<MediaBuffer>& holder = {});
    /// A picture of the track that starts at `start` is shown until `end`, in seconds as the samples count them: the
    /// one presented last says how long it lasts, where its headers don't.
    void setShown(size_t track, double start, double end);
    /// The picture of the track presented at `start` is decoded `delay` seconds earlier, as its source's decoding times
    /// tell: where they tell it of every picture, the track keeps them, so that a copy keeps its source's composition
    /// offsets, also where no picture is reordered.
    void setDecodeDelay(size_t track, double start, double delay);
    int endOfStream(size_t track);
    /// Before the track ends: in place of the lead-in that `addTrack` was given.
    void setLeadIn(size_t track, double seconds);
    /// Before its end: the last `seconds` of the decoded track are not presented.
    void setLeadOut(size_t track, double seconds);
    /// Before its end: the track presents nothing from this time on, as its samples count it.
    void setPresentedEnd(size_t track, double seconds);
    /// Before `finish`: the movie presents from this time on, as the samples count it. What the tracks hold before
    /// it is there to be decoded, and their edits leave it out.
    void setPresentedStart(double seconds);
    /// Before the track's first sample: where its stream begins, in the samples' times (see
    /// `SampleConverter::start_stream_at`).
    void setStreamStart(size_t number, double seconds) { tracks_[number].converter->start_stream_at(seconds); }
    /// Before `finish`: the track's samples come with the times at which they are presented, which it keeps. Those of
    /// H.264 that come in decoding order are otherwise given the order that their pictures count.
    void keepPresentationTimes(size_t number) { tracks_[number].keeps_times = true; }
    /// After all tracks have ended. `Unsupported` when the times span more than 2^31 ticks, about 12 hours, or where a
    /// track was given bytes of which none became a sample.
    int finish();

private:
    struct Track {
        std::unique_ptr<mp4::SampleConverter> converter;
        mp4::SampleQueue queue;
        bool ended = false;
        bool keeps_times = false;
        int64_t time_scale = mp4::kTimeScale;  ///< Ticks a second.
        int64_t picture_duration = 0;          ///< In ticks; 0 for audio.
        int64_t lead_in = 0;                   ///< In ticks, as is the lead-out.
        int64_t lead_out = 0;
        std::optional<int64_t> presented_end;  ///< In ticks, as the times are.
        /// As they were given, in seconds, for sound that comes to be counted in other ticks.
        double lead_in_seconds = 0;
        double lead_out_seconds = 0;
        std::optional<double> presented_end_seconds;
        std::vector<int64_t> times;         ///< In ticks, of the samples written.
        std::vector<double> seconds;        ///< Of the samples of sound written: their times, before ticks.
        std::vector<double> frame_seconds;  ///< Of sound, by description: the length of a frame, where one told.
        int64_t latest_time = 0;
        int64_t last_duration = 0;  ///< In ticks, of the sample written last, where it tells.
        /// In seconds, the start of the latest picture, and how long it is shown where its end is known, else 0.
        double latest_start = -1;
        double latest_length = 0;
        uint64_t given_bytes = 0;
        /// Of pictures, in seconds and in the order given: when each is presented, and how long before that decoded.
        std::vector<double> presented, decode_delays;

        bool is_overfull() const;
        int64_t ticks_of(const mp4::Sample& sample) const;
    };

    int pump();
    double start_of_picture_shown_first() const;
    bool fit_times();
    static void leave_out_sound_before_gap(Track& track, mp4::TrackIndex& index);
    static void count_in_own_samples(Track& track, const mp4::TrackIndex& index);
    static void take_told_lead(Track& track);
    static std::vector<int64_t> decode_delays(const Track& track);

    mp4::FileLayout file_;
    std::string refusal_;
    std::vector<Track> tracks_;
    std::vector<mp4::TrackIndex> indexes_;  ///< One for each track.
    double presented_start_ = 0;
};

}  // namespace kovix::codecs
