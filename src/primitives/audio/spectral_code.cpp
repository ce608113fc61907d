/*
 * Expands a codebook into one row per signed tuple, from which come the codewords for writing and
 * the lookup table for reading. A second pass lists the tuples' values. Both passes count from all
 * -largest to all +largest, the last value fastest, so a row number is at once the symbol and the
 * index of the tuple. Changing the order of one pass alone would decode wrong values.
 */
#include "primitives/audio/spectral_code.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace kvx {
namespace {

/// Covers nearly all of the codewords that occur, signs included, in 4 KB.
constexpr int kIndexBits = 10;

/// Steps to the next tuple of values within ±largest. False after the last.
bool next_tuple(std::span<int> tuple, int largest) {
    for (size_t i = tuple.size(); i-- > 0;) {
        if (++tuple[i] <= largest) return true;
        // Carries to the value on the left: with largest 1, (0, 1) is followed by (1, -1).
        tuple[i] = -largest;
    }
    return false;
}

Codeword magnitudes_with_signs(const SpectralCodebook& codebook, std::span<const int> tuple) {
    int index = 0;
    // With largest 2, (-1, 2) has index 1 * 3 + 2 = 5, and the loop below appends the sign bits 1
    // and 0.
    for (const int value : tuple) index = index * (codebook.largest + 1) + std::abs(value);
    Codeword word = codebook.codewords[index];
    for (const int value : tuple) {
        if (value == 0) continue;
        word.code = word.code << 1 | (value < 0);
        ++word.length;
    }
    return word;
}

}  // namespace

std::vector<VlcCode> SpectralCode::signed_rows(const SpectralCodebook& codebook) {
    std::vector<VlcCode> rows;
    std::vector<int> tuple(codebook.dimension, -codebook.largest);
    do {
        const Codeword word =
            codebook.is_signed ? codebook.codewords[rows.size()] : magnitudes_with_signs(codebook, tuple);
        rows.push_back({word.code, word.length, static_cast<int32_t>(rows.size())});
    } while (next_tuple(tuple, codebook.largest));
    return rows;
}

std::vector<int16_t> SpectralCode::tuple_values(const SpectralCodebook& codebook) {
    std::vector<int16_t> values;
    std::vector<int> tuple(codebook.dimension, -codebook.largest);
    do {
        values.insert(values.end(), tuple.begin(), tuple.end());
    } while (next_tuple(tuple, codebook.largest));
    // A power of two lets a mask bound the index: 9 pairs are filled up to 16, and the mask is 15.
    values.resize(std::bit_ceil(values.size() / codebook.dimension) * codebook.dimension);
    return values;
}

SpectralCode::SpectralCode(const SpectralCodebook& codebook) : SpectralCode(codebook, signed_rows(codebook)) {}

// `tuple_mask_` is computed from `values_`, so it must stay declared after it.
SpectralCode::SpectralCode(const SpectralCodebook& codebook, std::span<const VlcCode> rows)
    : dimension_(codebook.dimension),
      largest_(codebook.largest),
      longest_(std::ranges::max(rows, {}, &VlcCode::length).length),
      codewords_(rows.begin(), rows.end()),
      values_(tuple_values(codebook)),
      tuple_mask_(values_.size() / codebook.dimension - 1),
      table_(rows, kIndexBits) {}

}  // namespace kvx
