// Writes bits, most significant first, or only counts them. Syntax code is a template over the two, so that a cost
// estimate runs the code that writes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// A variable-length code: the low `length` bits of `code`.
struct Codeword {
    uint32_t code = 0;
    uint8_t length = 0;
};

/// All that is built on `Sink::write` and `Sink::position`.
template <typename Sink>
class BitSink {
public:
    void write_flag(bool flag) { sink().write(flag, 1); }
    void write_code(Codeword word) { sink().write(word.code, word.length); }

    /// Exp-Golomb code (H.264 9.1) of a value below 2^32 - 1.
    void write_ue(uint32_t value) {
        const int length = std::bit_width(value + 1);
        sink().write(0, length - 1);
        sink().write(value + 1, length);
    }
    void write_se(int32_t value) {
        const auto twice = 2 * static_cast<uint32_t>(value);
        write_ue(value > 0 ? twice - 1 : -twice);
    }

    void write_bytes(ByteSpan bytes) {
        for (const uint8_t byte : bytes) sink().write(byte, 8);
    }
    /// The next `count` bits that `bits` reads, as they stand, whole words at a time.
    void write_bits_of(BitReader& bits, size_t count) {
        for (; count >= 32; count -= 32) sink().write(bits.read(32), 32);
        sink().write(bits.read(static_cast<int>(count)), static_cast<int>(count));
    }

    bool byte_aligned() const { return static_cast<const Sink&>(*this).position() % 8 == 0; }
    void align(bool fill_bit = false) { sink().write(fill_bit ? 0xFF : 0, static_cast<int>(-sink().position() & 7)); }

private:
    Sink& sink() { return static_cast<Sink&>(*this); }
};

class BitCounter : public BitSink<BitCounter> {
public:
    void write(uint32_t, int count) { position_ += count; }
    size_t position() const { return position_; }
    void clear() { position_ = 0; }

private:
    size_t position_ = 0;
};

/// Grows as needed; `clear` keeps the memory for the next picture or frame.
class BitWriter : public BitSink<BitWriter> {
public:
    /// The low `count` bits of `value`, 0 to 32 of them.
    void write(uint32_t value, int count) { write_wide(value, count); }
    /// The same of up to 56 bits: the partial byte's 7 bits and these fit the 64 that are stored at once.
    void write_wide(uint64_t value, int count) {
        if (whole_bytes_ + 8 > buffer_.size()) [[unlikely]]
            grow();
        const uint64_t pending = pending_ << count | (value & ((uint64_t{1} << count) - 1));
        const unsigned pending_bits = pending_bits_ + count;
        uint8_t* const next = buffer_.data() + whole_bytes_;
        pending_ = pending;
        whole_bytes_ += pending_bits >> 3;
        pending_bits_ = pending_bits & 7;
        store_be<uint64_t>(next, pending << 1 << (63 - pending_bits));
    }

    /// Bits written.
    size_t position() const { return whole_bytes_ * 8 + pending_bits_; }
    /// All that was written, a partial last byte filled with zeros. Valid until the next change.
    ByteSpan bytes() const { return {buffer_.data(), whole_bytes_ + (pending_bits_ != 0)}; }
    std::vector<uint8_t> to_vector() const { return {bytes().begin(), bytes().end()}; }
    /// False, and nothing is written, when `bytes()` doesn't fit.
    [[nodiscard]] bool copy_to(std::span<uint8_t> destination) const;

    void write_bytes(ByteSpan bytes);
    void append(const BitWriter& other);
    /// Replaces bits written earlier, such as a length or a checksum.
    void overwrite(size_t bit_position, uint32_t value, int count);
    /// Drops everything after the first `bit_position` bits.
    void rewind(size_t bit_position);
    void clear() { rewind(0); }

private:
    void grow(size_t more_bytes = 0);
    void reload_pending();

    std::vector<uint8_t> buffer_;
    size_t whole_bytes_ = 0;
    uint64_t pending_ = 0;  ///< Its low `pending_bits_` bits are those of the partial last byte.
    unsigned pending_bits_ = 0;
};

}  // namespace kvx
