// Derives a track's decode times and composition offsets from the presentation times of its samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kovix::codecs::mp4 {

/// Ticks a second, of the movie and of every track.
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
};

/// `times` are in decode order, between 0 and 2^31. A `picture_duration` of 0 stands for audio, which is never
/// reordered. There is no edit list, so a track that starts late does so by its composition offsets.
TrackTiming time_track(std::span<const int64_t> times, int64_t picture_duration);

}  // namespace kovix::codecs::mp4
