// Turns a coded picture into a reference: deblocks it, extends its planes beyond their edges, and interpolates its
// half-sample planes.
#pragma once

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"
#include "media/video/workers.h"

namespace kvx::h264::enc {

/// This many rows beyond an edge, the half-sample planes have stopped changing.
inline constexpr int kFilterReach = 3;

/// How far a picture has become a reference: its macroblock rows that are deblocked, and the rows of samples whose
/// borders are extended and whose half-sample planes are in hand.
struct ReferenceProgress {
    int deblocked_rows = 0;
    int settled_end = 0;
    int interpolated_end = -kFilterReach;
};

/// Deblocks the macroblock rows from `progress` up to `rows` on the calling thread, and leaves the rows that are done
/// to background tasks of `workers`. The rows up to `rows` must be coded; deblocking the last completes the picture.
template <typename Sample>
void prepare_reference(const Sequence& sequence, CodedPicture& picture, Workers& workers, ReferenceProgress& progress,
                       int rows);

}  // namespace kvx::h264::enc
