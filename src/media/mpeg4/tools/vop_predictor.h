// The prediction of the macroblocks of one P-, S- or B-VOP (ISO/IEC 14496-2 7.6 to 7.8).
#pragma once

#include "media/h26x/macroblock/motion_compensator.h"
#include "media/mpeg4/tools/vop.h"

namespace kvx::mpeg4 {

/// In the order of their codes: n zeros and a one.
enum class BMode { kDirect, kInterpolated, kBackward, kForward };

constexpr bool has_forward_vector(BMode mode) {
    return mode == BMode::kForward || mode == BMode::kInterpolated;
}
constexpr bool has_backward_vector(BMode mode) {
    return mode == BMode::kBackward || mode == BMode::kInterpolated;
}

struct VopReferences {
    const h26x::Picture* past = nullptr;

    // For B-VOPs. The times have any one unit.
    const h26x::Picture* future = nullptr;
    int64_t trb = 1;  ///< From the past reference to this VOP,
    int64_t trd = 2;  ///< and to the future one; more than `trb`.
    int64_t frame_period = 1;
};

class VopPredictor {
public:
    VopPredictor(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references);

    const h26x::MotionCompensator& past() const { return past_; }

    /// By the motion that `field` has for the macroblock, and with overlapping for its neighbours.
    void predict(h26x::MacroblockPosition at, const h26x::MotionField& field,
                 const h26x::MacroblockView& target) const {
        const h26x::MacroblockMotion& motion = field[at];
        if (motion.global) return warp(at, target);
        if (is_overlapped_ && !motion.field_prediction) return past_.predict_overlapped(at, field, target);
        past_.predict(at, motion, target);
    }

    // S-VOPs
    void warp(h26x::MacroblockPosition at, const h26x::MacroblockView& target) const;
    h26x::MacroblockMotion global_motion(h26x::MacroblockPosition at) const;

    // B-VOPs
    /// Where the future reference skipped a macroblock, a B-VOP has no bits for it and copies the past one.
    bool is_skipped(h26x::MacroblockPosition at) const { return references_.future->motion[at].not_coded; }
    h26x::MotionPair direct_motion(h26x::MacroblockPosition at, MotionVector delta) const;
    void predict(h26x::MacroblockPosition at, BMode mode, const h26x::MotionPair& motion,
                 const h26x::MacroblockView& target) const;

private:
    h26x::MotionPair direct_field_motion(const h26x::FieldVectors& colocated, MotionVector delta) const;

    VopReferences references_;
    bool is_overlapped_;
    bool quarter_sample_;
    bool top_field_first_;
    int f_code_;
    h26x::MotionCompensator past_;
    h26x::MotionCompensator future_;
    GmcWarpSpec warp_;
};

}  // namespace kvx::mpeg4
