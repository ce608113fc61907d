// Construction of the reference picture lists of a slice (8.2.4).
#pragma once

#include "media/h264dec/pictures/picture_numbers.h"

namespace kvx::h264 {

using StoredList = std::vector<StoredPicture>;

/// The lists at the sizes that `header` asks for, with empty entries where the buffer has no such picture.
/// `order_count` is that of the current frame or field.
std::array<StoredList, 2> build_reference_lists(const PictureNumbers& numbers, const SliceHeader& header,
                                                int32_t order_count);

}  // namespace kvx::h264
