// Movie fragments, which extend the tracks after the movie box (ISO/IEC 14496-12, 8.8).
#pragma once

#include <span>

#include "media/mp4/sample_table.h"

namespace kvx::mp4 {

/// Appends the samples of the "moof" box that begins at `box_offset`, up to the first that lies beyond `file_size`.
/// There is a timeline for each track of the movie.
Status index_fragment(ByteSpan moof, uint64_t box_offset, uint64_t file_size, const Movie& movie,
                      std::span<Timeline> timelines);

}  // namespace kvx::mp4
