#include "containers/mp4/writer/track_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/numeric.h"

namespace kovix::codecs::mp4 {
namespace {

/// Frames that a picture may wait between being decoded and being shown: as many as a decoded picture buffer holds.
constexpr int64_t kMostReordered = 16;

void extend_runs(std::vector<TimingRun>& runs, int64_t value) {
    if (runs.empty() || runs.back().value != value) runs.push_back({0, static_cast<uint32_t>(value)});
    ++runs.back().sample_count;
}

/// The last sample has an entry of its own, and lasts `last_duration`, or where that is 0, or within the tick by which
/// rounded times differ from it, as long as the one before it.
std::vector<TimingRun> time_to_sample(std::span<const int64_t> decode_times, int64_t last_duration = 0) {
    if (decode_times.size() < 2) {
        return {{static_cast<uint32_t>(decode_times.size()), static_cast<uint32_t>(last_duration)}};
    }
    std::vector<TimingRun> runs;
    int64_t reached = decode_times[0];
    for (const int64_t time : decode_times.subspan(1)) {
        // Every sample lasts at least a tick; later ones make up for what that adds.
        const int64_t delta = std::max<int64_t>(time - reached, 1);
        extend_runs(runs, delta);
        reached += delta;
    }
    const int64_t before = runs.back().value;
    runs.push_back(
        {1, static_cast<uint32_t>(last_duration > 0 && std::abs(last_duration - before) > 1 ? last_duration : before)});
    return runs;
}

/// A last sample that tells its duration lasts as long in the track's duration as in its time-to-sample entry. A last
/// picture that doesn't lasts a picture at the stream's rate where the step before it is longer, as it is where the
/// source left pictures out or a job stopped before them, or where it is alone in its track.
TrackTiming time_ordered_track(std::span<const int64_t> times, int64_t picture_duration, int64_t last_duration) {
    if (last_duration == 0 && picture_duration != 0 && !times.empty()) {
        const size_t count = times.size();
        if (count == 1 || times[count - 1] - times[count - 2] > picture_duration + 1) last_duration = picture_duration;
    }
    TrackTiming timing{.time_to_sample = time_to_sample(times, last_duration)};
    if (times.empty()) return timing;
    if (times[0] > 0)
        timing.composition_offsets = {{static_cast<uint32_t>(times.size()), static_cast<uint32_t>(times[0])}};
    // The media lasts as long as its samples do (8.4.2.3): the last as long as its time-to-sample entry says.
    timing.duration = static_cast<uint64_t>(std::ranges::max(times) - times[0] + timing.time_to_sample.back().value);
    return timing;
}

/// Pictures are decoded at the pace at which they are shown, just early enough for the one that is needed soonest.
/// The picture shown last lasts `last_duration` where that is given (and differs from the step before it by more than
/// a tick), else as long as the step before it, but no longer than a picture at the stream's rate (which
/// `picture_duration` rounds down to a tick): a longer step is pictures that the source left out, as a cut does. The
/// track ends where that picture does, and its samples' durations add up to as much. Decode times that the source
/// told, `told_decode_times`, are kept.
TrackTiming time_reordered_track(std::span<const int64_t> times, int64_t picture_duration, int64_t least_lead,
                                 int64_t last_duration, std::span<const int64_t> told_decode_times) {
    std::vector<int64_t> decode_times(times.begin(), times.end());
    std::ranges::sort(decode_times);
    const int64_t step = decode_times.back() - decode_times[times.size() - 2];
    const bool told = last_duration > 0 && std::abs(last_duration - step) > 1;
    const int64_t last = told ? last_duration : std::min(step, picture_duration + 1);
    TrackTiming timing{.duration = static_cast<uint64_t>(decode_times.back() - decode_times[0] + last)};

    int64_t last_decoded = told ? last_duration : 0;
    if (!told_decode_times.empty()) {
        // A source may decode the last picture further ahead of its showing than the first, as where 3:2 pulldown has
        // each wait for the fields of the one before: the last sample's duration takes up the difference. One that
        // decodes it less far ahead, as pictures that come faster at the end than at the start are, keeps the last
        // sample as long as its picture: readers end that picture by its sample's duration, which the difference
        // would cut to a tick.
        const int64_t lead_change =
            (decode_times.back() - told_decode_times.back()) - (decode_times.front() - told_decode_times.front());
        last_decoded = last + std::max<int64_t>(lead_change, 0);
        decode_times.assign(told_decode_times.begin(), told_decode_times.end());
    } else {
        // Across a pause in the pictures, the one that the last pictures before it refer to is decoded before them
        // and waits out the pause, far longer than any reordering takes (16 frames, ISO/IEC 14496-10 A.3.1): that
        // wait sets no lead for the others, which are decoded just ahead of being shown on both sides of the pause.
        // The pictures before the pause that follow it in decoding order are decoded when they are shown, a picture
        // before them a tick earlier where the two would meet.
        const int64_t longest_wait = kMostReordered * picture_duration + least_lead;
        int64_t lead = least_lead;
        for (size_t i = 0; i < times.size(); ++i) {
            if (decode_times[i] - times[i] <= longest_wait) lead = std::max(lead, decode_times[i] - times[i]);
        }
        for (size_t i = 0; i < times.size(); ++i) decode_times[i] = std::min(decode_times[i] - lead, times[i]);
        for (size_t i = times.size() - 1; i > 0; --i)
            decode_times[i - 1] = std::min(decode_times[i - 1], decode_times[i] - 1);
    }
    decode_times[0] = std::min<int64_t>(decode_times[0], 0);

    timing.time_to_sample = time_to_sample(decode_times, last_decoded);
    for (size_t i = 0; i < times.size(); ++i) extend_runs(timing.composition_offsets, times[i] - decode_times[i]);
    return timing;
}

/// The decode times that `delays` give pictures presented at `times`, where they are an order of decoding: each after
/// the one before, none after its own presentation, and none further ahead of it than a decoded picture buffer holds
/// pictures back; else none.
std::vector<int64_t> told_decode_times(std::span<const int64_t> times, std::span<const int64_t> delays,
                                       int64_t picture_duration) {
    if (delays.size() != times.size() || std::ranges::none_of(delays, [](int64_t delay) { return delay > 0; }))
        return {};
    std::vector<int64_t> decoded(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        decoded[i] = times[i] - delays[i];
        if (delays[i] < 0 || delays[i] > kMostReordered * picture_duration || (i > 0 && decoded[i] <= decoded[i - 1]))
            return {};
    }
    return decoded;
}

/// The media's decode times start at 0. Reordered pictures are decoded before the time of the first, so their
/// composition times exceed their times by as much.
int64_t composition_shift(std::span<const int64_t> times, const TrackTiming& timing, bool reordered) {
    return reordered ? std::max<int64_t>(int64_t{timing.composition_offsets[0].value} - times[0], 0) : 0;
}

}  // namespace

int64_t video_time_scale(double frame_rate) {
    // Relative: a rate that a stream's header gives as a fraction comes as its nearest double.
    constexpr double kTolerance = 1e-9;
    constexpr int64_t kNtscDenominator = 1001;
    const auto is_whole = [](double value) { return std::abs(value - std::round(value)) <= kTolerance * value; };
    if (!(frame_rate > 0) || is_whole(kTimeScale / frame_rate)) return kTimeScale;
    const double numerator = frame_rate * kNtscDenominator;
    if (!is_whole(numerator) || numerator > INT32_MAX) return kTimeScale;
    const auto n = static_cast<int64_t>(std::llround(numerator));
    return n * std::max<int64_t>(1, kTimeScale / n);
}

int64_t whole_frame_time_scale(std::span<const SoundEntry> entries, int64_t scale, double seconds) {
    constexpr double kSampleTolerance = 1e-6;
    int64_t multiple = 1, fastest = 1;
    for (const SoundEntry& entry : entries) {
        const double samples = entry.frame_seconds * static_cast<double>(entry.sample_rate);
        const int64_t frame = std::llround(samples);
        if (entry.sample_rate <= 0 || frame <= 0 || std::abs(samples - static_cast<double>(frame)) > kSampleTolerance)
            return scale;
        // Frames a second, as the fraction sample_rate / frame in lowest terms: a scale that its numerator divides.
        multiple = std::lcm(multiple, entry.sample_rate / std::gcd(entry.sample_rate, frame));
        fastest = std::max(fastest, entry.sample_rate);
        if (multiple > INT32_MAX) return scale;
    }
    if (scale % multiple == 0) return scale;
    const int64_t common = multiple * ((fastest + multiple - 1) / multiple);
    return (seconds + 1) * static_cast<double>(common) < INT32_MAX ? common : scale;
}

size_t first_frame_behind_gaps(std::span<const int64_t> times, int64_t start) {
    const int64_t frame = median_step(times);
    size_t first = 0;
    for (size_t i = 1; i < times.size() && times[i - 1] + frame <= start; ++i) {
        if (frame > 0 && times[i] - times[i - 1] > 2 * frame) first = i;
    }
    return first;
}

TrackTiming time_track(std::span<const int64_t> times, int64_t picture_duration, int64_t lead_in, int reorder_depth,
                       int64_t lead_out, int64_t last_duration, std::optional<int64_t> presented_end,
                       std::span<const int64_t> decode_delays) {
    const bool video = picture_duration != 0 && times.size() > 1;
    const std::vector<int64_t> told =
        video ? told_decode_times(times, decode_delays, picture_duration) : std::vector<int64_t>();
    const bool reordered = video && (reorder_depth > 0 || !told.empty() || !std::ranges::is_sorted(times));
    const auto timed = [&](std::span<const int64_t> these, std::span<const int64_t> decoded) {
        return reordered ? time_reordered_track(these, picture_duration, reorder_depth * picture_duration,
                                                last_duration, decoded)
                         : time_ordered_track(these, picture_duration, last_duration);
    };
    TrackTiming timing = timed(times, told);
    if (times.empty()) return timing;
    // With an edit, the media starts at the first sample, and a track that starts late waits in an empty edit. One
    // that starts before the movie leaves out what precedes the movie's start, as it does its lead-in.
    const int64_t first = std::ranges::min(times);
    lead_in += std::max<int64_t>(-first, 0);
    if (lead_in == 0 && lead_out == 0 && !presented_end && !reordered) return timing;

    // Decode times that the source told keep their order and their delays when shifted with the times.
    const auto less_first = [first](std::span<const int64_t> values) {
        std::vector<int64_t> shifted(values.begin(), values.end());
        for (int64_t& value : shifted) value -= first;
        return shifted;
    };
    const std::vector<int64_t> from_first = less_first(times);
    TrackTiming edited = timed(from_first, less_first(told));
    const int64_t shift = composition_shift(from_first, edited, reordered);
    int64_t presented = static_cast<int64_t>(edited.duration) - lead_in - lead_out;
    if (presented_end) presented = std::min(presented, *presented_end - first - lead_in);
    if (presented <= 0 || (lead_in == 0 && presented == static_cast<int64_t>(edited.duration) && shift == 0))
        return timing;
    edited.edited = true;
    edited.edit_delay = static_cast<uint64_t>(std::max<int64_t>(first, 0));
    edited.edit_media_time = static_cast<uint64_t>(shift + lead_in);
    edited.edit_duration = static_cast<uint64_t>(presented);
    return edited;
}

}  // namespace kovix::codecs::mp4
