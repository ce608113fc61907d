#include "media/mp4/chunk_offsets.h"

#include <algorithm>
#include <optional>
#include <ranges>

namespace kvx::mp4 {
namespace {

struct PlacedChunk {
    uint64_t start = 0;
    std::optional<uint64_t> bytes;
    size_t track = 0;
    uint32_t chunk = 0;
    /// Whether it and a chunk beside it overlap: one was moved, or a size enlarged.
    bool suspect = false;
    /// Of the chunk that it begins inside.
    std::optional<size_t> host;
};

/// The chunks of all tracks that begin within the file, sorted by their starts, and the spots at which a chunk may
/// begin: where one ends, or a media data box begins.
class Layout {
public:
    Layout(const Movie& movie, std::span<const ChunkStarts::MediaData> media_data, uint64_t file_size)
        : media_data_(media_data), file_size_(file_size) {
        for (size_t track = 0; track < movie.tracks.size(); ++track)
            for (const ChunkExtent& extent : chunk_extents(movie.tracks[track]))
                if (extent.start < file_size)
                    chunks_.push_back(
                        {.start = extent.start, .bytes = extent.bytes, .track = track, .chunk = extent.chunk});
        std::ranges::stable_sort(chunks_, {}, &PlacedChunk::start);
        Reach reach;
        for (size_t k = 0; k < chunks_.size(); ++k) {
            const PlacedChunk& chunk = chunks_[k];
            starts_.push_back(chunk.start);
            if (chunk.bytes) joints_.push_back(chunk.start + *chunk.bytes);
            reach_.push_back(reach);
            const uint64_t end = chunk.start + chunk.bytes.value_or(0);
            if (end > reach.furthest) {
                reach = {end, k, reach.furthest};
            } else {
                reach.second = std::max(reach.second, end);
            }
        }
        reach_.push_back(reach);
        for (const ChunkStarts::MediaData& box : media_data) joints_.push_back(box.start);
        std::ranges::sort(joints_);
    }

    std::vector<PlacedChunk>& chunks() { return chunks_; }
    std::span<const uint64_t> joints() const { return joints_; }

    /// Marks each chunk that overlaps the one before or after it, and the chunk that it begins inside, and each that
    /// runs past the media data that holds it; returns how many.
    size_t mark_suspects() {
        size_t suspects = 0;
        for (PlacedChunk& chunk : chunks_)
            if (chunk.bytes && chunk.start + *chunk.bytes > media_end(chunk.start)) chunk.suspect = true, ++suspects;
        for (size_t k = 1; k < chunks_.size(); ++k) {
            PlacedChunk &before = chunks_[k - 1], &chunk = chunks_[k];
            // A chunk that two entries name, as where a sample repeats, is no overlap.
            const bool repeated = before.start == chunk.start && before.bytes == chunk.bytes;
            if (!before.bytes || before.start + *before.bytes <= chunk.start || repeated) continue;
            suspects += !before.suspect + !chunk.suspect;
            before.suspect = chunk.suspect = true;
            chunk.host = k - 1;
        }
        return suspects;
    }

    /// How many bytes a chunk would have at `spot`, were it moved there from where it begins: up to the next of the
    /// other chunks, or the end of the media data box. Nothing where no other chunk ends there nor a media data box
    /// begins, or where another chunk begins.
    std::optional<uint64_t> room_at(uint64_t spot, const PlacedChunk& chunk) const {
        const auto count = [](std::span<const uint64_t> sorted, uint64_t place) {
            const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), place);
            return last - first;
        };
        const bool own_end = chunk.bytes && chunk.start + *chunk.bytes == spot;
        if (spot == chunk.start || count(joints_, spot) <= (own_end ? 1 : 0) || count(starts_, spot) > 0)
            return std::nullopt;
        // Nor where another chunk's samples lie.
        const auto before = static_cast<size_t>(std::ranges::lower_bound(starts_, spot) - starts_.begin());
        if (before > 0) {
            const Reach& reach = reach_[before];
            if ((&chunks_[reach.by] == &chunk ? reach.second : reach.furthest) > spot) return std::nullopt;
        }
        auto next = std::ranges::upper_bound(starts_, spot);
        if (next != starts_.end() && *next == chunk.start && count(starts_, chunk.start) == 1) ++next;
        return std::min(media_end(spot), next == starts_.end() ? file_size_ : *next) - spot;
    }

    /// Whether a chunk may begin at `spot`, as one does behind another chunk or at the start of a media data box.
    bool is_joint(uint64_t spot) const { return std::ranges::binary_search(joints_, spot); }

    /// Where the room of `chunk` ends, were `passed_over` not there: where the next chunk begins after it, or its media
    /// data ends.
    uint64_t room_end(const PlacedChunk& chunk, const PlacedChunk* passed_over = nullptr) const {
        auto next = std::ranges::upper_bound(starts_, chunk.start);
        if (passed_over && next != starts_.end() && *next == passed_over->start &&
            std::ranges::count(starts_, passed_over->start) == 1)
            ++next;
        return std::min(media_end(chunk.start), next == starts_.end() ? file_size_ : *next);
    }

private:
    /// Where the media data box that holds `spot` ends, else the file.
    uint64_t media_end(uint64_t spot) const {
        for (const ChunkStarts::MediaData& box : media_data_)
            if (box.start <= spot && spot < box.end) return box.end;
        return file_size_;
    }

    /// Of the chunks before one: how far the samples of the one that reaches furthest, and of the others, reach.
    struct Reach {
        uint64_t furthest = 0;
        size_t by = 0;
        uint64_t second = 0;
    };

    std::vector<PlacedChunk> chunks_;
    std::vector<Reach> reach_;  ///< Of the chunks before each
    std::span<const ChunkStarts::MediaData> media_data_;
    uint64_t file_size_ = 0;
    std::vector<uint64_t> starts_, joints_;  ///< Sorted
};

/// Above this many suspects, spots that no flipped bit gives are not looked at, so that no file costs a search of
/// every spot for each of its chunks.
constexpr size_t kMostSearched = 16;

}  // namespace

std::vector<OverlappingChunk> mend_chunk_offsets(Movie& movie, std::span<const ChunkStarts::MediaData> media_data,
                                                 uint64_t file_size) {
    // First the spots that one flipped bit gives; then, in the layout that those mended, any spot.
    std::vector<OverlappingChunk> overlapping;
    for (const bool any_spot : {false, true}) {
        Layout layout(movie, media_data, file_size);
        const size_t suspects = layout.mark_suspects();
        if (suspects == 0) break;
        const std::vector<PlacedChunk>& chunks = layout.chunks();
        struct Mend {
            const PlacedChunk* chunk;
            uint64_t spot;
        };
        std::vector<Mend> mends;
        // A chunk whose samples end where its room does, with the chunk that it begins inside, was moved there all
        // the same where it begins behind no chunk, and that one behind another.
        const auto overlapping_chunk = [&](const PlacedChunk& chunk) {
            const PlacedChunk& host = chunks[*chunk.host];
            const bool out_of_line = host.bytes && chunk.start + *chunk.bytes == host.start + *host.bytes &&
                                     !layout.is_joint(chunk.start) && layout.is_joint(host.start);
            const bool misplaced = chunk.start != host.start && host.bytes &&
                                   (chunk.start + *chunk.bytes != layout.room_end(chunk) || out_of_line) &&
                                   host.start + *host.bytes <= layout.room_end(host, &chunk);
            return OverlappingChunk{chunk.track, chunk.chunk, chunk.start, host.track,
                                    host.chunk,  host.start,  misplaced};
        };
        // A chunk that begins behind another keeps its place where one that begins inside it, or that it begins
        // inside, begins behind none: that one was moved, and a spot where its samples end tells nothing.
        std::vector<bool> beside_one_out_of_line(chunks.size());
        for (size_t k = 0; k < chunks.size(); ++k) {
            if (const std::optional<size_t> host = chunks[k].host) {
                beside_one_out_of_line[*host] = beside_one_out_of_line[*host] || !layout.is_joint(chunks[k].start);
                beside_one_out_of_line[k] = beside_one_out_of_line[k] || !layout.is_joint(chunks[*host].start);
            }
        }
        const auto keeps_its_place = [&](const PlacedChunk& chunk) {
            return layout.is_joint(chunk.start) && beside_one_out_of_line[static_cast<size_t>(&chunk - chunks.data())];
        };
        for (const PlacedChunk& chunk : chunks) {
            if (!chunk.suspect || !chunk.bytes || keeps_its_place(chunk)) continue;
            const auto fits = [&](uint64_t spot) { return layout.room_at(spot, chunk) == chunk.bytes; };
            std::optional<uint64_t> from;
            int found = 0;
            const size_t bits = 8 * movie.tracks[chunk.track].tables.chunk_offset_size;
            for (size_t bit = 0; !any_spot && bit < bits; ++bit)
                if (const uint64_t spot = chunk.start ^ (uint64_t{1} << bit); fits(spot)) from = spot, ++found;
            if (any_spot && suspects <= kMostSearched)
                for (const uint64_t spot : layout.joints())
                    if (spot != from && fits(spot)) from = spot, ++found;
            if (found == 1) {
                mends.push_back({&chunk, *from});
            } else if (any_spot && chunk.host) {
                overlapping.push_back(overlapping_chunk(chunk));
            }
        }
        // Two chunks can't both have come from spots where they would overlap.
        const auto overlap = [](const Mend& a, const Mend& b) {
            return a.spot < b.spot + *b.chunk->bytes && b.spot < a.spot + *a.chunk->bytes;
        };
        for (const Mend& mend : mends) {
            const auto& [chunk, spot] = mend;
            if (std::ranges::count_if(mends, [&](const Mend& other) { return overlap(mend, other); }) > 1) {
                if (any_spot && chunk->host) overlapping.push_back(overlapping_chunk(*chunk));
                continue;
            }
            std::vector<SampleTables::MendedOffset>& mended = movie.tracks[chunk->track].tables.mended_offsets;
            const auto at = std::ranges::lower_bound(mended, chunk->chunk, {}, &SampleTables::MendedOffset::chunk);
            if (at != mended.end() && at->chunk == chunk->chunk)
                at->offset = spot;
            else
                mended.insert(at, {chunk->chunk, spot});
        }
    }
    return overlapping;
}

}  // namespace kvx::mp4
