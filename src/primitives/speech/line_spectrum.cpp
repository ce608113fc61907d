/*
 * Converts a tenth-order prediction filter to line spectral pairs, pairs to frequencies, and both
 * back again. The forward path splits the filter into a sum and a difference polynomial and walks
 * a grid of cosines, looking for sign changes in each polynomial by turns. The way back multiplies
 * the root pairs out and recombines the two polynomials. Frequencies come from cosine tables with
 * straight lines between the entries. Pairs are held as cosines in falling order, which the arc
 * cosine relies on.
 */
#include "primitives/speech/line_spectrum.h"

#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

/// The half circle is cut into equal segments, within which the cosine is taken as straight.
constexpr int kSegments = 64;
// cos(pi * segment / 64) in Q15, with the first entry held at 32767.
constexpr int16_t kCosines[kSegments] = {
    32767,  32729,  32610,  32413,  32138,  31786,  31357,  30853,  30274,  29622,  28899,  28106,  27246,
    26320,  25330,  24279,  23170,  22006,  20788,  19520,  18205,  16846,  15447,  14010,  12540,  11039,
    9512,   7962,   6393,   4808,   3212,   1608,   0,      -1608,  -3212,  -4808,  -6393,  -7962,  -9512,
    -11039, -12540, -14010, -15447, -16846, -18205, -19520, -20788, -22006, -23170, -24279, -25330, -26320,
    -27246, -28106, -28899, -29622, -30274, -30853, -31357, -31786, -32138, -32413, -32610, -32729};
// The change per 1/256 of a segment, in Q12: in the first segment 256 * -632 / 4096 is about -39,
// close to the step from 32767 to 32729.
constexpr int16_t kCosineSlopes[kSegments] = {
    -632,   -1893,  -3150,  -4399,  -5638,  -6863,  -8072,  -9261,  -10428, -11570, -12684, -13767, -14817,
    -15832, -16808, -17744, -18637, -19486, -20287, -21039, -21741, -22390, -22986, -23526, -24009, -24435,
    -24801, -25108, -25354, -25540, -25664, -25726, -25726, -25664, -25540, -25354, -25108, -24801, -24435,
    -24009, -23526, -22986, -22390, -21741, -21039, -20287, -19486, -18637, -17744, -16808, -15832, -14817,
    -13767, -12684, -11570, -10428, -9261,  -8072,  -6863,  -5638,  -4399,  -3150,  -1893,  -632};
// Segments per unit of cosine, in Q20: the first step of -38 times -26887 is about 2^20, one whole
// segment.
constexpr int16_t kArcCosineSlopes[kSegments] = {
    -26887, -8812, -5323, -3813, -2979, -2444, -2081, -1811, -1608, -1450, -1322, -1219, -1132, -1059, -998,  -946,
    -901,   -861,  -827,  -797,  -772,  -750,  -730,  -713,  -699,  -687,  -677,  -668,  -662,  -657,  -654,  -652,
    -652,   -654,  -657,  -662,  -668,  -677,  -687,  -699,  -713,  -730,  -750,  -772,  -797,  -827,  -861,  -901,
    -946,   -998,  -1059, -1132, -1219, -1322, -1450, -1608, -1811, -2081, -2444, -2979, -3813, -5323, -8812, -26887};

/// The cosines between which roots are sought.
constexpr int16_t kFineGrid[] = {32760,  32723,  32588,  32364,  32051,  31651,  31164,  30591,  29935,  29196,  28377,
                                 27481,  26509,  25465,  24351,  23170,  21926,  20621,  19260,  17846,  16384,  14876,
                                 13327,  11743,  10125,  8480,   6812,   5126,   3425,   1714,   0,      -1714,  -3425,
                                 -5126,  -6812,  -8480,  -10125, -11743, -13327, -14876, -16384, -17846, -19260, -20621,
                                 -21926, -23170, -24351, -25465, -26509, -27481, -28377, -29196, -29935, -30591, -31164,
                                 -31651, -32051, -32364, -32588, -32723, -32760};
constexpr int16_t kCoarseGrid[] = {
    32760,  32703,  32509,  32187,  31738,  31164,  30466,  29649,  28714,  27666,  26509,  25248,  23886,
    22431,  20887,  19260,  17557,  15786,  13951,  12062,  10125,  8149,   6140,   4106,   2057,   0,
    -2057,  -4106,  -6140,  -8149,  -10125, -12062, -13951, -15786, -17557, -19260, -20887, -22431, -23886,
    -25248, -26509, -27666, -28714, -29649, -30466, -31164, -31738, -32187, -32509, -32703, -32760};

constexpr int kHalfOrder = kLpcOrder / 2;

// `x` is a cosine in Q15 and `y` the polynomial's value there in Q14.
struct Point {
    int x;
    int y;
};

/// Half of the symmetric sum or difference polynomial of A(z), without its trivial root.
struct Polynomial {
    std::array<int16_t, kHalfOrder + 1> f;
    int q;  ///< The format of the coefficients.

    /// Clenshaw's recurrence for the Chebyshev series, in Q14.
    Point at(int x) const {
        // b * x / 2^15, with `b` split into its upper part and its low 15 bits.
        const auto times_x = [x](int32_t b) { return int64_t{wrap16(b >> 15)} * x + ((b & 0x7FFF) * x >> 15); };
        // The recurrence runs in Q(q + 12). It starts from the leading coefficient 1 and from 2x +
        // f[1]; shifting `x` by q - 2 both doubles it and changes its format.
        int32_t b2 = 1 << (q + 12);
        int32_t b1 = f[1] * 4096 + (x << (q - 2));
        for (int k = 2; k < kHalfOrder; ++k) {
            const int32_t b0 = wrap32(2 * times_x(b1) - b2 + f[k] * 4096);
            b2 = b1;
            b1 = b0;
        }
        return {x, saturate16(wrap32(times_x(b1) - b2 + f[kHalfOrder] * 2048) >> (q - 2))};
    }
};

/// False if a coefficient saturated.
bool build_polynomials(const Lpc& a, int q, std::array<Polynomial, 2>& polynomials) {
    bool fits = true;
    for (const int sign : {1, -1}) {
        Polynomial& polynomial = polynomials[sign < 0];
        polynomial = {{wrap16(1 << q)}, q};
        for (int i = 0; i < kHalfOrder; ++i) {
            const int value = ((a[i + 1] + sign * a[kLpcOrder - i]) >> (12 - q)) - sign * polynomial.f[i];
            polynomial.f[i + 1] = saturate16(value);
            fits &= polynomial.f[i + 1] == value;
        }
    }
    return fits;
}

int16_t refine_root(const Polynomial& polynomial, Point low, Point high, int bisections) {
    for (int i = 0; i < bisections; ++i) {
        // The half that keeps the sign change survives, so low.y and high.y never have the same
        // strict sign.
        const Point middle = polynomial.at((low.x >> 1) + (high.x >> 1));
        (low.y * middle.y <= 0 ? high : low) = middle;
    }
    const int16_t rise = saturate16(high.y - low.y);
    // Equal values on both sides of a sign change are both zero, so the lower end is itself a
    // root; this also avoids dividing by zero.
    if (rise == 0) return wrap16(low.x);
    const int shift = norm_shift_s16(abs16(rise));
    const int64_t reciprocal = 0x1FFF8000 / abs16(rise) >> shift;
    const int16_t slope = wrap16(saturate16(high.x - low.x) * reciprocal >> (19 - shift));  // Q11
    // The root of the straight line between the ends. From (1000, -100) to (1400, 300) the rise is
    // 400 and the slope 1023, so the result is 1000 + 100 = 1100.
    return wrap16(low.x - (low.y * (rise < 0 ? saturate16(-slope) : slope) >> 10));
}

/// The roots of the two polynomials alternate.
Lsp search_lsp_roots(const Lpc& a, ConstSamples grid, int bisections, const Lsp& fallback) {
    std::array<Polynomial, 2> polynomials;
    // Q11 holds coefficients below 16. If one saturates, both polynomials are rebuilt in Q10,
    // which doubles the range at the cost of one bit.
    if (!build_polynomials(a, 11, polynomials)) build_polynomials(a, 10, polynomials);

    Lsp lsp;
    int found = 0;
    Point low = polynomials[0].at(grid[0]);
    for (const int16_t x : grid.subspan(1)) {
        const Point high = low;
        low = polynomials[found % 2].at(x);
        // A value of exactly zero counts as a crossing.
        if (low.y * high.y > 0) continue;
        const int16_t root = refine_root(polynomials[found % 2], low, high, bisections);
        lsp[found++] = root;
        if (found == kLpcOrder) return lsp;
        // The other polynomial is evaluated at the root just found, so its search covers the rest
        // of this interval together with the next one. Starting at the next grid point would miss
        // a root that lies close behind.
        low = polynomials[found % 2].at(root);
    }
    return fallback;
}

/// The first half of the product of 1 - 2 q / z + 1 / z^2 over every second pair, in Q24.
std::array<int32_t, kHalfOrder + 1> multiply_out(const int16_t* lsp) {
    std::array<int32_t, kHalfOrder + 1> p = {1 << 24, -lsp[0] * 1024};
    for (int i = 2; i <= kHalfOrder; ++i) {
        const int16_t q = lsp[2 * (i - 1)];
        // The product so far is symmetric, so its coefficient i, which was not stored, equals
        // coefficient i - 2. The loop then runs downwards because each step needs the old values
        // below it, and p[1] changes last for the same reason.
        p[i] = p[i - 2];
        for (int j = i; j >= 2; --j) p[j] = wrap32(int64_t{p[j]} + p[j - 2] - 4 * multiply_halves(p[j - 1], q));
        p[1] -= q * 1024;
    }
    return p;
}

/// `frequency` gets the segment, and the way into it in Q20.
template <typename Frequency>
Lsf arc_cosines(const Lsp& lsp, Frequency frequency) {
    Lsf lsf;
    // The segment moves only downwards while `i` runs from the smallest cosine to the largest, so
    // the pairs must be in falling order. The search ends at segment 0 at the latest, since no
    // 16-bit value exceeds 32767.
    int segment = kSegments - 1;
    for (int i = kLpcOrder - 1; i >= 0; --i) {
        while (kCosines[segment] < lsp[i]) --segment;
        lsf[i] = wrap16(frequency(segment, (lsp[i] - kCosines[segment]) * kArcCosineSlopes[segment]));
    }
    return lsf;
}

}  // namespace

Lsp convert_lpc_to_lsp_s16(const Lpc& a, const Lsp& fallback) {
    // Four bisections cut each of the 60 grid intervals into 16 before the interpolation.
    return search_lsp_roots(a, kFineGrid, 4, fallback);
}

Lsp convert_lpc_to_lsp_coarse_s16(const Lpc& a, const Lsp& fallback) {
    // Here 50 intervals are cut into 4.
    return search_lsp_roots(a, kCoarseGrid, 2, fallback);
}

Lpc convert_lsp_to_lpc_s16(const Lsp& lsp) {
    const auto p1 = multiply_out(&lsp[0]), p2 = multiply_out(&lsp[1]);
    Lpc a = kFlatLpc;
    for (int i = 1; i <= kHalfOrder; ++i) {
        // Puts back the trivial roots that the search had divided out.
        const int64_t f1 = int64_t{p1[i]} + p1[i - 1], f2 = int64_t{p2[i]} - p2[i - 1];
        // From Q24 to Q12 takes 12 bits, and the thirteenth halves the sum. The first polynomial
        // is symmetric and the second antisymmetric, so their difference gives the mirrored
        // coefficient.
        a[i] = saturate16(round_shift(f1 + f2, 13));
        a[kLpcOrder + 1 - i] = saturate16(round_shift(f1 - f2, 13));
    }
    return a;
}

Lsf convert_lsp_to_lsf_s16(const Lsp& lsp) {
    // A cosine of 0 lies at the start of segment 32 and gives 8192, a quarter of the sampling
    // rate.
    return arc_cosines(lsp, [](int segment, int offset) { return segment * 256 + round_shift(offset, 12); });
}

Lsf convert_lsp_to_lsf_rad_s16(const Lsp& lsp) {
    constexpr int kQuarterPiQ12 = 3217;
    // Half the circle is 32768 before the multiplication, one more than 16 bits hold, hence the
    // saturation. The result is in radians, Q13: a cosine of 0 gives 16384 * 3217 / 4096 = 12868,
    // or pi / 2.
    return arc_cosines(
        lsp, [](int segment, int offset) { return saturate16(segment * 512 + (offset >> 11)) * kQuarterPiQ12 >> 12; });
}

Lsp convert_lsf_rad_to_lsp_s16(const Lsf& lsf) {
    constexpr int kTwoOverPiQ15 = 20861;
    Lsp lsp;
    for (int i = 0; i < kLpcOrder; ++i) {
        // Radians in Q13 become 256 steps per segment: 12868 gives 8192, which is segment 32 with
        // nothing left over, and so a cosine of 0.
        const int frequency = std::max<int>(lsf[i], 0) * kTwoOverPiQ15 >> 15;
        // Frequencies at pi or above would index past the tables.
        const int segment = std::min(frequency >> 8, kSegments - 1);
        lsp[i] = saturate16(kCosines[segment] + ((frequency & 0xFF) * kCosineSlopes[segment] >> 12));
    }
    return lsp;
}

std::array<Lpc, 2> interpolate_lpc(const Lsp& previous, const Lsp& current) {
    Lsp halfway;
    // The average is taken of the cosines and not of the filter coefficients.
    average_halves_s16(previous, current, halfway);
    return {convert_lsp_to_lpc_s16(halfway), convert_lsp_to_lpc_s16(current)};
}

}  // namespace kvx::speech
