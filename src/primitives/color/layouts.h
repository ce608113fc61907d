// How each layout is read and written. A conversion moves a picture strip by strip from one layout's `read` to
// another's `write`, through scratch memory that stays in the first-level cache.
//
// The YCbCr layouts meet in planar rows with one chroma sample for two pixels, the RGB layouts in BGR32 pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>

#include "primitives/color/color_matrix.h"
#include "primitives/color/image_view.h"
#include "primitives/color/pixel_packing.h"
#include "primitives/memory/image_geometry.h"

namespace kvx::color {

/// Pixels; whole groups of every layout.
inline constexpr int kStripLength = 1024;

/// A run of pixels in one row.
struct Strip {
    int x, y, length;

    int pairs() const { return (length + 1) / 2; }
};

template <typename Body>
void for_each_strip(int width, int height, int row_step, Body body) {
    for (int y = 0; y < height; y += row_step)
        for (int left = width; left > 0; left -= kStripLength)
            body(Strip{width - left, y, std::min(left, kStripLength)});
}

template <typename From, typename To>
PrimitiveStatus check(const ConstImageView& src, const ImageView& dst, ImageSize least) {
    const auto has_planes = [](const auto& image, int count) {
        return std::all_of(image.planes.begin(), image.planes.begin() + count, [](auto plane) { return plane.data; });
    };
    if (!has_planes(src, From::kPlanes) || !has_planes(dst, To::kPlanes)) return PrimitiveStatus::kNullPointer;
    const bool covered = src.width >= dst.width && src.height >= dst.height;
    const bool large_enough = dst.width >= least.width && dst.height >= least.height;
    return covered && large_enough ? PrimitiveStatus::kOk : PrimitiveStatus::kBadSize;
}

template <int BytesPerPixel>
struct alignas(16) StripBytes : std::array<uint8_t, BytesPerPixel * kStripLength> {};

struct YcbcrScratch {
    StripBytes<1> y, cb, cr;
};

/// Three planes, in which a chroma row serves `ChromaRows` rows. The first of them gives the chroma.
template <int ChromaRows>
struct Planar {
    static constexpr int kPlanes = 3;
    static constexpr int kChromaRows = ChromaRows;

    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch&) {
        return {&src.planes[0].at(strip.x, strip.y), &src.planes[1].at(strip.x / 2, strip.y / ChromaRows),
                &src.planes[2].at(strip.x / 2, strip.y / ChromaRows)};
    }

    static void write(YcbcrRow row, const ImageView& dst, Strip strip) {
        std::copy_n(row.y, strip.length, &dst.planes[0].at(strip.x, strip.y));
        if (strip.y % ChromaRows != 0) return;
        std::copy_n(row.cb, strip.pairs(), &dst.planes[1].at(strip.x / 2, strip.y / ChromaRows));
        std::copy_n(row.cr, strip.pairs(), &dst.planes[2].at(strip.x / 2, strip.y / ChromaRows));
    }
};
using Yuv420 = Planar<2>;
using Yuv422 = Planar<1>;

/// A chroma row is as many bytes wide as the picture, so at an odd width the Cr of the last pair lies in the padding.
/// A pitch without padding holds none: there the last Cb stands alone, and shares the Cr before it (the picture is at
/// least two pixels wide).
struct Nv12 {
    static constexpr int kPlanes = 2;

    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        const uint8_t* const pairs = &src.planes[1].at(strip.x, strip.y / 2);
        const int whole = whole_pairs(src.planes[1].stride, strip);
        split_pairs_u8(pairs, scratch.cb.data(), scratch.cr.data(), whole);
        if (whole < strip.pairs()) {
            scratch.cb[whole] = pairs[2 * whole];
            scratch.cr[whole] = pairs[2 * whole - 1];
        }
        return {&src.planes[0].at(strip.x, strip.y), scratch.cb.data(), scratch.cr.data()};
    }

    static void write(YcbcrRow row, const ImageView& dst, Strip strip) {
        std::copy_n(row.y, strip.length, &dst.planes[0].at(strip.x, strip.y));
        if (strip.y % 2 != 0) return;
        uint8_t* const pairs = &dst.planes[1].at(strip.x, strip.y / 2);
        const int whole = whole_pairs(dst.planes[1].stride, strip);
        merge_pairs_u8(row.cb, row.cr, pairs, whole);
        if (whole < strip.pairs()) pairs[2 * whole] = row.cb[whole];
    }

    /// The pairs of the strip that the row holds whole, Cr included.
    static int whole_pairs(ptrdiff_t stride, Strip strip) {
        return strip.length % 2 == 0 || strip.x + 2 * strip.pairs() <= std::abs(stride) ? strip.pairs()
                                                                                        : strip.pairs() - 1;
    }
};

/// Each pixel is two bytes: its luma, at `LumaOffset`, and Cb and Cr in turn.
template <int LumaOffset>
struct Packed422 {
    static constexpr int kPlanes = 1;
    static constexpr int kChromaRows = 1;

    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        StripBytes<1> chroma;
        uint8_t* const parts[] = {scratch.y.data(), chroma.data()};
        split_pairs_u8(&src.planes[0].at(2 * strip.x, strip.y), parts[LumaOffset], parts[1 - LumaOffset],
                       2 * strip.pairs());
        split_pairs_u8(chroma.data(), scratch.cb.data(), scratch.cr.data(), strip.pairs());
        return {scratch.y.data(), scratch.cb.data(), scratch.cr.data()};
    }

    /// The last pixel of an odd row fills its group alone.
    static void write(YcbcrRow row, const ImageView& dst, Strip strip) {
        StripBytes<1> chroma;
        merge_pairs_u8(row.cb, row.cr, chroma.data(), strip.pairs());
        const uint8_t* const parts[] = {row.y, chroma.data()};
        uint8_t* const pixels = &dst.planes[0].at(2 * strip.x, strip.y);
        merge_pairs_u8(parts[LumaOffset], parts[1 - LumaOffset], pixels, strip.length);
        if (strip.length % 2 == 0) return;
        pixels[2 * strip.length + LumaOffset] = row.y[strip.length - 1];
        pixels[2 * strip.length + 1 - LumaOffset] = chroma[strip.length];
    }

    /// The byte that is not the luma of a pixel.
    static uint8_t chroma_at(const ConstImageView& src, int x, int y) {
        return src.planes[0].at(2 * x + 1 - LumaOffset, y);
    }
};
using Yuy2 = Packed422<0>;
using Uyvy = Packed422<1>;

/// Groups of eight pixels: Cb0 Y0 Cr0 Y1 Cb4 Y2 Cr4 Y3 Y4 Y5 Y6 Y7.
struct Y41p {
    static constexpr int kPlanes = 1;
    static constexpr int kGroupPixels = 8;
    static constexpr int kGroupBytes = 12;
    static constexpr int kLumaOffsets[kGroupPixels] = {1, 3, 5, 7, 8, 9, 10, 11};

    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        const uint8_t* group = &src.planes[0].at(strip.x / kGroupPixels * kGroupBytes, strip.y);
        for (int x = 0; x < strip.length; x += kGroupPixels, group += kGroupBytes) {
            for (int i = 0; i < kGroupPixels; ++i) scratch.y[x + i] = group[kLumaOffsets[i]];
            for (int i : {0, 4}) {
                std::fill_n(&scratch.cb[(x + i) / 2], 2, group[i]);
                std::fill_n(&scratch.cr[(x + i) / 2], 2, group[i + 2]);
            }
        }
        return {scratch.y.data(), scratch.cb.data(), scratch.cr.data()};
    }

    /// The row's last pixel fills the rest of its group.
    static void write(YcbcrRow row, const ImageView& dst, Strip strip) {
        const auto pixel = [last = strip.length - 1](int x) { return std::min(x, last); };
        uint8_t* group = &dst.planes[0].at(strip.x / kGroupPixels * kGroupBytes, strip.y);
        for (int x = 0; x < strip.length; x += kGroupPixels, group += kGroupBytes) {
            for (int i = 0; i < kGroupPixels; ++i) group[kLumaOffsets[i]] = row.y[pixel(x + i)];
            for (int i : {0, 4}) {
                group[i] = row.cb[pixel(x + i) / 2];
                group[i + 2] = row.cr[pixel(x + i) / 2];
            }
        }
    }
};

template <int BytesPerPixel>
struct PackedPixels {
    static constexpr int kPlanes = 1;

    template <typename Byte>
    static Byte* start(const BasicImageView<Byte>& image, Strip strip) {
        return &image.planes[0].at(BytesPerPixel * strip.x, strip.y);
    }
};

/// An RGB layout's `write` has `produce` put the strip's BGR32 pixels at an address. This one needs no scratch.
struct Bgr32 : PackedPixels<4> {
    static const uint8_t* read(const ConstImageView& src, Strip strip, StripBytes<4>&) { return start(src, strip); }

    static void write(const ImageView& dst, Strip strip, auto produce) { produce(start(dst, strip)); }
};

template <int BytesPerPixel, const Primitive<UnpackRow>* Unpack, const Primitive<PackRow>* Pack>
struct Repacked : PackedPixels<BytesPerPixel> {
    using PackedPixels<BytesPerPixel>::start;

    static void unpack(const ConstImageView& src, Strip strip, uint8_t* bgr32, uint8_t alpha) {
        (*Unpack)(start(src, strip), bgr32, strip.length, alpha);
    }

    static const uint8_t* read(const ConstImageView& src, Strip strip, StripBytes<4>& scratch) {
        unpack(src, strip, scratch.data(), 0);
        return scratch.data();
    }

    static void write(const ImageView& dst, Strip strip, auto produce) {
        StripBytes<4> pixels;
        produce(pixels.data());
        (*Pack)(pixels.data(), start(dst, strip), strip.length);
    }
};
using Bgr24 = Repacked<3, &unpack_row_bgr24, &pack_row_bgr24>;
using Bgr565 = Repacked<2, &unpack_row_bgr565, &pack_row_bgr565>;
using Bgr555 = Repacked<2, &unpack_row_bgr555, &pack_row_bgr555>;
using Bgr444 = Repacked<2, nullptr, &pack_row_bgr444>;
using Rgb32 = Repacked<4, nullptr, &pack_row_rgb32>;
using Gray = Repacked<1, &unpack_row_gray, nullptr>;
/// BGR32 whose fourth byte is to be replaced.
using Bgrx32 = Repacked<4, &unpack_row_bgr32, nullptr>;

}  // namespace kvx::color
