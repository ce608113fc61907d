// A Huffman code for the differences between neighbouring values, as SBR and parametric stereo send their parameters.
#pragma once

#include <span>

#include "primitives/bitstream/vlc_table.h"

namespace kvx::aac::sbr {

class DeltaCode {
public:
    /// `words` are a complete code for the differences from `lowest` upwards.
    DeltaCode(std::span<const Codeword> words, int lowest);
    /// For differences that lie evenly around zero.
    explicit DeltaCode(std::span<const Codeword> words) : DeltaCode(words, -static_cast<int>(words.size() / 2)) {}

    int read(BitReader& bits) const { return table_.decode(bits); }

    /// The nearest difference that has a codeword.
    int limit(int difference) const;
    Codeword word(int difference) const { return words_[difference - lowest_]; }

private:
    std::span<const Codeword> words_;
    int lowest_;
    VlcTable table_;
};

}  // namespace kvx::aac::sbr
