// Forms the prediction of a macroblock (ISO/IEC 13818-2 7.6), for every chroma format, structure and direction.
#pragma once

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

private:
    /// A block of 16 luma columns with its chroma, in the rows of its reference.
    struct Area {
        int x;
        int y;
        int height;
        int reference_height;
    };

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
