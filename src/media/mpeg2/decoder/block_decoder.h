// Reads the coefficients of a block and inverse-quantises them on the way (ISO/IEC 13818-2 7.2 to 7.4).
#pragma once

#include <cstdlib>

#include "media/mpeg2/coding/code_tables.h"
#include "media/mpeg2/coding/quantisation.h"

namespace kvx::mpeg2 {

/// dct_dc_size with its differential (7.2.1). Every bit pattern is a code.
inline int read_dc_differential(BitReader& bits, const VlcTable& sizes) {
    const uint64_t window = bits.window();
    const auto [size, length] = sizes.match(window);
    bits.skip(length + size);
    const auto value = static_cast<int>(window << length >> 1 >> (63 - size));
    const int full_range = 1 << size;
    return 2 * value < full_range ? value + 1 - full_range : value;
}

struct BlockCoding {
    const VlcTable& codes;
    const Scan& scan;
    const QuantiserMatrix& weights;
    int quantiser_scale;
};

/// Serves one block, which starts cleared but for the DC coefficient of an intra block.
template <bool Intra, bool Mpeg1>
class CoefficientReader {
public:
    CoefficientReader(const BlockCoding& coding, int16_t* block) : coding_(coding), block_(block), sum_(block[0]) {}

    /// Up to and including the end of block. False for a bad code, or too many coefficients.
    [[gnu::always_inline]] bool read(BitReader& source) {
        BitReader bits = source;
        uint64_t window = bits.window();
        if (!Intra && window >> 63) {
            // No end of block can come first, so there a run of 0 and a level of 1 have the shorter code "1s".
            position_ = 0;
            store(1, sign_at(window, 1));
            bits.skip(2);
            window = bits.window();
        }
        // A window holds two of the longest codes.
        while (read_code(window, bits) && read_code(window, bits)) window = bits.window();
        source = bits;
        if constexpr (!Mpeg1) block_[63] ^= ~sum_ & 1;  // Mismatch control (7.4.4)
        return complete_;
    }

    bool dc_only() const { return position_ == 0; }

private:
    static constexpr int kEscapeLength = 6;
    static constexpr int kRunLength = 6;

    /// -1 if that bit of the window is set, else 0.
    static int sign_at(uint64_t window, int bit) { return static_cast<int>(static_cast<int64_t>(window << bit) >> 63); }

    /// Takes one code off `window` and `bits`. False when the block is over.
    [[gnu::always_inline]] bool read_code(uint64_t& window, BitReader& bits) {
        auto [symbol, length] = coding_.codes.match(window);
        int run = run_of(symbol), magnitude = level_of(symbol), sign;
        if (symbol >= run_level(0, 1)) [[likely]] {
            sign = sign_at(window, length++);
        } else if (symbol == kCoefficientEscape) {
            run = static_cast<int>(window << kEscapeLength >> (64 - kRunLength));
            length = kEscapeLength + kRunLength;
            const int level = escaped_level(window << length, length);
            magnitude = std::abs(level);
            sign = level >> 31;
        } else {
            complete_ = symbol == kEndOfBlock;
            bits.skip(length);
            return false;
        }
        window <<= length;
        bits.skip(length);
        position_ += run + 1;
        if (position_ > 63) [[unlikely]]
            return false;
        store(magnitude, sign);
        return true;
    }

    /// Adds the bits that it takes to `length`.
    static int escaped_level(uint64_t window, int& length) {
        constexpr int kLevelLength = Mpeg1 ? 8 : 12;
        const auto level = static_cast<int>(static_cast<int64_t>(window) >> (64 - kLevelLength));
        length += kLevelLength;
        if (!Mpeg1 || (level != 0 && level != -128)) return level;
        length += 8;
        return static_cast<int>(window >> 48 & 0xFF) + 2 * level;
    }

    void store(int magnitude, int sign) {
        const int index = coding_.scan[position_];
        const int value =
            dequantize_level<Intra, Mpeg1>(magnitude, sign, coding_.weights[index] * coding_.quantiser_scale);
        block_[index] = static_cast<int16_t>(value);
        sum_ += value;
    }

    const BlockCoding coding_;
    int16_t* const block_;
    int sum_;
    int position_ = Intra ? 0 : -1;  ///< Of the last coefficient, in the scan.
    bool complete_ = false;
};

}  // namespace kvx::mpeg2
