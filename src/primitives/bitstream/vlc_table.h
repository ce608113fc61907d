// Decodes variable-length codes by table lookup.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx {

/// One row of a standard's code table. The symbol lies within ±(2^23 - 1); a row of length 0 is unused.
struct VlcCode {
    uint32_t code;
    uint8_t length;
    int32_t symbol;

    constexpr operator Codeword() const { return {code, length}; }
};

/// Immutable once built: keep it in a function-local `static const`, which all decoders and threads share.
class VlcTable {
public:
    /// The symbol of a bit pattern that is no code. It consumes no bits.
    static constexpr int32_t kInvalid = -(1 << 23);

    struct Match {
        int32_t symbol;
        int length;
    };

    /// `codes` are prefix-free and at most 32 bits long. Those of up to `index_bits` bits take one lookup.
    explicit VlcTable(std::span<const VlcCode> codes, int index_bits = 9);

    int32_t decode(BitReader& bits) const {
        const Match found = match(bits.window());
        bits.skip(found.length);
        return found.symbol;
    }

    /// The code at the top of `window`, for loops that take a sign or further fields from the same bits.
    Match match(uint64_t window) const {
        Entry entry = entries_[window >> (64 - index_bits_)];
        for (int used = index_bits_; entry.length < 0;) [[unlikely]] {
                const int next_bits = -entry.length;
                entry = entries_[entry.value + (window << used >> (64 - next_bits))];
                used += next_bits;
            }
        return {entry.value, entry.length};
    }

private:
    /// A symbol with its code's whole length, or the offset of a further table with its index width negated.
    struct Entry {
        int32_t length : 8 = 0;
        int32_t value : 24 = kInvalid;
    };

    int add_table(std::span<const VlcCode> codes, int used_bits, int table_bits);

    std::vector<Entry> entries_;
    int index_bits_;
};

}  // namespace kvx
