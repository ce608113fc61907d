/*
 * Builds the predicted samples of one macroblock, 16x16 luma and two 8x8 chroma blocks, from one
 * or two reference pictures. Warping reads the past reference alone. For B-VOPs, direct_motion()
 * first derives a forward and a backward vector from the co-located macroblock of the future
 * reference, and predict() then turns such a pair into samples. The references and the VOP's
 * settings are fixed at construction, so the const methods keep nothing between macroblocks.
 */
#include "media/mpeg4/tools/vop_predictor.h"

#include "primitives/video/h263/rounded_division.h"

namespace kvx::mpeg4 {

using namespace h26x;

// Without a future reference, `future_` is bound to the past picture merely to have one. Both
// compensators read the member `quarter_sample_`, which has to stay declared before them.
VopPredictor::VopPredictor(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references)
    : references_(references),
      is_overlapped_(!layer.obmc_disable),
      quarter_sample_(layer.quarter_sample),
      top_field_first_(vop.top_field_first),
      f_code_(vop.vop_fcode_forward),
      past_(*references.past, vop.vop_rounding_type, quarter_sample_),
      future_(references.future ? *references.future : *references.past, 0, quarter_sample_),
      warp_(warp_parameters(layer, vop)) {}

void VopPredictor::warp(MacroblockPosition at, const MacroblockView& target) const {
    const PaddedPicture& reference = references_.past->samples;
    warp_.warp_luma(reference.plane(0), {target.luma, target.luma_step, 16, 16}, 16 * at.column, 16 * at.row);
    for (const int plane : {0, 1})
        warp_.warp_chroma(reference.plane(1 + plane), {target.chroma[plane], target.chroma_step, 8, 8}, 8 * at.column,
                          8 * at.row);
}

MacroblockMotion VopPredictor::global_motion(MacroblockPosition at) const {
    MacroblockMotion motion = {.global = true, .lends_vectors = false};
    motion.set_vector(warp_.macroblock_vector(16 * at.column, 16 * at.row, quarter_sample_, f_code_));
    return motion;
}

// 7.6.9.5
MotionPair VopPredictor::direct_motion(MacroblockPosition at, MotionVector delta) const {
    // Reads the future reference's motion, so that pointer must be set.
    const MacroblockMotion& colocated = references_.future->motion[at];
    if (colocated.field_prediction) return direct_field_motion(colocated.fields, delta);
    MotionPair motion = scale_direct(colocated, delta, references_.trb, references_.trd);
    // Direct mode always works on four blocks, but only the quarter-sample filter can tell.
    if (quarter_sample_) motion.forward.four_vectors = motion.backward.four_vectors = true;
    return motion;
}

// 7.7.2.2: distances count fields, and depend on which field the co-located vector came from.
MotionPair VopPredictor::direct_field_motion(const FieldVectors& colocated, MotionVector delta) const {
    // The copy keeps the co-located reference fields for the forward prediction; only its vectors
    // are replaced below.
    FieldVectors forward = colocated, backward;
    for (const int parity : {0, 1}) {
        // With the top field first, a bottom field that refers to a top field lies one field
        // further: 1 and 3 frame periods become 3 and 7 fields, not 2 and 6.
        const int offset = (parity - colocated.reference_fields[parity]) * (top_field_first_ ? 1 : -1);
        const auto in_fields = [&](int64_t time) {
            return 2 * divide_rounded(time, references_.frame_period) + offset;
        };
        // A time that rounds to 0 frames with an offset of -1 would give -1, hence the floor of 1.
        const VectorPair vectors = scale_direct(colocated.vectors[parity], delta, in_fields(references_.trb),
                                                std::max<int64_t>(in_fields(references_.trd), 1));
        forward.vectors[parity] = vectors.forward;
        backward.vectors[parity] = vectors.backward;
    }
    MotionPair motion;
    motion.forward.set_fields(forward);
    motion.backward.set_fields(backward);
    return motion;
}

void VopPredictor::predict(MacroblockPosition at, BMode mode, const MotionPair& motion,
                           const MacroblockView& target) const {
    if (mode == BMode::kBackward) return future_.predict(at, motion.backward, target);
    past_.predict(at, motion.forward, target);
    if (mode == BMode::kForward) return;
    // Direct and interpolated modes both get here. The past prediction is already in `target`, so
    // the future one needs its own buffer before the two are averaged.
    MacroblockBuffer other;
    future_.predict(at, motion.backward, other.view());
    average_into_16x16_u8(other.luma, 16, target.luma, target.luma_step);
    for (const int plane : {0, 1})
        average_into_8x8_u8(other.chroma[plane], 8, target.chroma[plane], target.chroma_step);
}

}  // namespace kvx::mpeg4
