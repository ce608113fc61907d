/*
 * Converts pictures to and from RGB, with BGR32 pixels as the meeting point. `to_rgb` reads rows
 * with chroma for each pixel, runs a matrix kernel and lets the destination layout pack the
 * result; `from_rgb` goes the other way, and `repack` only moves bits. All three run through
 * `convert_strips`, which checks the pictures before any pixel is written. Scratch rows belong to
 * a single call and are reused from strip to strip. The public functions just choose the layouts,
 * the least size, the constants and what happens to odd sizes.
 */
#include "primitives/color/conversions.h"
#include "primitives/color/layouts.h"

namespace kvx {
namespace {

using namespace color;

// All of these are BT.601. The conversions differ in the last digits of their weights and in how they round.
constexpr int kHalf = 1 << 15;
// Weights count in units of 1 / 65536, so 76309 is about 1.1644. Unlike the matrices below, this
// one names no biases.
constexpr RgbMatrix kYuv420ToBgr32{76309, 132201, -25675, -53279, 104597};
// A bias of one half turns the kernel's rounding down into rounding to the nearest.
constexpr RgbMatrix kYuv420ToBgr24{76284, 132186, -25690, -53281, 104595, kHalf, kHalf, kHalf};
// Slightly negative biases push an exact whole sum to the next lower number: 100 * 65536 - 13
// gives 99.
constexpr RgbMatrix kYuy2ToRgb{76284, 132186, -25690, -53281, 104595, -13, -14, -57};
constexpr RgbMatrix kRoundedToRgb{76282, 132184, -25689, -53279, 104593, kHalf, kHalf, kHalf};
// The chroma kernel divides a sum over four pixels by 2^18, so 1 << 15 adds an eighth and 1 << 17
// a half.
constexpr ChromaRounding kByAnEighth{1 << 15, 1 << 15};
// Being 4 short of a half, the second value lets an exact tie round down.
constexpr ChromaRounding kByAHalf{1 << 17, (1 << 17) - 4};

// The sources of the conversions to RGB. Their `read` gives each pixel its own chroma.

struct Yuv444 {
    static constexpr int kPlanes = 3;

    // The returned rows point straight into the picture, so the scratch stays unused.
    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch&) {
        return {&src.planes[0].at(strip.x, strip.y), &src.planes[1].at(strip.x, strip.y),
                &src.planes[2].at(strip.x, strip.y)};
    }
};

/// Both pixels of a pair take its chroma.
template <typename Layout>
struct Repeated : Layout {
    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        // The layout may put its chroma into the scratch it is given. Doubling that in place would
        // overwrite samples not yet read, so it gets a scratch of its own.
        YcbcrScratch pairs;
        const YcbcrRow row = Layout::read(src, strip, pairs);
        // Merging a row with itself turns c0 c1 into c0 c0 c1 c1. An odd strip gets one sample
        // more than it has pixels, which still fits because strips hold at most 1024.
        merge_pairs_u8(row.cb, row.cb, scratch.cb.data(), strip.pairs());
        merge_pairs_u8(row.cr, row.cr, scratch.cr.data(), strip.pairs());
        if constexpr (Layout::kPlanes > 1) {
            return {row.y, scratch.cb.data(), scratch.cr.data()};
        } else {
            // The lone pixel at the end of a packed row need not have a Cr.
            const int last = strip.x + strip.length - 1;
            // Strips start at even columns, so an even `last` means that the strip has an odd
            // length. At width 5 the last pixel is 4 and takes the Cr stored with pixel 3. At
            // width 1 there is no pair before it, and the index stays at 0, where the chroma byte
            // is the pixel's own Cb.
            if (last % 2 == 0) scratch.cr[last - strip.x] = Layout::chroma_at(src, std::max(last - 1, 0), strip.y);
            // A packed layout's luma was split into `pairs`, which dies on return, so it must be
            // copied out. Planar luma lies in the picture and needs no copy.
            std::copy_n(row.y, strip.length, scratch.y.data());
            return {scratch.y.data(), scratch.cb.data(), scratch.cr.data()};
        }
    }
};

/// The second pixel of a pair lies between two chroma samples, and takes their mean.
struct InterpolatedYuv420 : Yuv420 {
    static YcbcrRow read(const ConstImageView& src, Strip strip, YcbcrScratch& scratch) {
        // `Yuv420::read` leaves the scratch alone and returns rows of the picture, so the scratch
        // is free to receive the result.
        const YcbcrRow row = Yuv420::read(src, strip, scratch);
        // Asks whether the source has two more pixels, and so surely another chroma sample, after
        // this strip. It goes by the source's width, not the destination's: a strip that ends at
        // 1024 uses sample 512 if the source is 1026 wide, but not if it is 1024 wide.
        const bool ends_row = strip.x + strip.length + 2 > src.width;
        interpolate(row.cb, strip.pairs(), ends_row, scratch.cb.data());
        interpolate(row.cr, strip.pairs(), ends_row, scratch.cr.data());
        return {row.y, scratch.cb.data(), scratch.cr.data()};
    }

    static void interpolate(const uint8_t* samples, int count, bool ends_row, uint8_t* dst) {
        StripBytes<1> means;
        // Inside a row this reads one sample beyond the strip, the first of the next one, so that
        // no seam shows where strips meet. At the end of the row the last sample has no right
        // neighbour and the loop stops one short.
        for (int i = 0; i < count - ends_row; ++i)
            means[i] = static_cast<uint8_t>((samples[i] + samples[i + 1] + 1) >> 1);
        if (ends_row) means[count - 1] = samples[count - 1];
        // Even pixels take the samples and odd ones the means: 100 and 103 at the end of a row
        // give 100, 102, 103, 103.
        merge_pairs_u8(samples, means.data(), dst, count);
    }
};

/// A row kernel with its constants.
auto exactly(const RgbMatrix& matrix, uint8_t alpha = 0) {
    // The matrix is held by reference, so it must outlive the kernel. The constants above do; a
    // temporary would not.
    return [&matrix, alpha](YcbcrRow row, uint8_t* bgr32, int count) {
        ycbcr_to_bgr32_row(row, bgr32, count, matrix, alpha);
    };
}

enum class OddSizes { kConverted, kLeftOut };

/// Checks the pictures and calls `body` for each strip of every `row_step`th row.
template <typename From, typename To, OddSizes Odd, typename Body>
PrimitiveStatus convert_strips(const ConstImageView& src, const ImageView& dst, ImageSize least, int row_step,
                               Body body) {
    if (const auto status = check<From, To>(src, dst, least); failed(status)) return status;
    // ~1 clears the lowest bit, so a width of 5 is converted as 4, while ~0 leaves sizes as they
    // are.
    const int mask = Odd == OddSizes::kLeftOut ? ~1 : ~0;
    for_each_strip(dst.width & mask, dst.height & mask, row_step, body);
    // ~`mask` is 1 only when odd sizes are left out. A 5x4 picture then answers `kOddSize` with
    // its 4x4 part already written.
    return (dst.width | dst.height) & ~mask ? PrimitiveStatus::kOddSize : PrimitiveStatus::kOk;
}

template <typename From, typename To, OddSizes Odd = OddSizes::kConverted, typename Kernel>
PrimitiveStatus to_rgb(const ConstImageView& src, const ImageView& dst, ImageSize least, Kernel kernel) {
    YcbcrScratch scratch;
    return convert_strips<From, To, Odd>(src, dst, least, 1, [&](Strip strip) {
        // The layout decides where the kernel writes: `Bgr32` passes the address in the
        // destination itself, the others a scratch row that they pack afterwards.
        To::write(dst, strip, [&](uint8_t* bgr32) { kernel(From::read(src, strip, scratch), bgr32, strip.length); });
    });
}

/// Where a chroma row serves one row only, that row is both halves of the 2x2 blocks.
template <typename From, typename To, OddSizes Odd = OddSizes::kConverted>
PrimitiveStatus from_rgb(const ConstImageView& src, const ImageView& dst, ImageSize least,
                         ChromaRounding rounding = kByAnEighth) {
    // Both rows of a block are needed at once, for the chroma and then for their luma, so each has
    // its own scratch.
    StripBytes<4> upper_scratch, lower_scratch;
    YcbcrScratch samples;
    // Takes the chroma from `samples`, which must therefore be filled before the first call for a
    // strip.
    const auto write = [&](const uint8_t* bgr32, Strip strip) {
        bgr32_to_luma_row(bgr32, samples.y.data(), strip.length);
        To::write({samples.y.data(), samples.cb.data(), samples.cr.data()}, dst, strip);
    };
    return convert_strips<From, To, Odd>(src, dst, least, To::kChromaRows, [&](Strip strip) {
        const Strip below{strip.x, strip.y + 1, strip.length};
        // The last row of an odd height has no partner. It then stands in for both rows, and since
        // the kernel averages four pixels, counting each twice leaves the mean unchanged.
        const bool shares_chroma = To::kChromaRows == 2 && below.y < dst.height;
        const uint8_t* upper = From::read(src, strip, upper_scratch);
        const uint8_t* lower = shares_chroma ? From::read(src, below, lower_scratch) : upper;
        bgr32_to_chroma_row(upper, lower, samples.cb.data(), samples.cr.data(), strip.length, rounding);
        write(upper, strip);
        // The same chroma is passed again, but a 4:2:0 layout writes chroma on even rows only, so
        // this adds just the luma.
        if (shares_chroma) write(lower, below);
    });
}

template <typename From, typename To>
PrimitiveStatus repack(const ConstImageView& src, const ImageView& dst, uint8_t alpha = 0) {
    return convert_strips<From, To, OddSizes::kConverted>(src, dst, {1, 1}, 1, [&](Strip strip) {
        // The source unpacks straight to the address that the destination gives. `From` must
        // therefore have an `unpack`, which `Bgr32` lacks; `Bgrx32` takes its place as a source.
        To::write(dst, strip, [&](uint8_t* bgr32) { From::unpack(src, strip, bgr32, alpha); });
    });
}

}  // namespace

PrimitiveStatus convert_yuv420_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    // The least size is 1x1, so a picture one pixel wide passes the check, converts nothing and
    // answers `kOddSize`.
    return to_rgb<InterpolatedYuv420, Bgr32, OddSizes::kLeftOut>(src, dst, kEvenSizes.least,
                                                                 exactly(kYuv420ToBgr32, alpha));
}

PrimitiveStatus convert_yuv420_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuv420>, Bgr24, OddSizes::kLeftOut>(src, dst, kEvenSizes.least, exactly(kYuv420ToBgr24));
}

PrimitiveStatus convert_whole_yuv420_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    // Here the default `kConverted` applies, so even a 1x1 picture is converted and answers `kOk`.
    return to_rgb<InterpolatedYuv420, Bgr32>(src, dst, kEvenSizes.least, exactly(kYuv420ToBgr32, alpha));
}

PrimitiveStatus convert_whole_yuv420_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuv420>, Bgr24>(src, dst, kEvenSizes.least, exactly(kYuv420ToBgr24));
}

PrimitiveStatus convert_yuv420_to_bgr565(const ConstImageView& src, const ImageView& dst) {
    // The coarse kernel already has the signature that `to_rgb` expects and takes neither matrix
    // nor alpha; the zero fourth byte that it leaves is dropped in packing.
    return to_rgb<Repeated<Yuv420>, Bgr565>(src, dst, {1, 1}, ycbcr_to_coarse_bgr32_row);
}

PrimitiveStatus convert_yuv420_to_bgr555(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuv420>, Bgr555>(src, dst, {1, 1}, ycbcr_to_coarse_bgr32_row);
}

PrimitiveStatus convert_yuv420_to_bgr444(const ConstImageView& src, const ImageView& dst) {
    // `Bgr444` has no unpacking kernel, so it can serve only as a destination.
    return to_rgb<Repeated<Yuv420>, Bgr444>(src, dst, {1, 1}, ycbcr_to_coarse_bgr32_row);
}

PrimitiveStatus convert_yuv444_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    return to_rgb<Yuv444, Bgr32>(src, dst, {1, 1}, exactly(kRoundedToRgb, alpha));
}

PrimitiveStatus convert_yuv444_to_rgb32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    // The kernel still produces BGR32 in scratch; packing then swaps blue and red and keeps
    // `alpha`.
    return to_rgb<Yuv444, Rgb32>(src, dst, {1, 1}, exactly(kRoundedToRgb, alpha));
}

PrimitiveStatus convert_yuy2_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    return to_rgb<Repeated<Yuy2>, Bgr32>(src, dst, kPairs.least, exactly(kYuy2ToRgb, alpha));
}

PrimitiveStatus convert_yuy2_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuy2>, Bgr24>(src, dst, kPairs.least, exactly(kYuy2ToRgb));
}

PrimitiveStatus convert_yuy2_to_bgr565(const ConstImageView& src, const ImageView& dst) {
    // Unlike the 24-bit and 32-bit forms, this accepts a single pixel, whose Cr is then read from
    // its Cb byte.
    return to_rgb<Repeated<Yuy2>, Bgr565>(src, dst, {1, 1}, exactly(kYuy2ToRgb));
}

PrimitiveStatus convert_yuy2_to_bgr555(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuy2>, Bgr555>(src, dst, {1, 1}, exactly(kYuy2ToRgb));
}

PrimitiveStatus convert_yuy2_to_bgr444(const ConstImageView& src, const ImageView& dst) {
    return to_rgb<Repeated<Yuy2>, Bgr444>(src, dst, {1, 1}, exactly(kYuy2ToRgb));
}

PrimitiveStatus convert_uyvy_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    // The constants differ from those for YUY2, so equal samples can come out one apart: a centred
    // luma of 101 with neutral chroma gives 118 here and 117 there.
    return to_rgb<Repeated<Uyvy>, Bgr32>(src, dst, {1, 1}, exactly(kRoundedToRgb, alpha));
}

PrimitiveStatus convert_bgr24_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    // The least size is 2x2, so a picture one pixel wide gives `kBadSize`, not `kOddSize` as in
    // the opposite direction.
    return from_rgb<Bgr24, Yuv420, OddSizes::kLeftOut>(src, dst, kEvenBlocks.least);
}

PrimitiveStatus convert_bgr32_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr32, Yuv420, OddSizes::kLeftOut>(src, dst, kEvenBlocks.least);
}

PrimitiveStatus convert_whole_bgr24_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr24, Yuv420>(src, dst, kEvenBlocks.least);
}

PrimitiveStatus convert_whole_bgr32_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr32, Yuv420>(src, dst, kEvenBlocks.least);
}

PrimitiveStatus convert_bgr565_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr565, Yuv420>(src, dst, kBlocks.least);
}

PrimitiveStatus convert_bgr555_to_yuv420(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr555, Yuv420>(src, dst, kBlocks.least);
}

PrimitiveStatus convert_bgr24_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    // YUY2 has chroma on every row, so each row is paired with itself and the mean covers two
    // pixels.
    return from_rgb<Bgr24, Yuy2>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr32_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr32, Yuy2>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr565_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr565, Yuy2>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr555_to_yuy2(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr555, Yuy2>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr24_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr24, Yuv422>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr32_to_yuv422(const ConstImageView& src, const ImageView& dst) {
    return from_rgb<Bgr32, Yuv422>(src, dst, kPairs.least);
}

PrimitiveStatus convert_bgr32_to_uyvy(const ConstImageView& src, const ImageView& dst) {
    // The only conversion that rounds chroma by a half; the other conversions from RGB use the
    // default eighth.
    return from_rgb<Bgr32, Uyvy>(src, dst, {1, 1}, kByAHalf);
}

PrimitiveStatus convert_bgr32_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return repack<Bgrx32, Bgr24>(src, dst);
}

PrimitiveStatus convert_bgr565_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return repack<Bgr565, Bgr24>(src, dst);
}

PrimitiveStatus convert_bgr555_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return repack<Bgr555, Bgr24>(src, dst);
}

PrimitiveStatus convert_gray_to_bgr24(const ConstImageView& src, const ImageView& dst) {
    return repack<Gray, Bgr24>(src, dst);
}

PrimitiveStatus convert_bgr24_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    return repack<Bgr24, Bgr32>(src, dst, alpha);
}

PrimitiveStatus convert_bgr32_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    // The source's fourth byte is discarded and `alpha` written in its place, so this is not a
    // plain copy.
    return repack<Bgrx32, Bgr32>(src, dst, alpha);
}

PrimitiveStatus convert_gray_to_bgr32(const ConstImageView& src, const ImageView& dst, uint8_t alpha) {
    return repack<Gray, Bgr32>(src, dst, alpha);
}

}  // namespace kvx
