#include "media/avi/riff.h"

#include <algorithm>

#include "media/index/index_splitter.h"

namespace kvx::avi {

Status AVIChunk::FindChunk(uint32_t id, Extent& data) {
    std::vector<uint8_t> header;
    while (rest_.start + kChunkHeaderSize <= rest_.end && chunks_left_ > 0) {
        --chunks_left_;
        KVX_TRY(read_at(reader_, rest_.start, kChunkHeaderSize, header));
        const uint64_t start = rest_.start + kChunkHeaderSize, size = load_le<uint32_t>(&header[4]);
        rest_.start = start + round_up(size, 2);
        if (load_be<uint32_t>(&header[0]) == id) {
            data = {start, std::min(start + size, rest_.end)};
            was_cut_ = start + size > rest_.end;
            return Status::kOk;
        }
    }
    return Status::kNoSync;
}

Status AVIChunk::Descend(uint32_t list_type, uint32_t form, Extent& children) {
    constexpr size_t kFormSize = 4;
    for (std::vector<uint8_t> found_form;;) {
        KVX_TRY(FindChunk(list_type, children));
        if (children.end - children.start < kFormSize) continue;
        KVX_TRY(read_at(reader_, children.start, kFormSize, found_form));
        children.start += kFormSize;
        if (load_be<uint32_t>(found_form.data()) == form) return Status::kOk;
    }
}

Status AVIChunk::ReadChunk(uint32_t id, std::vector<uint8_t>& bytes) {
    Extent data;
    KVX_TRY(FindChunk(id, data));
    return read_at(reader_, data.start, data.end - data.start, bytes);
}

}  // namespace kvx::avi
