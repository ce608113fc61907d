/*
 * Builds the tables of intra prediction kernels for 8-bit and 16-bit samples, one function pointer
 * per block size and mode. A kernel reads the samples around the block and, where a needed side is
 * missing, falls back to mid-grey or to the rules for DC. Directional modes are driven by a table
 * of taps, by byte shuffles where the vector form applies and otherwise sample by sample over an
 * Edge. DC kernels add up the sides that exist and leave the rounding to dc_value. The vector
 * branches are chosen at compile time by variant and sample type.
 */
#include <cstring>
#include <utility>

#include "primitives/video/h264/families.h"
#include "primitives/video/h264/intra_directions.h"
#include "primitives/video/h264/intra_neighbours.h"
#include "primitives/video/h264/intra_prediction_x86.h"
#include "primitives/video/h264/plane_prediction.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

template <int Width, int Height, typename Sample>
inline void repeat_row(Block<Sample> dst, const Sample* samples) {
    // The source row is read once into a local of constant size, so stores to dst can't force it
    // to be loaded again for every row.
    Sample row[Width];
    std::memcpy(row, samples, sizeof row);
#pragma GCC unroll 16
    for (int y = 0; y < Height; ++y) std::memcpy(dst.row(y), row, sizeof row);
}

template <int Width, int Height, typename Sample>
inline void fill(Block<Sample> dst, int value) {
    // Narrower blocks, such as the 4x4 blocks of chroma DC, take the array below.
    if constexpr (kUses<Variant::kSse3, Sample> && Width >= 8) {
        const __m128i row = _mm_set1_epi8(static_cast<char>(value));
#pragma GCC unroll 16
        for (int y = 0; y < Height; ++y) store_row<Width>(dst.row(y), row);
    } else {
        Sample row[Width];
        std::fill_n(row, Width, static_cast<Sample>(value));
        repeat_row<Width, Height>(dst, row);
    }
}

template <int Count, typename Sample>
inline int sum_above(Block<const Sample> picture) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        // The sum of absolute differences from zero adds up each 8-byte half on its own, so only
        // sixteen samples need the two halves added.
        const __m128i sums = _mm_sad_epu8(load_row<Count>(picture.row(-1)), _mm_setzero_si128());
        return _mm_cvtsi128_si32(Count == 16 ? _mm_add_epi32(sums, high_half(sums)) : sums);
    }
    int sum = 0;
    for (int x = 0; x < Count; ++x) sum += picture(x, -1);
    return sum;
}

template <int Count, typename Sample>
inline int sum_left(Block<const Sample> picture) {
    int sum = 0;
#pragma GCC unroll 16
    for (int y = 0; y < Count; ++y) sum += picture(-1, y);
    return sum;
}

// The mode arrives only as a pointer to its taps, so one copy of this loop, kept out of line,
// serves all modes of a sample type and size. One formula covers every kind of tap: three equal
// positions give the sample itself, and {first, second, first} gives the rounded mean. For 10 and
// 13 that is (10 + 26 + 10 + 2) >> 2 = 12, the same as (10 + 13 + 1) >> 1.
template <typename Sample, int Size>
[[gnu::noinline]] void predict_from_taps(Block<Sample> dst, Block<const Sample> picture, Neighbours available,
                                         int bit_depth, const EdgeTaps* taps) {
    const Edge<Size> p(picture, available, bit_depth);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const auto [a, b, c] = taps[y * Size + x];
            dst(x, y) = static_cast<Sample>(lowpass(p[a], p[b], p[c]));
        }
    }
}

template <typename Sample, int Size, IntraNxNMode Mode>
void predict_direction(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        // The vector form loads the sides its mode needs without checking them, so they must
        // exist. A missing above-right doesn't matter here, since load_above repeats the last
        // sample. Otherwise the scalar form below puts mid-grey in place of what is missing.
        if (has(available, kIntraNxNNeeds[Mode])) [[likely]]
            return x86::predict_direction<Size, Mode>(dst, picture, available);
    }
    predict_from_taps<Sample, Size>(dst, picture, available, depth_of<Sample>(bit_depth),
                                    kDirectionTaps<Size, Mode>.data());
}

// Unlike predict_dc, this averages the neighbours after the 8x8 edge filter.
template <typename Sample>
void predict_dc8x8(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    const bool above = has(available, kAbove);
    const bool left = has(available, kLeft);
    int sum = 0;
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        if (above) sum += x86::sum_filtered_side<kAbove>(picture, available);
        if (left) sum += x86::sum_filtered_side<kLeft>(picture, available);
    } else {
        const Edge<8> p(picture, available, depth_of<Sample>(bit_depth));
        // Edge holds grey for a missing side, which must stay out of the sum because dc_value then
        // divides by 8 instead of 16. With only the row above and a sum of 804, the result is (804
        // + 4) / 8 = 101.
        for (int i = 0; i < 8; ++i) sum += (above ? p[edge_above(i)] : 0) + (left ? p[edge_left(i)] : 0);
    }
    fill<8, 8>(dst, dc_value<8>(sum, above, left, depth_of<Sample>(bit_depth)));
}

template <typename Sample, int Size>
void predict_dc(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    const bool above = has(available, kAbove);
    const bool left = has(available, kLeft);
    const int sum = (above ? sum_above<Size>(picture) : 0) + (left ? sum_left<Size>(picture) : 0);
    fill<Size, Size>(dst, dc_value<Size>(sum, above, left, depth_of<Sample>(bit_depth)));
}

/// 8.3.4.1 to 8.3.4.3: each 4x4 block has a DC of its own. One that touches a single side prefers that side.
template <typename Sample, int Height>
void predict_chroma_dc(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    const bool has_above = has(available, kAbove);
    const int above_sums[2] = {has_above ? sum_above<4>(picture) : 0, has_above ? sum_above<4>(picture.at(4, 0)) : 0};
#pragma GCC unroll 4
    for (int y = 0; y < Height; y += 4) {
        // The left column is tested for each half of the block's height, so the upper blocks can
        // have a left side while the lower ones have none.
        const bool has_left = has(available, y < Height / 2 ? kLeftUpperHalf : kLeftLowerHalf);
        const int left_sum = has_left ? sum_left<4>(picture.at(0, y)) : 0;
#pragma GCC unroll 2
        for (int x = 0; x < 8; x += 4) {
            // A side is dropped only if the other one exists. Take sums above of 40 and 80, and
            // left sums of 20 for the first row of blocks and 60 for the second. The first row
            // gives (40 + 20 + 4) / 8 = 8 and, from above only, (80 + 2) / 4 = 20. The second
            // gives, from the left only, (60 + 2) / 4 = 15 and then (80 + 60 + 4) / 8 = 18.
            const bool above = has_above && !(x == 0 && y > 0 && has_left);
            const bool left = has_left && !(x > 0 && y == 0 && has_above);
            const int sum = (above ? above_sums[x / 4] : 0) + (left ? left_sum : 0);
            fill<4, 4>(dst.at(x, y), dc_value<4>(sum, above, left, depth_of<Sample>(bit_depth)));
        }
    }
}

template <typename Sample, int Width, int Height>
void predict_vertical(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    if (!has(available, kAbove)) return fill<Width, Height>(dst, mid_grey(depth_of<Sample>(bit_depth)));
    repeat_row<Width, Height>(dst, picture.row(-1));
}

template <typename Sample, int Width, int Height>
void predict_horizontal(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    if (!has(available, kLeft)) return fill<Width, Height>(dst, mid_grey(depth_of<Sample>(bit_depth)));
#pragma GCC unroll 4
    for (int y = 0; y < Height; ++y) fill<Width, 1>(dst.at(0, y), picture(-1, y));
}

/// 8.3.3.4 and 8.3.4.4
template <typename Sample, int Width, int Height>
void predict_plane(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth) {
    // The plane needs the corner and both halves of the left column; if any of them is missing,
    // the whole block is grey.
    if (!has(available, kAllSides)) return fill<Width, Height>(dst, mid_grey(depth_of<Sample>(bit_depth)));
    const PlaneParameters plane = plane_parameters<Width, Height>(picture);
    if constexpr (kUses<Variant::kSse3, Sample>) {
        x86::fill_plane<Width, Height>(dst, plane);
    } else {
        // The slopes can carry the plane beyond the sample range, so each value is clipped; the
        // vector form gets this from its saturating pack.
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                dst(x, y) = clip_sample<Sample>((plane.origin + plane.b * x + plane.c * y) >> 5, bit_depth);
    }
}

template <typename Sample, int Size, IntraNxNMode Mode>
constexpr typename IntraKernels<Sample>::Predict nxn_kernel() {
    // Only 4x4 blocks can copy the row above or the left column directly. For 8x8 blocks the same
    // modes use filtered neighbours, so they go through predict_direction.
    if constexpr (Mode == kIntraDc) {
        return Size == 4 ? predict_dc<Sample, 4> : predict_dc8x8<Sample>;
    } else if constexpr (Size == 4 && Mode == kIntraVertical) {
        return predict_vertical<Sample, 4, 4>;
    } else if constexpr (Size == 4 && Mode == kIntraHorizontal) {
        return predict_horizontal<Sample, 4, 4>;
    } else {
        return predict_direction<Sample, Size, Mode>;
    }
}

template <typename Sample, int... Modes>
constexpr IntraKernels<Sample> make_table(std::integer_sequence<int, Modes...>) {
    // The position in each list is the mode number, so the order must follow the enums: 16x16
    // starts with vertical, but chroma starts with DC. The first chroma index picks the height, 8
    // and then 16.
    return {
        .luma4x4 = {nxn_kernel<Sample, 4, static_cast<IntraNxNMode>(Modes)>()...},
        .luma8x8 = {nxn_kernel<Sample, 8, static_cast<IntraNxNMode>(Modes)>()...},
        .luma16x16 = {predict_vertical<Sample, 16, 16>, predict_horizontal<Sample, 16, 16>, predict_dc<Sample, 16>,
                      predict_plane<Sample, 16, 16>},
        .chroma = {{predict_chroma_dc<Sample, 8>, predict_horizontal<Sample, 8, 8>, predict_vertical<Sample, 8, 8>,
                    predict_plane<Sample, 8, 8>},
                   {predict_chroma_dc<Sample, 16>, predict_horizontal<Sample, 8, 16>, predict_vertical<Sample, 8, 16>,
                    predict_plane<Sample, 8, 16>}},
    };
}

}  // namespace

template <typename Sample>
IntraKernels<Sample> intra_kernels() {
    return make_table<Sample>(std::make_integer_sequence<int, kIntraNxNModes>());
}
// The template is defined only in this source file, so the tables that other files use must be
// instantiated here.
template IntraKernels<uint8_t> intra_kernels();
template IntraKernels<uint16_t> intra_kernels();

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
