// Forms the prediction of a macroblock (ISO/IEC 13818-2 7.6), for every chroma format, structure and direction.
#pragma once

#include <algorithm>
#include <cstddef>

#include "media/mpeg2/coding/macroblock.h"
#include "media/mpeg2/coding/picture_samples.h"
#include "primitives/video/prediction/halfpel_prediction.h"

namespace kvx::mpeg2 {

/// Serves one picture, on any number of threads.
class MotionCompensator {
public:
    MotionCompensator(const FrameFormat& format, PictureStructure structure, Samples forward_frame,
                      Samples backward_frame);

    /// For the second field of a reference frame: the field of the other parity is that frame's first (7.6.2.1).
    void refer_to_first_field(Samples own_frame);

    /// The reference of direction `s`: the whole frame, or its field of one parity.
    const Samples& frame(int s) const { return frames_[s]; }
    const Samples& field(int s, int parity) const { return fields_[s][parity]; }

    /// Writes the prediction of the macroblock at (x, y), in samples of the picture, to `target`. False if a vector
    /// points outside its reference; the nearest block inside is taken then.
    bool predict(const Motion& motion, int x, int y, const Samples& target) const;

    /// The luma that predicts the macroblock of a frame picture at (x, y) as a whole by `vector` from direction `s`:
    /// where it starts in the reference, before the half-sample interpolation; null where the vector points outside.
    const uint8_t* frame_luma(int s, MotionVector vector, int x, int y) const {
        const Area area{x, y, 16, frame_height_};
        if (clamped(area, vector) != vector) return nullptr;
        return frames_[s].planes[0] + luma_offset(frames_[s], area, vector);
    }

private:
    /// A block of 16 luma columns with its chroma, in the rows of its reference.
    struct Area {
        int x;
        int y;
        int height;
        int reference_height;
    };

    /// The vector nearest to `wanted` whose block lies inside the reference. The chroma vector is rounded toward
    /// zero, so its block lies inside whenever the luma block does.
    MotionVector clamped(Area area, MotionVector wanted) const {
        return {std::clamp(wanted.x, -2 * area.x, 2 * (width_ - 16 - area.x)),
                std::clamp(wanted.y, -2 * area.y, 2 * (area.reference_height - area.height - area.y))};
    }
    static ptrdiff_t luma_offset(const Samples& reference, Area area, MotionVector vector) {
        return (area.y + (vector.y >> 1)) * reference.luma_stride + area.x + (vector.x >> 1);
    }

    bool predict_direction(const Motion& motion, int s, int x, int y, const Samples& target, bool average) const;
    bool predict_dual_prime(const Motion& motion, int x, int y, const Samples& target) const;
    bool predict_area(const Samples& reference, Area area, MotionVector vector, const Samples& target,
                      bool average) const;

    int width_;
    int frame_height_;
    PictureStructure structure_;
    std::array<Samples, 2> frames_;
    std::array<std::array<Samples, 2>, 2> fields_;
    const HalfpelKernels& luma_kernels_;
    const HalfpelKernels& chroma_kernels_;
};

}  // namespace kvx::mpeg2
