// The layouts of uncompressed pictures.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "primitives/memory/checked_size.h"

namespace kvx {

enum class ColorFormat : int {
    kNone = -1,
    kYv12 = 0,
    kNv12 = 1,
    kYuy2 = 2,
    kUyvy = 3,
    kYuv411 = 4,
    kYuv420 = 5,
    kYuv422 = 6,
    kYuv444 = 7,
    kYuv420RangeMapped = 8,  ///< VC-1 pictures before range mapping.
    kY411 = 9,
    kY41p = 10,
    kBgr32 = 11,
    kBgr24 = 12,
    kBgr565 = 13,
    kBgr555 = 14,
    kBgr444 = 15,
    kGray = 16,
    kYuv420a = 17,
    kYuv422a = 18,
    kYuv444a = 19,
    kYvu9 = 20,
    kGrayAlpha = 21,
    kOpaque256 = 22,  ///< No planes: a descriptor of 256 bytes.
    kOpaque16 = 23,
};

/// Which rows of a frame a picture holds, and for a frame which field is shown first.
enum class PictureStructure : int {
    kTopField = 1,
    kBottomField = 2,
    kFrame = 3,
    kTopFieldFirst = 7,
    kBottomFieldFirst = 11,
};

inline constexpr int kMaxPlanes = 4;

/// A plane is a grid of cells. Each covers `width_divisor` by `height_divisor` pixels and holds `elements` samples.
struct PlaneFormat {
    int width_divisor = 1;
    int height_divisor = 1;
    int elements = 1;
    int pitch_multiplier = 1;
};

struct ColorFormatLayout {
    ColorFormat format;
    int plane_count;
    int bit_depth;
    int pitch_alignment;
    std::array<PlaneFormat, kMaxPlanes> planes;  ///< Those beyond `plane_count` are full-size.
};

/// The narrowest pitch of a plane whose rows of `row_bytes` hold cells of `cell_bytes`: a multiple of the cell's bytes
/// or of `alignment`, whichever is larger, times the cell's `pitch_multiplier`. No power of two for Y411 and Y41P,
/// whose cells have 6 and 12 bytes, where the alignment is smaller.
constexpr int64_t narrowest_pitch(int64_t row_bytes, int64_t cell_bytes, int alignment, const PlaneFormat& cell) {
    return round_up(row_bytes, std::max<int64_t>(cell_bytes, alignment) * cell.pitch_multiplier);
}

/// Null for a format without planes.
const ColorFormatLayout* find_color_format(ColorFormat format);
/// Null also when a table of `plane_count` planes is too short for the format's.
const ColorFormatLayout* find_color_format(ColorFormat format, int plane_count);

/// Whether a picture, or the layout of one, may have these. A sample of more than 64 bits has no type to hold it.
constexpr bool is_plane_table(int width, int height, int plane_count, int bit_depth) {
    return width >= 1 && height >= 1 && plane_count >= 1 && plane_count <= kMaxPlanes && bit_depth >= 8 &&
           bit_depth <= 64;
}

/// A table of planes whose samples have `bit_depth` bits, all else as the plane type starts.
template <typename PlaneInfo>
constexpr std::array<PlaneInfo, kMaxPlanes> plane_table(int bit_depth) {
    std::array<PlaneInfo, kMaxPlanes> planes;
    planes.fill({.sample_size = (bit_depth + 7) / 8, .bit_depth = bit_depth});
    return planes;
}

}  // namespace kvx
