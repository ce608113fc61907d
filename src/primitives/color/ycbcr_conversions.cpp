/*
 * Moves pictures between YCbCr memory layouts. Most conversions go through one template: the
 * source layout reads each strip as a row of luma, cb and cr pointers, and the destination layout
 * writes that row, so layouts can be paired freely. The two 4:1:1 conversions and the one from
 * gray fill chroma in loops of their own and finish with a plain copy of the luma plane. A failed
 * check returns its status before a sample is written.
 */
#include "primitives/color/conversions.h"
#include "primitives/color/layouts.h"
#include "primitives/image/planes.h"

namespace kvx {
namespace {

using namespace color;

// The size of the picture is that of `dst`. Of the rule only `least` is used here, whereas
// `convert_yuv420_to_yuv411` also asks `fault`.
template <typename From, typename To>
PrimitiveStatus rearrange(const ConstImageView& src, const ImageView& dst, SizeRule rule) {
    if (const auto status = check<From, To>(src, dst, rule.least); failed(status)) return status;
    // All strips share this scratch, and a row returned by `read` may point into it, so each row
    // must be written before the next strip is read.
    YcbcrScratch scratch;
    for_each_strip(dst.width, dst.height, 1,
                   [&](Strip strip) { To::write(From::read(src, strip, scratch), dst, strip); });
    return PrimitiveStatus::kOk;
}

/// Three planes at full resolution. Read, each chroma sample of a row is the mean of those of the pixels that it
/// covers: a pair, and for 4:2:0 the pair in the row below too, as far as the picture reaches.
template <int ChromaRows>
struct Yuv444 {
    static constexpr int kPlanes = 3;

    // With one chroma row `below` equals `strip.y`, so both pointers name the same row and the sum
    // of four is twice the pair: the result is the pair's rounded mean. Pairs are counted from
    // `strip.x`, which must therefore be even to match the chroma grid.
    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        // In a picture of odd height the last row has none below it and stands in for it: with
        // height 5 and y = 4, min(5, 4) gives row 4 again.
        const int below = std::min(strip.y + ChromaRows - 1, src.height - 1);
        for (const int plane : {1, 2}) {
            const uint8_t* const upper = &src.planes[plane].at(strip.x, strip.y);
            const uint8_t* const lower = &src.planes[plane].at(strip.x, below);
            uint8_t* const mean = plane == 1 ? scratch.cb.data() : scratch.cr.data();
            for (int pair = 0; pair < strip.pairs(); ++pair) {
                // A lone last pixel is paired with itself: at length 5, pair 2 has left 4 and
                // right min(5, 4) = 4.
                const int left = 2 * pair, right = std::min(left + 1, strip.length - 1);
                // Adding 2 before the shift rounds to nearest, halves up: 10, 10, 11, 11 sum to
                // 42, and 44 >> 2 is 11. The sum is at most 1022 and is formed in int.
                mean[pair] = static_cast<uint8_t>((upper[left] + upper[right] + lower[left] + lower[right] + 2) >> 2);
            }
        }
        // Luma is not copied: the row points straight into the source, and only chroma lies in the
        // scratch.
        return {&src.planes[0].at(strip.x, strip.y), scratch.cb.data(), scratch.cr.data()};
    }

    /// Written, each chroma sample of a row is repeated for the pair of pixels that it covers.
    static void write(YcbcrRow row, const ImageView& dst, Strip strip) {
        std::copy_n(row.y, strip.length, &dst.planes[0].at(strip.x, strip.y));
        for (const int plane : {1, 2}) {
            const uint8_t* const samples = plane == 1 ? row.cb : row.cr;
            uint8_t* const pixels = &dst.planes[plane].at(strip.x, strip.y);
            // A length of 5 reads samples 0, 0, 1, 1, 2, so the row must hold half the length,
            // rounded up.
            for (int x = 0; x < strip.length; ++x) pixels[x] = samples[x / 2];
        }
    }
};

// Both windows take the size of `dst`, so a larger source plane is cut to it.
PrimitiveStatus copy_luma(const ConstImageView& src, const ImageView& dst) {
    return copy_plane_u8(src.planes[0].window(0, 0, dst.width, dst.height),
                         dst.planes[0].window(0, 0, dst.width, dst.height));
}

}  // namespace

// An even row y meets the same source row twice and keeps its value; an odd one gets the mean of
// source rows y / 2 and y / 2 + 1, rounded down. Across, every second sample is taken and the
// others are dropped, without averaging.
PrimitiveStatus convert_yuv420_to_yuv411(const ConstImageView& src, const ImageView& dst) {
    if (const auto status = check<Yuv420, Yuv420>(src, dst, kQuads.least); failed(status)) return status;
    if (kQuads.fault({dst.width, dst.height})) return PrimitiveStatus::kBadSize;
    for (int plane : {1, 2}) {
        for (int y = 0; y < dst.height; ++y) {
            const uint8_t* above = src.planes[plane].row(y / 2);
            // The limit keeps the last row inside the plane: at height 4, row 3 uses min(4, 3) / 2
            // = 1 for both.
            const uint8_t* below = src.planes[plane].row(std::min(y + 1, dst.height - 1) / 2);
            uint8_t* row = dst.planes[plane].row(y);
            // Nothing here handles a remainder: a width of 10 would give a count of 2 and leave
            // columns 8 and 9 without chroma.
            for (int x = 0, count = dst.width / 4; x < count; ++x)
                row[x] = static_cast<uint8_t>((above[2 * x] + below[2 * x]) >> 1);
        }
    }
    return copy_luma(src, dst);
}

// Keeps the even chroma rows and drops the odd ones. Across, each sample is kept and the mean of
// it and its right neighbour, rounded down, is put between.
PrimitiveStatus convert_yuv411_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    if (const auto status = check<Yuv420, Yuv420>(src, dst, {1, 1}); failed(status)) return status;
    // The last sample has no right neighbour, so the interpolating loop stops before it.
    const int last = ceil_div(dst.width, 4) - 1;
    for (int plane : {1, 2}) {
        for (int y = 0; y < ceil_div(dst.height, 2); ++y) {
            const uint8_t* samples = src.planes[plane].row(2 * y);
            uint8_t* row = dst.planes[plane].row(y);
            for (int x = 0; x < last; ++x) {
                row[2 * x] = samples[x];
                row[2 * x + 1] = static_cast<uint8_t>((samples[x] + samples[x + 1]) >> 1);
            }
            // One or two places remain and repeat the last sample: width 8 fills places 2 and 3,
            // width 10 only place 4.
            std::fill(row + 2 * last, row + ceil_div(dst.width, 2), samples[last]);
        }
    }
    return copy_luma(src, dst);
}

// The row count given to `Yuv444` must fit the destination: two rows are averaged for 4:2:0, one
// for 4:2:2.
PrimitiveStatus convert_yuv444_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv444<2>, Yuv420>(src, dst, {});
}

PrimitiveStatus convert_yuv444_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv444<1>, Yuv422>(src, dst, {});
}

// The row count matters only for reading, so `write` is the same with either.
PrimitiveStatus convert_yuv420_to_yuv444(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Yuv444<1>>(src, dst, {});
}

PrimitiveStatus convert_yuv422_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv422, Yuv420>(src, dst, kPairs);
}

PrimitiveStatus convert_yuv420_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Yuv422>(src, dst, kPairs);
}

PrimitiveStatus convert_yuv420_to_nv12(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Nv12>(src, dst, kPairs);
}

PrimitiveStatus convert_gray_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    if (const auto status = check<Gray, Yuv420>(src, dst, {1, 1}); failed(status)) return status;
    for (int plane : {1, 2}) {
        // Rounding up gives the last odd column and row a chroma sample too: 5 by 3 pixels need 3
        // by 2.
        const auto chroma = dst.planes[plane].window(0, 0, ceil_div(dst.width, 2), ceil_div(dst.height, 2));
        if (const auto status = set_plane_u8(bt601::kNeutral, chroma); failed(status)) return status;
    }
    return copy_luma(src, dst);
}

PrimitiveStatus convert_nv12_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Nv12, Yuv420>(src, dst, kPairs);
}

PrimitiveStatus convert_yuy2_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuy2, Yuv420>(src, dst, kPairs);
}

PrimitiveStatus convert_uyvy_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Uyvy, Yuv420>(src, dst, kPairs);
}

PrimitiveStatus convert_yuy2_to_nv12(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuy2, Nv12>(src, dst, kPairs);
}

PrimitiveStatus convert_uyvy_to_nv12(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Uyvy, Nv12>(src, dst, kPairs);
}

PrimitiveStatus convert_yuv420_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Yuy2>(src, dst, kPairs);
}

PrimitiveStatus convert_yuv420_to_uyvy(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Uyvy>(src, dst, kPairs);
}

PrimitiveStatus convert_nv12_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Nv12, Yuy2>(src, dst, kPairs);
}

PrimitiveStatus convert_nv12_to_uyvy(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Nv12, Uyvy>(src, dst, kPairs);
}

PrimitiveStatus convert_yuy2_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuy2, Yuv422>(src, dst, kPairs);
}

PrimitiveStatus convert_uyvy_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Uyvy, Yuv422>(src, dst, kPairs);
}

PrimitiveStatus convert_yuv422_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv422, Yuy2>(src, dst, kPairs);
}

// Both formats hold the same samples in a different byte order.
PrimitiveStatus convert_yuy2_to_uyvy(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuy2, Uyvy>(src, dst, kPairs);
}

PrimitiveStatus convert_uyvy_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Uyvy, Yuy2>(src, dst, kPairs);
}

// Y41P has one chroma pair for four pixels of a row, so chroma detail lost here does not return on
// the way back.
PrimitiveStatus convert_yuv420_to_y41p(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Yuv420, Y41p>(src, dst, {});
}

PrimitiveStatus convert_y41p_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return rearrange<Y41p, Yuv420>(src, dst, {});
}

}  // namespace kvx
