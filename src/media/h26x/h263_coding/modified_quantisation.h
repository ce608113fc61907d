// Modified quantisation (H.263 Annex T): finer steps for chroma, and quantiser changes of any size.
#pragma once

#include "media/h26x/h263_coding/picture_header.h"
#include "media/h26x/macroblock/macroblock.h"
#include "primitives/video/h263/quantisation.h"

namespace kvx::h263 {

/// The quantiser of one block of a macroblock.
inline int block_quant(int quant, int block, const OptionalModes& modes) {
    // Table T.2
    static constexpr uint8_t kChromaQuant[32] = {
        0,  1,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 10, 11, 11,
        12, 12, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15,
    };
    return modes.modified_quantisation && h26x::is_chroma(block) ? kChromaQuant[quant] : quant;
}

inline int coefficient_limit(const OptionalModes& modes) {
    return modes.modified_quantisation ? kMaxUnclippedCoefficient : kMaxCoefficient;
}

/// Gives the new quantiser, or 0.
inline int read_modified_dquant(BitReader& bits, int quant) {
    // Table T.1
    static constexpr int8_t kChanges[2][32] = {
        {
            0,  2,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -2,
            -2, -2, -2, -2, -2, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3,
        },
        {
            0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 1, -5,
        },
    };
    return bits.read_flag() ? quant + kChanges[bits.read(1)][quant] : bits.read(5);
}

}  // namespace kvx::h263
