// Derives a track's decode times and composition offsets from the presentation times of its samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kovix::codecs::mp4 {

/// Ticks a second of the movie and of video tracks. An audio track counts its samples (ISO/IEC 14496-12 8.4.2.3:
/// the media's natural rate), so that every frame lasts a whole number of ticks.
inline constexpr int kTimeScale = 48000;

struct TimingRun {
    uint32_t sample_count;
    uint32_t value;

    bool operator==(const TimingRun&) const = default;
};

struct TrackTiming {
    std::vector<TimingRun> time_to_sample;
    std::vector<TimingRun> composition_offsets;  ///< Empty when all would be 0.
    uint32_t duration = 0;
    uint32_t time_scale = kTimeScale;  ///< Ticks a second of all the above.

    /// The duration in ticks of the movie, rounded to the nearest.
    uint32_t movie_duration() const {
        const uint64_t ticks = (uint64_t{duration} * kTimeScale + time_scale / 2) / time_scale;
        return static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX));
    }
};

/// `times` are in decode order, between 0 and 2^31. A `picture_duration` of 0 stands for audio, which is never
/// reordered. There is no edit list, so a track that starts late does so by its composition offsets.
TrackTiming time_track(std::span<const int64_t> times, int64_t picture_duration);

}  // namespace kovix::codecs::mp4
