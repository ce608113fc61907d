// Converts frames between two public colour formats: directly, or else by way of YUV 4:2:0.
#pragma once

#include <optional>
#include <string>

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
    /// Why `convert` refuses frames of the size, a sentence; empty when it takes them.
    std::string sizeRefusal() const;

private:
    kvx::ImageSize size_;
    int source_format_;
    int target_format_;
    std::optional<kvx::FormatConversion> first_step_;
    std::optional<WorkFrame> intermediate_;
    std::optional<kvx::FormatConversion> last_step_;
};

}  // namespace kovix::codecs
