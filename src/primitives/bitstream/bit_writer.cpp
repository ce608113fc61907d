/*
 * Copies whole runs of bytes, edits bits already written and makes room for more. The partial last
 * byte exists twice, at the top of a byte in `buffer_` and in the low bits of `pending_`, and the
 * next write takes it from `pending_`. Edits of the buffer therefore end by reloading `pending_`.
 */
#include "primitives/bitstream/bit_writer.h"

#include <algorithm>
#include <cassert>

namespace kvx {

bool BitWriter::copy_to(std::span<uint8_t> destination) const {
    if (bytes().size() > destination.size()) return false;
    std::ranges::copy(bytes(), destination.begin());
    return true;
}

void BitWriter::write_bytes(ByteSpan bytes) {
    if (!byte_aligned()) {
        // Four at a time, for bits that are joined at any position.
        size_t done = 0;
        for (; done + 4 <= bytes.size(); done += 4) write(load_be<uint32_t>(bytes.data() + done), 32);
        return BitSink::write_bytes(bytes.subspan(done));
    }
    if (whole_bytes_ + bytes.size() > buffer_.size()) grow(bytes.size());
    std::ranges::copy(bytes, buffer_.data() + whole_bytes_);
    whole_bytes_ += bytes.size();
}

void BitWriter::append(const BitWriter& other) {
    write_bytes(other.bytes().first(other.whole_bytes_));
    // `pending_` may still have older bits above its low ones, which `write` masks off.
    write(static_cast<uint32_t>(other.pending_), static_cast<int>(other.pending_bits_));
}

void BitWriter::overwrite(size_t bit_position, uint32_t value, int count) {
    assert(bit_position + count <= position());
    for (int bit = count - 1; bit >= 0; --bit, ++bit_position) {
        uint8_t& byte = buffer_[bit_position / 8];
        // Bit 12, for example, is in byte 1 under the mask 0x08.
        const unsigned mask = 0x80u >> bit_position % 8;
        byte = static_cast<uint8_t>(value >> bit & 1 ? byte | mask : byte & ~mask);
    }
    reload_pending();
}

void BitWriter::rewind(size_t bit_position) {
    assert(bit_position <= position());
    whole_bytes_ = bit_position / 8;
    pending_bits_ = bit_position % 8;
    // `bytes()` shows this byte, so the dropped bits must be zero: keeping 3 bits gives the mask
    // 0xE0. When none are kept, the byte may lie beyond the buffer.
    if (pending_bits_) buffer_[whole_bytes_] &= static_cast<uint8_t>(0xFF00 >> pending_bits_);
    reload_pending();
}

void BitWriter::grow(size_t more_bytes) {
    constexpr size_t kLeastRoom = 256;
    // The extra room also covers the eight bytes that `write_wide` stores at once, however few
    // bits it adds.
    buffer_.resize(std::max(2 * buffer_.size(), whole_bytes_ + more_bytes + kLeastRoom));
}

void BitWriter::reload_pending() {
    pending_ = pending_bits_ ? buffer_[whole_bytes_] >> (8 - pending_bits_) : 0;
}

}  // namespace kvx
