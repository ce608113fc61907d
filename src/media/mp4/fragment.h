// Movie fragments, which extend the tracks after the movie box (ISO/IEC 14496-12, 8.8).
#pragma once

#include <span>
#include <vector>

#include "media/mp4/sample_table.h"

namespace kvx::mp4 {

/// Where the payload of the media data box (mdat) behind a fragment lies in the file; empty where none follows it.
struct FragmentData {
    uint64_t start = 0;
    uint64_t end = 0;
};

/// Where a track fragment says that its first sample is decoded (its tfdt, 8.8.12), as it stands in the box.
struct TrackDecodeTime {
    uint32_t track_id = 0;
    uint64_t ticks = 0;
};

/// The decode times that the track fragments of a "moof" box state.
std::vector<TrackDecodeTime> decode_times_of(ByteSpan moof);

/// Appends the samples of the "moof" box that begins at `box_offset`, up to the first that lies beyond `file_size`.
/// There is a timeline for each track of the movie. `next_times` are those of the fragment after it, if any. A track
/// fragment that damage spoilt, or whose data followed such a one's, costs its own samples, as the fragments after it
/// place theirs anew: the tracks that may have lost one wait, as `waiting` notes from box to box, and go on at the
/// first fragment that states their decode time (tfdt).
Status index_fragment(ByteSpan moof, uint64_t box_offset, uint64_t file_size, FragmentData data, const Movie& movie,
                      std::span<Timeline> timelines, std::span<const TrackDecodeTime> next_times,
                      std::vector<bool>& waiting);

/// Takes out the gaps that decode times leave in a track where they would have it wait far beyond what the media of
/// all tracks lasts: a flipped bit made them. A gap that the decode time after it confirms stays, however long.
void close_damaged_gaps(std::span<Timeline> timelines);

/// Seconds by which each track's media begins after that of the earliest track with samples, or 0 where that would
/// wait far beyond `media_seconds`, what the longest track lasts.
std::vector<double> place_fragmented_tracks(std::span<const Timeline> timelines, double media_seconds);

}  // namespace kvx::mp4
