// The signed Rice codes of lossless audio (ISO/IEC 14496-3, 11.6.6.1).
#pragma once

#include "primitives/bitstream/bit_reader.h"

namespace kvx::als {

/// Sample arithmetic wraps: only a damaged stream leaves 32 bits.
inline int32_t wrap(int64_t value) {
    return static_cast<int32_t>(value);
}

/// Counts ones up to a zero, which the end of the input supplies too.
inline uint32_t read_ones(BitReader& bits) {
    constexpr int kStride = 32;
    uint32_t count = 0;
    for (int run = kStride; run == kStride; count += run) run = bits.read_unary(false, kStride);
    return count;
}

/// `parameter` is at most 32.
inline int32_t als_rice_decode(BitReader& bits, int parameter) {
    const uint32_t quotient = read_ones(bits);
    if (parameter == 0) return wrap(quotient & 1 ? ~(quotient >> 1) : quotient >> 1);
    const bool positive = bits.read_flag();
    const uint32_t magnitude = quotient << (parameter - 1) | bits.read(parameter - 1);
    return wrap(positive ? magnitude : ~magnitude);
}

}  // namespace kvx::als
