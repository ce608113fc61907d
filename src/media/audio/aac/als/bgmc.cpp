/*
 * Decodes a block's residuals in two passes over the same spans. The arithmetic decoder first
 * leaves a symbol in each residual of all the sub-blocks, then gives back the bits it read ahead,
 * so that the second pass starts exactly where the low bits begin. That pass turns each symbol
 * into the final residual, and must derive the same split from `s` and the block length as the
 * first.
 */
#include "media/audio/aac/als/bgmc.h"

#include <algorithm>

#include "media/audio/aac/als/bgmc_tables.h"
#include "media/audio/aac/als/rice.h"

namespace kvx::als {
namespace {

constexpr int kMaxDelta = 5;

class ArithmeticDecoder {
public:
    explicit ArithmeticDecoder(BitReader& bits) : bits_(bits), value_(bits.read(kValueBits)) {}

    /// Every 2^delta-th entry of the falling `frequencies` bounds a symbol.
    int decode(const uint16_t* frequencies, int delta) {
        const int64_t range = high_ - low_ + 1;
        const int64_t target = (((value_ - low_ + 1) << kFrequencyBits) - 1) / range;
        // The target is never negative, so a zero entry ends the search.
        int symbol = 0;
        while (frequencies[(symbol + 1) << delta] > target) ++symbol;
        // `high_` comes first, because both bounds are worked out from the old `low_`.
        high_ = low_ + (range * frequencies[symbol << delta] >> kFrequencyBits) - 1;
        low_ += range * frequencies[(symbol + 1) << delta] >> kFrequencyBits;
        renormalize();
        return symbol;
    }

    /// Gives back the bits that were read ahead.
    void finish() { bits_.seek(bits_.position() - (kValueBits - 2)); }

    /// The symbols so far need bits past the end of the input. Those read ahead into the value don't count.
    bool exhausted() const { return bits_.bits_left() < -(kValueBits - 2); }

private:
    static constexpr int kValueBits = 18;
    static constexpr int kFrequencyBits = 14;
    static constexpr int64_t kQuarter = 1 << (kValueBits - 2);
    static constexpr int64_t kHalf = 2 * kQuarter;

    // Doubles the interval while it lies in the lower half, the upper half or the middle two
    // quarters, so that the range stays wide enough to tell symbols apart. For example, 70000 to
    // 190000 lies in the middle: less 65536 and doubled, it becomes 8928 to 248929.
    void renormalize() {
        while (high_ < kHalf || low_ >= kHalf || (low_ >= kQuarter && high_ < kHalf + kQuarter)) {
            const int64_t offset = high_ < kHalf ? 0 : low_ >= kHalf ? kHalf : kQuarter;
            low_ = 2 * (low_ - offset);
            high_ = 2 * (high_ - offset) + 1;
            value_ = 2 * (value_ - offset) + bits_.read(1);
        }
    }

    BitReader& bits_;
    int64_t low_ = 0;
    int64_t high_ = 2 * kHalf - 1;
    int64_t value_;
};

/// How a sub-block's residuals are divided.
struct Split {
    // With `s` 10 and 1024 samples, `length_bits` is 10, so 3 bits stay in the symbol, `lsb_bits`
    // is 7 and `delta` 2. A small `s` leaves no low bits, and `delta` grows instead, up to 5.
    Split(int s, int block_length) {
        const int length_bits = std::bit_width(static_cast<unsigned>(block_length - 1));
        lsb_bits = std::max(s - std::clamp((length_bits - 3) / 2, 0, kMaxDelta), 0);
        delta = kMaxDelta - s + lsb_bits;
    }

    int lsb_bits;
    int delta;
};

void als_bgmc_decode_lsb(BitReader& bits, const SubBlock& sub_block, Split split) {
    const int tail_code = kTailCodes[sub_block.sx][split.delta];
    const int64_t max_msb = kMaxMsb[sub_block.sx] >> split.delta;
    for (int32_t& residual : sub_block.residuals) {
        // The tail code stands for values beyond the table. With `max_msb` 6 and 2 low bits, an
        // excess of 3 gives 27 and one of -1 gives -21.
        if (residual == tail_code) {
            const int32_t excess = als_rice_decode(bits, sub_block.s);
            residual = wrap(excess + ((excess >= 0 ? max_msb : 1 - max_msb) << split.lsb_bits));
        } else {
            // Symbols above the tail code close the gap it leaves. Then 0, 1, 2, 3, 4 stand for 0,
            // -1, 1, -2, 2.
            const int symbol = residual - (residual > tail_code);
            const int64_t msb = (symbol & 1 ? -symbol : symbol) >> 1;
            residual = wrap(msb << split.lsb_bits | bits.read(split.lsb_bits));
        }
    }
}

}  // namespace

bool als_bgmc_decode(BitReader& bits, int block_length, std::span<const SubBlock> sub_blocks) {
    ArithmeticDecoder decoder(bits);
    for (const SubBlock& sub_block : sub_blocks) {
        const Split split(sub_block.s, block_length);
        for (int32_t& msb : sub_block.residuals) {
            msb = decoder.decode(kFrequencies[sub_block.sx], split.delta);
            if (decoder.exhausted()) return false;
        }
    }
    decoder.finish();
    for (const SubBlock& sub_block : sub_blocks) als_bgmc_decode_lsb(bits, sub_block, {sub_block.s, block_length});
    return true;
}

}  // namespace kvx::als
