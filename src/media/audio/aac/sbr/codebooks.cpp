/*
 * Picks the delta codes, start width and step for envelopes and noise floors from static tables,
 * which are built at the first call, so the returned references stay valid.
 */
#include "media/audio/aac/sbr/codebooks.h"

#include "media/audio/aac/sbr/codewords.h"

namespace kvx::aac::sbr {

const Codebook& envelope_codebook(Quantity quantity, bool coarse_steps) {
    static const Codebook books[2][2] = {{{DeltaCode(kFineLevelTime), DeltaCode(kFineLevelFrequency), 7, 1},
                                          {DeltaCode(kCoarseLevelTime), DeltaCode(kCoarseLevelFrequency), 6, 1}},
                                         {{DeltaCode(kFineBalanceTime), DeltaCode(kFineBalanceFrequency), 6, 2},
                                          {DeltaCode(kCoarseBalanceTime), DeltaCode(kCoarseBalanceFrequency), 5, 2}}};
    // A balance in coarse steps takes books[1][1]: 5 start bits and a step of 2.
    return books[quantity == Quantity::kBalance][coarse_steps];
}

const Codebook& noise_codebook(Quantity quantity) {
    // Noise has its own codes for time but shares those of coarse envelopes for frequency.
    static const Codebook books[2] = {{DeltaCode(kNoiseLevelTime), DeltaCode(kCoarseLevelFrequency), 5, 1},
                                      {DeltaCode(kNoiseBalanceTime), DeltaCode(kCoarseBalanceFrequency), 5, 2}};
    return books[quantity == Quantity::kBalance];
}

}  // namespace kvx::aac::sbr
