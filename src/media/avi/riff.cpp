#include "media/avi/riff.h"

#include <algorithm>

#include "media/index/index_splitter.h"

namespace kvx::avi {

bool is_movie_chunk_id(ByteSpan id) {
    const auto is_digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    const auto is_alnum = [&](uint8_t c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (id.size() < 4) return false;
    const uint32_t code = load_be<uint32_t>(id.data());
    if (code == fourcc("LIST") || code == fourcc("JUNK") || code == fourcc("idx1")) return true;
    if (id[0] == 'i' && id[1] == 'x') return is_digit(id[2]) && is_digit(id[3]);
    return is_digit(id[0]) && is_digit(id[1]) && is_alnum(id[2]) && is_alnum(id[3]);
}

Status next_chunk_at(DataReader& reader, uint64_t start, uint64_t size, uint64_t& next) {
    next = start + round_up(size, 2);
    if (size % 2 == 0) return Status::kOk;
    std::vector<uint8_t> bytes;
    const Status status = read_at(reader, next - 1, 5, bytes);
    if (status == Status::kEndOfStream) return Status::kOk;
    KVX_TRY(status);
    // Writers pad with 0, which begins no identifier; behind a pad, the next chunk's identifier stands where it should.
    const ByteSpan unpadded = ByteSpan(bytes).first(4), padded = ByteSpan(bytes).subspan(1);
    if (is_movie_chunk_id(unpadded) && !is_movie_chunk_id(padded)) --next;
    return Status::kOk;
}

Status find_first_form(DataReader& reader, Extent& lists, uint64_t& next) {
    std::vector<uint8_t> bytes;
    const Status status = read_at(reader, 0, kChunkHeaderSize + kFormSize, bytes);
    if (status == Status::kEndOfStream) return Status::kNoSync;
    KVX_TRY(status);
    if (load_be<uint32_t>(&bytes[0]) != fourcc("RIFF") || load_be<uint32_t>(&bytes[8]) != fourcc("AVI "))
        return Status::kNoSync;
    const uint64_t file_size = reader.GetSize(), size = load_le<uint32_t>(&bytes[4]);
    KVX_TRY(next_chunk_at(reader, kChunkHeaderSize, size, next));
    const Status following = read_at(reader, next, kFormSize, bytes);
    if (following != Status::kOk && following != Status::kEndOfStream) return following;
    const bool ends_here = following == Status::kEndOfStream || load_be<uint32_t>(bytes.data()) == fourcc("RIFF");
    if (size < kFormSize || !ends_here) next = file_size;
    lists = {kChunkHeaderSize + kFormSize, std::min(next, file_size)};
    return Status::kOk;
}

Status AVIChunk::FindChunk(uint32_t id, Extent& data) {
    std::vector<uint8_t> header;
    while (rest_.start + kChunkHeaderSize <= rest_.end && chunks_left_ > 0) {
        --chunks_left_;
        KVX_TRY(read_at(reader_, rest_.start, kChunkHeaderSize, header));
        // Identifiers are four printable characters. Where none stands behind the chunk walked last, within the
        // list, that chunk's size is damaged, and a list sought is looked for by its identifier behind that chunk's
        // start, as lists hold the rest of a file.
        const auto printable = [](uint8_t c) { return c >= 0x20 && c <= 0x7E; };
        if (id == fourcc("LIST") && walked_ && !std::all_of(header.begin(), header.begin() + 4, printable)) {
            KVX_TRY(find_identifier(id, *walked_));
            walked_.reset();
            continue;
        }
        const uint64_t start = rest_.start + kChunkHeaderSize, size = load_le<uint32_t>(&header[4]);
        walked_ = start;
        KVX_TRY(next_chunk_at(reader_, start, size, rest_.start));
        if (load_be<uint32_t>(&header[0]) == id) {
            data = {start, std::min(start + size, rest_.end)};
            was_cut_ = start + size > rest_.end;
            return Status::kOk;
        }
        // Another chunk that claims more than the list holds has a damaged size, as a filler before "movi" may: the
        // chunk sought is looked for by its identifier behind it. Where the chunk in front of it, as a list whose size
        // damage cut by a few bytes, ends beyond where it said, the header read here may be the sought one's, moved
        // a few bytes on.
        if (start + size > rest_.end) KVX_TRY(find_identifier(id, start - kChunkHeaderSize + 1));
    }
    return Status::kNoSync;
}

Status AVIChunk::find_identifier(uint32_t id, uint64_t from) {
    constexpr uint64_t kBlock = 64 << 10;
    std::vector<uint8_t> bytes;
    for (; from + kChunkHeaderSize <= rest_.end; from += kBlock) {
        KVX_TRY(read_at(reader_, from, std::min(kBlock + 3, rest_.end - from), bytes, false));
        for (size_t i = 0; i + 4 <= bytes.size() && i < kBlock; ++i) {
            if (load_be<uint32_t>(&bytes[i]) != id) continue;
            rest_.start = from + i;
            return Status::kOk;
        }
    }
    rest_.start = rest_.end;
    return Status::kOk;
}

Status AVIChunk::Descend(uint32_t list_type, uint32_t form, Extent& children) {
    for (std::vector<uint8_t> found_form;;) {
        KVX_TRY(FindChunk(list_type, children));
        // A recorder writes the size of its list of chunks when the recording ends: one whose power failed left 0
        // there, and the list runs to the end of the one around it.
        const bool unsized =
            form == fourcc("movi") && children.end == children.start && children.start + kFormSize <= rest_.end;
        if (unsized) children.end = rest_.end;
        // Another list of the form sought whose size damage made too small to hold its form type does so too.
        if (children.end - children.start < kFormSize && children.start + kFormSize <= rest_.end) {
            KVX_TRY(read_at(reader_, children.start, kFormSize, found_form));
            if (load_be<uint32_t>(found_form.data()) == form) children.end = rest_.end;
        }
        if (children.end - children.start < kFormSize) continue;
        KVX_TRY(read_at(reader_, children.start, kFormSize, found_form));
        children.start += kFormSize;
        if (load_be<uint32_t>(found_form.data()) != form) {
            // A list of another form that claims more than its parent holds, or that holds a list of the form sought,
            // as no list of an AVI file holds a list of the same level, has a damaged size, as a header list that
            // damage made reach past the end of the file: the list sought may stand within what it claims.
            bool holds_sought = false;
            if (!was_cut_) KVX_TRY(holds_list(children, list_type, form, holds_sought));
            if (was_cut_ || holds_sought) Enter(children);
            continue;
        }
        if (unsized) rest_.start = rest_.end;
        return Status::kOk;
    }
}

Status AVIChunk::holds_list(Extent children, uint32_t list_type, uint32_t form, bool& holds) {
    holds = false;
    AVIChunk lists(reader_, children);
    std::vector<uint8_t> found_form;
    for (Extent list;;) {
        const Status found = lists.FindChunk(list_type, list);
        if (found == Status::kNoSync) return Status::kOk;
        KVX_TRY(found);
        if (list.end - list.start < kFormSize) continue;
        KVX_TRY(read_at(reader_, list.start, kFormSize, found_form));
        if (load_be<uint32_t>(found_form.data()) == form) {
            holds = true;
            return Status::kOk;
        }
    }
}

Status AVIChunk::ReadChunk(uint32_t id, std::vector<uint8_t>& bytes) {
    Extent data;
    KVX_TRY(FindChunk(id, data));
    return read_at(reader_, data.start, data.end - data.start, bytes);
}

}  // namespace kvx::avi
