// A queue of bytes that are contiguous in memory: a producer appends at the end, a consumer takes from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// The data is a window in a block that the buffer owns and grows, or that its user has attached. Only `Append`,
/// `SetCapacity` and `Compact` move bytes, so a view of consumed data stays valid until one of them is called.
class PCBuffer {
public:
    PCBuffer() = default;
    /// A copy has the same window in a block of its own, or works in the same attached memory.
    PCBuffer(const PCBuffer& other);
    PCBuffer& operator=(const PCBuffer& other);
    /// The buffer moved from is left empty.
    PCBuffer(PCBuffer&& other) noexcept;
    PCBuffer& operator=(PCBuffer&& other) noexcept;

    uint8_t* GetBuffer() { return IsAttached() ? attached_.data() : owned_.get(); }
    uint8_t* GetDataStart() { return GetBuffer() + offset_; }
    ByteSpan GetData() const { return {(IsAttached() ? attached_.data() : owned_.get()) + offset_, size_}; }
    size_t GetDataOffset() const { return offset_; }
    size_t GetDataSize() const { return size_; }
    size_t GetCapacity() const { return IsAttached() ? attached_.size() : capacity_; }
    size_t GetTailSpace() const { return GetCapacity() - offset_ - size_; }
    size_t GetFreeSpace() const { return GetCapacity() - size_; }

    /// Sets the window. False when it would leave the block.
    bool SetData(size_t offset, size_t size);
    /// Moves to an owned block of `capacity` bytes unless the present one is as large. Only the data is carried over:
    /// the rest is left as it comes, since no byte outside the window is read.
    void SetCapacity(size_t capacity, bool keep_data);

    /// False when an attached block is too small. With a null `source` it only makes room behind the window.
    bool Append(const uint8_t* source, size_t count);
    bool Append(ByteSpan bytes) { return Append(bytes.data(), bytes.size()); }
    /// Returns how many bytes are left, which is negative when `count` was too many.
    ptrdiff_t Consume(size_t count) {
        const auto left = static_cast<ptrdiff_t>(size_ - count);
        offset_ = left > 0 ? offset_ + count : 0;
        size_ = left > 0 ? size_ - count : 0;
        return left;
    }
    void Compact();
    void Clear() { offset_ = size_ = 0; }
    /// Gives up an owned block.
    void Free();

    /// Works in the caller's memory from now on; `full` makes all of it data.
    bool Attach(std::span<uint8_t> memory, bool full);
    /// Returns the attached memory, or null.
    uint8_t* Detach();
    bool IsAttached() const { return attached_.data() != nullptr; }

private:
    /// Uncleared: a probe's window asks for megabytes ahead of what a short input holds, and clearing them faulted in
    /// every page.
    std::unique_ptr<uint8_t[]> owned_;
    size_t capacity_ = 0;
    std::span<uint8_t> attached_;
    size_t offset_ = 0;
    size_t size_ = 0;
};

}  // namespace kvx
