// The block Gilbert-Moore code: the upper part of each residual is arithmetic coded, and the lower bits follow plainly
// (ISO/IEC 14496-3, 11.6.6.2).
#pragma once

#include <span>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::als {

/// A run of residuals with one code.
struct SubBlock {
    std::span<int32_t> residuals;
    int s = 0;   ///< the Rice parameter, 0 to 32
    int sx = 0;  ///< for BGMC, the sixteenths of `s`
};

/// False once the code needs bits past the end of `bits`, which then has overrun.
bool als_bgmc_decode(BitReader& bits, int block_length, std::span<const SubBlock> sub_blocks);

}  // namespace kvx::als
