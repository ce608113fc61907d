/*
 * Builds the permutation tables by reversing indices bit by bit, and reuses the pair table for the
 * inside of tiles. In a pair table a zero ends a list for `fft_swap_reorder`, so no index listed
 * there may be zero.
 */
#include "primitives/signal/bit_reversal.h"

namespace kvx {
namespace {

// With 3 bits, 6 (110) becomes 3 (011); bits above `bits` are dropped.
size_t reversed(size_t x, int bits) {
    size_t result = 0;
    for (int i = 0; i < bits; ++i) result |= (x >> i & 1) << (bits - 1 - i);
    return result;
}

}  // namespace

std::vector<int32_t> fft_build_bitrev_table(int order) {
    if (order < 2) return {};
    const size_t quarter = size_t{1} << (order - 2);
    std::vector<int32_t> table(quarter + 1);
    for (size_t b = 1; b < quarter; ++b) table[b] = static_cast<int32_t>(2 * reversed(b, order - 2));
    return table;
}

std::vector<int32_t> fft_build_swap_table(int order) {
    if (order < 2) return {};
    const size_t quarter = size_t{1} << (order - 2);
    std::vector<int32_t> table(quarter + 1);
    size_t front = 0;
    size_t back = quarter - 1;
    // For order 5, k runs from 1 to 7: pairs 1-4 and 3-6 fill the front, 2, 5 and 7 fill the back,
    // giving 4, 16, 12, 24, 0, 28, 20, 8, 0.
    for (size_t k = 1; k < quarter; ++k) {
        const size_t d = reversed(k, order - 2);
        if (k < d) {
            table[front++] = static_cast<int32_t>(4 * k);
            table[front++] = static_cast<int32_t>(4 * d);
        } else if (k == d) {
            table[back--] = static_cast<int32_t>(4 * k);
        }
    }
    // The closing zero of the pairs and the self-reversed entries meet exactly: 2 pairs + 1 + selves = N/4.
    table[front] = 0;
    table[quarter] = 0;
    return table;
}

std::vector<int32_t> fft_build_blocked_bitrev_table(int order, int tile_bits) {
    const int coarse_bits = order - 2 * tile_bits;
    if (tile_bits < 1 || coarse_bits < 0) return {};
    std::vector<int32_t> table;
    for (size_t i = 0; i < size_t{1} << coarse_bits; ++i)
        table.push_back(static_cast<int32_t>(reversed(i, coarse_bits) << tile_bits));
    // Order 6 with 2 tile bits gives 0, 8, 4, 12, then the five entries of order 4.
    const auto tile = fft_build_swap_table(2 * tile_bits);
    table.insert(table.end(), tile.begin(), tile.end());
    return table;
}

}  // namespace kvx
