// The two indexes of AVI: the original "idx1" chunk, and the "indx" chunks of OpenDML that lift its size limit.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "media/avi/avi_header.h"
#include "media/index/track_index.h"

namespace kvx::avi {

/// A chunk as an index lists it, or as the walk finds it: half the size of an entry with times, since a file of tiny
/// chunks has one for every eight bytes.
struct Chunk {
    uint64_t offset = 0;
    uint32_t size = 0;
    bool key = false;
};

/// A stream's chunks, still without times. None holds more than `TrackIndex::kMostEntries`.
using ChunkList = std::vector<Chunk>;

/// Puts the streams of the header list in the order of the numbers that their chunks bear, where the first chunks of
/// the list of chunks (LIST movi) name each stream's kind ("00dc" pictures, "01wb" sound) and the header lists the same
/// kinds in another order, as where damage or a writer swapped two lists of streams (LIST strl): a stream is the one
/// that its chunks name, and the header's kinds are kept apart.
Status order_streams_by_chunks(DataReader& reader, Header& header);

/// One list for each stream: from the OpenDML indexes if every audio and video stream has one and the file holds them,
/// else from "idx1", and from the chunks themselves where that is missing, cut or ends before they do. `unlisted` gets
/// the first stream that the main header counts beyond the lists of the header list, of which "idx1" or the chunks
/// that were walked name a chunk.
Status read_chunk_lists(DataReader& reader, const Header& header, std::vector<ChunkList>& lists,
                        std::optional<size_t>& unlisted);

/// The pictures a second of a video stream: the header's units a second over the units that every picture lasts a
/// whole number of, from its chunk to the next picture's and the last one to the end of the chunks, as when a writer
/// keeps an empty chunk after each picture to count time at twice their rate. A header whose units are far finer
/// than any picture's, a clock of 1/1000 s as writers of pictures at a varying rate keep, gives the pictures' usual
/// spacing, which a dropped picture only lengthens.
double picture_rate(const Stream& stream, const ChunkList& chunks);

/// A chunk of raw samples that holds fewer than the `picture_size` bytes of a picture, as damage leaves one, would put
/// every picture behind it out of place in a file of pictures: the picture before is shown again in its place, as an
/// index may list it twice, and before any, the chunk holds the place of a dropped picture.
void show_again_for_cut_pictures(ChunkList& chunks, size_t picture_size);

/// Where a stream's chunks begin to present and where the last one ends, in seconds.
struct PresentedSpan {
    double first = 0;  ///< The time of the first chunk that holds bytes: empty ones before it are a delay
    double end = 0;
    double duration() const { return end - first; }
};

/// A stream's start (dwStart) delays it within the file. One that lies far beyond the time that the longest stream
/// lasts, as 0x7FFFFFFF units do, would have the file show and sound nothing for most of it, as no writer delays a
/// stream: it is damage, which players read as 0, and so is it read here.
void settle_starts(std::span<Stream> streams, std::span<const ChunkList> chunks);

/// Sound whose frames tell how long they play is timed by them where its header's rate (dwRate / dwScale) gives its
/// first chunks less than half or more than twice that time, as damage to those fields leaves it: the stream would
/// last days, or a fraction of the file, and its frames would follow each other with gaps or overlaps. `first_chunks`
/// are those whose frames play `frames_seconds`.
void time_by_frames(Stream& stream, std::span<const Chunk> first_chunks, double frames_seconds);

/// Moves the chunks into `index` with their times.
PresentedSpan index_chunks(const Stream& stream, ChunkList chunks, TrackIndex& index);

}  // namespace kvx::avi
