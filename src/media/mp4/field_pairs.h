// Some writers give each field of an H.264 frame that is coded as fields a sample of its own, and the second field a
// presentation time of no meaning. Such pairs are read as one sample, the frame, with the first field's times, as
// streams of fields are read everywhere else.
#pragma once

#include "media/core/data_io.h"
#include "media/index/track_index.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

/// Marks each entry that holds the second field of the frame whose first field the entry before holds, and gives it
/// that entry's presentation time. Only a track whose first sample holds one field alone is looked at, and only the
/// head of each of its samples is read. Whether it marked any.
bool pair_fields(const TrackBox& track, DataReader& reader, TrackIndex& index);

/// Frames a second from the first frame shown to the last: the decoding times of such samples say less, as their
/// writers give the fields of a frame nearly one time.
double frame_rate_of_pairs(const TrackIndex& index);

}  // namespace kvx::mp4
