/*
 * Looks up the one-pass conversion between two colour formats and either hands it views of all the
 * planes or copies them one by one. `Process` checks the picture sizes, then the pair of formats,
 * and only for a real conversion the sample sizes. The copying path goes through `copy_picture`
 * and `copy_plane`, which decide for each plane whether to narrow, range-map or copy it. Painting
 * the corner block is separate and writes straight into the picture.
 */
#include "media/video/processing/color_space_conversion.h"

#include <algorithm>

#include "media/video/processing/format_conversion.h"
#include "primitives/image/planes.h"
#include "primitives/image/range_mapping.h"

namespace kvx {
namespace {

using enum ColorFormat;

ImageView view_of(const VideoData& picture) {
    ImageView view{picture.Width(), picture.Height()};
    for (int i = 0; i < picture.PlaneCount(); ++i) view.planes[i] = picture.GetPlane(i);
    return view;
}

/// The conversions know only the sample size that a format has by default.
bool has_default_samples(const VideoData& picture) {
    // A format without a layout gives a null pointer here, and the test below then fails for the
    // first plane.
    const ColorFormatLayout* layout = find_color_format(picture.GetColorFormat());
    return std::ranges::all_of(picture.Planes(), [layout](const VideoData::PlaneInfo& plane) {
        return layout && plane.sample_size == layout->bit_depth / 8;
    });
}

PrimitiveStatus narrow_plane(Plane<const uint16_t> src, int bit_depth, Plane<uint8_t> dst) {
    // Rounds to nearest: for 10 bits the shift is 2 and the half is 2, so 514 becomes 129. The top
    // value 1023 would round up to 256, hence the limit of 255. A depth of 8 or less shifts by 0
    // and only limits.
    const int shift = std::clamp(bit_depth - 8, 0, 8);
    const auto narrow = [shift, half = (1 << shift) >> 1](uint16_t sample) {
        return std::min((sample + half) >> shift, 255);
    };
    return image::map(dst, narrow, src);
}

Status copy_plane(const VideoData& in, int in_index, VideoData& out, int out_index) {
    const VideoData::PlaneInfo& source = in.Planes()[in_index];
    const int target_sample_size = out.Planes()[out_index].sample_size;
    const Plane<uint8_t> dst = out.GetPlane(out_index);

    PrimitiveStatus status;
    // Narrowing has to be tested before the sizes are compared, as it is the one mismatch that is
    // accepted. An 8-bit source for a 16-bit target ends in `kUnsupported`.
    if (source.sample_size == 2 && target_sample_size == 1) {
        status = narrow_plane(in.GetPlane<uint16_t>(in_index), source.bit_depth, dst);
    } else if (source.sample_size != target_sample_size) {
        return Status::kUnsupported;
    } else if (in.GetColorFormat() == kYuv420RangeMapped && source.bit_depth >= 0) {
        // Such a plane has its coefficient in the place of the bit depth.
        status = apply_range_mapping_vc1_u8(in.GetPlane(in_index), dst, source.bit_depth);
    } else {
        status = copy_plane_u8(plane_bytes(in, in_index), plane_bytes(out, out_index));
    }
    return failed(status) ? Status::kFailed : Status::kOk;
}

Status copy_picture(const VideoData& in, VideoData& out) {
    // Only when exactly one side is YV12 do planes 1 and 2 trade places, by 3 - 1 = 2 and 3 - 2 =
    // 1. Luma and a fourth plane keep their index.
    const bool exchanges_chroma = (in.GetColorFormat() == kYv12) != (out.GetColorFormat() == kYv12);
    for (int i = 0; i < std::min(in.PlaneCount(), out.PlaneCount()); ++i)
        KVX_TRY(copy_plane(in, exchanges_chroma && (i == 1 || i == 2) ? 3 - i : i, out, i));
    return Status::kOk;
}

/// Fills `cells` by `cells` cells, or as many as the plane has.
template <typename... Bytes>
void fill_corner(Plane<uint8_t> plane, int cells, Bytes... cell) {
    constexpr int kBytes = sizeof...(Bytes);
    // Counts whole cells only: a row of 10 bytes with 4-byte cells gets 2 cells, 8 bytes, and its
    // last 2 bytes stay as they were.
    const int width = std::min(cells, plane.width / kBytes) * kBytes;
    image::set_pixels<uint8_t, kBytes>({cell...}, {plane.data, plane.stride, width, std::min(cells, plane.height)});
}

}  // namespace

Status ColorSpaceConversion::Process(const VideoData& in, VideoData& out) {
    if (!have_same_size(in, out)) return Status::kOutOfRange;
    const auto conversion = FormatConversion::find(in.GetColorFormat(), out.GetColorFormat());
    if (!conversion) return Status::kNotImplemented;
    // Copies leave before the test of sample sizes, because `copy_plane` deals with other depths
    // itself.
    if (conversion->is_copy()) return copy_picture(in, out);
    if (!has_default_samples(in) || !has_default_samples(out)) return Status::kUnsupported;
    return status_of((*conversion)(view_of(in), view_of(out)));
}

std::unique_ptr<ColorSpaceConversion> create_color_space_conversion() {
    return std::make_unique<ColorSpaceConversion>();
}

Status fill_top_left_block(VideoData& picture, uint8_t a, uint8_t b, uint8_t c) {
    constexpr int kLumaCells = 16;
    constexpr int kChromaCells = 8;
    switch (picture.GetColorFormat()) {
        case kYv12:
        case kYuv420:
            fill_corner(picture.GetPlane(0), kLumaCells, a);
            fill_corner(picture.GetPlane(1), kChromaCells, b);
            fill_corner(picture.GetPlane(2), kChromaCells, c);
            return Status::kOk;
        case kNv12:
            fill_corner(picture.GetPlane(0), kLumaCells, a);
            // One cell is a Cb and Cr pair, so 8 cells cover 16 bytes of the row.
            fill_corner(picture.GetPlane(1), kChromaCells, b, c);
            return Status::kOk;
        case kYuy2:
        case kUyvy: fill_corner(picture.GetPlane(0), kLumaCells, a, b, a, c); return Status::kOk;
        default: return Status::kNotImplemented;
    }
}

}  // namespace kvx
