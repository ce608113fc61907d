/*
 * A fixed table gives the planes of the formats that have them, and two lookups search it from the
 * start. The second builds on the first and also refuses a caller whose plane table is too short.
 */
#include "media/core/color_format.h"

namespace kvx {
namespace {

using enum ColorFormat;

constexpr PlaneFormat kFull{1, 1}, kHalfWidth{2, 1}, kHalved{2, 2}, kQuarterWidth{4, 1}, kQuartered{4, 4};

// A plane's numbers are width divisor, height divisor, elements and pitch multiplier, and those
// left out are 1. For kYuy2, {2, 1, 4} puts 2 pixels in 4 samples, so 720 pixels take 360 cells or
// 1440 bytes. The multiplier 2 of kYv12 keeps its first pitch even: 5 bytes become 6.
constexpr ColorFormatLayout kLayouts[] = {
    {kYv12, 3, 8, 1, {{{1, 1, 1, 2}, kHalved, kHalved}}},
    {kNv12, 2, 8, 2, {{kFull, {1, 2}}}},
    {kYuy2, 1, 8, 2, {{{2, 1, 4}}}},
    {kUyvy, 1, 8, 2, {{{2, 1, 4}}}},
    {kYuv411, 3, 8, 1, {{kFull, kQuarterWidth, kQuarterWidth}}},
    {kYuv420, 3, 8, 1, {{kFull, kHalved, kHalved}}},
    {kYuv422, 3, 8, 1, {{kFull, kHalfWidth, kHalfWidth}}},
    {kYuv444, 3, 8, 1, {{kFull, kFull, kFull}}},
    {kYuv420RangeMapped, 3, 8, 1, {{kFull, kHalved, kHalved}}},
    {kY411, 1, 8, 2, {{{4, 1, 6}}}},
    {kY41p, 1, 8, 2, {{{8, 1, 12}}}},
    {kBgr32, 1, 8, 1, {{{1, 1, 4}}}},
    {kBgr24, 1, 8, 4, {{{1, 1, 3}}}},
    {kBgr565, 1, 16, 2, {{kFull}}},
    {kBgr555, 1, 16, 2, {{kFull}}},
    {kBgr444, 1, 16, 2, {{kFull}}},
    {kGray, 1, 8, 1, {{kFull}}},
    {kGrayAlpha, 2, 8, 1, {{kFull, kFull}}},
    {kYuv420a, 4, 8, 1, {{kFull, kHalved, kHalved, kFull}}},
    {kYuv422a, 4, 8, 1, {{kFull, kHalfWidth, kHalfWidth, kFull}}},
    {kYuv444a, 4, 8, 1, {{kFull, kFull, kFull, kFull}}},
    {kYvu9, 3, 8, 1, {{kFull, kQuartered, kQuartered}}},
};

}  // namespace

// The result points into the static table, so it stays valid and nobody frees it. kNone,
// kOpaque256 and kOpaque16 have no row and give null.
const ColorFormatLayout* find_color_format(ColorFormat format) {
    for (const ColorFormatLayout& layout : kLayouts)
        if (layout.format == format) return &layout;
    return nullptr;
}

const ColorFormatLayout* find_color_format(ColorFormat format, int plane_count) {
    const ColorFormatLayout* layout = find_color_format(format);
    // More planes than needed are accepted: kYuv420 passes with 4 and fails with 2.
    return layout && plane_count >= layout->plane_count ? layout : nullptr;
}

}  // namespace kvx
