// The searches of G.729's vector quantisers. Each finds indices; what they stand for is the decoder's routine to say.
#pragma once

#include "primitives/speech/encoder/subframe.h"
#include "primitives/speech/gains.h"
#include "primitives/speech/lsf_quantizer.h"

namespace kvx::speech::g729 {

/// For `decode_lsf_s16` (3.2.4).
LsfIndices quantize_lsp_s16(const Lsp& lsp, const LsfPredictorMemory& memory);
/// Also gives the pairs that a decoder makes of the indices, and advances the memory by a frame as it does.
LsfIndices quantize_lsp_s16(const Lsp& lsp, LsfPredictorMemory& memory, Lsp& quantized);
/// Leaves the memory alone, and gives the codebook vector that would enter it.
LsfIndices quantize_lsp_s16(const Lsp& lsp, const LsfPredictorMemory& memory, Lsf& residual, Lsp& quantized);

/// The signals between which the two gains of a subframe mediate.
struct GainProblem {
    SubframeView target;
    SubframeView filtered_pitch;
    SubframeView filtered_code;  ///< Q12
    PredictedGain predicted;
    bool is_tamed;  ///< The pitch gain has to stay below 1.
};

/// For `decode_gains_8x16_s16` (3.9.2).
GainIndices quantize_gains_8x16_s16(const GainProblem& problem);
/// For `decode_gains_8x8_s16` (Annex D).
GainIndices quantize_gains_8x8_s16(const GainProblem& problem);

}  // namespace kvx::speech::g729
