/*
 * Fills the table of inter prediction kernels for one sample type: luma and chroma interpolation,
 * averaging, weighting, clamped copies of reference windows and splitting of interleaved chroma.
 * Where a kernel has a vector form, kUses or the block width picks it at compile time or per call,
 * and plain loops serve the rest, among them all samples wider than 8 bits. The plain luma path
 * computes the one or two terms of a position's recipe as whole blocks and then averages them.
 * inter_kernels builds a table from scratch, so the functions that put AVX2 forms into it have to
 * run afterwards.
 */
#include <algorithm>
#include <utility>

#include "primitives/video/h264/families.h"
#include "primitives/video/h264/interpolation_avx2_x86.h"
#include "primitives/video/h264/interpolation_x86.h"
#include "primitives/video/h264/luma_positions.h"
#include "primitives/video/h264/weighting_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

// Sizes the stack buffers below, so a block taller than this would overrun them.
constexpr int kMaxHeight = 16;

/// The half samples j: the vertical filter over the unrounded sums of the horizontal one.
template <typename Sample, int Width>
void centre_samples(Block<Sample> dst, Block<const Sample> src, int height, int bit_depth) {
    // The vertical filter also reads rows above and below the block, so the horizontal sums are
    // needed for those rows too.
    int storage[(kLumaReachBefore + kMaxHeight + kLumaReachAfter) * Width];
    // The origin is the block's first row, which makes the negative row numbers of the next loop
    // valid.
    const Block<int> sums{storage + kLumaReachBefore * Width, Width};
    for (int y = -kLumaReachBefore; y < height + kLumaReachAfter; ++y)
        for (int x = 0; x < Width; ++x) sums(x, y) = six_tap(&src(x, y), 1);
    // The filter's taps add up to 32, and two passes scale by 1024, hence the single rounding
    // shift by 10. A flat area of 100 gives sums of 3200, then 102400, and (102400 + 512) >> 10 is
    // 100 again. Rounding between the passes would change the result.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < Width; ++x)
            dst(x, y) = clip_sample<Sample>((six_tap(&sums(x, y), Width) + 512) >> 10, bit_depth);
}

/// One term for a whole block: the integer samples where they are, or half samples in `scratch`.
template <typename Sample, int Width>
[[gnu::noinline]] Block<const Sample> term_samples(LumaTerm term, Block<const Sample> src, int height, int bit_depth,
                                                   Sample* __restrict scratch) {
    src = src.at(term.dx, term.dy);
    // No copy is made: the result keeps the stride of the source and leaves `scratch` untouched,
    // so callers must use the returned block and not the buffer.
    if (term.kind == LumaTerm::kInteger) return src;
    const Block<Sample> dst{scratch, Width};
    if (term.kind == LumaTerm::kCentre) {
        centre_samples<Sample, Width>(dst, src, height, bit_depth);
        return dst;
    }
    // The same filter runs along a row or down a column, depending on the distance between its
    // taps.
    const ptrdiff_t step = term.kind == LumaTerm::kHorizontal ? 1 : src.stride;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < Width; ++x)
            dst(x, y) = clip_sample<Sample>((six_tap(&src(x, y), step) + 16) >> 5, bit_depth);
    return dst;
}

// For kAverage, `dst` must already hold the other prediction; 10 there and a value of 13 give (10
// + 13 + 1) >> 1 = 12. The value is not clipped, so it has to be in range already.
template <Store How, typename Sample>
inline void store_sample(Sample& dst, int value) {
    dst = static_cast<Sample>(How == kAverage ? (dst + value + 1) >> 1 : value);
}

template <typename Sample, Store How, int Width>
[[gnu::noinline]] void follow_recipe(Block<Sample> dst, Block<const Sample> src, int height, int bit_depth,
                                     const LumaRecipe& recipe) {
    Sample scratch[2][kMaxHeight * Width];
    const auto first = term_samples<Sample, Width>(recipe.first, src, height, bit_depth, scratch[0]);
    // A position with a single term names it twice. It is computed once, and averaging it with
    // itself changes nothing, as (2 * v + 1) >> 1 is v.
    const auto second = recipe.second == recipe.first
                            ? first
                            : term_samples<Sample, Width>(recipe.second, src, height, bit_depth, scratch[1]);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < Width; ++x) store_sample<How>(dst(x, y), (first(x, y) + second(x, y) + 1) >> 1);
}

template <typename Sample, Store How, int Width, int Position>
[[gnu::flatten]] void interpolate_luma(Block<Sample> dst, Block<const Sample> src, int height, int bit_depth) {
    // The vector form takes no bit depth because it serves 8-bit samples only.
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        x86::interpolate_luma<How, Width, Position>(dst, src, height);
    } else {
        static constexpr LumaRecipe kRecipe = luma_recipe(Position);
        follow_recipe<Sample, How, Width>(dst, src, height, bit_depth, kRecipe);
    }
}

template <typename Sample, Store How, int Width>
void interpolate_chroma(const ChromaBlocks<Sample>& dst, const ChromaBlocks<const Sample>& src, int height, int x_frac,
                        int y_frac) {
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        x86::interpolate_chroma<How, Width>(dst, src, height, x_frac, y_frac);
    } else {
        // A neighbour whose weight is 0 need not exist.
        const int right = x_frac != 0;
        const int below = y_frac != 0;
        for (int plane = 0; plane < 2; ++plane) {
            const Block<const Sample> from = src.plane(plane);
            const Block<Sample> to = dst.plane(plane);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < Width; ++x) {
                    const int upper = (8 - x_frac) * from(x, y) + x_frac * from(x + right, y);
                    const int lower = (8 - x_frac) * from(x, y + below) + x_frac * from(x + right, y + below);
                    // The four weights add up to 64, so the result can't leave the sample range
                    // and needs no clipping. With x_frac 2, y_frac 0 and neighbours 10 and 20,
                    // `upper` is 100 and the result (800 + 32) >> 6 = 13.
                    store_sample<How>(to(x, y), ((8 - y_frac) * upper + y_frac * lower + 32) >> 6);
                }
            }
        }
    }
}

template <typename Sample, int Width>
void average(Block<Sample> dst, Block<const Sample> a, Block<const Sample> b, int height) {
#pragma GCC unroll 2
    for (int y = 0; y < height; ++y) {
        if constexpr (kUses<Variant::kSse3, Sample>) {
            store_row<Width>(dst.row(y), _mm_avg_epu8(load_row<Width>(a.row(y)), load_row<Width>(b.row(y))));
        } else {
            // Rounds halves up, as _mm_avg_epu8 does, so both forms give the same samples.
            for (int x = 0; x < Width; ++x) dst(x, y) = static_cast<Sample>((a(x, y) + b(x, y) + 1) >> 1);
        }
    }
}

template <typename Sample, int Width>
void weight_block(Block<Sample> block, int height, const Weight& weight, int bit_depth) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        x86::weight_block<Width>(block, height, weight);
    } else {
        const auto [log_wd, w, o] = weight;
        // Shifting up and then down makes this 0 when log_wd is 0, where a shift by log_wd - 1
        // would be undefined. With log_wd 5, w 40 and o 3, a sample of 100 becomes ((4000 + 16) >>
        // 5) + 3 = 128.
        const int rounding = 1 << log_wd >> 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < Width; ++x)
                block(x, y) = clip_sample<Sample>(((block(x, y) * w + rounding) >> log_wd) + o, bit_depth);
    }
}

// Works in place: `block` holds the list 0 prediction and receives the result. Sums are kept in
// int, so this also takes the weights that the narrow vector lanes can't hold.
template <typename Sample, int Width>
[[gnu::noinline]] void weight_bi_wide(Block<Sample> block, Block<const Sample> list1, int height,
                                      const BiWeight& weight, int bit_depth) {
    const auto [log_wd, w0, w1, o] = weight;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int sum = block(x, y) * w0 + list1(x, y) * w1;
            // The extra bit of shift halves the sum of two predictions. With log_wd 5 and both
            // weights 32, samples 10 and 13 give (736 + 32) >> 6 = 12, the plain rounded mean.
            block(x, y) = clip_sample<Sample>(((sum + (1 << log_wd)) >> (log_wd + 1)) + o, bit_depth);
        }
    }
}

template <typename Sample, int Width>
void weight_bi(Block<Sample> block, Block<const Sample> list1, int height, const BiWeight& weight, int bit_depth) {
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        // Whether the weights fit is known only at run time, so the wide form remains reachable in
        // every variant.
        if (x86::fits_narrow_lanes(weight)) [[likely]]
            return x86::weight_bi<Width>(block, list1, height, weight);
    }
    weight_bi_wide<Sample, Width>(block, list1, height, weight, bit_depth);
}

// Copies a window that may lie partly or wholly outside the plane, repeating the nearest edge
// sample there.
template <typename Sample>
void copy_clamped(Block<Sample> dst, Block<const Sample> plane, int plane_width, int plane_height,
                  const Window& window) {
    const auto [left, top, width, height] = window;
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        // The vector width is limited by the window and the plane alike; below 4 columns in
        // either, the loop further down does the work.
        const int narrowest = std::min(width, plane_width);
        if (narrowest >= 16) return x86::copy_clamped<16>(dst, plane, plane_width, plane_height, window);
        if (narrowest >= 8) return x86::copy_clamped<8>(dst, plane, plane_width, plane_height, window);
        if (narrowest >= 4) return x86::copy_clamped<4>(dst, plane, plane_width, plane_height, window);
    }
    // The window's columns from `begin` to `end` lie inside the plane.
    const int begin = std::clamp(-left, 0, width);
    // The lower bound `begin` keeps begin <= end <= width. For a plane 16 wide and a window 9
    // wide, left = -3 gives columns 3 to 9, while left = 20 gives 0 to 0, so the last sample fills
    // the whole row.
    const int end = std::clamp(plane_width - left, begin, width);
    for (int y = 0; y < height; ++y) {
        const Sample* from = plane.row(std::clamp(top + y, 0, plane_height - 1));
        Sample* to = dst.row(y);
        std::fill(to, to + begin, from[0]);
        // Without the test, a window wholly beside the plane would form a pointer outside the row.
        if (begin < end) std::copy_n(from + (left + begin), end - begin, to + begin);
        std::fill(to + end, to + width, from[plane_width - 1]);
    }
}

// `width` counts the samples of one plane, so each source row holds twice as many, alternating
// between the planes.
template <typename Sample>
void deinterleave_chroma(const ChromaBlocks<Sample>& dst, Block<const Sample> src, int width, int height) {
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) dst.plane(plane)(x, y) = src(2 * x + plane, y);
}

template <typename Sample, int Width, int... Positions>
void add_luma_kernels(InterKernels<Sample>& table, std::integer_sequence<int, Positions...>) {
    ((table.luma[kPut][width_index(Width)][Positions] = interpolate_luma<Sample, kPut, Width, Positions>), ...);
    ((table.luma[kAverage][width_index(Width)][Positions] = interpolate_luma<Sample, kAverage, Width, Positions>), ...);
}

template <typename Sample, int Width>
void add_kernels_of_width(InterKernels<Sample>& table) {
    constexpr int kIndex = width_index(Width);
    // Luma has no kernels of width 2 and chroma none of width 16; those entries keep the zero
    // value that inter_kernels gave them.
    if constexpr (Width >= 4) add_luma_kernels<Sample, Width>(table, std::make_integer_sequence<int, 16>());
    if constexpr (Width <= 8) {
        table.chroma[kPut][kIndex] = interpolate_chroma<Sample, kPut, Width>;
        table.chroma[kAverage][kIndex] = interpolate_chroma<Sample, kAverage, Width>;
    }
    table.average[kIndex] = average<Sample, Width>;
    table.weight[kIndex] = weight_block<Sample, Width>;
    table.weight_bi[kIndex] = weight_bi<Sample, Width>;
}

}  // namespace

template <typename Sample>
InterKernels<Sample> inter_kernels() {
    InterKernels<Sample> table{};
    add_kernels_of_width<Sample, 2>(table);
    add_kernels_of_width<Sample, 4>(table);
    add_kernels_of_width<Sample, 8>(table);
    add_kernels_of_width<Sample, 16>(table);
    table.copy_clamped = copy_clamped<Sample>;
    table.deinterleave_chroma = deinterleave_chroma<Sample>;
    return table;
}
// The template is defined only in this source, so other sources can link to just these two sample
// types.
template InterKernels<uint8_t> inter_kernels();
template InterKernels<uint16_t> inter_kernels();

#if KVX_HAS_AVX2_FORMS
void use_avx2_forms(InterKernels<uint8_t>& table) {
    avx2::use_luma_forms(table, std::make_integer_sequence<int, 15>());
    avx2::use_chroma_forms(table);
}

// Replaces only the chroma entries of width 4 and leaves the rest of the table as it finds it.
void use_side_by_side_forms(InterKernels<uint8_t>& table) {
    table.chroma[kPut][width_index(4)] = avx2::interpolate_chroma_4<kPut>;
    table.chroma[kAverage][width_index(4)] = avx2::interpolate_chroma_4<kAverage>;
}
#endif

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
