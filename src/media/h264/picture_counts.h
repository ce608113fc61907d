// The picture order counts of an H.264 stream (ISO/IEC 14496-10 8.2.1), read from its parameter sets and slice headers
// without decoding it, for code that moves pictures between containers that time them in different ways.
#pragma once

#include <cstdint>
#include <optional>

#include "media/h264/parameter_set_table.h"
#include "media/h264/picture_order.h"

namespace kvx::h264 {

class PictureCounts {
public:
    struct Count {
        bool idr;  ///< Counts start again here.
        int32_t order;
    };

    /// Takes any NAL unit; keeps the parameter sets.
    void take_parameter_set(ByteSpan nal_unit);
    /// Once for each picture, in decoding order, with its first slice. Nothing where its parameter sets are missing or
    /// the header can't be read.
    std::optional<Count> take_first_slice(ByteSpan nal_unit);

    /// How many pictures the stream says may precede one in decoding order and follow it in output order
    /// (max_num_reorder_frames, E.2.1); 0 where it doesn't say.
    int stated_reorder_depth() const { return stated_reorder_depth_; }
    /// How many pictures may wait for their output at most: the stated depth, or else all that the decoded picture
    /// buffer of the stream's level holds (MaxDpbMbs, Table A-1).
    int reorder_bound() const { return stated_ ? stated_reorder_depth_ : buffer_size_; }

private:
    ParameterSetTable sets_;
    PictureOrder counter_;
    int stated_reorder_depth_ = 0;
    bool stated_ = false;
    int buffer_size_ = 0;
};

}  // namespace kvx::h264
