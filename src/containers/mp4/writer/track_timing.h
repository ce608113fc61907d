// Derives a track's decode times and composition offsets from the presentation times of its samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kovix::codecs::mp4 {

/// Ticks a second of the movie and of most video tracks. An audio track counts its samples (ISO/IEC 14496-12 8.4.2.3:
/// the media's natural rate), so that every frame lasts a whole number of ticks.
inline constexpr int kTimeScale = 48000;

/// Ticks a second for video at `frame_rate` pictures a second: `kTimeScale` where a picture lasts a whole number of
/// those, as at 24, 25, 30, 50 and 60 a second and at 24000/1001. A rate of the NTSC family, n/1001 a second, is
/// otherwise counted in a multiple of n near `kTimeScale`, so that each picture lasts the same whole number of ticks
/// (8.6.1.2: the deltas are exact) where 48000 would step by 1601 and 1602 ticks in turn.
int64_t video_time_scale(double frame_rate);

struct TimingRun {
    uint32_t sample_count;
    uint32_t value;

    bool operator==(const TimingRun&) const = default;
};

struct TrackTiming {
    std::vector<TimingRun> time_to_sample;
    std::vector<TimingRun> composition_offsets;  ///< Empty when all would be 0.
    uint64_t duration = 0;
    /// Whether the track has an edit list (8.6.6): where it presents other than all of its media from its start, as
    /// reordered pictures and an encoder's delay and padding make it.
    bool edited = false;
    uint64_t edit_media_time = 0;      ///< What the edit presents first.
    uint64_t edit_duration = 0;        ///< What the edit presents of the media.
    uint64_t edit_delay = 0;           ///< Before the edit, for a track that starts late: an empty edit.
    uint32_t time_scale = kTimeScale;  ///< Ticks a second of all the above.

    /// Ticks of the track in ticks of the movie, rounded to the nearest.
    uint64_t in_movie_ticks(uint64_t ticks) const { return (ticks * kTimeScale + time_scale / 2) / time_scale; }
    /// The duration in ticks of the movie of what the track presents.
    uint64_t movie_duration() const {
        return edited ? in_movie_ticks(edit_delay) + in_movie_ticks(edit_duration) : in_movie_ticks(duration);
    }
};

/// The frames of one sample entry of sound: `frame_seconds` is 0 where none told its length.
struct SoundEntry {
    int64_t sample_rate;
    double frame_seconds;
};

/// Ticks a second for a track of sound whose entries are `entries`, first `scale`: that one where every entry's frames
/// last whole ticks in it, else the smallest common multiple of the entries' frame rates that counts at least the
/// fastest of their samples, so that frames at another rate don't last a tick more or less by turns (8.6.1.2: the
/// deltas are exact). `scale` stays where a frame's length isn't a whole number of samples or is unknown, or where the
/// multiple grows beyond counting `seconds` in 2^31 ticks.
int64_t whole_frame_time_scale(std::span<const SoundEntry> entries, int64_t scale, double seconds);

/// Of sound whose presentation starts at `start`, a time like `times`: the first frame that can play from then on, the
/// one behind the last gap that begins before `start`, or 0. A gap is a step from one frame to the next of more than
/// two frames of the length that most steps have; the frame before it has played once it has lasted that long.
size_t first_frame_behind_gaps(std::span<const int64_t> times, int64_t start);

/// `times` are in decode order, the first below 2^31; those below 0 precede the movie's start, and are decoded but not
/// presented. A `picture_duration` of 0 stands for audio, which is never reordered. The first `lead_in` ticks and the
/// last `lead_out` ticks of the decoded track are not presented. Pictures are decoded at least `reorder_depth` pictures
/// before they are presented. A track that starts late does so by its composition offsets, or with an edit list by an
/// empty edit. The last sample of a track in order, or the picture presented last of reordered ones, lasts
/// `last_duration` ticks, or where that is 0 as long as the step before it. Nothing is presented from `presented_end`
/// on, a time like `times`: the samples beyond stay, for those that refer to them. Pictures that `decode_delays` tells
/// to be decoded that many ticks before their presentation keep those decode times where they are an order of
/// decoding, reordered or not, as a copy keeps its source's.
TrackTiming time_track(std::span<const int64_t> times, int64_t picture_duration, int64_t lead_in = 0,
                       int reorder_depth = 0, int64_t lead_out = 0, int64_t last_duration = 0,
                       std::optional<int64_t> presented_end = std::nullopt,
                       std::span<const int64_t> decode_delays = {});

}  // namespace kovix::codecs::mp4
