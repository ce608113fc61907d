/*
 * Builds the decoding table of a code in which the word at index i stands for the difference
 * lowest + i.
 */
#include "media/audio/aac/sbr/delta_code.h"

#include <algorithm>

namespace kvx::aac::sbr {
namespace {

std::vector<VlcCode> rows_of(std::span<const Codeword> words, int symbol) {
    std::vector<VlcCode> rows;
    for (const Codeword& word : words) rows.push_back({word.code, word.length, symbol++});
    return rows;
}

}  // namespace

DeltaCode::DeltaCode(std::span<const Codeword> words, int lowest)
    : words_(words), lowest_(lowest), table_(rows_of(words, lowest), 7) {}

// With 5 words from -2, the range is -2 to 2, so 7 gives 2.
int DeltaCode::limit(int difference) const {
    return std::clamp(difference, lowest_, lowest_ + static_cast<int>(words_.size()) - 1);
}

}  // namespace kvx::aac::sbr
