// Picture order counts (8.2.1) and the detection of gaps in frame_num (8.2.5.2).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "media/core/stream_records.h"
#include "media/h264/picture_structure.h"
#include "media/h264/slice_header.h"
#include "media/h264/sps.h"

namespace kvx::h264 {

/// TopFieldOrderCnt and BottomFieldOrderCnt
struct OrderCounts {
    std::array<int32_t, 2> of_field = {0, 0};

    /// PicOrderCnt() (8-1)
    int32_t of(Structure structure) const {
        return structure == Structure::kFrame ? std::min(of_field[0], of_field[1]) : of_field[parity_of(structure)];
    }
};

/// How a frame shows its fields by their counts alone: the one of the lower count first (8.2.1), and both at once, as
/// a progressive frame is, where the counts are equal.
InterlaceType field_order_of(const OrderCounts& counts);

/// How a frame picture shows its fields: as the pic_struct of its picture timing states (Table D-1), which shows it
/// whole where it names no pair of fields, and by its counts where there is no timing.
InterlaceType field_order_of_frame(const OrderCounts& counts, std::optional<int> pic_struct);

/// How a stream that begins with this picture shows its fields. A field picture is itself the first; a frame shows
/// them as `field_order_of_frame` tells.
InterlaceType field_order_of(const Sps& sps, const SliceHeader& first, std::optional<int> pic_struct);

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
