/*
 * Computes each function by normalising the argument to the range of a table, interpolating
 * linearly between two entries, and undoing the normalisation with a shift. Each table has an
 * entry beyond its last interval, so the upper neighbour exists for any position the callers are
 * meant to form.
 */
#include "primitives/speech/functions.h"

#include "primitives/speech/fixed_point.h"

namespace kvx::speech {
namespace {

/// log2(1 + i / 32) in Q15.
constexpr int16_t kLogarithms[] = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855,
                                   13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852,
                                   24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767};
/// 2^(i / 32) in Q14.
constexpr int16_t kPowers[] = {16384, 16743, 17109, 17484, 17867, 18258, 18658, 19066, 19484, 19911, 20347,
                               20792, 21247, 21713, 22188, 22674, 23170, 23678, 24196, 24726, 25268, 25821,
                               26386, 26964, 27554, 28158, 28774, 29405, 30048, 30706, 31379, 32066, 32767};
/// 1 / sqrt(1 + i / 16) in Q15.
constexpr int16_t kInverseRoots[] = {32767, 31790, 30894, 30070, 29309, 28602, 27945, 27330, 26755, 26214,
                                     25705, 25225, 24770, 24339, 23930, 23541, 23170, 22817, 22479, 22155,
                                     21845, 21548, 21263, 20988, 20724, 20470, 20225, 19988, 19760, 19539,
                                     19326, 19119, 18919, 18725, 18536, 18354, 18176, 18004, 17837, 17674,
                                     17515, 17361, 17211, 17064, 16921, 16782, 16646, 16514, 16384};

/// With 16 more bits than the table. The position is in Q15.
int32_t interpolate(const int16_t* table, int position) {
    // The bits above the lowest 15 select the entry and the rest are the fraction. The position
    // must not be negative, nor reach the last entry.
    const int16_t* entry = table + (position >> 15);
    return entry[0] * 65536 + 2 * (entry[1] - entry[0]) * (position & 0x7FFF);
}

}  // namespace

Logarithm log2_fixed(int32_t value) {
    if (value <= 0) return {};
    const int shift = norm_shift_s32(value);
    // The normalised value starts at 2^30, which maps to position 0. For 12 the exponent is 3 and
    // the position is entry 16, 19167, so the logarithm is about 3.585.
    return {30 - shift, interpolate(kLogarithms, (value << shift >> 10) - (32 << 15)) >> 16};
}

int32_t pow2_fixed(Logarithm power) {
    // The fraction must be from 0 to 32767 to stay in the table. Exponent 3 with fraction 16384
    // reads entry 16, about 1.414, and gives 11.
    return wrap32(round_shift(interpolate(kPowers, power.fraction * 32), 30 - power.exponent));
}

int32_t inv_sqrt_s32(int32_t value) {
    if (value <= 0) return 0x3FFFFFFF;
    const int shift = norm_shift_s32(value);
    const int exponent = 32 - shift;
    // Halving the exponent needs it even, so the two parities use different parts of the table:
    // even ones start at entry 0, odd ones at entry 16. For 2 the exponent is 3, and 23170 * 65536
    // >> 1 is about 2^30 / sqrt(2).
    const int32_t mantissa = value << shift >> (exponent % 2 == 0 ? 1 : 0);
    return interpolate(kInverseRoots, (mantissa >> 10) - (16 << 15)) >> (exponent / 2);
}

}  // namespace kvx::speech
