/*
 * Computes plane dimensions and a total byte count for a picture without holding any samples.
 * InitPlanes has to fill the table before SetColorFormat, which looks the format up by plane count
 * and splits the picture into cells; ImageSize then multiplies those cells out, with no pitch or
 * padding.
 */
#include "media/core/video_data_info.h"

#include <algorithm>

#include "primitives/memory/checked_size.h"

namespace kvx {

Status VideoDataInfo::InitForColorFormat(int width, int height, ColorFormat format, int bit_depth) {
    const ColorFormatLayout* layout = find_color_format(format);
    if (!layout) return Status::kOutOfRange;
    KVX_TRY(InitPlanes(width, height, layout->plane_count, bit_depth ? bit_depth : layout->bit_depth));
    return SetColorFormat(format);
}

Status VideoDataInfo::InitPlanes(int width, int height, int plane_count, int bit_depth) {
    // Bad dimensions give kOutOfRange here, where VideoData gives kInvalidStream.
    if (!is_plane_table(width, height, plane_count, bit_depth)) return Status::kOutOfRange;
    planes_ = plane_table<PlaneInfo>(bit_depth);
    plane_count_ = plane_count;
    width_ = width;
    height_ = height;
    return Status::kOk;
}

Status VideoDataInfo::SetColorFormat(ColorFormat format) {
    const ColorFormatLayout* layout = find_color_format(format, plane_count_);
    if (!layout) return Status::kInvalidStream;
    color_format_ = format;
    for (int index = 0; index < plane_count_; ++index) {
        PlaneInfo& plane = planes_[index];
        // Here a cell of NV12's second plane is a whole Cb, Cr pair.
        plane.cell = format == ColorFormat::kNv12 && index == 1 ? PlaneFormat{2, 2, 2} : layout->planes[index];
        // A width of 1919 gives 959 cells at a divisor of 2, where VideoData has 960.
        plane.width = width_ / plane.cell.width_divisor;
        plane.height = height_ / plane.cell.height_divisor;
    }
    return Status::kOk;
}

Status VideoDataInfo::SetPlaneSampleSize(int bytes, int index) {
    if (!has_plane(index)) return Status::kFailed;
    planes_[index].sample_size = bytes;
    // One byte cuts a depth of 10 to 8; two bytes leave a depth of 8 alone. ImageSize follows at
    // once, since widths are in cells.
    planes_[index].bit_depth = std::min(planes_[index].bit_depth, 8 * bytes);
    return Status::kOk;
}

uint64_t VideoDataInfo::ImageSize() const {
    CheckedSize size = 0;
    for (const PlaneInfo& plane : planes_)
        size += CheckedSize(plane.width) * plane.height * plane.sample_size * plane.cell.elements;
    // A total that does not fit becomes the largest value, so it cannot pass for a small request.
    return size.fit<uint64_t>().value_or(UINT64_MAX);
}

}  // namespace kvx
