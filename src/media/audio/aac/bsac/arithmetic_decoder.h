// The arithmetic decoder of bit-sliced arithmetic coding (BSAC, ISO/IEC 14496-3 subpart 4): 14-bit probabilities on
// a 30-bit register that takes in as many bits before each decision as its range needs.
#pragma once

#include <optional>
#include <span>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac::bsac {

inline constexpr int kProbabilityBits = 14;
inline constexpr int kCertain = 1 << kProbabilityBits;

class ArithmeticDecoder {
public:
    static constexpr int kRegisterBits = 30;

    explicit ArithmeticDecoder(BitReader bits) : bits_(bits) {}

    /// A symbol of a falling cumulative table: entry s is the lower bound of symbol s, entry s - 1 (or kCertain) its
    /// upper. Nothing if the register holds what no code can give, which only damage does.
    std::optional<int> bsac_decode_symbol(std::span<const uint16_t> cumulative) {
        take_pending();
        const uint64_t r = range_ >> kProbabilityBits;
        const uint64_t c = value_ / r;
        if (c >= kCertain) return std::nullopt;
        int symbol = 0;
        uint64_t low = cumulative[0], high = kCertain;
        if (c < low) {
            symbol = 1;
            while (symbol + 1 < std::ssize(cumulative) && cumulative[symbol] > c) ++symbol;
            high = cumulative[symbol - 1];
            low = cumulative[symbol];
        }
        value_ -= r * low;
        range_ = r * (high - low);
        renormalise();
        return symbol;
    }

    /// A bit whose probability of being 0 is `p0` in 1/kCertain, 1 to kCertain - 1.
    bool bsac_decode_bit(int p0) {
        take_pending();
        const uint64_t r = range_ >> kProbabilityBits;
        const uint64_t e = r * static_cast<uint64_t>(p0);
        bool bit = value_ >= e;
        if (!bit) {
            range_ = e;
        } else {
            value_ -= e;
            range_ = r * static_cast<uint64_t>(kCertain - p0);
        }
        renormalise();
        return bit;
    }

    /// What the next decision will read.
    int pending_bits() const { return pending_; }

private:
    void take_pending() {
        value_ = value_ << pending_ | bits_.read(pending_);
        range_ <<= pending_;
        pending_ = 0;
    }

    /// The range must be 2^29 or more when the next decision starts; a range of 0 is damage, which reads on.
    void renormalise() {
        pending_ = 0;
        while (pending_ < kRegisterBits && (range_ << pending_) < (uint64_t{1} << (kRegisterBits - 1))) ++pending_;
        if (range_ == 0) range_ = 1;
    }

    BitReader bits_;
    uint64_t value_ = 0;
    uint64_t range_ = 1;
    int pending_ = kRegisterBits;  ///< so that the first decision reads 30 bits
};

}  // namespace kvx::aac::bsac
