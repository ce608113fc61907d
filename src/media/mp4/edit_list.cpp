#include "media/mp4/edit_list.h"

#include <algorithm>
#include <cmath>

namespace kvx::mp4 {
namespace {

/// Times this close are one time that was rounded in two ways.
constexpr double kTolerance = 1e-6;

double earliest_time(const TrackIndex& index) {
    double earliest = 0;
    bool found = false;
    for (const IndexEntry& entry : index.entries()) {
        for (const double time : {entry.presentation_time, entry.decode_time}) {
            if (time < 0) continue;
            earliest = found ? std::min(earliest, time) : time;
            found = true;
        }
    }
    return earliest;
}

double earliest_presentation(const TrackIndex& index) {
    const std::vector<IndexEntry>& entries = index.entries();
    if (entries.empty()) return 0;
    return std::ranges::min(entries, {}, &IndexEntry::presentation_time).presentation_time;
}

/// Drops entries from the end, in decode order, while they would be presented at or after `end`. A picture
/// presented later that an earlier one refers to stays.
void cut_at(double end, TrackIndex& index) {
    const std::vector<IndexEntry>& entries = index.entries();
    size_t kept = entries.size();
    while (kept > 1 && entries[kept - 1].presentation_time >= end - kTolerance) --kept;
    index.Truncate(kept);
}

/// Sound of PCM is cut to the frame where the edit starts: a frame needs no other to be decoded, so none of the media
/// before the edit need be delivered to be decoded and left out, as a codec's frames are. Whether it is cut. (Where
/// the edit ends, the engine cuts uncompressed sound itself.)
bool cut_pcm_before(const SampleEntry& sound, double start, TrackIndex& index) {
    const uint64_t frame_bytes = sound.pcm_frame_bytes();
    if (!sound.is_pcm() || frame_bytes == 0 || sound.sample_rate <= 0) return false;
    const double rate = sound.sample_rate;
    const auto frames_of = [&](const IndexEntry& entry) { return entry.size / frame_bytes; };
    const std::vector<IndexEntry>& entries = index.entries();
    const auto ends_after_start = [&](const IndexEntry& entry) {
        return entry.presentation_time + frames_of(entry) / rate > start + kTolerance;
    };
    index.DropFirst(static_cast<size_t>(std::ranges::find_if(entries, ends_after_start) - entries.begin()));
    if (entries.empty() || entries.front().presentation_time >= start - kTolerance) return true;
    IndexEntry& first = index.MutableEntries().front();
    const uint64_t cut = std::min<uint64_t>(
        frames_of(first), static_cast<uint64_t>(std::llround((start - first.presentation_time) * rate)));
    first.offset += cut * frame_bytes;
    first.size -= static_cast<uint32_t>(cut * frame_bytes);
    first.presentation_time += static_cast<double>(cut) / rate;
    if (first.decode_time >= 0) first.decode_time = first.presentation_time;
    return true;
}

/// Pictures that are each a key picture refer to none other, so those that are shown before the edit starts need not
/// be delivered to be decoded and left out: a copy of intra-only video is then exact in any output. The picture that
/// is shown where the edit starts stays.
void cut_intra_only_before(double start, TrackIndex& index) {
    const std::vector<IndexEntry>& entries = index.entries();
    if (!std::ranges::all_of(entries, &IndexEntry::key) ||
        !std::ranges::is_sorted(entries, {}, &IndexEntry::presentation_time))
        return;
    // A frame's second field goes with its first.
    size_t dropped = 0;
    for (size_t next = 1; next < entries.size() && entries[next].presentation_time <= start + kTolerance; ++next)
        if (!entries[next].joins_previous) dropped = next;
    index.DropFirst(dropped);
}

}  // namespace

bool waits_far_beyond(double seconds, double media_seconds) {
    constexpr double kFarBeyond = 2, kSlack = 1;
    return seconds > kFarBeyond * media_seconds + kSlack;
}

EditedTiming apply_edit(const TrackBox& track, uint32_t movie_time_scale, double movie_seconds, double media_end,
                        TrackIndex& index, double late, double placed) {
    EditedTiming timing;
    const auto unedited = [&] {
        timing.shift = placed - late;
        timing.delay = placed;
        timing.earliest = earliest_time(index) + timing.shift;
        return timing;
    };
    if (!track.edit || track.timing.time_scale == 0 || index.entries().empty()) return unedited();
    // Delays and durations count in the movie's ticks, which a movie header whose time scale damage took doesn't
    // give: the edit then keeps only its media time, in the media's own ticks.
    Edit edit = *track.edit;
    if (movie_time_scale == 0) edit.delay = edit.duration = 0;
    const double movie_ticks_per_second = std::max<uint32_t>(movie_time_scale, 1);
    // The movie lasts as long as its longest track with its edits (8.2.2). Empty edits far beyond that, and beyond all
    // media, as a flipped bit makes them, would have the track wait for minutes after the movie ends: they are damage,
    // and the track starts with the movie.
    double delay = static_cast<double>(edit.delay) / movie_ticks_per_second;
    if (movie_seconds > 0 && waits_far_beyond(delay, movie_seconds)) delay = 0;
    delay += placed;
    const double media_time = track.timing.seconds(static_cast<double>(edit.media_time)) + late;
    // An edit that begins where the media has ended would present none of it, and one that begins before the media
    // (a media_time below 0 other than the -1 of an empty edit, 8.6.6.3) would present what isn't there: no writer
    // means either, and the edit is taken to be damaged.
    if (edit.media_time < 0 || media_time >= media_end + late) return unedited();
    const double edit_duration = static_cast<double>(edit.duration) / movie_ticks_per_second;
    if (edit.duration > 0) {
        cut_at(media_time + edit_duration, index);
        // An edit that outlasts its media presents the media to its end, as writers that give every track the movie's
        // duration leave the shorter ones.
        timing.duration = std::min(edit_duration, media_end + late - media_time);
    }
    // What lies before the media time is decoded, not presented. Where that is some of the first samples' output,
    // their times stay, and the stream says how much of it to skip.
    const size_t samples = index.entries().size();
    if (!cut_pcm_before(track.entry, media_time, index)) {
        if (track.kind == MediaKind::kVideo) cut_intra_only_before(media_time, index);
        timing.lead_in = std::max(0.0, media_time - earliest_presentation(index));
    }
    timing.dropped = samples - index.entries().size();
    if (timing.lead_in > 0) timing.start = media_time;
    timing.shift = delay - media_time + timing.lead_in;
    timing.delay = delay;
    timing.earliest = earliest_time(index) + timing.shift;
    if (edit.duration > 0) timing.end = media_time + edit_duration;
    return timing;
}

void shift_times(TrackIndex& index, EditedTiming& timing, double seconds) {
    if (timing.start) *timing.start += seconds;
    if (timing.end) *timing.end += seconds;
    if (seconds == 0) return;
    for (IndexEntry& entry : index.MutableEntries()) {
        if (entry.presentation_time >= 0) entry.presentation_time = std::max(0.0, entry.presentation_time + seconds);
        if (entry.decode_time >= 0) entry.decode_time = std::max(0.0, entry.decode_time + seconds);
    }
}

}  // namespace kvx::mp4
