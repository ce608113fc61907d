#include "media/mpeg2/coding/motion_compensation.h"

#include <algorithm>

#include "primitives/memory/cache_lines.h"

namespace kvx::mpeg2 {

MotionCompensator::MotionCompensator(const FrameFormat& format, PictureStructure structure, Samples forward_frame,
                                     Samples backward_frame)
    : width_(16 * format.mb_width),
      frame_height_(16 * format.mb_height),
      structure_(structure),
      frames_{forward_frame, backward_frame},
      fields_{{{forward_frame.field(0), forward_frame.field(1)}, {backward_frame.field(0), backward_frame.field(1)}}},
      luma_kernels_(halfpel_kernel_table().of(16)),
      chroma_kernels_(halfpel_kernel_table().of(16 >> format.chroma_shift_x())) {}

void MotionCompensator::refer_to_first_field(Samples own_frame) {
    const int first_parity = 1 - parity_of(structure_);
    fields_[0][first_parity] = own_frame.field(first_parity);
}

bool MotionCompensator::predict(const Motion& motion, int x, int y, const Samples& target) const {
    if (motion.type == MotionType::kDualPrime) return predict_dual_prime(motion, x, y, target);
    const bool forward = motion.directions & kForward;
    bool inside = !forward || predict_direction(motion, 0, x, y, target, false);
    if (motion.directions & kBackward) inside &= predict_direction(motion, 1, x, y, target, forward);
    return inside;
}

bool MotionCompensator::predict_direction(const Motion& motion, int s, int x, int y, const Samples& target,
                                          bool average) const {
    const bool frame_picture = structure_ == PictureStructure::kFrame;
    const int field_height = frame_height_ / 2;
    if (motion.type == MotionType::kWhole) {
        const Samples& reference = frame_picture ? frames_[s] : fields_[s][motion.field_select[0][s]];
        const Area area{x, y, 16, frame_picture ? frame_height_ : field_height};
        return predict_area(reference, area, motion.vectors[0][s], target, average);
    }
    bool inside = true;
    for (int r = 0; r < 2; ++r) {
        const Area area{x, frame_picture ? y / 2 : y + 8 * r, 8, field_height};
        const Samples part = frame_picture ? target.field(r) : target.at(0, 8 * r);
        inside &= predict_area(fields_[s][motion.field_select[r][s]], area, motion.vectors[r][s], part, average);
    }
    return inside;
}

bool MotionCompensator::predict_dual_prime(const Motion& motion, int x, int y, const Samples& target) const {
    const auto predict_field = [&](int parity, Area area, const Samples& field) {
        const bool inside = predict_area(fields_[0][parity], area, motion.vectors[0][0], field, false);
        return predict_area(fields_[0][1 - parity], area, motion.opposite_vectors[parity], field, true) && inside;
    };
    const int field_height = frame_height_ / 2;
    if (structure_ != PictureStructure::kFrame)
        return predict_field(parity_of(structure_), {x, y, 16, field_height}, target);
    const Area area{x, y / 2, 8, field_height};
    const bool inside = predict_field(0, area, target.field(0));
    return predict_field(1, area, target.field(1)) && inside;
}

inline bool MotionCompensator::predict_area(const Samples& reference, Area area, MotionVector wanted,
                                            const Samples& target, bool average) const {
    const MotionVector vector = clamped(area, wanted);
    const auto kernel = [average](const HalfpelKernels& kernels, MotionVector v) {
        return (average ? kernels.average : kernels.interpolate)[halfpel_cell(halfpel_position(v.x, v.y), 0)];
    };

    // The macroblocks to the right take the next cache line of each of these rows, which lie too far apart for the
    // processor to see them coming; asked for now, they save a 1080p decode some 6 % of its time. The target's lines
    // come with the right to write them, as another core often held them last: the caller's, which read the memory
    // that it lends, or the one that decoded the picture before. Nothing is asked for a target no wider than a line,
    // one macroblock's, into which an encoder tries its candidates: its motion search has just read those rows, and
    // the requests of each candidate cost a 720p MPEG-2 encode 1.4 % of its instructions.
    const bool target_is_wide = target.luma_stride > kCacheLine;
    if (target.has_luma) {
        const uint8_t* const luma = reference.planes[0] + luma_offset(reference, area, vector);
        kernel(luma_kernels_, vector)(luma, reference.luma_stride, target.planes[0], target.luma_stride, area.height);
        if (target_is_wide) {
            prefetch_next_lines(luma, reference.luma_stride, area.height + 1);
            prefetch_next_lines_for_writing(target.planes[0], target.luma_stride, area.height);
        }
    }
    if (!target.has_chroma) return vector == wanted;

    const MotionVector chroma{reference.shift_x ? vector.x / 2 : vector.x, reference.shift_y ? vector.y / 2 : vector.y};
    const ptrdiff_t chroma_offset = ((area.y >> reference.shift_y) + (chroma.y >> 1)) * reference.chroma_stride +
                                    (area.x >> reference.shift_x) + (chroma.x >> 1);
    HalfpelKernel* const chroma_kernel = kernel(chroma_kernels_, chroma);
    const int chroma_height = area.height >> reference.shift_y;
    for (int plane = 1; plane <= 2; ++plane) {
        chroma_kernel(reference.planes[plane] + chroma_offset, reference.chroma_stride, target.planes[plane],
                      target.chroma_stride, chroma_height);
        if (!target_is_wide) continue;
        prefetch_next_lines(reference.planes[plane] + chroma_offset, reference.chroma_stride, chroma_height + 1);
        prefetch_next_lines_for_writing(target.planes[plane], target.chroma_stride, chroma_height);
    }
    return vector == wanted;
}

}  // namespace kvx::mpeg2
