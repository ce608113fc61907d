// The vector routines that serve many element types, each on the values where its rule shows.
#include <gtest/gtest.h>

#include "primitives/signal/complex_vectors.h"
#include "primitives/signal/division.h"
#include "primitives/signal/fft.h"
#include "primitives/signal/fir.h"
#include "primitives/signal/functions.h"
#include "primitives/signal/half_precision.h"
#include "primitives/signal/iir.h"
#include "primitives/signal/integer_arithmetic.h"
#include "primitives/signal/norms.h"
#include "primitives/signal/pcm_scaling.h"
#include "primitives/signal/replacement.h"
#include "primitives/signal/roots.h"
#include "primitives/signal/statistics.h"

namespace kvx::vec {
namespace {

using enum PrimitiveStatus;
using enum Comparison;
using enum RoundingMode;
using std::vector;
using Words = vector<int16_t>;
using Floats = vector<float>;
using Pairs = vector<ComplexS16>;

/// The output of routine(src, dst, n, arguments...).
template <typename Out, typename In, typename Routine, typename... Arguments>
vector<Out> run(Routine routine, const vector<In>& src, Arguments... arguments) {
    // A bit_cast from zero bytes builds a fill element for any trivially copyable type, with no
    // constructor involved.
    vector<Out> dst(src.size(), std::bit_cast<Out>(std::array<char, sizeof(Out)>{}));  // Int24 has no default.
    // The status only has to pass failed(), and the check does not abort, so the output is
    // returned and compared in either case.
    EXPECT_FALSE(failed(routine(src.data(), dst.data(), static_cast<int>(src.size()), arguments...)));
    return dst;
}

TEST(Replacement, LevelsThemselvesStay) {
    // The NaN at the end shows which side it falls on: the less-than forms replace it like a small
    // value, the combined form gives it the lower replacement, and both magnitude forms turn it
    // into the positive level.
    const Floats x = {-3, -1, -0.0f, 1, 3, NAN};
    EXPECT_EQ(run<float>(threshold_lt_val<float>, x, -1, 9), (Floats{9, -1, 0, 1, 3, 9}));
    EXPECT_EQ(run<float>(threshold_lt_val_gt_val<float>, x, -1, -2, 1, 2), (Floats{-2, -1, 0, 1, 2, -2}));
    EXPECT_EQ(run<float>(threshold_lt_gt<float>, x, kLess, 1), (Floats{1, 1, 1, 1, 3, 1}));
    EXPECT_EQ(run<float>(threshold_gt_abs<float>, x, 2), (Floats{-2, -1, 0, 1, 2, 2}));
    EXPECT_EQ(run<float>(threshold_lt_abs<float>, x, 2), (Floats{-3, -2, -2, 2, 3, 2}));
    // The magnitude of -32768 is 32768, which int16_t cannot hold; it must still rank above 5 and
    // stay.
    EXPECT_EQ(run<int16_t>(threshold_lt_abs<int16_t>, Words{-32768, -1, 0}, 5), (Words{-32768, -5, 5}));
    EXPECT_EQ(run<int16_t>(threshold_gt_val<int16_t>, Words{5, 6}, 5, 0), (Words{5, 0}));

    const Pairs z = {{-6, 8}, {4, 4}, {3, 4}, {1, 1}, {0, 0}};
    // Values are moved along their direction to the circle of radius 5, with rounding that does
    // not cross it. (4, 4) would scale to 3.54 per part: cut from above it becomes (3, 3), while
    // (1, 1) raised from below becomes (4, 4). Zero has no direction and goes to (5, 0).
    const auto circle = threshold_lt_gt_complex<ComplexS16, int16_t>;
    EXPECT_EQ(run<ComplexS16>(circle, z, kGreater, 5), (Pairs{{-3, 4}, {3, 3}, {3, 4}, {1, 1}, {0, 0}}));
    EXPECT_EQ(run<ComplexS16>(circle, z, kLess, 5), (Pairs{{-6, 8}, {4, 4}, {3, 4}, {4, 4}, {5, 0}}));
    EXPECT_EQ(run<ComplexS16>(threshold_gt_val_complex<ComplexS16, int16_t>, z, 5, z[4]),
              (Pairs{{}, {}, {3, 4}, {1, 1}, {}}));
    const vector<Complex32> w = {{3, 4}, {6, 8}};
    EXPECT_EQ(run<Complex32>(threshold_lt_gt_complex<Complex32, float>, w, kGreater, 5), vector(2, w[0]));
    EXPECT_EQ(run<Complex32>(threshold_lt_val_complex<Complex32, float>, w, 10, w[1]), vector(2, w[1]));
}

TEST(Roots, IntegersAreExactlyRounded) {
    // The rule is sqrt(x) * 2^-scale, rounded to even and capped at 65535. With scale 1, x = 9
    // gives 1.5 and so 2, and x = 25 gives 2.5 and so also 2.
    for (int scale = -17; scale <= 10; ++scale)
        for (int x = 0; x < 65536; x += x < 2000 ? 1 : 37)
            ASSERT_EQ(scaled_root<uint16_t>(x, scale), std::min(65535.0, std::rint(std::ldexp(std::sqrt(x), -scale))));
    // The root of 2^62 scaled by 2^-32 is exactly one half and rounds to the even 0. Adding 1
    // lifts it just above the tie, a difference that is lost once the input is converted to
    // double.
    EXPECT_EQ(scaled_root<int64_t>(1ull << 62, 32), 0);
    EXPECT_EQ(scaled_root<int64_t>((1ull << 62) + 1, 32), 1);
    EXPECT_EQ(scaled_root<int64_t>(3, -32), 7439101574);
    EXPECT_EQ(scaled_root<int64_t>(1, -63), INT64_MAX);
    int16_t x = -5;
    EXPECT_EQ(sqrt_scaled(&x, &x, 1, 0), kRootOfNegative);
    EXPECT_EQ(x, 0);

    // The last root is about 82.38 - 198.88i. With scale -1 it gives 165 and -398, not 164, so
    // scaling comes before rounding. Its square is 2^31 on the imaginary axis, which saturates.
    const Pairs z = {{3, -4}, {-4, 0}, {-32768, -32768}};
    EXPECT_EQ(run<ComplexS16>(sqrt_complex_s16, z), (Pairs{{2, -1}, {0, 2}, {82, -199}}));
    EXPECT_EQ(run<ComplexS16>(sqrt_complex_s16_scaled, z, -1), (Pairs{{4, -2}, {0, 4}, {165, -398}}));
    EXPECT_EQ(run<ComplexS16>(square_complex_s16_scaled, z, 0), (Pairs{{-7, -24}, {16, 0}, {0, 32767}}));
    EXPECT_EQ(run<int16_t>(magnitude_complex_scaled<int16_t>, z, 1), (Words{2, 2, 23170}));
    // The negative zero does not select the lower branch: the root is +2i, where std::sqrt would
    // return -2i.
    EXPECT_EQ(run<Complex32>(sqrt_complex<float>, vector<Complex32>{{-4, -0.0f}})[0], Complex32(0, 2));
    // 46340 squared lies just below 2^31 and 46341 squared just above, so dividing by 2^32 falls
    // on either side of one half.
    EXPECT_EQ(run<uint16_t>(square_scaled<uint16_t>, vector<uint16_t>{46340, 46341}, 32), (vector<uint16_t>{0, 1}));
    EXPECT_EQ(run<int16_t>(ln_scaled<int16_t, int16_t>, Words{2, 32767, 0}, -10), (Words{710, 10647, -32768}));
}

TEST(Division, RoundsToEvenAndReportsZeros) {
    const vector<int32_t> dividends = {5, 7, -5, INT32_MIN, 1, -1, 0};
    const Words divisors = {2, 2, 2, -1, 0, 0, 0};
    Words dst(7);
    // Divisors are passed before dividends. The ties 2.5, 3.5 and -2.5 go to 2, 4 and -2;
    // INT32_MIN / -1 saturates; a zero divisor gives the extreme with the dividend's sign, or 0
    // for 0 / 0. The status is a report, and the whole output is still written.
    EXPECT_EQ(div_vector_scaled(divisors.data(), dividends.data(), dst.data(), 7, 0), kDividedByZero);
    EXPECT_EQ(dst, (Words{2, 4, -2, 32767, 32767, -32768, 0}));
    EXPECT_EQ(scaled_quotient<uint8_t>(100, 7, 2), 4);
    EXPECT_EQ(scaled_quotient<int32_t>(1, 1, -31), INT32_MAX);
    ComplexS16 z{100, 50};
    // A zero constant is refused and z must stay unchanged, because the next call divides the same
    // 100 + 50i: the quotient 20 - 10i times 4 is 80 - 40i.
    EXPECT_EQ(div_const_scaled(&z, {}, &z, 1, 0), kDivisionByZero);
    EXPECT_EQ(div_const_scaled(&z, {3, 4}, &z, 1, -2), kOk);
    EXPECT_EQ(z, (ComplexS16{80, -40}));
    Complex32 w[] = {{3, 4}, {}}, top[] = {{100, 50}, {1, 1}};
    EXPECT_EQ(div_vector_complex(w, top, w, 2), kDividedByZero);
    EXPECT_EQ(w[0], Complex32(20, -10));
    EXPECT_TRUE(std::isnan(w[1].real()));
}

TEST(ComplexVectors, SumsDoNotOverflow) {
    const Pairs z = {{-32768, -32768}, {3, 4}};
    EXPECT_EQ(run<ComplexS16>(conj<ComplexS16>, z), (Pairs{{-32768, 32767}, {3, -4}}));
    IntegerComplex<int64_t> dot{};
    // No conjugation takes place: the squares are 2^31 i and -7 + 24i, and their sum no longer
    // fits in 32 bits.
    dot_product(z.data(), z.data(), 2, &dot);
    EXPECT_EQ(dot, (IntegerComplex<int64_t>{-7, (int64_t{1} << 31) + 24}));
    ComplexS32 total{};
    sum_complex(z.data(), 2, &total, 1);
    EXPECT_EQ(total, (ComplexS32{-16382, -16382}));
}

TEST(IntegerStatistics, DeviationAndLargestMagnitude) {
    const Words x = {0, -5, 5};
    int32_t deviation = 0;
    // The sample deviation is sqrt(50 / 2) = 5; halved by the scale it is 2.5, which rounds to 2.
    std_dev_scaled(x.data(), 3, &deviation, 1);
    EXPECT_EQ(deviation, 2);
    int16_t largest = 0;
    int index = 0;
    // -5 and 5 tie in magnitude, so the earlier index 1 is reported.
    find_extreme_abs_index<std::greater<>>(x.data(), 3, &largest, &index);
    EXPECT_EQ(index, 1);
}

TEST(Norms, HoldTheExtremeSamples) {
    const Words a(8, -32768), b(8, 32767);
    int64_t result = 0;
    norm<Norm::kL2Squared>(a.data(), 8, &result);
    EXPECT_EQ(result, int64_t{1} << 33);
    norm<Norm::kInfinity>(a.data(), 8, &result);
    EXPECT_EQ(result, 32768);
    norm_diff<Norm::kL1>(a.data(), b.data(), 8, &result);
    EXPECT_EQ(result, 8 * 65535);
}

TEST(HalfPrecision, RoundsAndReturns) {
    using Halves = vector<uint16_t>;
    // 65520 is midway between the largest finite half, 65504, and 65536, so it becomes infinity
    // under kNearestEven but stays finite under kTowardZero. 2^-25 is half the smallest subnormal
    // and ties to 0, and 2051 ties between 2050 and 2052.
    const Floats x = {65519, 65520, 0x1p-25f, 0x1.8p-24f, -0.0f, 2051, NAN};
    EXPECT_EQ(run<uint16_t>(convert_to_f16<float>, x, kNearestEven),
              (Halves{0x7BFF, 0x7C00, 0, 2, 0x8000, 0x6802, 0x7FFF}));
    EXPECT_EQ(run<uint16_t>(convert_to_f16<float>, x, kTowardZero),
              (Halves{0x7BFF, 0x7BFF, 0, 1, 0x8000, 0x6801, 0x7E00}));
    // Covers the patterns from negative zero down to negative infinity and stops before the NaNs
    // begin.
    for (int half = 0x8000; half <= 0xFC00; ++half) ASSERT_EQ(float_to_half(half_to_float(half), kNearestEven), half);
    EXPECT_EQ(run<int16_t>(convert_f16_to_s16_scaled, Halves{0x4500, 0xFC00, 0x7E00}, kNearestEven, 1),
              (Words{2, -32768, 0}));
}

TEST(PcmScaling, SaturatesAndReturns) {
    // Halving gives -2.5 and -3.5, which round to the even -2 and -4; the 32-bit extremes saturate
    // to 24 bits.
    const auto packed = run<Int24>(convert_scaled<int32_t, Int24>, vector{-5, -7, INT32_MAX, INT32_MIN}, 1);
    EXPECT_EQ(run<int32_t>(convert_scaled<Int24, int32_t>, packed, 0), (vector{-2, -4, 8388607, -8388608}));
    EXPECT_EQ(run<Uint24>(convert_scaled<uint32_t, Uint24>, vector{UINT32_MAX}, 8)[0], 16777215);

    Words frames(65536), back(65536);
    // Each int16_t value occurs once, so the round trip through float proves that none changes.
    // Even indices go to the left plane and odd ones to the right.
    for (int i = 0; i < 65536; ++i) frames[i] = static_cast<int16_t>(i - 32768);
    Floats left(32768), right(32768);
    float* const planes[] = {left.data(), right.data()};
    deinterleave_to_f32_scaled(frames.data(), planes, 2, 32768);
    EXPECT_EQ(left.front(), -1);
    EXPECT_EQ(right.back(), 1);
    interleave_f32_scaled(planes, 2, 32768, back.data());
    EXPECT_EQ(back, frames);
    EXPECT_EQ(SymmetricScale<Int24>::to_integer(NAN), 8388607);
}

TEST(IntegerFilters, RoundOnlyTheirOutput) {
    // These taps give y[n] = x[n] + 0.5 * y[n - 1], so the impulse decays as 7, 3.5, 1.75, 0.875
    // before rounding. The cascade doubles the output through scale -1, giving 14, 7, 3.5 and 1.75
    // instead.
    const double taps[] = {1, 0, 1, -0.5};
    IirState<double> direct;
    iir_init(direct, taps, 1);
    BiquadCascade<TransposedBiquad<float>> cascade{{{{1, 0, 0, -0.5f, 0}}}};
    const Words impulse = {7, 0, 0, 0, 32767};
    Words dst(5);
    iir_filter(impulse.data(), dst.data(), 5, direct);
    EXPECT_EQ(dst, (Words{7, 4, 2, 1, 32767}));
    iir_filter(impulse.data(), dst.data(), 5, cascade, -1);
    EXPECT_EQ(dst, (Words{14, 7, 4, 2, 32767}));

    // The single tap is i, so 5 + 7i turns into -7 + 5i; halved, the parts -3.5 and 2.5 round to
    // the even -4 and 2.
    FirState<ComplexS16, Complex32> turn(vector{Complex32(0, 1)});
    ComplexS16 z{5, 7};
    fir_filter(&z, &z, 1, turn, 1);
    EXPECT_EQ(z, (ComplexS16{-4, 2}));
}

TEST(SplitFft, InverseEqualsTheInterleavedOne) {
    const FftSpec spec(6);
    Floats re(64), im(64);
    for (int i = 0; i < 64; ++i) re[i] = i % 7, im[i] = i % 5;
    vector<Complex32> z(64);
    // The interleaved copy has to be made first, because the split transform writes its result
    // over re and im.
    join_complex(re.data(), im.data(), z.data(), 64);
    fft_inverse_complex(z.data(), z.data(), spec);
    ASSERT_EQ(fft_inverse_split(re.data(), im.data(), re.data(), im.data(), spec), kOk);
    for (int i = 0; i < 64; ++i) EXPECT_LT(std::abs(z[i] - Complex32(re[i], im[i])), 1e-4);
}

}  // namespace
}  // namespace kvx::vec
