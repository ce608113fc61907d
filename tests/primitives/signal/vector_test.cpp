// Element-wise arithmetic and reductions.
#include <gtest/gtest.h>

#include "primitives/signal/arithmetic.h"
#include "primitives/signal/dot_product.h"
#include "primitives/signal/functions.h"
#include "primitives/signal/integer_arithmetic.h"
#include "primitives/signal/overlap_add.h"
#include "primitives/signal/statistics.h"
#include "primitives/signal/threshold.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using Floats = std::vector<float>;

/// The scaling rule, in arithmetic that is exact for every case here.
template <typename T>
T scaled_exactly(long double value, int scale) {
    // With the default rounding mode, nearbyint takes ties to even: 5 with scale 1 is 2.5 and
    // becomes 2.
    const long double rounded = std::nearbyint(std::ldexp(value, -scale));
    // Clamping must precede the cast, since converting a floating value outside the range of T is
    // undefined.
    return static_cast<T>(
        std::clamp<long double>(rounded, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Runs check on each pair from eleven values at each of twenty scales, 2420 calls in all, and
// hands it a function that compares a result with the exact rule.
template <typename T, typename Check>
void for_edge_cases(Check check) {
    constexpr T kMin = std::numeric_limits<T>::min(), kMax = std::numeric_limits<T>::max();
    constexpr T kValues[] = {kMin, kMin + 1, -200, -3, -1, 0, 1, 2, 5, kMax / 2 + 1, kMax};
    // The scales reach far beyond any register width on both sides, where results have to saturate
    // or vanish and a plain shift would be undefined.
    for (int scale : {-1000, -32, -31, -30, -16, -15, -14, -1, 0, 1, 2, 15, 16, 17, 30, 31, 32, 33, 63, 1000})
        for (T a : kValues)
            for (T b : kValues) {
                // The type of the actual result sets the saturation range, so an int32_t sum of
                // int16_t input is held to 32 bits. The scale is passed separately because
                // unscaled routines are checked with 0.
                const auto expect = [&](const char* name, auto actual, long double exact, int used_scale) {
                    EXPECT_EQ(actual, scaled_exactly<decltype(actual)>(exact, used_scale))
                        << name << " " << a << " " << b << " scale " << used_scale;
                };
                check(a, b, scale, expect);
            }
}

TEST(IntegerArithmetic, RoundsHalvesToEvenAndSaturates) {
    for_edge_cases<int16_t>([](int16_t a, int16_t b, int scale, auto expect) {
        int16_t y = 0;
        // The comma operator finishes the call before y is read by the comparison; as two
        // arguments of one call the order would not be fixed.
        add_s16_scaled(&a, &b, &y, 1, scale), expect("add", y, a + b, scale);
        mul_const_s16_scaled(&a, b, &y, 1, scale), expect("mul_const", y, a * b, scale);
        add_s16_sat(&a, &b, &y, 1), expect("add_sat", y, a + b, 0);
        mul_s16_sat(&a, &b, &y, 1), expect("mul_sat", y, a * b, 0);
        // The in-place subtraction takes the subtrahend first and computes b - a, so y is loaded
        // with b beforehand.
        y = b, sub_inplace_s16_sat(&a, &y, 1), expect("sub_sat", y, b - a, 0);
        abs_s16_sat(&a, &y, 1), expect("abs", y, std::abs(a), 0);

        // Nineteen copies are no multiple of 2, 4, 8 or 16, so vector code also has a remainder to
        // handle.
        const std::vector<int16_t> as(19, a), bs(19, b);
        int32_t sum = 0;
        sum_s16_scaled(as.data(), 19, &sum, scale), expect("sum", sum, 19 * a, scale);
        dot_product_s16_scaled(as.data(), bs.data(), 19, &sum, scale);
        // The dot product treats scales beyond 31 as 31, and the expectation follows. For a = b =
        // -32768 the sum is 19 * 2^30, which gives 9.5 and so 10 at scale 32, where an unclamped
        // scale would give 5. The factor 19.0L keeps the product out of int.
        expect("dot", sum, 19.0L * a * b, std::clamp(scale, -31, 31));
    });
    for_edge_cases<int32_t>([](int32_t a, int32_t b, int scale, auto expect) {
        int32_t y = 0;
        // The factor 1.0L moves the sum into long double, as a + b can overflow int32_t at the
        // extremes.
        add_s32_scaled(&a, &b, &y, 1, scale), expect("add", y, 1.0L * a + b, scale);
        sub_s32_scaled(&a, &b, &y, 1, scale), expect("sub", y, 1.0L * b - a, scale);
    });
}

TEST(IntegerArithmetic, ShiftsOfAnyCountAreDefined) {
    const struct {
        int16_t x;
        int count;
        int16_t left, right;
    } cases[] = {{0x4001, 1, -32766, 0x2000}, {-5, 0, -5, -5}, {-5, 15, -32768, -1}, {-5, 16, 0, -1}, {5, 40, 0, 0}};
    for (const auto& [x, count, left, right] : cases) {
        // Starts at 1 so that an expected 0 has to be written and cannot be left over.
        int16_t y = 1;
        lshift_s16(&x, count, &y, 1);
        EXPECT_EQ(y, left);
        rshift_s16(&x, count, &y, 1);
        EXPECT_EQ(y, right);
    }
    int32_t wide[] = {-5, 5};
    // The refused call must leave the array alone, because the two shifts below start from -5 and
    // 5. A count equal to the width then leaves the sign, -1, on the right shift and 0 on the
    // left.
    EXPECT_EQ(lshift_inplace_s32(-1, wide, 2), kNegativeShiftCount);
    rshift_inplace_s32(32, wide, 1);
    lshift_inplace_s32(32, wide + 1, 1);
    EXPECT_EQ(std::pair(wide[0], wide[1]), std::pair(-1, 0));
}

/// Runs an in-place routine and compares bit patterns, so that NaNs and the signs of zeros count.
template <typename Routine>
void expect_in_place(Floats values, Routine routine, const Floats& expected, PrimitiveStatus status = kOk) {
    // The vector is taken by value, so the routine works on a private copy; the status is checked
    // along with the contents.
    EXPECT_EQ(routine(values.data(), static_cast<int>(values.size())), status);
    for (size_t i = 0; i < values.size(); ++i) {
        // Two NaNs match whatever their sign and payload, as those bits are not part of the
        // expectation.
        if (std::isnan(expected[i]) && std::isnan(values[i])) continue;
        EXPECT_EQ(std::bit_cast<uint32_t>(values[i]), std::bit_cast<uint32_t>(expected[i]))
            << values[i] << " for " << expected[i] << " at " << i;
    }
}

template <typename Routine>
auto with_constant(Routine routine, float c) {
    // Captures by value, because the returned function is called after this one's parameters are
    // gone.
    return [=](float* values, int n) { return routine(values, n, c); };
}

template <typename Routine>
auto with_source(Routine routine, Floats src) {
    // The source vector is copied into the closure, so src.data() stays valid for as long as the
    // closure lives.
    return [=](float* values, int n) { return routine(src.data(), values, n); };
}

TEST(FloatArithmetic, OperandOrderAndSpecialValues) {
    // The source is subtracted from the destination: 5 - 2 and 1 - 4.
    expect_in_place({5, 1}, with_source(sub_inplace_f32, {2, 4}), {3, -3});
    expect_in_place({5, -0.0}, with_constant(sub_const_inplace_f32, 2), {3, -2});
    expect_in_place({5, -0.0}, with_constant(sub_from_const_inplace_f32, 2), {-3, 2});
    // Adding +0 to -0 yields +0 in IEEE arithmetic, so a zero constant has to leave the values
    // untouched.
    expect_in_place({-0.0}, with_constant(add_const_inplace_f32, 0), {-0.0});
    // A zero constant of either sign fills with +0, even where ordinary multiplication would give
    // NaN or -0.
    expect_in_place({NAN, -3, INFINITY}, with_constant(mul_const_inplace_f32, -0.0), {0, 0, 0});
    expect_in_place({1, 2}, [](float* x, int n) { return mul_const_accumulate_f32(x, x, n, 3); }, {4, 8});
    expect_in_place({-3, -0.0, 0x1p64f, NAN}, [](float* x, int n) { return sqr_f32(x, x, n); }, {9, 0, INFINITY, NAN});
    expect_in_place({-0.0, 0, 1, 2}, with_source(add_inplace_f32, {-0.0, -0.0, INFINITY, -2}), {-0.0, 0, INFINITY, 0});
    // The product is rounded before the sum: (1 + 2^-12)^2 rounds to 1 + 2^-11, so a fused form would leave 2^-24.
    const auto accumulate = [](Floats a, Floats b) {
        return [=](float* sums, int n) { return mul_accumulate_f32(a.data(), b.data(), sums, n); };
    };
    expect_in_place({-1 - 0x1p-11f, -0.0, 1, 5},
                    accumulate({1 + 0x1p-12f, -0.0, INFINITY, 2}, {1 + 0x1p-12f, 3, 0, -3}), {0, -0.0, NAN, -1});
    // In the packed layout the first value is real, then come pairs, and an even length ends in
    // another real value. The destination is the conjugated factor: (1 + i)(2 - 3i) = 5 - i,
    // between 5 * 2 and 7 * 3. An odd length has no closing real value.
    expect_in_place({5, 2, 3, 7}, with_source(mul_conj_packed_inplace_f32, {2, 1, 1, 3}), {10, 5, -1, 21});
    expect_in_place({5, 2, 3}, with_source(mul_conj_packed_inplace_f32, {2, 1, 1}), {10, 5, -1});
    // The sign of a zero divisor is ignored: 1 / -0.0 gives +infinity here, and the infinity
    // follows the dividend.
    expect_in_place({1, 1, -1, 0}, with_source(div_inplace_f32, {2, -0.0, 0, 0}), {0.5, INFINITY, -INFINITY, NAN},
                    kDividedByZero);
    expect_in_place({6}, with_constant(div_const_inplace_f32, 4), {1.5});
    // A constant zero divisor leaves the data as it was, unlike a zero inside a divisor vector.
    expect_in_place({6}, with_constant(div_const_inplace_f32, 0), {6}, kDivisionByZero);

    expect_in_place({1, NAN, 3}, with_constant(threshold_lt_inplace_f32, 2), {2, NAN, 3});
    expect_in_place({1, NAN, 3}, with_constant(threshold_gt_inplace_f32, 2), {1, NAN, 2});
    // The destination changes only when the source is strictly smaller, so a NaN on either side
    // keeps the destination, and +0 is not replaced by -0.
    expect_in_place({2, NAN, 0, 2}, with_source(min_inplace_f32, {NAN, 1, -0.0, 1}), {2, NAN, 0, 1});
    expect_in_place({2, NAN, 2}, with_source(max_inplace_f32, {NAN, 1, 3}), {2, NAN, 3});

    expect_in_place({-0.0, -2}, abs_inplace_f32, {0, 2});
    expect_in_place({4, -1, -0.0}, sqrt_inplace_f32, {2, NAN, -0.0}, kRootOfNegative);
    // Here and in the next case the status names the first offending element, though a later one
    // breaks the other rule. Negative zero counts as negative and gives NaN.
    expect_in_place({1, 0, -1}, ln_inplace_f32, {0, -INFINITY, NAN}, kLogarithmOfZero);
    expect_in_place({-0.0, 0, 2}, ln_inplace_f32, {NAN, -INFINITY, 0.69314718}, kLogarithmOfNegative);
    // e^x is a finite float up to x = 88.72 and only then overflows: a result above 87.1 is a number, not infinity.
    expect_in_place({0, 1, -87.34, 87.2, 88.5, 88.7229}, exp_inplace_f32,
                    {1, 2.7182818, 0, 7.421257615e37, 2.723087825e38, INFINITY});
}

TEST(FloatArithmetic, ComplexValues) {
    // The parts of huge have squares near 2^143, beyond float, while the magnitude 5 * 2^70 is
    // representable; the final check needs a root taken without that overflow.
    Complex32 a = {1, 2}, b = {3, 4}, huge = {0x3p70, 0x4p70};
    float real = 0;
    // The product replaces the second argument: (1 + 2i)(3 + 4i) = -5 + 10i.
    mul_inplace_complex_f32(&b, &a, 1);
    EXPECT_EQ(a, Complex32(-5, 10));
    // The real part squared is 2^-1200, which underflows to 0 and leaves -9, while the cross term
    // 3 * 2^-599 survives.
    const std::complex<double> wide = {0x1p-600, 3};
    std::complex<double> wide_square;
    Complex32 square;
    sqr_complex_f32(&b, &square, 1);
    EXPECT_EQ(square, Complex32(-7, 24));
    sqr_complex_f64(&wide, &wide_square, 1);
    EXPECT_EQ(wide_square, std::complex<double>(-9, 0x3p-599));
    double halves[] = {0.5, -0x1p600};
    sqr_f64(halves, halves, 2);
    EXPECT_EQ(std::pair(halves[0], halves[1]), std::pair(0.25, double{INFINITY}));
    using Bits = std::array<uint32_t, 4>;
    Complex32 sums[] = {{1, -0.0}, {0.5, 2}}, terms[] = {{-0.0, -0.0}, {0x1p-20f, -2}};
    // With null pointers and a zero length together, this routine reports the length, whereas
    // add_f32 reports the pointer.
    EXPECT_EQ(add_inplace_complex_f32(nullptr, nullptr, 0), kBadSize);
    EXPECT_EQ(add_inplace_complex_f32(nullptr, sums, 1), kNullPointer);
    ASSERT_EQ(add_inplace_complex_f32(terms, sums, 2), kOk);
    // Bits are compared because -0 + -0 must stay -0, which == could not tell from +0.
    EXPECT_EQ(std::bit_cast<Bits>(sums), std::bit_cast<Bits>(std::array<float, 4>{1, -0.0f, 0.5f + 0x1p-20f, 0}));
    mag_sqr_complex_f32(&b, &real, 1);
    EXPECT_EQ(real, 25);
    magnitude_complex_f32(&huge, &real, 1);
    EXPECT_EQ(real, 0x5p70);
}

TEST(Vectors, PointersAreTestedBeforeLengths) {
    float x = 1;
    // The call breaks both rules at once, and the pointer error takes precedence.
    EXPECT_EQ(add_f32(&x, nullptr, &x, 0), kNullPointer);
    EXPECT_EQ(add_f32(&x, &x, &x, -1), kBadSize);
    EXPECT_EQ(mul_const_f32(nullptr, &x, 1, 0), kNullPointer);
    // One sample is too few for a deviation that divides by n - 1. The final check shows that none
    // of these refused calls wrote to x.
    EXPECT_EQ(std_dev_f32(&x, 1, &x), kBadSize);
    EXPECT_EQ(x, 1);
}

TEST(Statistics, SearchesFindTheFirstExtremeAnywhere) {
    for (int n : {1, 7, 32, 53}) {
        for (int position = 0; position < n; ++position) {
            Floats values(n, -1);
            if (n > 2) values[n / 2] = NAN;
            // The maximum is planted twice, at position and at the end, so the earlier one must
            // win. It is written after the NaN and may replace it when both fall on the middle.
            values[position] = values[n - 1] = 5;
            float min = 0, max = 0;
            int index = -1;
            max_index_f32(values.data(), n, &max, &index);
            ASSERT_EQ(std::pair(max, index), std::pair(5.0f, position));
            find_min_max_f32(values.data(), n, &min, &max);
            ASSERT_EQ(min, n > 1 ? -1 : 5);
        }
    }
    const int32_t integers[] = {3, INT32_MIN, 5};
    int32_t result = 0;
    find_max_abs_s32(integers, 3, &result);
    EXPECT_EQ(result, INT32_MAX);
    // The index pointer may be null when only the value is wanted.
    EXPECT_EQ(find_min_index_s32(integers, 3, &result, nullptr), kOk);
    EXPECT_EQ(result, INT32_MIN);
}

TEST(Statistics, SumsKeepTheirPrecision) {
    float result = 0;
    // Floats near 1e9 are 64 apart, so a float total would lose the ones; the correct result is 1
    // + 1 + 1 + 2 = 5.
    sum_f32(Floats{1e9, 1, 1, 1, -1e9, 2}.data(), 6, &result);
    EXPECT_EQ(result, 5);
    std_dev_f32(Floats{1, 2, 3, 4}.data(), 4, &result);
    EXPECT_FLOAT_EQ(result, 1.2909944);

    const int16_t high = 32767, low = -32768;
    // This is 65535 squared. Half of it ends in .5 and rounds down to the even 2147418112, which
    // integer division also yields. Shifted left by 31 it still fits in int64_t, and by 32 it
    // saturates.
    constexpr int64_t kSquare = 4294836225;
    for (const auto& [scale, expected] :
         {std::pair{0, kSquare}, {1, kSquare / 2}, {-31, kSquare << 31}, {-32, INT64_MAX}}) {
        int64_t distance = 0;
        sum_sq_diff_s16_scaled(&high, &low, 1, &distance, scale);
        EXPECT_EQ(distance, expected);
    }
}

TEST(DotProduct, EqualsTheDefiningSumInEveryVariant) {
    support::expect_variants_agree([](support::Trial& trial) {
        const int n = trial.between(1, 100);
        // b starts one element into its array, so the two inputs need not share an alignment.
        const float *a = trial.array<float>(n, -1, 1).data(), *b = trial.array<float>(n + 1, -1, 1).data() + 1;
        // Each factor is widened to double before multiplying, so the reference does not carry
        // float rounding.
        const double exact = std::inner_product(a, a + n, b, 0.0, std::plus{}, std::multiplies<double>{});
        float* single = trial.array<float>(1).data();
        double* precise = trial.array<double>(1, 0, 1).data();
        dot_product_f32(a, b, n, single);
        dot_product_f32_f64(a, b, n, precise);
        EXPECT_NEAR(*single, exact, 1e-5);
        EXPECT_NEAR(*precise, exact, 1e-13);
        // No expected value is given for the integer form here; its result goes into an array
        // owned by the trial.
        dot_product_s16_scaled(trial.array<int16_t>(n).data(), trial.array<int16_t>(n).data(), n,
                               trial.array<int32_t>(1).data(), 6);
    });
}

// The overlap is read before it is written, and lengths that are no multiple of a register take the tail.
TEST(WindowOverlapAdd, AddsTheWindowedFirstHalfAndKeepsTheSecondInEveryVariant) {
    support::expect_variants_agree([](support::Trial& trial) {
        const int n = trial.between(1, 300);
        // The block is twice the hop: its first n samples are faded in and added to the overlap,
        // and the last n are faded out and stored for the next call.
        const float* block = trial.array<float>(2 * n, -1e4f, 1e4f).data();
        const float *rising = trial.array<float>(n, 0, 1).data(), *falling = trial.array<float>(n, 0, 1).data();
        const std::span<float> overlap = trial.array<float>(n, -1e4f, 1e4f);
        // The routine replaces the overlap, so the old contents are saved for checking the output.
        const std::vector<float> left(overlap.begin(), overlap.end());
        float* out = trial.array<float>(n).data();
        window_overlap_add_f32(block, rising, falling, overlap.data(), out, n);
        for (int i = 0; i < n; ++i) {
            // Equality is exact, so the routine has to round the product and the sum just as this
            // expression does.
            ASSERT_EQ(out[i], block[i] * rising[i] + left[i]) << i;
            ASSERT_EQ(overlap[i], block[n + i] * falling[i]) << i;
        }
    });
}

}  // namespace
}  // namespace kvx
