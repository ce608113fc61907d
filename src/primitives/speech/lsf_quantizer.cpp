/*
 * Codes line spectral frequencies as a weighted sum of a codebook vector and the vectors of the
 * last four frames. Decoding adds the stages, spreads them, applies the prediction and stabilises
 * the result. The encoder for noise frames inverts the prediction to get a target, keeps a few
 * first-stage candidates, tries each with all second-stage rows, and then runs the decoder on its
 * choice. The caller's memory is the shared state, and it has to move by one vector per frame on
 * both sides.
 */
#include "primitives/speech/lsf_quantizer.h"

#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

constexpr int64_t kLargestDistance = 0x3FFFFFFF;
constexpr int kSurvivors = 4;

// The upper row is copied whole, then the first kLsfSplit values are replaced from the lower row.
Lsf second_stage_vector(unsigned lower_row, unsigned upper_row) {
    Lsf vector = kLsfSecondStage[upper_row];
    std::copy_n(kLsfSecondStage[lower_row].begin(), kLsfSplit, vector.begin());
    return vector;
}

/// Q28
int64_t predict(const LsfPredictor& predictor, const LsfPredictorMemory& memory, int i) {
    int64_t sum = 0;
    for (size_t age = 0; age < memory.size(); ++age) sum += predictor.past_weights[age][i] * memory[age][i];
    return sum;
}

void stabilize_lsf(Lsf& lsf) {
    // One pass of swaps between neighbours, which is not a full sort; the gap pass below is what
    // makes the order certain.
    for (int i = 1; i < kLpcOrder; ++i) {
        if (lsf[i] < lsf[i - 1]) std::swap(lsf[i], lsf[i - 1]);
    }
    lsf.front() = std::max(lsf.front(), kLowestLsf);
    for (int i = 1; i < kLpcOrder; ++i) lsf[i] = std::max(lsf[i], saturate16(lsf[i - 1] + kSmallestLsfGap));
    // Applied last, so for the highest frequency this limit takes precedence over the gap.
    lsf.back() = std::min(lsf.back(), kHighestLsf);
}

Lsf reconstruct(const Lsf& first_stage, Lsf vector, const LsfPredictor& predictor, LsfPredictorMemory& memory) {
    for (int i = 0; i < kLpcOrder; ++i) vector[i] = wrap16(vector[i] + first_stage[i]);
    spread_lsf_min_gap(vector, 10);
    spread_lsf_min_gap(vector, 5);

    Lsf lsf;
    for (int i = 0; i < kLpcOrder; ++i)
        lsf[i] = wrap16((vector[i] * predictor.current_weight[i] + predict(predictor, memory, i)) >> 15);
    // The memory takes the spread codebook vector, not the finished frequencies, and takes it
    // after the prediction has read the older entries. Stabilising afterwards does not touch it.
    push_newest(memory, vector);
    stabilize_lsf(lsf);
    return lsf;
}

struct SidCandidate {
    SidLsfIndices indices;
    Lsf remainder;  ///< What the first stage leaves.
    int64_t distance;
};

std::array<SidCandidate, kSurvivors> search_sid_lsf_stage1(const Lsf& lsf, const LsfPredictorMemory& memory) {
    // The mean square of each predictor's current weight, by which an error here reaches the frequencies.
    constexpr int kErrorScales[] = {8644, 16572};
    constexpr unsigned kRows = std::size(kSidFirstStageRows);
    std::array<SidCandidate, 2 * kRows> candidates;
    for (unsigned predictor = 0; predictor < 2; ++predictor) {
        // Each predictor leaves a different residual, so each has its own target.
        const Lsf target = compute_lsf_ma_residual(lsf, kNoiseLsfPredictors[predictor], memory);
        for (unsigned row = 0; row < kRows; ++row) {
            Lsf remainder;
            for (int i = 0; i < kLpcOrder; ++i)
                remainder[i] = saturate16(target[i] - kLsfFirstStage[kSidFirstStageRows[row]][i]);
            const int64_t energy = std::min(dot_product(remainder, remainder.data()), kLargestDistance);
            candidates[predictor * kRows + row] = {
                {predictor, row}, remainder, (energy >> 15) * kErrorScales[predictor] >> 15};
        }
    }
    std::array<SidCandidate, kSurvivors> survivors;
    // Picks the smallest distance four times, marking each pick so that it cannot win again. On a
    // tie the earlier candidate wins.
    for (SidCandidate& survivor : survivors) {
        SidCandidate& best = *std::ranges::min_element(candidates, {}, &SidCandidate::distance);
        survivor = best;
        best.distance = INT64_MAX;
    }
    return survivors;
}

int64_t weighted_distance(const SidCandidate& candidate, const Lsf& vector, const Lsf& weights) {
    const Lsf& scale = kNoiseLsfPredictors[candidate.indices.predictor].current_weight;
    int64_t sum = 0;
    for (int i = 0; i < kLpcOrder; ++i) {
        // An error in the codebook vector reaches a frequency multiplied by the predictor's
        // current weight, so its square counts here.
        const int weight = (scale[i] * scale[i] >> 13) * weights[i] >> 15;
        const int16_t error = saturate16(candidate.remainder[i] - vector[i]);
        sum += saturate16(weight * error >> 12) * error;
    }
    return std::min(sum, kLargestDistance) >> 15;
}

}  // namespace

void spread_lsf_min_gap(Samples lsf, int gap) {
    for (size_t i = 1; i < lsf.size(); ++i) {
        // Both neighbours move by half of what is missing: 100 and 104 with a gap of 10 become 97
        // and 107. Lowering the left one can bring it closer to the value before it, which this
        // pass does not revisit.
        const int push = std::max((lsf[i - 1] + gap - lsf[i]) >> 1, 0);
        lsf[i - 1] = wrap16(lsf[i - 1] - push);
        lsf[i] = wrap16(lsf[i] + push);
    }
}

Lsf compute_lsf_ma_residual(const Lsf& lsf, const LsfPredictor& predictor, const LsfPredictorMemory& memory) {
    Lsf residual;
    for (int i = 0; i < kLpcOrder; ++i) {
        // Undoes the last step of `reconstruct`: subtracts the prediction in Q28, then divides by
        // the current weight through its stored inverse in Q12.
        const int64_t unpredicted = (lsf[i] * 32768 - predict(predictor, memory, i)) >> 15;
        residual[i] = saturate16(unpredicted * predictor.inverse_weight[i] >> 12);
    }
    return residual;
}

Lsf compute_lsf_weights(const Lsf& lsf) {
    // The outer frequencies have neighbours at 0.04 pi and 0.92 pi.
    constexpr int kBelowFirst = 1029, kAboveLast = 23677, kOneRadian = 8192;
    Lsf weights;
    for (int i = 0; i < kLpcOrder; ++i) {
        const int span = (i + 1 < kLpcOrder ? lsf[i + 1] : kAboveLast) - (i > 0 ? lsf[i - 1] : kBelowFirst);
        const int64_t shortfall = std::max(kOneRadian - span, 0);
        // 1 + 10 * shortfall^2 in Q11. Neighbours half a radian apart leave a shortfall of 4096,
        // and 5120 + 2048 = 7168 is 3.5.
        weights[i] = saturate16(((shortfall * shortfall >> 13) * 5 >> 1) + 2048);
    }
    for (const int i : {4, 5}) weights[i] = saturate16(weights[i] * 19661 >> 14);  // 1.2
    // After this only the ratios between the weights have a meaning.
    shift_samples(weights, norm_shift_s16(largest_magnitude(weights)));
    return weights;
}

Lsf decode_lsf_s16(const LsfIndices& indices, LsfPredictorMemory& memory) {
    return reconstruct(kLsfFirstStage[indices.first_stage % 128],
                       second_stage_vector(indices.second_lower % 32, indices.second_upper % 32),
                       kSpeechLsfPredictors[indices.predictor % 2], memory);
}

Lsf decode_sid_lsf_s16(const SidLsfIndices& indices, LsfPredictorMemory& memory) {
    // One index selects the rows of both halves.
    const unsigned row = indices.second_stage % 16;
    return reconstruct(kLsfFirstStage[kSidFirstStageRows[indices.first_stage % 32]],
                       second_stage_vector(kSidLowerRows[row], kSidUpperRows[row]),
                       kNoiseLsfPredictors[indices.predictor % 2], memory);
}

void update_lsf_predictor_s16(unsigned predictor, LsfPredictorMemory& memory, const Lsf& lsf) {
    // The residual is computed from the old memory before the push, so the next frame is predicted
    // as if `lsf` had been decoded from indices.
    push_newest(memory, compute_lsf_ma_residual(lsf, kSpeechLsfPredictors[predictor % 2], memory));
}

Lsf quantize_sid_lsf_s16(const Lsf& lsf, LsfPredictorMemory& memory, SidLsfIndices& indices) {
    const Lsf weights = compute_lsf_weights(lsf);
    int64_t best = INT64_MAX;
    for (const SidCandidate& survivor : search_sid_lsf_stage1(lsf, memory)) {
        for (unsigned row = 0; row < std::size(kSidLowerRows); ++row) {
            const int64_t distance =
                weighted_distance(survivor, second_stage_vector(kSidLowerRows[row], kSidUpperRows[row]), weights);
            // Distances are capped far below INT64_MAX, so the first candidate always sets
            // `indices`.
            if (distance >= best) continue;
            best = distance;
            indices = {survivor.indices.predictor, survivor.indices.first_stage, row};
        }
    }
    // The search leaves the memory alone; this call advances it, exactly as a decoder would.
    return decode_sid_lsf_s16(indices, memory);
}

}  // namespace kvx::speech
