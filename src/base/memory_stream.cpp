/*
 * Moves bytes in and out through one view, `block_`, which spans either the stream's own vector or
 * the caller's memory. Growth runs from `write` or `setLength` through `reserve` to `setCapacity`,
 * which refuses it for a caller's block. The methods here keep the bytes between `length_` and the
 * end of `block_` zero, so a write that starts beyond the end leaves a gap that reads as zeros.
 */
#include "base/memory_stream.h"

#include <algorithm>

#include "base/exception.h"

namespace kovix::io {

MemoryStream::MemoryStream(int32_t capacity) : expandable_(true) {
    if (capacity < 0) throw ArgumentOutOfRangeException(L"capacity");
    // `length_` stays 0, as capacity is only room. This call relies on `expandable_` being set
    // already; a capacity of 0 returns early.
    setCapacity(capacity);
}

MemoryStream::MemoryStream(void* block, int32_t count, bool writable)
    : expandable_(false), writable_(writable), length_(count) {
    if (!block) throw ArgumentNullException(L"buffer");
    if (count < 0) throw ArgumentOutOfRangeException(L"index or count is less than 0.");
    // The bytes are not copied, so the caller's block must outlive its use here.
    block_ = {static_cast<uint8_t*>(block), static_cast<size_t>(count)};
}

int64_t MemoryStream::length() const {
    requireOpen();
    return length_;
}

int64_t MemoryStream::position() const {
    requireOpen();
    return position_;
}

void MemoryStream::setPosition(int64_t position) {
    requireOpen();
    if (position < 0) throw ArgumentOutOfRangeException(L"value", L"Position cannot be negative");
    if (position > INT32_MAX) {
        throw ArgumentOutOfRangeException(L"value", L"Position must be non-negative and less than 2^31 - 1 - origin");
    }
    position_ = position;
}

void MemoryStream::close() {
    // Assigning a new vector gives the memory back, which `clear` would not. A caller's block is
    // merely let go.
    owned_ = std::vector<uint8_t>();
    block_ = {};
    expandable_ = false;
    closed_ = true;
}

int32_t MemoryStream::read(void* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(L"buffer");
    if (offset < 0 || count < 0) throw ArgumentOutOfRangeException(L"offset or count less than zero.");
    // The position may lie beyond the end; without this test the count below would turn negative.
    if (position_ >= length_) return 0;

    // With length 10, position 8 and a count of 5, 2 bytes are read.
    const int64_t taken = std::min<int64_t>(count, length_ - position_);
    std::copy_n(block_.begin() + position_, taken, static_cast<uint8_t*>(buffer) + offset);
    position_ += taken;
    return static_cast<int32_t>(taken);
}

int64_t MemoryStream::seek(int64_t offset, SeekOrigin origin) {
    requireOpen();
    if (offset > INT32_MAX) throw ArgumentOutOfRangeException(L"Offset out of range. ");
    const int64_t target = seekTarget(offset, origin);
    // Also catches the -1 by which `seekTarget` reports an overflow.
    if (target < 0 || target > INT32_MAX) throw IOException(L"Attempted to seek before start of MemoryStream.");
    position_ = target;
    return position_;
}

void MemoryStream::setLength(int64_t length) {
    if (!expandable_ && length > std::ssize(block_))
        throw NotSupportedException(L"Expanding this MemoryStream is not supported");
    requireOpen();
    if (!writable_) throw NotSupportedException(L"Cannot write to this MemoryStream");
    if (length < 0) throw ArgumentOutOfRangeException();

    reserve(length);
    // Clears what is cut off, or a later growth would bring the old bytes back.
    if (length < length_) std::fill(block_.begin() + length, block_.begin() + length_, 0);
    length_ = length;
    position_ = std::min(position_, length);
}

void MemoryStream::write(const void* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!writable_) throw NotSupportedException(L"Cannot write to this stream.");
    if (!buffer) throw ArgumentNullException(L"buffer");
    if (offset < 0 || count < 0) throw ArgumentOutOfRangeException();

    // Throws before anything is copied, so a write that does not fit changes nothing.
    reserve(position_ + count);
    std::copy_n(static_cast<const uint8_t*>(buffer) + offset, count, block_.begin() + position_);
    position_ += count;
    length_ = std::max(length_, position_);
}

int32_t MemoryStream::capacity() const {
    requireOpen();
    return static_cast<int32_t>(block_.size());
}

void MemoryStream::setCapacity(int32_t capacity) {
    // `capacity()` also does the check for a closed stream.
    if (capacity == this->capacity()) return;
    if (!expandable_) throw NotSupportedException(L"Cannot expand this MemoryStream");
    if (capacity < length_) {
        throw ArgumentOutOfRangeException(L"newCapacity",
                                          L"New capacity cannot be negative or less than the current capacity.");
    }
    owned_.resize(static_cast<size_t>(capacity));
    // `resize` may move the bytes, so the view must be renewed; pointers taken from `buffer()`
    // earlier may dangle.
    block_ = owned_;
}

void MemoryStream::requireOpen() const {
    if (closed_) throw ObjectDisposedException(L"MemoryStream");
}

void MemoryStream::reserve(int64_t needed) {
    constexpr int64_t kLeastCapacity = 256;
    if (needed <= std::ssize(block_)) return;
    if (needed > INT32_MAX) throw ArgumentOutOfRangeException();
    // Doubling keeps repeated small writes cheap: from 256 bytes, a need of 300 gives 512, and a
    // need of 600 gives 600.
    const int64_t grown = std::max({needed, kLeastCapacity, 2 * std::ssize(block_)});
    setCapacity(static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX)));
}

}  // namespace kovix::io
