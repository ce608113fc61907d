// One flag for each macroblock, coded together in the picture header (SMPTE 421M 8.7).
#pragma once

#include <vector>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::vc1 {

class Bitplane {
public:
    void parse(BitReader& bits, int width, int height);

    /// In raw mode the flag comes with the macroblock, from `bits`.
    bool read(BitReader& bits, int macroblock) const { return flags_.empty() ? bits.read_flag() : flags_[macroblock]; }

private:
    std::vector<uint8_t> flags_;
};

}  // namespace kvx::vc1
