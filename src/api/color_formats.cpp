/*
 * Translates colour formats between the public integer codes and the library's enum, both ways, by
 * a linear search of one constant table. Each direction searches its own column and returns the
 * other, so a new format needs a single row here to work both ways. Nothing is changed at run
 * time.
 */
#include "api/color_formats.h"

#include <algorithm>
#include <iterator>

#include "corvana/media_types.h"

namespace kovix::codecs {
namespace {

struct Counterparts {
    kvx::ColorFormat kvx;
    int code;
};

/// The first row that fits holds.
constexpr Counterparts kColorFormats[] = {
    {kvx::ColorFormat::kYv12, ColorFormat::YV12},       {kvx::ColorFormat::kNv12, ColorFormat::NV12},
    {kvx::ColorFormat::kYuy2, ColorFormat::YUY2},       {kvx::ColorFormat::kUyvy, ColorFormat::UYVY},
    {kvx::ColorFormat::kYuv411, ColorFormat::YUV411},   {kvx::ColorFormat::kYuv420, ColorFormat::YUV420},
    {kvx::ColorFormat::kYuv422, ColorFormat::YUV422},   {kvx::ColorFormat::kYuv444, ColorFormat::YUV444},
    {kvx::ColorFormat::kY411, ColorFormat::Y411},       {kvx::ColorFormat::kY41p, ColorFormat::Y41P},
    {kvx::ColorFormat::kBgr32, ColorFormat::BGR32},     {kvx::ColorFormat::kBgr32, ColorFormat::BGRA32},
    {kvx::ColorFormat::kBgr24, ColorFormat::BGR24},     {kvx::ColorFormat::kBgr565, ColorFormat::BGR565},
    {kvx::ColorFormat::kBgr555, ColorFormat::BGR555},   {kvx::ColorFormat::kBgr444, ColorFormat::BGR444},
    {kvx::ColorFormat::kGray, ColorFormat::GRAY},       {kvx::ColorFormat::kYuv420a, ColorFormat::YUV420A},
    {kvx::ColorFormat::kYuv422a, ColorFormat::YUV422A}, {kvx::ColorFormat::kYuv444a, ColorFormat::YUV444A},
    {kvx::ColorFormat::kYvu9, ColorFormat::YVU9},
};

}  // namespace

// `kBgr32` stands in two rows, and the search stops at the one with `BGR32`. Swapping those rows
// would make this return `BGRA32` instead. A round trip therefore loses the distinction: `BGRA32`
// becomes `kBgr32`, which comes back as `BGR32`.
int map_kvx_color_format_to_public(kvx::ColorFormat format) {
    const auto* row = std::ranges::find(kColorFormats, format, &Counterparts::kvx);
    return row != std::end(kColorFormats) ? row->code : ColorFormat::Unknown;
}

kvx::ColorFormat map_public_color_format_to_kvx(int format) {
    // An integer that matches no row leaves `row` at the end of the table, which must not be
    // dereferenced, hence the test below.
    const auto* row = std::ranges::find(kColorFormats, format, &Counterparts::code);
    return row != std::end(kColorFormats) ? row->kvx : kvx::ColorFormat::kNone;
}

}  // namespace kovix::codecs
