// Builds a container's boxes, chunks and packets in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

class ByteWriter {
public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void be16(uint16_t value) { be(value, 2); }
    void be24(uint32_t value) { be(value, 3); }
    void be32(uint32_t value) { be(value, 4); }
    void be64(uint64_t value) { be(value, 8); }
    void le16(uint16_t value) { be16(byte_swapped(value)); }
    void le32(uint32_t value) { be32(byte_swapped(value)); }
    void le64(uint64_t value) { be64(byte_swapped(value)); }

    /// The low `byte_count` bytes of `value`, big-endian.
    void be(uint64_t value, size_t byte_count) {
        fill(byte_count);
        patch_be(size() - byte_count, value, byte_count);
    }
    /// Replaces a field written earlier, such as a box's size.
    void patch_be(size_t offset, uint64_t value, size_t byte_count) {
        for (; byte_count > 0; value >>= 8) bytes_[offset + --byte_count] = static_cast<uint8_t>(value);
    }

    void append(ByteSpan bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    /// Without a terminator.
    void text(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    void fill(size_t count, uint8_t value = 0) { bytes_.resize(size() + count, value); }

    size_t size() const { return bytes_.size(); }
    ByteSpan bytes() const { return bytes_; }
    std::vector<uint8_t> release() { return std::move(bytes_); }
    void clear() { bytes_.clear(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kvx
