// Which primitive converts between two colour formats, and how it is given their planes.
#pragma once

#include <optional>

#include "media/core/color_format.h"
#include "primitives/color/conversions.h"

namespace kvx {

/// Makes a `ColorConversion` of one that takes the fourth byte of its pixels.
template <ColorConversionWithAlpha* Convert, uint8_t Alpha>
PrimitiveStatus with_alpha(const ConstImageView& src, const ImageView& dst) {
    return Convert(src, dst, Alpha);
}

/// Copies the planes that both pictures have.
ColorConversion copy_planes;

/// One pass from a colour format to another.
class FormatConversion {
public:
    /// Runs `convert`, which takes the sizes of `rule`, between two formats of which it knows YV12 as YUV 4:2:0.
    FormatConversion(ColorFormat from, ColorFormat to, ColorConversion* convert, SizeRule rule = {});

    /// Nothing for a pair that takes more than one pass.
    static std::optional<FormatConversion> find(ColorFormat from, ColorFormat to);

    /// `kBadSize`, without a conversion, for the sizes that `fault` names.
    PrimitiveStatus operator()(ConstImageView src, ImageView dst) const;

    /// Why pictures of `size` are refused, if they are.
    std::optional<SizeFault> fault(ImageSize size) const { return rule_.fault(size); }

    /// Whether the planes only have to be copied.
    bool is_copy() const { return convert_ == copy_planes; }

private:
    ColorConversion* convert_;
    SizeRule rule_;
    bool source_is_yv12_;
    bool target_is_yv12_;
    bool skips_odd_chroma_rows_ = false;
};

}  // namespace kvx
