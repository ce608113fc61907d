// Turns a coded picture into a reference: deblocks it, extends its planes beyond their edges, and interpolates its
// half-sample planes.
#pragma once

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"
#include "media/video/workers.h"

namespace kvx::h264::enc {

/// Deblocks on the calling thread, and leaves the rows that are done to background tasks of `workers`.
template <typename Sample>
void prepare_reference(const Sequence& sequence, CodedPicture& picture, Workers& workers);

}  // namespace kvx::h264::enc
