// The macroblocks of P and B fields (SMPTE 421M 9.1.3, 10).
#include <climits>
#include <cstdlib>

#include "media/vc1/encoder/picture_encoder.h"

namespace kvx::vc1 {

void PictureEncoder::take_field_vector(Macroblock& macroblock, int direction, Vector vector, bool opposite,
                                       Motion& motion) {
    // The field that the predictor favours is the dominant one, so a vector into the other field
    // counts as non-dominant. If the favoured field is the opposite one and `opposite` is false,
    // the flag is true, and the second call fetches the predictor for that other field.
    const bool non_dominant = vectors_.field(direction, -1, false).opposite != opposite;
    const VectorPredictor predictor = vectors_.field(direction, -1, non_dominant);
    motion.non_dominant[direction] = non_dominant;
    macroblock.vectors[direction].fill(vector);
    macroblock.opposite[direction] = opposite ? kLumaBlocks : 0;
    motion.hybridpred = choose_hybridpred(predictor, vector);
    // The differential depends on the hybrid choice just made, because that choice settles which
    // candidate is subtracted.
    motion.differentials[direction] = vector - sent_against(predictor, motion.hybridpred);
}

std::optional<PictureEncoder::Motion> PictureEncoder::choose_field_p_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    if (decision.is_intra()) {
        macroblock.vectors[kForward] = {};
        macroblock.opposite[kForward] = 0;
        return std::nullopt;
    }
    Motion motion;
    motion.skip = decision.is_skipped();
    take_field_vector(macroblock, kForward, decision.vectors[kForward], decision.opposite[kForward], motion);
    return motion;
}

/// A direction that isn't sent takes the predictor that its field favours.
std::optional<PictureEncoder::Motion> PictureEncoder::choose_field_b_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    if (decision.is_intra()) {
        // Everything but the quantiser goes back to its default, so no prediction, vector or field
        // from earlier use stays in an intra macroblock.
        macroblock = Macroblock{.double_quantiser = macroblock.double_quantiser};
        return std::nullopt;
    }
    Motion motion;
    motion.direct = decision.is_direct();
    motion.skip = decision.is_skipped();
    // Direct macroblocks are stored as interpolated, so write_field_header has to test `direct`
    // before it looks at the prediction.
    macroblock.prediction = motion.direct ? kInterpolated : static_cast<Prediction>(decision.directions());
    for (const int direction : {kForward, kBackward}) {
        if (motion.direct || !(decision.directions() >> direction & 1)) {
            // The vector is stored although no differential is made for it: the macroblock still
            // holds what the search settled on for this direction.
            macroblock.vectors[direction].fill(decision.vectors[direction]);
            macroblock.opposite[direction] = decision.opposite[direction] ? kLumaBlocks : 0;
            continue;
        }
        take_field_vector(macroblock, direction, decision.vectors[direction], decision.opposite[direction], motion);
    }
    return motion;
}

/// MBMODE, then what it announces.
void PictureEncoder::write_field_header(const Macroblock& macroblock, const Motion& motion) {
    // The tables for mixed vectors follow the eight others, so `mbmodetab` 3 selects table 11 in
    // mixed mode.
    const int table = header_.mbmodetab + (header_.mvmode == VectorMode::kMixed ? 8 : 0);
    const bool has_pattern = macroblock.coded != 0;
    if (macroblock.intra) {
        bits_.write_code(field_mbmode_codes(table)[field_mode::kIntra + has_pattern]);
        // Intra macroblocks send MQUANT ahead of CBPCY and even without a pattern; the others send
        // it after CBPCY, and only with one.
        write_mquant(macroblock);
        bits_.write_flag(macroblock.acpred);
        if (has_pattern) blocks_.write_cbpcy(macroblock.coded);
        return;
    }
    // Interpolated macroblocks send the forward vector first; the backward one leads only when it
    // is the sole direction.
    const int first = macroblock.prediction == kFromBackward ? kBackward : kForward, second = 1 - first;
    const auto is_sent = [&](int direction) {
        // A zero differential must still be sent if the field is the non-dominant one, since a
        // vector left out stands for the predictor in the dominant field.
        return motion.differentials[direction] != Vector() || motion.non_dominant[direction];
    };
    const bool has_vector = !motion.direct && is_sent(first);
    // The mode code carries both facts: a vector without a pattern is kOneVector + 1, a pattern
    // without a vector + 2, and both together + 3.
    bits_.write_code(field_mbmode_codes(table)[field_mode::kOneVector + has_vector + 2 * has_pattern]);
    if (header_.type == PictureType::kB) {
        bits_.write_flag(macroblock.prediction == kFromForward);  // FORWARDMB
        if (motion.direct) {
            // After a zero FORWARDMB the type is a prefix code: 0 is backward, 10 direct and 11
            // interpolated, with INTERPMVP following the last.
            bits_.write(0b10, 2);
        } else if (macroblock.prediction == kFromBackward) {
            bits_.write_flag(false);
        } else if (macroblock.prediction == kInterpolated) {
            bits_.write(0b11, 2);
            bits_.write_flag(is_sent(second));  // INTERPMVP
        }
    }
    if (!motion.direct) {
        if (has_vector) blocks_.write_field_vector(motion.differentials[first], motion.non_dominant[first]);
        if (motion.hybridpred) blocks_.write_hybridpred(*motion.hybridpred);
        if (macroblock.prediction == kInterpolated && is_sent(second))
            blocks_.write_field_vector(motion.differentials[second], motion.non_dominant[second]);
    }
    // Without coded blocks there are no coefficients to scale, so neither CBPCY nor a quantiser
    // follows.
    if (!has_pattern) return;
    blocks_.write_cbpcy(macroblock.coded);
    write_mquant(macroblock);
}

}  // namespace kvx::vc1
