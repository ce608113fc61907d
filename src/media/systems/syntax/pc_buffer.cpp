/*
 * Keeps a window of data, as offset and size, in one block of memory. Appending uses the space
 * behind the window if that is enough, else moves the window to the front, and only when the whole
 * block is too small takes a larger one. Consuming just advances the offset, so the space in front
 * is regained at the next compaction or growth.
 */
#include "media/systems/syntax/pc_buffer.h"

#include <algorithm>
#include <cstring>

namespace kvx {

PCBuffer::PCBuffer(const PCBuffer& other) : attached_(other.attached_), offset_(other.offset_), size_(other.size_) {
    if (other.IsAttached() || other.capacity_ == 0) return;
    owned_ = std::make_unique_for_overwrite<uint8_t[]>(other.capacity_);
    capacity_ = other.capacity_;
    std::ranges::copy(other.GetData(), owned_.get() + offset_);
}

PCBuffer& PCBuffer::operator=(const PCBuffer& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves this buffer
    // as it was.
    if (this != &other) *this = PCBuffer(other);
    return *this;
}

PCBuffer::PCBuffer(PCBuffer&& other) noexcept
    : owned_(std::move(other.owned_)),
      capacity_(std::exchange(other.capacity_, 0)),
      attached_(std::exchange(other.attached_, {})),
      offset_(std::exchange(other.offset_, 0)),
      size_(std::exchange(other.size_, 0)) {}

PCBuffer& PCBuffer::operator=(PCBuffer&& other) noexcept {
    owned_ = std::move(other.owned_);
    capacity_ = std::exchange(other.capacity_, 0);
    attached_ = std::exchange(other.attached_, {});
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

bool PCBuffer::SetData(size_t offset, size_t size) {
    const bool empty = offset == 0 && size == 0;
    // Compares by subtraction, as `offset + size` could overflow. An offset equal to the capacity
    // is refused even with size 0.
    if (!empty && (offset >= GetCapacity() || size > GetCapacity() - offset)) return false;
    offset_ = offset;
    size_ = size;
    return true;
}

void PCBuffer::SetCapacity(size_t capacity, bool keep_data) {
    if (GetCapacity() >= capacity) return;
    auto block = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (!keep_data) size_ = 0;
    // The old block must still be alive here, since `GetData` points into it. An attached buffer
    // becomes an owned one.
    std::ranges::copy(GetData(), block.get());
    owned_ = std::move(block);
    capacity_ = capacity;
    attached_ = {};
    offset_ = 0;
}

bool PCBuffer::Append(const uint8_t* source, size_t count) {
    if (count == 0) return true;
    if (GetFreeSpace() < count) {
        if (IsAttached()) return false;
        // Half as much again as needed: 100 bytes held and 50 added give a block of 225.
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
