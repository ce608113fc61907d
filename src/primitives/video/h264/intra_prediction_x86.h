// Vector forms of H.264 intra prediction for 8-bit samples. The directional modes need SSSE3: their byte shuffles are
// computed from the table of taps that also drives the scalar form.
#pragma once

#include <utility>

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/byte_lanes_x86.h"
#include "primitives/video/h264/intra_directions.h"
#include "primitives/video/h264/lanes_x86.h"
#include "primitives/video/h264/plane_prediction.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// The line of neighbours as 32 bytes: `left` ends with p[-1, 0] and p[-1, -1]; `above` starts with p[0, -1].
struct EdgeVectors {
    __m128i left;
    __m128i above;
};
inline constexpr int kCornerByte = 15;

/// A shuffle that moves bytes down by `Shift` and repeats the bytes `First` and `Last` beyond them.
template <int Shift, int First, int Last>
inline constexpr auto kClampedShift = [] {
    std::array<uint8_t, 16> shuffle{};
    for (int i = 0; i < 16; ++i) shuffle[i] = static_cast<uint8_t>(std::clamp(i + Shift, First, Last));
    return shuffle;
}();

/// In place of a missing corner comes p[-1, 0], as the 8x8 edge filter wants.
template <int Size>
inline __m128i load_left(Block<const uint8_t> picture, Neighbours available) {
    const auto at = [&](int y) { return y < Size ? static_cast<char>(picture(-1, y)) : '\0'; };
    return _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, at(7), at(6), at(5), at(4), at(3), at(2), at(1), at(0),
                         at(has(available, kAboveLeft) ? -1 : 0));
}

template <int Size>
inline __m128i load_above(Block<const uint8_t> picture, Neighbours available) {
    // Selecting an address and a shuffle avoids a branch that is hard to predict.
    static constexpr std::array<uint8_t, 16> kShuffles[2] = {kClampedShift<0, 0, Size - 1>, kClampedShift<0, 0, 15>};
    const int has_right = has(available, kAboveRight);
    const __m128i near = load_row<Size>(picture.row(-1));
    const __m128i far = load_row<Size>(picture.row(-1) + has_right * Size);
    const __m128i both = Size == 4 ? _mm_unpacklo_epi32(near, far) : _mm_unpacklo_epi64(near, far);
    return _mm_shuffle_epi8(both, load16(kShuffles[has_right].data()));
}

/// The neighbours on the given sides, which must be available; for 8x8 blocks, filtered (8.3.2.2.1).
template <int Size, Neighbours Sides>
inline EdgeVectors load_edge(Block<const uint8_t> picture, Neighbours available) {
    EdgeVectors edge{};
    if constexpr (has(Sides, kLeft)) edge.left = load_left<Size>(picture, available | Sides);
    if constexpr (has(Sides, kAbove)) edge.above = load_above<Size>(picture, available);
    if constexpr (Size == 4) return edge;

    __m128i corner = edge.left;
    if constexpr (has(Sides, kAbove) && !has(Sides, kAboveLeft))
        corner = _mm_slli_si128(_mm_cvtsi32_si128(picture(has(available, kAboveLeft) ? -1 : 0, -1)), kCornerByte);
    const __m128i below = _mm_shuffle_epi8(edge.left, load16(kClampedShift<-1, kCornerByte - 8, 15>.data()));
    const __m128i right = _mm_shuffle_epi8(edge.above, load16(kClampedShift<1, 0, 15>.data()));
    return {lowpass(below, edge.left, _mm_alignr_epi8(edge.above, edge.left, 1)),
            lowpass(_mm_alignr_epi8(edge.above, corner, kCornerByte), edge.above, right)};
}

/// Where one tap of all samples of a block comes from: a 16-byte window of the edge, and the byte in it.
template <int Size>
struct TapShuffle {
    int window;
    std::array<uint8_t, Size * Size> bytes;
};

template <int Size, IntraNxNMode Mode, int Tap>
inline constexpr TapShuffle<Size> kTapShuffle = [] {
    TapShuffle<Size> shuffle{};
    for (const int window : {16, 0, 8, 7}) {
        shuffle.window = window;
        for (int i = 0; i < Size * Size; ++i)
            shuffle.bytes[i] = static_cast<uint8_t>(kDirectionTaps<Size, Mode>[i][Tap] + kCornerByte - window);
        if (*std::max_element(shuffle.bytes.begin(), shuffle.bytes.end()) < 16) break;
    }
    return shuffle;
}();

template <int Size, IntraNxNMode Mode, int Tap>
inline __m128i gather_tap(EdgeVectors edge, int first_sample) {
    constexpr int kWindow = kTapShuffle<Size, Mode, Tap>.window;
    const __m128i window = kWindow == 0    ? edge.left
                           : kWindow == 16 ? edge.above
                                           : _mm_alignr_epi8(edge.above, edge.left, kWindow);
    return _mm_shuffle_epi8(window, load16(&kTapShuffle<Size, Mode, Tap>.bytes[first_sample]));
}

/// Sixteen samples of the prediction, in raster order.
template <int Size, IntraNxNMode Mode>
inline __m128i predict_samples(EdgeVectors edge, int first_sample) {
    const __m128i middle = gather_tap<Size, Mode, 1>(edge, first_sample);
    if constexpr (Mode == kIntraVertical || Mode == kIntraHorizontal) return middle;
    return lowpass(gather_tap<Size, Mode, 0>(edge, first_sample), middle,
                   gather_tap<Size, Mode, 2>(edge, first_sample));
}

template <int Size, IntraNxNMode Mode>
inline void predict_direction(Block<uint8_t> dst, Block<const uint8_t> picture, Neighbours available) {
    const EdgeVectors edge = load_edge<Size, kIntraNxNNeeds[Mode]>(picture, available);
    if constexpr (Size == 4) {
        store4x4(dst, predict_samples<Size, Mode>(edge, 0));
    } else {
#pragma GCC unroll 4
        for (int y = 0; y < 8; y += 2) store_rows<8>(dst.at(0, y), predict_samples<Size, Mode>(edge, 8 * y));
    }
}

/// The sum of the eight filtered neighbours on one side of an 8x8 block.
template <Neighbours Side>
inline int sum_filtered_side(Block<const uint8_t> picture, Neighbours available) {
    const EdgeVectors edge = load_edge<8, Side>(picture, available);
    const __m128i side = Side == kAbove ? edge.above : _mm_srli_si128(edge.left, kCornerByte - 8);
    return _mm_cvtsi128_si32(_mm_sad_epu8(side, _mm_setzero_si128()));
}

/// Calls `take(y, samples)` with the rows of plane prediction from row y on, as many as a vector holds. For 8-bit
/// neighbours all sums fit 16 bits.
template <int Width, int Height, typename Take>
[[gnu::always_inline]] inline void plane_rows(PlaneParameters plane, Take take) {
    const Words steps{
        _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<int16_t>(plane.b)))};
    const auto vector_step = static_cast<int16_t>(plane.c * kRowsPerVector<Width>);
    Words low = steps + static_cast<int16_t>(plane.origin);
    Words high = low + static_cast<int16_t>(Width == 16 ? 8 * plane.b : plane.c);
#pragma GCC unroll 4
    for (int y = 0; y < Height; y += kRowsPerVector<Width>) {
        take(y, pack_samples(low >> 5, high >> 5));
        low = low + vector_step;
        high = high + vector_step;
    }
}

template <int Width, int Height>
inline void fill_plane(Block<uint8_t> dst, PlaneParameters plane) {
    plane_rows<Width, Height>(plane, [&](int y, __m128i samples) { store_rows<Width>(dst.at(0, y), samples); });
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
