// Predicts macroblocks from one reference picture (H.263 6.1.2 and Annexes D and F, ISO/IEC 14496-2 7.6).
#pragma once

#include "media/h26x/macroblock/picture.h"

namespace kvx::h26x {

/// The chroma vector, in half samples, of a macroblock with frame prediction.
MotionVector chroma_vector(const MacroblockMotion& motion, bool quarter_sample);

/// Vectors may point any distance outside the reference, which need not have the size of the picture being predicted.
class MotionCompensator {
public:
    /// The borders of `reference` are extended. `rounding` is the rounding control, 0 or 1.
    MotionCompensator(const Picture& reference, int rounding, bool quarter_sample = false);

    /// With one vector, four vectors or two field vectors.
    void predict(MacroblockPosition at, const MacroblockMotion& motion, const MacroblockView& target) const;
    void copy(MacroblockPosition at, const MacroblockView& target) const { predict(at, {}, target); }
    /// As `copy` for `count` macroblocks from `at` to the right, where `target` views a picture; false, and nothing
    /// copied, if any of them starts beyond the reference.
    bool copy_row(MacroblockPosition at, int count, const MacroblockView& target) const;
    /// The luma blends in the vectors of the neighbours in `field`, of which the one to the right is known already.
    void predict_overlapped(MacroblockPosition at, const MotionField& field, const MacroblockView& target) const;

private:
    void predict_fields(MacroblockPosition at, const FieldVectors& fields, const MacroblockView& target) const;
    void predict_chroma(MacroblockPosition at, MotionVector vector, const MacroblockView& target) const;
    template <int Width, int Height>
    void predict_luma_block(Plane<const uint8_t> plane, int x, int y, MotionVector vector,
                            MacroblockView::Block target) const;
    template <int Width, int Height>
    void predict_halfpel_block(Plane<const uint8_t> plane, int x, int y, MotionVector vector,
                               MacroblockView::Block target) const;

    Plane<const uint8_t> luma_;
    std::array<Plane<const uint8_t>, 2> chroma_;
    const HalfpelKernelTable& kernels_ = halfpel_kernel_table();
    int rounding_;
    bool quarter_sample_;
};

}  // namespace kvx::h26x
