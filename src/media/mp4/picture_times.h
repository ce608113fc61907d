// A track without composition offsets presents each sample at its decoding time (ISO/IEC 14496-12 8.6.1.1). Some
// writers leave them out for MPEG video all the same, as where they mux an elementary stream, whose pictures carry no
// times, though its B pictures are shown before the reference that is decoded ahead of them. The pictures' own
// headers say when each is shown.
#pragma once

#include "media/core/data_io.h"
#include "media/index/track_index.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

struct HeaderTiming {
    /// Seconds by which the times of presentation come after those of decoding
    double lead = 0;
    /// Whether the samples stay in the order of decoding, each timed by its place in that order: packed B-VOPs, which
    /// only a reader of the pictures' order can present
    bool in_decoding_order = false;
};

/// Gives each sample of an MPEG-1/2 or MPEG-4 Part 2 video track that has no composition offsets the presentation
/// time that its picture's header tells, and a decoding time ahead of it, where the headers show the pictures in
/// another order than the samples'. The picture shown first keeps the time of the first sample; the times of decoding
/// start there, so those of presentation come later by as much as the reordering needs, which is returned as the
/// lead for the caller to take off as it would a composition offset. `first_sample` is all of the first sample, which
/// the caller has read, or empty where it couldn't. Of the others only the head is read, and the whole of one whose
/// head doesn't tell or that may pack a B-VOP. A track whose headers can't all be read keeps its times, as do those of
/// other formats, those that have offsets and those that pack B-VOPs.
HeaderTiming time_pictures_by_headers(const TrackBox& track, ByteSpan first_sample, DataReader& reader,
                                      TrackIndex& index);

}  // namespace kvx::mp4
