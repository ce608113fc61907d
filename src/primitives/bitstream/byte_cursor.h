// Reads the fields of a container's boxes, chunks and packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Never leaves its bytes. A read that doesn't fit yields zero or nothing, moves to the end and is remembered, so a
/// parser checks `overrun` once.
class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(ByteSpan bytes) : bytes_(bytes) {}

    uint8_t u8() { return static_cast<uint8_t>(be(1)); }
    uint16_t be16() { return static_cast<uint16_t>(be(2)); }
    uint32_t be24() { return static_cast<uint32_t>(be(3)); }
    uint32_t be32() { return static_cast<uint32_t>(be(4)); }
    uint64_t be64() { return be(8); }
    uint16_t le16() { return byte_swapped(be16()); }
    uint32_t le32() { return byte_swapped(be32()); }
    uint64_t le64() { return byte_swapped(be64()); }

    /// A big-endian number of up to 8 bytes.
    uint64_t be(size_t byte_count) {
        uint64_t value = 0;
        for (const uint8_t byte : take(byte_count)) value = value << 8 | byte;
        return value;
    }

    ByteSpan take(size_t count) {
        if (count > remaining()) {
            position_ = bytes_.size();
            overrun_ = true;
            return {};
        }
        position_ += count;
        return bytes_.subspan(position_ - count, count);
    }
    void skip(size_t count) { take(count); }

    /// A cursor over the next `count` bytes, which this one steps over. It inherits an overrun.
    ByteCursor child(size_t count) {
        ByteCursor cursor(take(count));
        cursor.overrun_ = overrun_;
        return cursor;
    }

    /// Whether `count` records of `record_size` bytes are left: ask before allocating for them.
    bool holds(uint64_t count, size_t record_size) const { return count <= remaining() / record_size; }

    ByteSpan rest() const { return bytes_.subspan(position_); }
    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }
    bool empty() const { return remaining() == 0; }
    bool overrun() const { return overrun_; }

private:
    ByteSpan bytes_;
    size_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace kvx
