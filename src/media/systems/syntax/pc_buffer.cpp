#include "media/systems/syntax/pc_buffer.h"

#include <algorithm>
#include <cstring>

namespace kvx {

bool PCBuffer::SetData(size_t offset, size_t size) {
    const bool empty = offset == 0 && size == 0;
    if (!empty && (offset >= GetCapacity() || size > GetCapacity() - offset)) return false;
    offset_ = offset;
    size_ = size;
    return true;
}

void PCBuffer::SetCapacity(size_t capacity, bool keep_data) {
    if (GetCapacity() >= capacity) return;
    std::vector<uint8_t> block(capacity);
    if (!keep_data) size_ = 0;
    std::ranges::copy(GetData(), block.begin());
    owned_ = std::move(block);
    attached_ = {};
    offset_ = 0;
}

bool PCBuffer::Append(const uint8_t* source, size_t count) {
    if (count == 0) return true;
    if (GetFreeSpace() < count) {
        if (IsAttached()) return false;
        SetCapacity((size_ + count) * 3 / 2, true);
    } else if (GetTailSpace() < count) {
        Compact();
    }
    if (source) {
        std::memcpy(GetDataStart() + size_, source, count);
        size_ += count;
    }
    return true;
}

void PCBuffer::Compact() {
    if (offset_ > 0) std::memmove(GetBuffer(), GetDataStart(), size_);
    offset_ = 0;
}

void PCBuffer::Free() {
    if (!IsAttached()) *this = {};
}

bool PCBuffer::Attach(std::span<uint8_t> memory, bool full) {
    if (!memory.data()) return false;
    *this = {};
    attached_ = memory;
    size_ = full ? memory.size() : 0;
    return true;
}

uint8_t* PCBuffer::Detach() {
    uint8_t* const memory = attached_.data();
    if (memory) *this = {};
    return memory;
}

}  // namespace kvx
