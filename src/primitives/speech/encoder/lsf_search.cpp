/*
 * Turns a frame's line spectral pairs into codebook indices by trying two moving-average
 * predictors and keeping the one whose decoded result has the smaller weighted error. For each
 * predictor, the first stage is matched without weights, and then the two halves of what it leaves
 * are matched separately, with weights, against one shared second-stage table. Each candidate is
 * decoded on its own copy of the predictor memory, so the caller's memory can advance only after
 * the winner is known.
 */
#include "primitives/speech/encoder/quantizers.h"
#include "primitives/speech/line_spectrum.h"

#include <utility>

namespace kvx::speech::g729 {
namespace {

// Of rows at equal distance, the first wins.
template <typename Distance>
unsigned nearest_row(std::span<const Lsf> codebook, Distance distance) {
    return static_cast<unsigned>(std::ranges::min_element(codebook, {}, distance) - codebook.begin());
}

unsigned search_lsf_codebook1(const Lsf& target) {
    return nearest_row(kLsfFirstStage, [&](const Lsf& row) {
        int64_t sum = 0;
        for (int i = 0; i < kLpcOrder; ++i) sum += int64_t{target[i] - row[i]} * (target[i] - row[i]);
        return saturate32(sum);
    });
}

/// For the half that begins at `first`.
unsigned search_lsf_codebook2_split(const Lsf& target, const Lsf& first_stage, const Lsf& weights, int first) {
    return nearest_row(kLsfSecondStage, [&](const Lsf& row) {
        int64_t sum = 0;
        for (int i = first; i < first + kLsfSplit; ++i) {
            const int64_t error = wrap16(target[i] - first_stage[i]) - row[i];
            // The inner shift rounds down, so a negative error costs slightly more: with a weight
            // of 16384, an error of 3 adds 3 * 1 = 3, but -3 adds -3 * -2 = 6.
            sum += error * (weights[i] * error >> 15);
        }
        return sum;
    });
}

struct Candidate {
    LsfIndices indices;
    int64_t distance = 0;
};

Candidate search_with_predictor(unsigned predictor, const Lsf& lsf, const Lsf& weights, LsfPredictorMemory memory) {
    const Lsf target = compute_lsf_ma_residual(lsf, kSpeechLsfPredictors[predictor], memory);
    const unsigned row = search_lsf_codebook1(target);
    Candidate candidate{{predictor, row, search_lsf_codebook2_split(target, kLsfFirstStage[row], weights, 0),
                         search_lsf_codebook2_split(target, kLsfFirstStage[row], weights, kLsfSplit)}};

    // Decoding leaves the codebook vector, with its minimum gaps, at the front of the memory.
    decode_lsf_s16(candidate.indices, memory);
    for (int i = 0; i < kLpcOrder; ++i) {
        // The predictor's own weight scales the residual error to its share of the decoded
        // frequencies. Without it, the distances of the two predictors could not be compared.
        const int64_t error =
            int64_t{memory[0][i] - target[i]} * kSpeechLsfPredictors[predictor].current_weight[i] >> 15;
        candidate.distance += saturate16(weights[i] * error >> 11) * error;
    }
    return candidate;
}

}  // namespace

LsfIndices quantize_lsp_s16(const Lsp& lsp, const LsfPredictorMemory& memory) {
    const Lsf lsf = convert_lsp_to_lsf_rad_s16(lsp), weights = compute_lsf_weights(lsf);
    const Candidate first = search_with_predictor(0, lsf, weights, memory);
    const Candidate second = search_with_predictor(1, lsf, weights, memory);
    // A tie goes to predictor 0.
    return (second.distance < first.distance ? second : first).indices;
}

LsfIndices quantize_lsp_s16(const Lsp& lsp, LsfPredictorMemory& memory, Lsp& quantized) {
    // The search has to see the memory as it was before this frame; the decoding below then
    // advances it.
    const LsfIndices indices = quantize_lsp_s16(lsp, std::as_const(memory));
    quantized = convert_lsf_rad_to_lsp_s16(decode_lsf_s16(indices, memory));
    return indices;
}

LsfIndices quantize_lsp_s16(const Lsp& lsp, const LsfPredictorMemory& memory, Lsf& residual, Lsp& quantized) {
    LsfPredictorMemory advanced = memory;
    const LsfIndices indices = quantize_lsp_s16(lsp, advanced, quantized);
    residual = advanced[0];
    return indices;
}

}  // namespace kvx::speech::g729
