// Derives the times of an MPEG video stream's pictures from their headers.
#pragma once

#include <cstdint>
#include <vector>

#include "media/mpeg2/headers/picture_header.h"

namespace kvx::mpeg2 {

/// Counts in fields, two to a frame period. Display starts one frame after decoding, which leaves room for reordering.
class MpegVideoClock {
public:
    struct Times {
        int64_t presentation;
        int64_t decoding;
    };

    explicit MpegVideoClock(bool progressive_sequence = true) : progressive_sequence_(progressive_sequence) {}

    /// Call it for every picture, in the order of the stream.
    Times next(const PictureHeader& header, const PictureCodingExtension& coding, bool starts_group);
    /// The field from which the group or the I frame of the last picture is shown, after all that came before it.
    int64_t shown_from() const { return base_ + kDisplayDelay; }

private:
    static constexpr int kDisplayDelay = 2;

    int frames_after_base(const PictureHeader& header) const;
    /// At an I frame, the start of a group or the first picture: the base from which the frames that follow are placed.
    void start_base(const PictureHeader& header, bool starts_group);
    /// The place of the frame in the display order of the frames since the base.
    int place_in_group(const PictureHeader& header);
    int64_t presentation_of(int place, const PictureCodingExtension& coding) const;

    bool progressive_sequence_;
    bool pulldown_ = false;
    bool doubled_ = false;  ///< The frames in front of this one in the group's display are each shown twice.
    bool awaits_second_field_ = false;
    int64_t fields_ = 0;  ///< Of all pictures so far.
    int64_t base_ = 0;    ///< `fields_` at the last I frame.
    int64_t frames_since_base_ = 0;
    int64_t least_fields_ = 0;       ///< That the frames so far take at the least, by their temporal references.
    int base_reference_ = 0;         ///< The temporal_reference of the frame that is shown at the base.
    bool references_known_ = false;  ///< Whether `base_reference_` counts from a group header, not from a guess.
    int64_t last_presentation_ = 0;
    int64_t last_reference_presentation_ = 0;
    /// The fields that each frame of the group since the base is shown for, by its place in display; 0 for those yet
    /// to come.
    std::vector<uint8_t> shown_fields_;
};

}  // namespace kvx::mpeg2
