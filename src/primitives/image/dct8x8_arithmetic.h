// The arithmetic of the fixed-point 8x8 transforms.
//
// Rows are transformed by a matrix product in 32 bits. Columns are transformed by butterflies in saturating 16 bits,
// whose rotations are divided by their cosines to save multiplications; the matrix of each row makes up for that. The
// butterflies are templates over the lane type: one column (Saturating) or all eight in a register.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/signal/fixed_point.h"

namespace kvx::dct8x8 {

/// A 16-bit value whose sums and differences saturate.
struct Saturating {
    int16_t value;

    friend Saturating operator+(Saturating a, Saturating b) { return {vec::saturate<int16_t>(a.value + b.value)}; }
    friend Saturating operator-(Saturating a, Saturating b) { return {vec::saturate<int16_t>(a.value - b.value)}; }
    /// Bits shifted out are lost.
    friend Saturating operator<<(Saturating a, int count) { return {static_cast<int16_t>(a.value << count)}; }
    friend Saturating operator>>(Saturating a, int count) { return {static_cast<int16_t>(a.value >> count)}; }
    /// a * factor / 2^16, rounded down
    friend Saturating high_product(Saturating a, int16_t factor) {
        return {static_cast<int16_t>(a.value * factor >> 16)};
    }
    /// Setting the lowest bit offsets the downward bias of high products.
    friend Saturating made_odd(Saturating a) { return {static_cast<int16_t>(a.value | 1)}; }
};

/// Scales a 32-bit sum down to 16 bits. Sums of garbage may have wrapped around, so they are kept unsigned.
inline Saturating narrow(uint32_t sum, int shift) {
    return {vec::saturate<int16_t>(static_cast<int32_t>(sum) >> shift)};
}

/// Rows r and 8 - r need the same correction, and so do rows 0 and 4.
inline constexpr int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};

/// [class r][k] = 2^15 cos(r pi / 16) cos(k pi / 16), where an r or k of 0 counts as 4.
inline constexpr int16_t kCosines[4][8] = {
    {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};

/// [row][n][k]: the weight between sample n and coefficient k. Sample 7 - n has the same, negated for odd k.
inline constexpr auto kRowBasis = [] {
    std::array<std::array<std::array<int16_t, 8>, 4>, 8> basis{};
    for (int row = 0; row < 8; ++row) {
        const int16_t* cosines = kCosines[kRowClass[row]];
        for (int n = 0; n < 4; ++n) {
            for (int k = 0; k < 8; ++k) {
                const int turn = (2 * n + 1) * k % 32;
                const int angle = turn > 16 ? 32 - turn : turn;
                basis[row][n][k] = static_cast<int16_t>(angle < 8 ? cosines[angle] : -cosines[16 - angle]);
            }
        }
    }
    return basis;
}();

inline constexpr int kInverseRowShift = 11;
inline constexpr int kInverseColumnShift = 6;
inline constexpr int kForwardRowShift = 20;

/// Row 0 carries the rounding of the column pass; the others also offset the bias of its high products.
inline constexpr int32_t kInverseRounders[8] = {65536, 2901, 2260, 1704, 1024, 455, 512, 373};

// Products with tan(k pi / 16) and cos(4 pi / 16). Factors above one half are stored less one, to fit 16 bits. They
// are always inlined, as the butterflies are, so that the operators of a lane type made for a wider instruction set
// are inlined into the function of that set that calls the butterflies.

template <typename Lane>
[[gnu::always_inline]] inline Lane times_tan1(Lane x) {
    return high_product(x, 13036);
}

template <typename Lane>
[[gnu::always_inline]] inline Lane times_tan2(Lane x) {
    return high_product(x, 27146);
}

template <typename Lane>
[[gnu::always_inline]] inline Lane times_tan3(Lane x) {
    return high_product(x, -21746) + x;
}

template <typename Lane>
[[gnu::always_inline]] inline Lane times_cos4(Lane x) {
    return high_product(x, -19195) + x;
}

template <typename Lane>
[[gnu::always_inline]] inline Lane times_half_cos4(Lane x) {
    return high_product(x, 23170);
}

/// What the odd rows contribute to the inverse: b0 to b3 are added to outputs 0 to 3 and subtracted from 7 to 4.
template <typename Lane>
struct OddTerms {
    explicit OddTerms(const std::array<Lane, 8>& r) {
        const Lane t17 = times_tan1(r[7]) + r[1];
        const Lane t71 = times_tan1(r[1]) - r[7];
        const Lane t35 = times_tan3(r[5]) + r[3];
        const Lane t53 = r[5] - times_tan3(r[3]);
        const Lane v = t71 - t53;
        u = t17 - t35;
        b0 = t17 + t35;
        b1 = times_cos4(u + v);
        b2 = times_cos4(u - v);
        b3 = t71 + t53;
    }

    Lane b0, b1, b2, b3;
    Lane u;  ///< (b1 + b2) / sqrt(2)
};

template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 8> inverse_column(const std::array<Lane, 8>& r) {
    const OddTerms odd(r);
    const Lane t26 = times_tan2(r[6]) + r[2];
    const Lane t62 = times_tan2(r[2]) - r[6];
    const Lane a0 = (r[0] + r[4]) + t26;
    const Lane a1 = (r[0] - r[4]) + t62;
    const Lane a2 = (r[0] - r[4]) - t62;
    const Lane a3 = (r[0] + r[4]) - t26;
    std::array<Lane, 8> y = {a0 + odd.b0, a1 + odd.b1, a2 + odd.b2, a3 + odd.b3,
                             a3 - odd.b3, a2 - odd.b2, a1 - odd.b1, a0 - odd.b0};
    for (Lane& sample : y) sample = sample >> kInverseColumnShift;
    return y;
}

/// The results carry three fractional bits.
template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 8> forward_column(const std::array<Lane, 8>& s) {
    const Lane t0 = s[0] + s[7];
    const Lane t1 = (s[1] + s[6]) << 3;
    const Lane t2 = (s[2] + s[5]) << 3;
    const Lane t3 = s[3] + s[4];
    const Lane sum03 = (t0 + t3) << 3;
    const Lane diff03 = (t0 - t3) << 3;
    const Lane sum12 = t1 + t2;
    const Lane diff12 = t1 - t2;

    const Lane d7 = (s[0] - s[7]) << 3;
    const Lane d6 = (s[1] - s[6]) << 4;
    const Lane d5 = (s[2] - s[5]) << 4;
    const Lane d4 = (s[3] - s[4]) << 3;
    const Lane sum65 = made_odd(times_half_cos4(d6 + d5));
    const Lane diff65 = times_half_cos4(d6 - d5);
    const Lane sum465 = d4 + diff65;
    const Lane diff465 = d4 - diff65;
    const Lane sum765 = d7 + sum65;
    const Lane diff765 = d7 - sum65;

    return {
        sum03 + sum12,
        made_odd(times_tan1(sum465) + sum765),
        made_odd(times_tan2(diff12) + diff03),
        diff765 - times_tan3(diff465),
        sum03 - sum12,
        times_tan3(diff765) + diff465,
        made_odd(times_tan2(diff03) - diff12),
        times_tan1(sum765) - sum465,
    };
}

}  // namespace kvx::dct8x8
