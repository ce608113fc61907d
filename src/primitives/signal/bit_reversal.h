// The bit-reversal permutation of 2^order elements, which moves element x to rev(x), x with its `order` low bits
// reversed, and the tables that describe it. Applied twice it restores the input.
//
// Writing x = t N/2 + 2k + u (top bit t, lowest bit u), rev(x) = u N/2 + 2 rev(k) + t over the middle bits, so one
// middle index k and its reversal d name four elements and their places. A pair table lists, as 4k and 4d, each pair
// k < d, then a zero, then each k with d = k from the largest down, then a zero: N/4 + 1 entries in all. Index 0,
// its own reversal, is listed nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvx {

/// Entry b (0 < b < N/4) is 2 rev(b), rev reversing the order - 2 low bits; entry N/4 is 0 and ends the table. Entry
/// 0 is 0. N/4 + 1 entries; none for an order below 2.
std::vector<int32_t> fft_build_bitrev_table(int order);

/// The pair table of 2^order elements; empty for an order below 2.
std::vector<int32_t> fft_build_swap_table(int order);

/// For tiles of 2^tile_bits by 2^tile_bits elements: 2^(order - 2 tile_bits) entries rev(i) 2^tile_bits over the
/// order - 2 tile_bits bits, then the pair table of order 2 tile_bits, which permutes the inside of a tile.
std::vector<int32_t> fft_build_blocked_bitrev_table(int order, int tile_bits);

/// Permutes `n` = 2^order elements in place by the pair table of that order.
template <typename T>
void fft_swap_reorder(T* data, size_t n, const int32_t* table) {
    const size_t half = n / 2;
    const auto exchange = [data, half](size_t k, size_t d) {
        std::swap(data[2 * k], data[2 * d]);
        std::swap(data[2 * k + 1], data[half + 2 * d]);
        if (k != d) {
            std::swap(data[half + 2 * k], data[2 * d + 1]);
            std::swap(data[half + 2 * k + 1], data[half + 2 * d + 1]);
        }
    };
    if (n < 4) return;  // one bit or none: every element is its own reversal
    while (*table != 0) {
        exchange(static_cast<size_t>(table[0]) / 4, static_cast<size_t>(table[1]) / 4);
        table += 2;
    }
    for (++table; *table != 0; ++table) {
        const size_t k = static_cast<size_t>(*table) / 4;
        exchange(k, k);
    }
    exchange(0, 0);
}

}  // namespace kvx
