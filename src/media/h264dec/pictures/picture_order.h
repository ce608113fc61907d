// Picture order counts (8.2.1) and the detection of gaps in frame_num (8.2.5.2).
#pragma once

#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

class PictureOrder {
public:
    /// The counts of the next picture in decoding order. A field has its count in both places.
    OrderCounts next(const Sps& sps, const SliceHeader& header);

    /// The same for a frame that stands for a gap. It has no counts where they are coded explicitly.
    OrderCounts next_missing(const Sps& sps, const SliceHeader& header);

    /// After a picture that unmarked all references; `rebased` are its counts as they stand afterwards.
    void restart_after(const OrderCounts& rebased, Structure structure);

    /// How many values of frame_num were left out on purpose before this picture.
    int missing_frames(const Sps& sps, const SliceHeader& header) const;

private:
    int64_t count_from_lsb(const Sps& sps, const SliceHeader& header);
    int64_t expected_count(const Sps& sps, const SliceHeader& header) const;

    int64_t previous_msb_ = 0;
    int64_t previous_lsb_ = 0;
    int64_t frame_num_offset_ = 0;
    int previous_frame_num_ = 0;
    int previous_reference_frame_num_ = 0;
};

}  // namespace kvx::h264
