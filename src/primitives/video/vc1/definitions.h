// The scalar forms of the VC-1 kernels, which define their results.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "primitives/signal/fixed_point.h"
#include "primitives/video/vc1/kernels.h"

namespace kvx::vc1::scalar {

/// One pass of a transform: output k is (sum of weight[k][j] * input j + rounding[k]) >> shift, kept to 16 bits.
struct Pass {
    // Row k belongs to output k. A 4-point pass fills and reads the top left 4x4 part alone.
    int16_t weight[8][8];
    int rounding[8];
    int shift;
};

inline constexpr int kT8[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
                                  {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
                                  {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                  {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4}};
inline constexpr int kT4[4][4] = {{17, 17, 17, 17}, {22, 10, -10, -22}, {17, -17, -17, 17}, {10, -22, 22, -10}};

constexpr int basis(int size, int frequency, int position) {
    return size == 8 ? kT8[frequency][position] : kT4[frequency][position];
}

// Reads `basis` transposed: output k is a position and input j a frequency. Outputs 4 to 7 of a
// column round with 65 instead of 64, which a 4-point column never reaches.
constexpr Pass inverse_pass(int size, bool columns) {
    Pass pass{{}, {}, columns ? 7 : 3};
    for (int k = 0; k < size; ++k) {
        for (int j = 0; j < size; ++j) pass.weight[k][j] = static_cast<int16_t>(basis(size, j, k));
        pass.rounding[k] = columns ? 64 + (k >= 4) : 4;
    }
    return pass;
}

/// Each basis vector over its squared norm, with as many fraction bits as 16 bits hold.
constexpr Pass forward_pass(int size, bool columns) {
    // One more bit would overflow the weights: 16 * 2^21 / 1156 gives 29026 and 22 * 2^20 / 1168
    // gives 19751; doubled, both pass 32767.
    const int fraction_bits = size == 8 ? 21 : 20;
    // The two passes together keep 9 + 1 fraction bits, so coefficients come out 2^10 times
    // larger, which the inverse's shifts by 3 and 7 take away again.
    Pass pass{{}, {}, fraction_bits - (columns ? 1 : 9)};
    for (int k = 0; k < size; ++k) {
        int norm = 0;
        for (int j = 0; j < size; ++j) norm += basis(size, k, j) * basis(size, k, j);
        for (int j = 0; j < size; ++j) {
            const int scaled = basis(size, k, j) * (1 << fraction_bits);
            // The division truncates toward zero, so the added half norm takes the sign of the
            // numerator to round to the nearest on both sides.
            pass.weight[k][j] = static_cast<int16_t>((scaled + (scaled < 0 ? -norm : norm) / 2) / norm);
        }
        pass.rounding[k] = 1 << (pass.shift - 1);
    }
    return pass;
}

template <int Size, bool Forward, bool Columns>
inline constexpr Pass kPass = Forward ? forward_pass(Size, Columns) : inverse_pass(Size, Columns);

// The line is overwritten in place, so its inputs are copied first; otherwise output 0 would
// change what output 1 reads.
template <int Size>
void run_pass(const Pass& pass, int16_t* line, int step) {
    int input[Size];
    for (int j = 0; j < Size; ++j) input[j] = line[j * step];
    for (int k = 0; k < Size; ++k) {
        // An `int` just holds the forward column sum for residuals up to 255: a block of 255s
        // leaves the row pass as 10880, and 10880 * 8 * 21845 is about 1.9 * 10^9.
        int sum = pass.rounding[k];
        for (int j = 0; j < Size; ++j) sum += pass.weight[k][j] * input[j];
        line[k * step] = static_cast<int16_t>(std::clamp(sum >> pass.shift, INT16_MIN, INT16_MAX));
    }
}

// Rows go before columns, and the order matters because both passes round and saturate. Rows lie 8
// elements apart whatever the width.
template <int Width, int Height, bool Forward>
void transform(int16_t* block) {
    for (int y = 0; y < Height; ++y) run_pass<Width>(kPass<Width, Forward, false>, block + 8 * y, 1);
    for (int x = 0; x < Width; ++x) run_pass<Height>(kPass<Height, Forward, true>, block + x, 8);
}

// With a step of 6 and a dead zone of 3, -37 becomes -(34 / 6) = -5, while -8 becomes 0 and leaves
// its bit clear.
inline uint64_t quantise(int16_t* block, int step, int dead_zone) {
    uint64_t nonzero = 0;
    for (int i = 0; i < 64; ++i) {
        const int magnitude = std::max(std::abs(block[i]) - dead_zone, 0) / step;
        block[i] = static_cast<int16_t>(block[i] < 0 ? -magnitude : magnitude);
        nonzero |= uint64_t{magnitude != 0} << i;
    }
    return nonzero;
}

inline void put_block(const int16_t* block, int offset, uint8_t* destination, ptrdiff_t step) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) destination[y * step + x] = vec::saturate<uint8_t>(block[8 * y + x] + offset);
}

/// By fraction. The taps add up to 1 << `kTapShift`.
inline constexpr int kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
inline constexpr int kTapShift[4] = {0, 6, 4, 6};

/// How the two passes of the bicubic filter round. The vertical one comes first.
struct BicubicRounding {
    // An idle pass gets a shift and an offset of 0 and hands its input through. With both
    // fractions set, the horizontal shift is 7 and the vertical one takes the rest: 4 + 4 - 7 = 1
    // for two half positions, 6 + 6 - 7 = 5 for two quarters.
    explicit BicubicRounding(const InterpolationBlock& block)
        : horizontal_shift(block.fraction_x && block.fraction_y ? 7 : kTapShift[block.fraction_x]),
          vertical_shift(kTapShift[block.fraction_x] + kTapShift[block.fraction_y] - horizontal_shift),
          horizontal(block.fraction_x ? (1 << (horizontal_shift - 1)) - block.rounding_control : 0),
          vertical(block.fraction_y ? (1 << (vertical_shift - 1)) - 1 + block.rounding_control : 0) {}

    // The declaration order counts: `vertical_shift` and the two offsets are initialised from
    // shifts declared before them.
    int horizontal_shift, vertical_shift, horizontal, vertical;
};

template <typename Sample>
int apply_taps(const Sample* at, ptrdiff_t step, int fraction) {
    const int* taps = kTaps[fraction];
    return fraction ? taps[0] * at[-step] + taps[1] * at[0] + taps[2] * at[step] + taps[3] * at[2 * step] : at[0];
}

inline void interpolate_bicubic(const InterpolationBlock& block) {
    const BicubicRounding rounding(block);
    for (int y = 0; y < block.height; ++y) {
        // Sample x sits at x + 1, and the width may be 16 at most. The values stay unclipped,
        // negative ones included, since clipping here would change what the horizontal pass
        // yields.
        int line[16 + 3];
        for (int x = -1; x < block.width + 2; ++x) {
            const int sum = apply_taps(block.source + y * block.source_step + x, block.source_step, block.fraction_y);
            line[x + 1] = (sum + rounding.vertical) >> rounding.vertical_shift;
        }
        for (int x = 0; x < block.width; ++x) {
            const int sum = apply_taps(line + x + 1, 1, block.fraction_x) + rounding.horizontal;
            block.destination[y * block.destination_step + x] =
                vec::saturate<uint8_t>(sum >> rounding.horizontal_shift);
        }
    }
}

// The weights add up to 16. With fx = 1, fy = 0 and neighbours 10 and 20 the sum is 200, which
// gives 13, or 12 with a `rounding_control` of 1. The right neighbour and the lower line are read
// even where their weight is 0.
inline void interpolate_bilinear(const InterpolationBlock& block) {
    const int fx = block.fraction_x, fy = block.fraction_y;
    for (int y = 0; y < block.height; ++y) {
        const uint8_t *upper = block.source + y * block.source_step, *lower = upper + block.source_step;
        for (int x = 0; x < block.width; ++x) {
            const int sum =
                (4 - fy) * ((4 - fx) * upper[x] + fx * upper[x + 1]) + fy * ((4 - fx) * lower[x] + fx * lower[x + 1]);
            block.destination[y * block.destination_step + x] =
                vec::saturate<uint8_t>((sum + 8 - block.rounding_control) >> 4);
        }
    }
}

/// Filters the line whose first sample behind the edge is `at`, and tells whether it met the conditions for that.
inline bool deblock_line(uint8_t* at, ptrdiff_t across, int quantiser) {
    const auto activity = [&](int first) {
        const uint8_t* p = at + first * across;
        return (2 * (p[0] - p[3 * across]) - 5 * (p[across] - p[2 * across]) + 4) >> 3;
    };
    const int limit = (at[-across] - at[0]) / 2;
    const int a0 = activity(-2);
    const int a3 = std::min(std::abs(activity(-4)), std::abs(activity(0)));
    if (limit == 0 || std::abs(a0) >= quantiser || a3 >= std::abs(a0)) return false;
    // The clamp keeps d between 0 and `limit`, so the samples approach without crossing; a
    // correction the other way becomes 0, yet the line still returns true. With 100s before the
    // edge and 108s behind it, limit is -4, a0 is 3 and a3 is 0, so d = -15 / 8 = -1 and the pair
    // becomes 101 and 107.
    const int d = std::clamp(5 * ((a0 < 0 ? -a3 : a3) - a0) / 8, std::min(limit, 0), std::max(limit, 0));
    at[-across] = static_cast<uint8_t>(at[-across] - d);
    at[0] = static_cast<uint8_t>(at[0] + d);
    return true;
}

/// The third line of a segment decides for the other three.
template <bool Vertical>
void deblock_edge(uint8_t* pixels, ptrdiff_t step, int quantiser, int segments) {
    const ptrdiff_t across = Vertical ? 1 : step, along = Vertical ? step : 1;
    for (const int segment : {kFirstSegment, kSecondSegment}) {
        uint8_t* first = pixels + (segment == kSecondSegment ? 4 * along : 0);
        if (!(segments & segment) || !deblock_line(first + 2 * along, across, quantiser)) continue;
        for (const int line : {0, 1, 3}) deblock_line(first + line * along, across, quantiser);
    }
}

}  // namespace kvx::vc1::scalar
