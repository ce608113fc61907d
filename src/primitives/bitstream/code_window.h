// Reads a run of short codes from one load of a bit reader's next bits, for the hot loops of entropy decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/bitstream/bit_reader.h"

namespace kvx {

/// Reads codes of at most `longest` bits each from a window of the reader's next bits, which it takes again only when
/// a code might reach past its end: most codes are short, so one load serves several. The reader moves on at `finish`.
class CodeWindow {
public:
    /// `longest` is 1 to 32.
    CodeWindow(BitReader& bits, int longest)
        : bits_(bits), refill_after_(BitReader::kWindowBits - longest), window_(bits.window()) {}

    /// The next bits, left-aligned, of which the first `longest` are the reader's.
    uint64_t bits() const { return window_; }

    /// 0 to `longest` bits.
    void skip(int count) {
        window_ <<= count;
        used_ += count;
        if (used_ > refill_after_) [[unlikely]] {
            finish();
            window_ = bits_.window();
        }
    }

    /// 1 to `longest` bits.
    uint32_t read(int count) {
        const auto code = static_cast<uint32_t>(window_ >> (64 - count));
        skip(count);
        return code;
    }

    /// Two's complement, 1 to `longest` bits.
    int32_t read_signed(int count) {
        const auto code = static_cast<int32_t>(static_cast<int64_t>(window_) >> (64 - count));
        skip(count);
        return code;
    }

    /// In bits from the start of the reader's bytes.
    size_t position() const { return bits_.position() + static_cast<size_t>(used_); }

    /// Leaves the reader after the last code.
    void finish() {
        bits_.skip(static_cast<size_t>(used_));
        used_ = 0;
    }

    /// Goes on from where the reader stands, after `finish` and reads of the reader's own.
    void resume() { window_ = bits_.window(); }

private:
    BitReader& bits_;
    int refill_after_;
    uint64_t window_;
    int used_ = 0;
};

}  // namespace kvx
