// Fills the macroblocks that a damaged or incomplete picture doesn't supply.
#pragma once

#include <span>

#include "media/h264dec/macroblocks/macroblock_grid.h"
#include "media/h264dec/reconstruction/picture_canvas.h"

namespace kvx::h264 {

/// The picture that stands in for what `slice` failed to supply; null when there is none.
inline const Frame* concealment_source(const CodedPicture& picture, const Slice& slice) {
    for (const ReferencePicture& reference : slice.lists[0])
        if (reference.frame != picture.frame.get()) return reference.frame;
    return picture.previous_frame.get();
}

/// Copies the `count` macroblocks from `at` rightwards from the same place in `source`, or makes them grey without one.
/// Their records, from `records` on, become those of macroblocks without motion and coefficients, so that deblocking
/// and later pictures find nothing stale in them. A damaged picture may lose all its macroblocks, so a run of them is
/// copied a line at a time.
template <typename Sample>
void conceal_macroblocks(const CodedPicture& picture, const Frame* source, MacroblockPosition at, int count,
                         Macroblock* records) {
    for (Macroblock& record : std::span(records, count)) {
        record.clear();
        record.slice = Macroblock::kConcealed;
        record.kind = MacroblockKind::kInter;
        record.field = picture.is_field();
        record.qp = 0;
        record.pictures.fill({Macroblock::kNoPicture, Macroblock::kNoPicture});
    }

    const FrameLayout& layout = picture.frame->layout();
    const PictureCanvas<Sample> canvas(picture, *picture.frame);
    const SampleArrays<Sample> target = canvas.macroblock(at, false);
    const SampleArrays<Sample> original =
        source ? PictureCanvas<Sample>(picture, *source).macroblock(at, false) : target;
    if (source) source->progress.wait(picture.structure, 16 * (at.y + 1) << picture.is_field());
    for (int component = 0; component < 3; ++component) {
        const auto grey =
            static_cast<Sample>(1 << ((component == 0 ? layout.bit_depth_luma : layout.bit_depth_chroma) - 1));
        const int width = count * canvas.width(component);
        for (int y = 0; y < canvas.height(component); ++y) {
            Sample* const row = target.plane(component).row(y);
            if (source) {
                std::copy_n(original.plane(component).row(y), width, row);
            } else {
                std::fill_n(row, width, grey);
            }
        }
    }
}

}  // namespace kvx::h264
