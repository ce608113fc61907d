// Finds and reads the chunks of a RIFF file.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/core/data_io.h"
#include "media/riff/chunk.h"

namespace kvx::avi {

using riff::kChunkHeaderSize;
/// The form type that opens the data of a "RIFF" or "LIST" chunk.
inline constexpr size_t kFormSize = 4;

/// The bytes of a file from `start` up to `end`.
struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
};

/// Whether four bytes name a chunk that the RIFF form of an AVI file or its lists hold: a stream's data ("01wb"), a
/// list, an index or filler.
bool is_movie_chunk_id(ByteSpan id);

/// Where the chunk after the one whose `size` bytes of data begin at `start` begins: past the byte that pads an odd
/// size to even (RIFF), unless its writer left that out, as some do, so that the next identifier stands a byte earlier.
Status next_chunk_at(DataReader& reader, uint64_t start, uint64_t size, uint64_t& next);

/// The lists of the form that opens an AVI file ("RIFF" of type "AVI "), and where a form that extends it ("AVIX")
/// would begin. A size after which stands neither the end of the file nor another form is wrong: a recorder that was
/// cut leaves it 0, and damage anything. The form then holds the rest of the file. `kNoSync` for another file.
Status find_first_form(DataReader& reader, Extent& lists, uint64_t& next);

/// Walks the chunks in an extent, forward only. A chunk that claims more than its parent holds is cut to fit.
class AVIChunk {
public:
    AVIChunk(DataReader& reader, Extent extent) : reader_(reader), rest_(extent) {}

    /// Moves past the next chunk with this identifier and gives its data; `kNoSync` when there is none.
    Status FindChunk(uint32_t id, Extent& data);
    /// Likewise for a "RIFF" or "LIST" chunk of this form, whose children follow the form type.
    Status Descend(uint32_t list_type, uint32_t form, Extent& children);
    /// `FindChunk`, and reads the data.
    Status ReadChunk(uint32_t id, std::vector<uint8_t>& bytes);
    /// Whether the chunk found last was cut to fit.
    bool WasCut() const { return was_cut_; }
    /// Whether a search has passed over every chunk that the extent holds.
    bool Exhausted() const { return rest_.start + kChunkHeaderSize > rest_.end; }
    /// Goes on from the start of `children`, those of the list found last, as where its size is damaged and what
    /// follows it may lie within what it claims.
    void Enter(const Extent& children) { rest_.start = children.start; }
    /// From now on, finding gives up after passing over so many chunks, as over zeros, which are empty chunks.
    void LimitSearch(int chunks) { chunks_left_ = chunks; }

private:
    /// Moves to the first place from `from` on where `id` stands, or to the end.
    Status find_identifier(uint32_t id, uint64_t from);
    /// Whether a list of this type and form stands among `children`.
    Status holds_list(Extent children, uint32_t list_type, uint32_t form, bool& holds);

    DataReader& reader_;
    Extent rest_;
    bool was_cut_ = false;
    /// Where the data of the chunk walked last begins.
    std::optional<uint64_t> walked_;
    int chunks_left_ = INT_MAX;
};

}  // namespace kvx::avi
