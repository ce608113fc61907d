// Tells a chunk offset that damage moved into another chunk, and sets it back where the layout of the chunks shows
// where it was.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/mp4/movie.h"
#include "media/mp4/sample_table.h"

namespace kvx::mp4 {

/// A chunk that begins inside another chunk, where the layout shows no place that it was moved from.
struct OverlappingChunk {
    size_t track = 0;  ///< In the movie's order
    uint32_t chunk = 0;
    uint64_t offset = 0;
    /// Of the chunk that it begins inside, or at the start of.
    size_t host_track = 0;
    uint32_t host_chunk = 0;
    uint64_t host_start = 0;
    /// Whether the layout tells that its offset is the damaged one: its samples don't end where its room does, and
    /// those of the chunk that it begins inside keep to their room without it.
    bool misplaced = false;
};

/// Chunks lie side by side, each ending before the next one of any track begins (8.7.4). A chunk that begins inside
/// another has a damaged offset, or the other damaged sizes. Where its samples, placed at a spot at which a chunk ends
/// and none begins, end where the next chunk begins, it was moved from there: a spot that one flipped bit of its offset
/// gives, else the only such spot. Its offset is set back there (in `mended_offsets`). The chunks that no spot takes
/// are returned.
std::vector<OverlappingChunk> mend_chunk_offsets(Movie& movie, std::span<const ChunkStarts::MediaData> media_data,
                                                 uint64_t file_size);

}  // namespace kvx::mp4
