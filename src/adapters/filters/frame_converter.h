// Converts frames between two public colour formats: directly, or else by way of YUV 4:2:0.
#pragma once

#include <optional>

#include "adapters/filters/frame_view.h"
#include "media/video/processing/format_conversion.h"

namespace kovix::codecs {

class FrameConverter {
public:
    /// For frames of the size and colour format of `source`.
    FrameConverter(const FrameLayout& source, int target_format);

    /// `kUnsupportedMode` when there is no way between the formats.
    kvx::PrimitiveStatus convert(const kvx::ConstImageView& source, const kvx::ImageView& target);
    bool hasWay() const { return last_step_.has_value(); }

private:
    std::optional<kvx::FormatConversion> first_step_;
    std::optional<WorkFrame> intermediate_;
    std::optional<kvx::FormatConversion> last_step_;
};

}  // namespace kovix::codecs
