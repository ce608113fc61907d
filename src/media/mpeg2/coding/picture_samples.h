// Where the macroblocks of a picture and the blocks of a macroblock lie (ISO/IEC 13818-2 6.1.3).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/video/padded_picture.h"

namespace kvx::mpeg2 {

inline constexpr int kLumaBlocks = 4;
inline constexpr int kMostBlocks = 12;
/// Taller pictures need slice_vertical_position_extension.
inline constexpr int kTallestShortPicture = 2800;

/// 0 for Y, 1 for Cb and 2 for Cr.
constexpr int component_of_block(int block) {
    return block < kLumaBlocks ? 0 : 1 + (block & 1);
}

/// 1 for a bottom field, 0 for a top field or a frame.
constexpr int parity_of(PictureStructure structure) {
    return structure == PictureStructure::kBottomField;
}

struct FrameFormat {
    int mb_width = 0;
    int mb_height = 0;
    ChromaFormat chroma_format = ChromaFormat::k420;

    /// Each field of an interlaced sequence has whole macroblocks.
    static FrameFormat of(int width, int height, ChromaFormat chroma_format, bool progressive_sequence) {
        return {(width + 15) / 16, progressive_sequence ? (height + 15) / 16 : (height + 31) / 32 * 2, chroma_format};
    }

    int mb_count() const { return mb_width * mb_height; }
    int mb_rows(PictureStructure structure) const {
        return structure == PictureStructure::kFrame ? mb_height : mb_height / 2;
    }
    int chroma_shift_x() const { return chroma_format != ChromaFormat::k444; }
    int chroma_shift_y() const { return chroma_format == ChromaFormat::k420; }
    int block_count() const { return kLumaBlocks + (8 >> (chroma_shift_x() + chroma_shift_y())); }
    /// No vector may leave the picture, so it has no border.
    PictureGeometry geometry() const { return {16 * mb_width, 16 * mb_height, 0, chroma_shift_x(), chroma_shift_y()}; }

    bool operator==(const FrameFormat&) const = default;
};

struct BlockSamples {
    uint8_t* data;
    ptrdiff_t stride;
};

/// The three planes of a frame or a field from some point on, such as the corner of a macroblock. Owns nothing.
struct Samples {
    std::array<uint8_t*, 3> planes{};
    ptrdiff_t luma_stride = 0;
    ptrdiff_t chroma_stride = 0;
    int shift_x = 1;
    int shift_y = 1;
    bool has_chroma = true;  ///< If not, a prediction leaves the chroma planes alone.
    bool has_luma = true;    ///< The same for the luma plane.

    static Samples of(PaddedPicture& frame) {
        return {{frame.plane(0).data, frame.plane(1).data, frame.plane(2).data},
                frame.plane(0).stride,
                frame.plane(1).stride,
                frame.geometry().chroma_shift_x,
                frame.geometry().chroma_shift_y};
    }

    /// From (x, y) on, in luma samples.
    Samples at(int x, int y) const {
        return moved(y * luma_stride + x, (y >> shift_y) * chroma_stride + (x >> shift_x));
    }

    Samples field(int parity) const {
        Samples rows = moved(parity * luma_stride, parity * chroma_stride);
        rows.luma_stride *= 2;
        rows.chroma_stride *= 2;
        return rows;
    }

    Samples moved(ptrdiff_t luma, ptrdiff_t chroma) const {
        return {{planes[0] + luma, planes[1] + chroma, planes[2] + chroma},
                luma_stride,
                chroma_stride,
                shift_x,
                shift_y,
                has_chroma,
                has_luma};
    }

    Samples luma_only() const { return {planes, luma_stride, chroma_stride, shift_x, shift_y, false}; }
    Samples chroma_only() const { return {planes, luma_stride, chroma_stride, shift_x, shift_y, true, false}; }

    /// The frame itself or one of its fields.
    Samples picture(PictureStructure structure) const {
        return structure == PictureStructure::kFrame ? *this : field(parity_of(structure));
    }

    /// A block of the macroblock that starts here (Figures 6-10 to 6-14). 4:2:0 chroma knows no field DCT.
    BlockSamples block(int index, bool field_dct) const {
        const bool luma = index < kLumaBlocks;
        const int right = luma ? index & 1 : index >> 3;
        const int lower = index >> 1 & 1;
        const ptrdiff_t stride = luma ? luma_stride : chroma_stride;
        uint8_t* const upper = planes[component_of_block(index)] + 8 * right;
        if (field_dct && (luma || shift_y == 0)) return {upper + lower * stride, 2 * stride};
        return {upper + 8 * lower * stride, stride};
    }
};

}  // namespace kvx::mpeg2
