// Reads bits, most significant first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Past the end it yields zeros and remembers the overrun, so hot loops don't check, and a slice or frame checks once.
/// It is three words: a loop that works on a local copy keeps it in registers.
class BitReader {
public:
    /// How many bits of `window` are always valid.
    static constexpr int kWindowBits = 57;
    /// What `read_ue` gives for 32 or more leading zeros.
    static constexpr uint32_t kBadCode = UINT32_MAX;

    BitReader() = default;
    explicit BitReader(ByteSpan bytes) : data_(bytes.data()), size_(bytes.size()) {}

    /// The next bits, left-aligned. A caller may take several fields from it and then `skip` them together.
    uint64_t window() const {
        const size_t byte = position_ >> 3;
        const uint64_t word = byte + 8 <= size_ ? load_be<uint64_t>(data_ + byte) : load_tail(data_, size_, byte);
        return word << (position_ & 7);
    }

    /// 0 to 32 bits.
    uint32_t peek(int count) const { return static_cast<uint32_t>(window() >> 1 >> (63 - count)); }
    void skip(size_t count) { position_ += count; }

    /// 0 to 32 bits.
    uint32_t read(int count) {
        const uint32_t value = peek(count);
        skip(count);
        return value;
    }
    bool read_flag() { return read(1) != 0; }

    /// Two's complement, 1 to 32 bits.
    int32_t read_signed(int count) {
        const auto value = static_cast<int32_t>(static_cast<int64_t>(window()) >> (64 - count));
        skip(count);
        return value;
    }

    /// Counts bits up to the first that equals `stop_bit`, which it consumes too, or up to `limit` (at most 56).
    int read_unary(bool stop_bit, int limit) {
        const int count = stop_bit ? std::countl_zero(window()) : std::countl_one(window());
        skip(count < limit ? count + 1 : limit);
        return count < limit ? count : limit;
    }

    /// Exp-Golomb code (H.264 9.1). One that is too long counts as an overrun.
    uint32_t read_ue() {
        const uint64_t bits = window();
        const int zeros = std::countl_zero(bits);
        if (2 * zeros + 1 <= kWindowBits) [[likely]] {
            skip(2 * zeros + 1);
            return static_cast<uint32_t>(bits >> (63 - 2 * zeros)) - 1;
        }
        if (zeros >= 32) {
            fail();
            return kBadCode;
        }
        skip(zeros);
        return read(zeros + 1) - 1;
    }

    int32_t read_se() {
        const uint32_t code = read_ue();
        const auto magnitude = static_cast<int32_t>((code + 1) >> 1);
        return code & 1 ? magnitude : -magnitude;
    }

    bool byte_aligned() const { return (position_ & 7) == 0; }
    void align() { position_ = (position_ + 7) & ~size_t{7}; }

    /// In bits from the start.
    size_t position() const { return position_; }
    void seek(size_t bit_position) { position_ = bit_position; }
    /// Negative after an overrun.
    ptrdiff_t bits_left() const { return static_cast<ptrdiff_t>(size_ * 8 - position_); }
    bool overrun() const { return position_ > size_ * 8; }
    /// Makes a syntax error look like an overrun, for callers that check only once.
    void fail() { position_ = size_ * 8 + 1; }

    ByteSpan bytes() const { return {data_, size_}; }
    /// From the next byte boundary on.
    ByteSpan remaining_bytes() const { return overrun() ? ByteSpan{} : bytes().subspan((position_ + 7) >> 3); }

private:
    /// The last bytes of a frame are read by every code near its end, so a buffer of eight bytes or more takes its
    /// last eight in one load.
    [[gnu::noinline, gnu::pure]] static uint64_t load_tail(const uint8_t* data, size_t size, size_t byte) {
        if (byte >= size) return 0;
        if (size >= 8) return load_be<uint64_t>(data + size - 8) << 8 * (byte + 8 - size);
        uint64_t word = 0;
        for (size_t i = byte; i < byte + 8; ++i) word = word << 8 | (i < size ? data[i] : 0);
        return word;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
};

}  // namespace kvx
