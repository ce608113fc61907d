// Finds the B pictures at a point of entry that predict from a picture before it, which no decoder has.
#pragma once

#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg2 {

/// The B pictures that follow the first I picture of a group in the stream, up to the next I or P picture, predict
/// forward from the group before, unless the group is closed; where broken_link is set, that picture is gone too
/// (ISO/IEC 13818-2 6.3.8). Where reading begins with such a group, or the link is broken, they can't be shown.
class LeadingPictures {
public:
    /// Call it for every picture in the order of the stream, with the headers in front of it. False: the picture
    /// predicts from a reference that the stream no longer holds.
    bool decodable(ByteSpan frame);
    /// Reading begins again, as after a seek.
    void reset() { *this = LeadingPictures(); }

private:
    bool has_reference_ = false;   ///< An I or P picture has passed since reading began.
    bool forward_missing_ = true;  ///< The reference before the last group's first one isn't there.
    bool awaits_second_field_ = false;
    int references_in_group_ = 0;  ///< I and P frames since the last group header.
};

}  // namespace kvx::mpeg2
