/*
 * Holds the table of direct conversions and adapts pictures to what its functions expect. `find`
 * maps YV12 to YUV 4:2:0, searches the table and returns an object that remembers which sides were
 * YV12. Calling that object checks the size, exchanges the chroma planes where needed and runs the
 * function. Planar 4:2:2 sources without a row of their own borrow the 4:2:0 conversions by
 * dropping every other chroma row.
 */
#include "media/video/processing/format_conversion.h"

#include <utility>

#include "primitives/image/planes.h"

namespace kvx {
namespace {

using enum ColorFormat;

// One direct conversion. `rule` tells which picture sizes `convert` accepts, and is checked before
// it is called.
struct Row {
    ColorFormat from;
    ColorFormat to;
    ColorConversion* convert;
    SizeRule rule = {};
};

// The first row that matches wins. A row with `kYv12` would never match, since `find` replaces
// that format before it compares. Rows with `copy_planes` count as copies, so
// `ColorSpaceConversion` handles their planes itself. A new row from `kYuv422` takes precedence
// over the detour through 4:2:0 in `find`.
constexpr Row kConversions[] = {
    {kYuv420RangeMapped, kYuv420, copy_planes},
    {kYuv420a, kYuv420, copy_planes},
    {kGrayAlpha, kGray, copy_planes},
    {kNv12, kYuy2, convert_nv12_to_yuy2, kPairs},
    {kNv12, kUyvy, convert_nv12_to_uyvy, kPairs},
    {kNv12, kYuv420, convert_nv12_to_yuv420, kPairs},
    {kYuy2, kNv12, convert_yuy2_to_nv12, kPairs},
    {kYuy2, kUyvy, convert_yuy2_to_uyvy, kPairs},
    {kYuy2, kYuv420, convert_yuy2_to_yuv420, kPairs},
    {kYuy2, kYuv422, convert_yuy2_to_yuv422, kPairs},
    {kYuy2, kBgr32, with_alpha<convert_yuy2_to_bgr32, 0>, kPairs},
    {kYuy2, kBgr24, convert_yuy2_to_bgr24, kPairs},
    {kYuy2, kBgr565, convert_yuy2_to_bgr565},
    {kYuy2, kBgr555, convert_yuy2_to_bgr555},
    {kYuy2, kBgr444, convert_yuy2_to_bgr444},
    {kUyvy, kNv12, convert_uyvy_to_nv12, kPairs},
    {kUyvy, kYuy2, convert_uyvy_to_yuy2, kPairs},
    {kUyvy, kYuv420, convert_uyvy_to_yuv420, kPairs},
    {kUyvy, kYuv422, convert_uyvy_to_yuv422, kPairs},
    {kUyvy, kBgr32, with_alpha<convert_uyvy_to_bgr32, 0>},
    {kYuv444, kYuv420, convert_yuv444_to_yuv420},
    {kYuv444, kYuv422, convert_yuv444_to_yuv422},
    {kYuv411, kYuv420, convert_yuv411_to_yuv420},
    {kGray, kYuv420, convert_gray_to_yuv420},
    {kYuv420, kNv12, convert_yuv420_to_nv12, kPairs},
    {kYuv420, kYuy2, convert_yuv420_to_yuy2, kPairs},
    {kYuv420, kUyvy, convert_yuv420_to_uyvy, kPairs},
    {kYuv420, kYuv411, convert_yuv420_to_yuv411, kQuads},
    {kYuv420, kYuv422, convert_yuv420_to_yuv422, kPairs},
    {kYuv420, kYuv444, convert_yuv420_to_yuv444},
    {kYuv420, kY41p, convert_yuv420_to_y41p},
    {kYuv420, kBgr32, with_alpha<convert_whole_yuv420_to_bgr32, 0>},
    {kYuv420, kBgr24, convert_whole_yuv420_to_bgr24},
    {kYuv420, kBgr565, convert_yuv420_to_bgr565},
    {kYuv420, kBgr555, convert_yuv420_to_bgr555},
    {kYuv420, kBgr444, convert_yuv420_to_bgr444},
    {kYuv422, kYuv420, convert_yuv422_to_yuv420, kPairs},
    {kYuv422a, kYuv420, convert_yuv422_to_yuv420, kPairs},
    {kYuv422a, kYuy2, convert_yuv422_to_yuy2, kPairs},
    {kY41p, kYuv420, convert_y41p_to_yuv420},
    {kBgr32, kYuy2, convert_bgr32_to_yuy2, kPairs},
    {kBgr32, kUyvy, convert_bgr32_to_uyvy},
    {kBgr32, kYuv420, convert_whole_bgr32_to_yuv420, kBlocks},
    {kBgr32, kBgr24, convert_bgr32_to_bgr24},
    {kBgr24, kYuy2, convert_bgr24_to_yuy2, kPairs},
    {kBgr24, kYuv420, convert_whole_bgr24_to_yuv420, kBlocks},
    {kBgr24, kBgr32, with_alpha<convert_bgr24_to_bgr32, 0>},
    {kBgr565, kYuy2, convert_bgr565_to_yuy2, kPairs},
    {kBgr565, kYuv420, convert_bgr565_to_yuv420, kBlocks},
    {kBgr565, kBgr24, convert_bgr565_to_bgr24},
    {kBgr555, kYuy2, convert_bgr555_to_yuy2, kPairs},
    {kBgr555, kYuv420, convert_bgr555_to_yuv420, kBlocks},
    {kBgr555, kBgr24, convert_bgr555_to_bgr24},
};

/// YV12 is YUV 4:2:0 with its chroma planes exchanged.
ColorFormat with_cb_first(ColorFormat format) {
    return format == kYv12 ? kYuv420 : format;
}

}  // namespace

PrimitiveStatus copy_planes(const ConstImageView& src, const ImageView& dst) {
    // Stops at the first index where either side has no rows. From YUV 4:2:0 with alpha to plain
    // 4:2:0, that leaves out the alpha plane.
    for (size_t i = 0; i < dst.planes.size() && src.planes[i].height > 0 && dst.planes[i].height > 0; ++i) {
        if (const auto status = copy_plane_u8(src.planes[i], dst.planes[i]); failed(status)) return status;
    }
    return PrimitiveStatus::kOk;
}

FormatConversion::FormatConversion(ColorFormat from, ColorFormat to, ColorConversion* convert, SizeRule rule)
    : convert_(convert), rule_(rule), source_is_yv12_(from == kYv12), target_is_yv12_(to == kYv12) {}

std::optional<FormatConversion> FormatConversion::find(ColorFormat from, ColorFormat to) {
    // Covers YV12 to YUV 4:2:0 too, where one side is exchanged. From YV12 to YV12 both sides are
    // exchanged, which again puts each chroma plane in its own place.
    if (with_cb_first(from) == with_cb_first(to)) return FormatConversion(from, to, copy_planes);
    for (const Row& row : kConversions) {
        if (row.from == with_cb_first(from) && row.to == with_cb_first(to))
            return FormatConversion(from, to, row.convert, row.rule);
    }
    if (from != kYuv422) return std::nullopt;

    // Goes one level deep at most, because the inner call starts from `kYuv420` and cannot reach
    // this point. `to` is passed on unchanged, so that a YV12 target still gets its planes
    // exchanged. For example, `kYuv422` to `kBgr24` runs the 4:2:0 function for `kBgr24`.
    std::optional<FormatConversion> as_yuv420 = find(kYuv420, to);
    if (as_yuv420) as_yuv420->skips_odd_chroma_rows_ = true;
    return as_yuv420;
}

// Both views are taken by value, so exchanging planes or skipping rows does not change those of
// the caller.
PrimitiveStatus FormatConversion::operator()(ConstImageView src, ImageView dst) const {
    // Looks at the target's size alone; the caller has to make sure that the source has the same.
    if (rule_.fault({dst.width, dst.height})) return PrimitiveStatus::kBadSize;
    if (source_is_yv12_) std::swap(src.planes[1], src.planes[2]);
    if (target_is_yv12_) std::swap(dst.planes[1], dst.planes[2]);
    if (skips_odd_chroma_rows_) {
        // 4:2:2 has a chroma row for each luma row and 4:2:0 one for every two. With 480 luma
        // rows, the even ones of 480 chroma rows leave the 240 that the conversion reads.
        for (int i : {1, 2}) src.planes[i] = src.planes[i].field(0);
    }
    return convert_(src, dst);
}

}  // namespace kvx
