/*
 * Turns rows of a prefix code into tables, and vectors of 16-bit values into codes and back.
 * Decoding builds on one loop that works on a copy of the reader and hands it back only after full
 * success, so a failure consumes no input. Encoding first adds up the code lengths, which also
 * proves that every value has a code, and only then writes.
 */
#include "primitives/signal/vlc.h"

#include <algorithm>
#include <utility>

namespace kvx {
namespace {

bool is_usable(const VlcCode& row) {
    return row.length >= 1 && row.length <= 32 && std::in_range<int16_t>(row.symbol);
}

/// Each code owns the interval of 32-bit patterns that start with it; in a prefix code no two intervals meet.
bool is_prefix_free(std::span<const VlcCode> codes) {
    std::vector<std::pair<uint64_t, uint64_t>> intervals;
    for (const VlcCode& row : codes) {
        // The code is moved to the top of 32 bits: code 10 of length 2 owns 0x80000000 up to, but
        // not including, 0xC0000000. The end can be 2^32, hence the 64-bit pairs. The length must
        // be 1 to 32 here.
        const uint64_t first = row.code << (32 - row.length);
        intervals.emplace_back(first, first + (uint64_t{1} << (32 - row.length)));
    }
    std::sort(intervals.begin(), intervals.end());
    // After sorting, if any two intervals meet, two neighbours do, so comparing neighbours is
    // enough. Equal codes meet as well; intervals that merely touch do not.
    const auto meet = [](const auto& lower, const auto& upper) { return lower.second > upper.first; };
    return std::adjacent_find(intervals.begin(), intervals.end(), meet) == intervals.end();
}

/// Decodes `count` symbols and hands each, with the reader behind its code, to `take`.
template <typename Take>
PrimitiveStatus decode_symbols(BitReader& bits, int count, const VlcTable& table, Take take) {
    BitReader ahead = bits;
    for (int i = 0; i < count; ++i) {
        const int32_t symbol = table.decode(ahead);
        if (symbol == VlcTable::kInvalid) return PrimitiveStatus::kBadCode;
        take(symbol, ahead);
    }
    // Running past the end is tested once for all symbols, including any bits that `take` has
    // read.
    if (ahead.overrun()) return PrimitiveStatus::kBadCode;
    bits = ahead;
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus init_vlc_decode_spec(std::optional<VlcTable>& table, std::span<const VlcCode> codes, int index_bits) {
    std::vector<VlcCode> used(codes.begin(), codes.end());
    // Length 0 marks a row that is not in use; such rows must go before the test that rejects
    // lengths below 1.
    std::erase_if(used, [](const VlcCode& row) { return row.length == 0; });
    if (index_bits < 1 || index_bits > 16 || used.empty()) return PrimitiveStatus::kBadCodeTable;
    // The order matters: is_prefix_free shifts by 32 - length and relies on is_usable having
    // passed. `table` is untouched on every failure.
    if (!std::all_of(used.begin(), used.end(), is_usable) || !is_prefix_free(used))
        return PrimitiveStatus::kBadCodeTable;
    table.emplace(used, index_bits);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus decode_vlc_one_s16(BitReader& bits, int16_t* dst, const VlcTable& table) {
    return decode_vlc_block_s16(bits, dst, 1, table);
}

PrimitiveStatus decode_vlc_block_s16(BitReader& bits, int16_t* dst, int n, const VlcTable& table) {
    if (!dst) return PrimitiveStatus::kNullPointer;
    return decode_symbols(bits, n, table,
                          [&dst](int32_t symbol, BitReader&) { *dst++ = static_cast<int16_t>(symbol); });
}

PrimitiveStatus decode_vlc_tuples_s16(BitReader& bits, int16_t* dst, int n, const VlcTable& table, VlcTuple tuple) {
    if (!dst) return PrimitiveStatus::kNullPointer;
    // Dividing instead of multiplying cannot overflow, and it also refuses a width below one
    // value. It keeps the shift below from going negative.
    if (tuple.values_per_code < 1 || tuple.bits_per_value < 1 || tuple.width > 16 ||
        tuple.values_per_code > tuple.width / tuple.bits_per_value)
        return PrimitiveStatus::kBadCodeTable;

    const int mask = (1 << tuple.bits_per_value) - 1;
    return decode_symbols(bits, n / tuple.values_per_code, table, [&](int32_t symbol, BitReader& signs) {
        for (int field = 1; field <= tuple.values_per_code; ++field) {
            // With width 4 and two values of 2 bits, symbol 6 (0110) gives 6 >> 2 & 3 = 1, then 6
            // >> 0 & 3 = 2. A zero consumes no sign bit.
            const int magnitude = symbol >> (tuple.width - field * tuple.bits_per_value) & mask;
            *dst++ = static_cast<int16_t>(magnitude != 0 && signs.read_flag() ? -magnitude : magnitude);
        }
    });
}

// The table is dense, indexed by the distance from the lowest usable symbol: symbols -2, 0 and 5
// take entries 0, 2 and 7 of eight, and the gaps keep length 0. The lowest must therefore be known
// before the first entry is placed. Unusable rows are skipped without an error.
VlcEncodeSpec::VlcEncodeSpec(std::span<const VlcCode> codes) {
    for (const VlcCode& row : codes)
        if (is_usable(row)) lowest_ = std::min(lowest_, row.symbol);
    for (const VlcCode& row : codes) {
        if (!is_usable(row)) continue;
        const auto index = static_cast<size_t>(row.symbol - lowest_);
        if (index >= codewords_.size()) codewords_.resize(index + 1);
        if (codewords_[index].length == 0) codewords_[index] = row;
    }
}

PrimitiveStatus count_vlc_bits_s16(const int16_t* src, int n, int* bit_count, const VlcEncodeSpec& spec) {
    if (!src || !bit_count) return PrimitiveStatus::kNullPointer;
    if (n < 1) return PrimitiveStatus::kBadCode;
    // The sum is 64 bits wide because the lengths of a long vector can exceed an int; that is
    // reported after the loop.
    int64_t total = 0;
    for (int i = 0; i < n; ++i) {
        const int length = spec.codeword(src[i]).length;
        if (length == 0) return PrimitiveStatus::kBadCode;
        total += length;
    }
    if (!std::in_range<int>(total)) return PrimitiveStatus::kBadSize;
    *bit_count = static_cast<int>(total);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus encode_vlc_block_s16(const int16_t* src, int n, BitWriter& bits, const VlcEncodeSpec& spec) {
    int bit_count = 0;
    // Counting first checks the pointer, `n` and every value, so no code is written unless all of
    // them can be.
    if (const auto status = count_vlc_bits_s16(src, n, &bit_count, spec); failed(status)) return status;
    for (int i = 0; i < n; ++i) bits.write_code(spec.codeword(src[i]));
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
