// The four vectors of the macroblocks of progressive P pictures of mixed vectors (SMPTE 421M 8.3.5).
#include <climits>
#include <cstdlib>

#include "media/vc1/encoder/picture_encoder.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::vc1 {

std::optional<PictureEncoder::Motion> PictureEncoder::choose_four_vectors(Macroblock& macroblock, Vector start,
                                                                          int limit) {
    // The pattern and three more vectors, in steps of the double quantiser.
    constexpr int kFourVectorOverhead = 8;
    const Macroblock before = macroblock;
    macroblock.four_vectors = true;
    Motion motion;
    int cost = kFourVectorOverhead * header_.double_quantiser();
    // Each block's predictor depends on the final vectors of the blocks before it.
    for (int block = 0; block < 4 && cost < limit; ++block) {
        const VectorPredictor predictor = vectors_.progressive(kForward, block);
        const Found match =
            search_area(kForward, block, {&start, 1}, predictor.hybrid ? predictor.left : predictor.vector);
        if (const int intra_cost = block_intra_cost(block); intra_cost < match.cost) {
            macroblock.intra |= static_cast<uint8_t>(block_bit(block));
            cost += intra_cost;
            continue;
        }
        cost += match.cost;
        macroblock.vectors[kForward][block] = match.vector;
        motion.block_hybridpreds[block] = choose_hybridpred(predictor, match.vector);
        motion.block_differentials[block] = match.vector - sent_against(predictor, motion.block_hybridpreds[block]);
    }
    if (cost >= limit) {
        macroblock = before;
        return std::nullopt;
    }
    if (std::popcount(macroblock.intra) > 2) macroblock.intra |= kChromaBlocks;
    return motion;
}

int PictureEncoder::block_intra_cost(int block) const {
    constexpr int kIntraOverhead = 6;  // A DC differential and the block's code, in steps.
    const auto& sad = block_metric_table<uint8_t>().of(8, 8).sad;
    const Plane<const uint8_t> samples = block_samples(source_, grid_.x, grid_.y, block);
    alignas(16) uint8_t flat[8] = {};
    std::ranges::fill(flat, static_cast<uint8_t>(sad(samples.data, samples.stride, flat, 0) / 64));
    return sad(samples.data, samples.stride, flat, 0) + kIntraOverhead * header_.double_quantiser();
}

/// The luma bits of CBPCY announce BLKMVDATA, whose own flag tells whether the block has coefficients.
void PictureEncoder::write_four_vector_header(const Macroblock& macroblock, const Motion& motion) {
    int pattern = macroblock.coded & kChromaBlocks;
    for (int block = 0; block < 4; ++block)
        if (macroblock.is_intra(block) || macroblock.is_coded(block) || motion.block_differentials[block] != Vector())
            pattern |= block_bit(block);
    const bool skipped = pattern == 0 && !macroblock.intra;
    put_flag(PictureBitplanes::kVectorType, true);
    put_flag(PictureBitplanes::kSkipped, skipped);
    if (!skipped) blocks_.write_cbpcy(pattern);
    for (int block = 0; block < 4; ++block) {
        if (pattern & block_bit(block))
            write_vector(motion.block_differentials[block], macroblock.is_coded(block), macroblock.is_intra(block));
        if (motion.block_hybridpreds[block] && !macroblock.is_intra(block))
            blocks_.write_hybridpred(*motion.block_hybridpreds[block]);
    }
    if (macroblock.coded | macroblock.intra) write_mquant(macroblock);
    if (macroblock.intra && intra_.has_intra_neighbour()) bits_.write_flag(macroblock.acpred);
}

/// The estimator's vectors, each sent against the predictor that the blocks before it give.
PictureEncoder::Motion PictureEncoder::take_four_vectors(Macroblock& macroblock, const std::array<Vector, 4>& vectors,
                                                         uint8_t intra_blocks) {
    macroblock.four_vectors = true;
    macroblock.intra = intra_blocks;
    if (std::popcount(macroblock.intra) > 2) macroblock.intra |= kChromaBlocks;
    Motion motion;
    for (int block = 0; block < 4; ++block) {
        if (macroblock.is_intra(block)) continue;
        const VectorPredictor predictor = vectors_.progressive(kForward, block);
        const Vector vector = vectors[block];
        macroblock.vectors[kForward][block] = vector;
        motion.block_hybridpreds[block] = choose_hybridpred(predictor, vector);
        motion.block_differentials[block] = vector - sent_against(predictor, motion.block_hybridpreds[block]);
    }
    return motion;
}

}  // namespace kvx::vc1
