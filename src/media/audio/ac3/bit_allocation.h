// The parametric bit allocation, by which the decoder derives from the exponents how finely the encoder has quantised
// each mantissa (ATSC A/52 7.2).
#pragma once

#include <array>
#include <cstdint>

#include "media/audio/ac3/channels.h"

namespace kvx::ac3 {

inline constexpr int kAllocationBands = 50;
/// The largest exponent that a stream may code; the parser refuses larger ones, and the bit allocation's tables
/// cover no more.
inline constexpr int kMaxExponent = 24;

/// What all channels of a block have in common.
struct AllocationParameters {
    int fscod = 0;
    int sdcycod = 0;
    int fdcycod = 0;
    int sgaincod = 0;
    int dbpbcod = 0;
    int floorcod = 0;
    int csnroffst = 0;
    int cplfleak = 0;
    int cplsleak = 0;
};

/// The spectral envelope of a channel from bin `start` up to `end`. Only the coupling channel starts above zero.
struct Envelope {
    int start = 0;
    int end = 0;
    int fsnroffst = 0;
    int fgaincod = 0;
    std::array<uint8_t, kBlockSamples> exponents{};
    std::array<int16_t, kAllocationBands> delta{};  ///< the encoder's correction of the mask, by band
    std::array<uint8_t, kBlockSamples> bap{};
};

/// masktab
int band_of_bin(int bin);

/// Derives `bap` from the rest.
void ac3_bit_allocation(const AllocationParameters& parameters, Envelope& envelope);

}  // namespace kvx::ac3
