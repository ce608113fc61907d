// All that the slices of one picture need to know. It doesn't change while they are decoded.
#pragma once

#include "media/mpeg2/coding/motion_compensation.h"
#include "media/mpeg2/decoder/sequence_state.h"

namespace kvx::mpeg2 {

struct PictureContext {
    const SequenceState& sequence;
    PictureCodingType type;
    PictureCodingExtension coding;  ///< Of an MPEG-1 picture: what its header says and implies.
    std::array<bool, 2> full_pel;
    Samples target;  ///< The frame or field.
    MotionCompensator predictor;
    /// The luma rows above `direct_rows` are written here instead of to `target`.
    Samples direct;
    int direct_rows = 0;

    /// Where the macroblock at (x, y) is written, in luma samples.
    Samples at(int x, int y) const { return y < direct_rows ? direct.at(x, y) : target.at(x, y); }

    bool is_frame() const { return coding.picture_structure == PictureStructure::kFrame; }
    int parity() const { return parity_of(coding.picture_structure); }
    int mb_width() const { return sequence.format().mb_width; }
    int mb_count() const { return mb_width() * sequence.format().mb_rows(coding.picture_structure); }
};

}  // namespace kvx::mpeg2
