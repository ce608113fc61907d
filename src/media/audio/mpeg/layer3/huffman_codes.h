// The Huffman codes of layer III: pairs for the big values, quadruples for the magnitudes up to one that follow.
#pragma once

#include "primitives/audio/spectral_code.h"

namespace kvx::mpa {

inline constexpr int kPairTableCount = 32;

struct PairTable {
    const SpectralCode* code;  ///< Null for table 0, which stands for zeros, and for the unused 4 and 14.
    int linbits;
};

PairTable pair_table(int table_select);
const SpectralCode& quadruple_code(int count1table_select);

}  // namespace kvx::mpa
