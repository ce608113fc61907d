// Applies the first edit of a track to its index (ISO/IEC 14496-12, 8.6.6): when the track starts, which of its
// media it presents first, and for how long.
#pragma once

#include <optional>

#include "media/index/track_index.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

struct EditedTiming {
    double shift = 0;    ///< Seconds to add to every time of the index.
    double delay = 0;    ///< Seconds of empty edits before the track presents anything.
    double lead_in = 0;  ///< Seconds at the start that are decoded but not presented.
    /// Where the lead-in ends, in the index's times: the edit's media time. None without a lead-in.
    std::optional<double> start;
    /// Seconds that the edit presents, no more than its media lasts from the media time; 0 without an edit that says.
    double duration = 0;
    /// Where the edit's presentation ends, in the index's times: samples presented from then on are decoded only, as
    /// those that earlier ones refer to stay. None without an edit that says.
    std::optional<double> end;
    double earliest = 0;  ///< The earliest time of the index, presentation or decoding, once shifted.
    /// Samples in front of the edit that the index no longer holds, so that its first entry is sample `dropped`.
    size_t dropped = 0;
};

/// Whether a track that waits `seconds` before its media, where the longest lasts `media_seconds`, waits far beyond
/// the movie, as a flipped bit makes an empty edit or a decode time: that is damage, and the track doesn't wait.
bool waits_far_beyond(double seconds, double media_seconds);

/// Drops the samples that the edit would present from its end on. The times are left as they are: a sample's time
/// is where its decoded output starts, and times must not fall below 0, so the caller shifts all tracks together.
/// `media_end` is where the last presented sample ends, in the track's seconds. The index presents the track's
/// composition times `late` seconds later than the file states them. `movie_seconds` is what the movie lasts by its
/// header and its tracks' media, or 0 where those don't bound it, as in a fragmented movie. The track's media begins
/// `placed` seconds after the earliest track's, which delays it as an empty edit would.
EditedTiming apply_edit(const TrackBox& track, uint32_t movie_time_scale, double movie_seconds, double media_end,
                        TrackIndex& index, double late = 0, double placed = 0);

/// Moves the index's times and the edit's start and end together.
void shift_times(TrackIndex& index, EditedTiming& timing, double seconds);

}  // namespace kvx::mp4
