// Forms the prediction of inter macroblocks from their references (SMPTE 421M 8.3.6, 10.3.6, 10.7.4).
#pragma once

#include "media/vc1/coding/frame.h"

namespace kvx::vc1 {

struct PictureReferences {
    Reference forward;
    Reference backward;
    Reference first_field;  ///< The picture's own frame, for a second field.

    /// What a vector refers to.
    const Reference& of(const PictureHeader& header, int direction, bool opposite) const {
        return direction == kBackward ? backward : header.second_field && opposite ? first_field : forward;
    }
};

/// Waits where a reference is still being decoded.
class MotionCompensation {
public:
    MotionCompensation(const Sequence& sequence, const PictureHeader& header, const PictureReferences& references);

    /// Predicts the inter blocks of the macroblock in column x and row y, into that place of `picture`, and sets its
    /// `chroma_vector`.
    void predict(Macroblock& macroblock, int x, int y, const Planes& picture);

    /// Fills `target` from the luma at the sample position (x, y) plus `vector`.
    void predict_luma(int direction, bool opposite, int x, int y, Vector vector, Plane<uint8_t> target);

    /// From the backward reference.
    ColocatedMotion colocated(int macroblock, int y);

private:
    /// A block of a reference frame: its first whole sample, the distance of its lines and the fractions.
    struct Source {
        int x, line, line_step;
        Vector vector;
    };

    void predict_one_way(Macroblock& macroblock, int direction, int x, int y, const Planes& target);
    void predict_interlaced(const Macroblock& macroblock, int direction, int x, int y, const Planes& target);
    Source locate(bool opposite, int x, int y, Vector vector) const;
    void interpolate(const Reference& reference, int plane, const Source& source, Plane<uint8_t> target);
    /// Where the block reads samples outside the reference, or mapped ones: from a window that holds them.
    [[gnu::noinline]] void interpolate_across_edges(const Reference& reference, int is_chroma,
                                                    Plane<const uint8_t> samples, const Source& source,
                                                    InterpolationBlock block,
                                                    void (*filter)(const InterpolationBlock&));
    void wait_for(const Reference& reference, int lines);

    const Kernels& kernels_ = kernels();
    const Sequence& sequence_;
    const PictureHeader& header_;
    const PictureReferences& references_;
    const int edge_x_;  ///< Where the repetition of luma samples begins.
    const int edge_y_;
    int final_lines_[2] = {};  ///< Of the forward and backward reference, as last seen.
};

}  // namespace kvx::vc1
