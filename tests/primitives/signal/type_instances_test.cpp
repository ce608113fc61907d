// Every element type of the vector templates, run against its definition in 64-bit integers or long doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "primitives/signal/arithmetic.h"
#include "primitives/signal/complex_vectors.h"
#include "primitives/signal/functions.h"
#include "primitives/signal/integer_arithmetic.h"
#include "primitives/signal/replacement.h"
#include "primitives/signal/roots.h"
#include "primitives/signal/sampling.h"
#include "primitives/signal/statistics.h"
#include "primitives/signal/threshold.h"

namespace kvx::vec {
namespace {

using enum PrimitiveStatus;
using std::vector;

// The tests index fixed positions as far as 150 and split blocks at 100, so a changed count has to
// stay above 150.
constexpr int kCount = 203;  // not a multiple of any lane count

template <typename T>
struct Real {
    using Type = T;
};

// Draws one value of T. A complex type recurses once per part, so its real and imaginary parts
// follow the same rule as plain floats.
template <typename T>
T random_value(std::mt19937_64& random) {
    if constexpr (std::is_floating_point_v<T>) {
        // Magnitudes from 2^-40 to 2^40 of either sign.
        const T magnitude =
            std::ldexp(std::uniform_real_distribution<T>(1, 2)(random), std::uniform_int_distribution(-40, 40)(random));
        // The sign comes from the lowest bit of a further draw, independent of the magnitude.
        return random() & 1 ? -magnitude : magnitude;
    } else if constexpr (std::is_integral_v<T>) {
        // Keeping the low bits of a 64-bit draw spreads integers over the full range of T,
        // negative values included when T is signed.
        return static_cast<T>(random());
    } else {
        using Part = typename T::value_type;
        // Elements of a braced list are evaluated left to right, so the real part is drawn first
        // and a seed gives a repeatable pair.
        return {random_value<Part>(random), random_value<Part>(random)};
    }
}

/// Random values with the extremes, zero and one among them.
template <typename T>
vector<T> values(unsigned seed) {
    // A fixed seed per call makes a failing element appear again at the same index on the next
    // run.
    std::mt19937_64 random(seed);
    vector<T> x(kCount);
    for (T& value : x) value = random_value<T>(random);
    // Complex types skip this branch, so their first four elements stay random. For unsigned types
    // lowest() is 0, which then stands at both index 0 and index 2.
    if constexpr (std::is_arithmetic_v<T>) {
        x[0] = std::numeric_limits<T>::lowest();
        x[1] = std::numeric_limits<T>::max();
        x[2] = T{0};
        x[3] = T{1};
    }
    return x;
}

// Wide enough to take the magnitude of the lowest value: the absolute value of INT32_MIN is
// 2147483648, which int32_t cannot hold but int64_t can.
template <typename T>
using Exact = std::conditional_t<std::is_floating_point_v<T>, long double, int64_t>;

// An empty fixture that only carries the element type. The list mixes signed and unsigned types
// because a right shift fills with the sign for the former and with zeros for the latter.
template <typename T>
class Shifts : public testing::Test {};
using ShiftTypes = testing::Types<uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(Shifts, ShiftTypes);

TYPED_TEST(Shifts, LeftDropsBitsAndRightKeepsTheSign) {
    using T = TypeParam;
    constexpr int kBits = 8 * sizeof(T);
    const auto x = values<T>(1);
    vector<T> y(kCount);
    // Covers no shift, ordinary shifts, the last count inside the width, the width itself and
    // counts past it. A built-in shift by the operand's width or more is undefined, so
    // expectations are worked out in 64 bits.
    for (const int count : {0, 1, 3, kBits - 1, kBits, kBits + 1, 40}) {
        ASSERT_EQ(lshift(x.data(), count, y.data(), kCount), kOk);
        for (int i = 0; i < kCount; ++i) {
            // Widening first and narrowing afterwards drops the bits pushed out at the top: for
            // uint8_t, 0x81 << 1 is 0x102 in 64 bits and 0x02 after the cast.
            const auto expected = count >= kBits ? T{0} : static_cast<T>(static_cast<uint64_t>(x[i]) << count);
            // Unary plus promotes uint8_t to int, so a failure prints a number and not a
            // character.
            ASSERT_EQ(y[i], expected) << +x[i] << " << " << count;
        }
        // The in-place form overwrites its input, so y is reloaded from x before each right shift.
        y = x;
        ASSERT_EQ(rshift_inplace(count, y.data(), kCount), kOk);
        for (int i = 0; i < kCount; ++i) {
            const int64_t wide = x[i];
            // In 64 bits the sign extends by itself: int16_t -5 shifted by 16 gives -1, while the
            // same bits as uint16_t, 65531, give 0.
            const auto expected = static_cast<T>(count >= 63 ? (wide < 0 ? -1 : 0) : wide >> std::min(count, 63));
            ASSERT_EQ(y[i], expected) << +x[i] << " >> " << count;
        }
    }
    // A negative count is reported through the status in both directions, for the in-place and the
    // two-buffer form alike.
    EXPECT_EQ(rshift(x.data(), -1, y.data(), kCount), kNegativeShiftCount);
    EXPECT_EQ(lshift_inplace(-1, y.data(), kCount), kNegativeShiftCount);
}

template <typename T>
class Levels : public testing::Test {};
using LevelTypes = testing::Types<int16_t, int32_t, float, double>;
TYPED_TEST_SUITE(Levels, LevelTypes);

TYPED_TEST(Levels, ThresholdsReplaceOnlyWhatLiesBeyond) {
    using T = TypeParam;
    const auto x = values<T>(2);
    // The levels are taken from the data, so an element equal to the level is present and must
    // stay as it is. Taking the maximum keeps high at or above level, which stops the two replaced
    // ranges from overlapping.
    const T level = x[7], value = x[8], high = std::max(x[9], level), high_value = x[10];
    // The definitions, in exact arithmetic where a magnitude is taken.
    const auto magnitude = [](T v) { return std::abs(static_cast<Exact<T>>(v)); };
    // Each row adapts one routine to the shape (source, destination, length) and pairs it with its
    // rule for a single element, so one loop can drive them all. The lambdas capture the levels by
    // reference and must not outlive this test body.
    const struct {
        const char* name;
        std::function<PrimitiveStatus(const T*, T*, int)> routine;
        std::function<T(T)> expected;
    } cases[] = {
        {"lt_val", [&](const T* s, T* d, int n) { return threshold_lt_val(s, d, n, level, value); },
         [&](T v) { return v < level ? value : v; }},
        {"gt_val", [&](const T* s, T* d, int n) { return threshold_gt_val(s, d, n, level, value); },
         [&](T v) { return v > level ? value : v; }},
        {"lt_val_gt_val",
         [&](const T* s, T* d, int n) { return threshold_lt_val_gt_val(s, d, n, level, value, high, high_value); },
         [&](T v) { return v < level  ? value
                           : v > high ? high_value
                                      : v; }},
        {"lt", [&](const T* s, T* d, int n) { return threshold_lt_gt(s, d, n, Comparison::kLess, level); },
         [&](T v) { return v < level ? level : v; }},
        {"gt", [&](const T* s, T* d, int n) { return threshold_lt_gt(s, d, n, Comparison::kGreater, level); },
         [&](T v) { return v > level ? level : v; }},
        {"lt inplace",
         [&](const T* s, T* d, int n) {
             // In-place rows copy the source into the destination first, which lets them share the
             // loop and leaves x intact for the rows that follow.
             std::copy(s, s + n, d);
             return threshold_lt_inplace(d, n, level);
         },
         [&](T v) { return v < level ? level : v; }},
        {"gt inplace",
         [&](const T* s, T* d, int n) {
             std::copy(s, s + n, d);
             return threshold_inplace(d, n, Comparison::kGreater, level);
         },
         [&](T v) { return v > level ? level : v; }},
        {"lt_val inplace",
         [&](const T* s, T* d, int n) {
             std::copy(s, s + n, d);
             return threshold_lt_val_inplace(d, n, level, value);
         },
         [&](T v) { return v < level ? value : v; }},
        {"gt_val inplace",
         [&](const T* s, T* d, int n) {
             std::copy(s, s + n, d);
             return threshold_gt_val_inplace(d, n, level, value);
         },
         [&](T v) { return v > level ? value : v; }},
        {"lt_val_gt_val inplace",
         [&](const T* s, T* d, int n) {
             std::copy(s, s + n, d);
             return threshold_lt_val_gt_val_inplace(d, n, level, value, high, high_value);
         },
         [&](T v) { return v < level  ? value
                           : v > high ? high_value
                                      : v; }},
        {"gt_abs", [&](const T* s, T* d, int n) { return threshold_gt_abs(s, d, n, T{100}); },
         [&](T v) { return magnitude(v) > 100 ? (v < 0 ? T{-100} : T{100}) : v; }},
        {"lt_abs", [&](const T* s, T* d, int n) { return threshold_lt_abs(s, d, n, T{100}); },
         [&](T v) { return magnitude(v) < 100 ? (std::signbit(v) ? T{-100} : T{100}) : v; }},
    };
    // For lt_abs the replacement takes its sign from the sign bit, so the zero at index 2 becomes
    // +100. For gt_abs the lowest integer is compared by its true magnitude and becomes -100.
    for (const auto& [name, routine, expected] : cases) {
        vector<T> y(kCount);
        ASSERT_EQ(routine(x.data(), y.data(), kCount), kOk) << name;
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(y[i], expected(x[i])) << name << " " << +x[i] << " " << +level;
    }
}

TYPED_TEST(Levels, ExtremesAndTheirFirstPositions) {
    using T = TypeParam;
    auto x = values<T>(3);
    // With the lowest value at 0 and 150, the search has to report 0, the first of the two.
    x[150] = x[0];  // a second lowest
    T result{};
    int index = -1;
    ASSERT_EQ(find_extreme_index<std::less<>>(x.data(), kCount, &result, &index), kOk);
    EXPECT_EQ(std::pair(result, index), std::pair(std::numeric_limits<T>::lowest(), 0));
    // Starting at index 2 leaves out both planted extremes, so the maximum comes from the rest of
    // the data. The reported index counts from the pointer passed in, hence the extra 2 subtracted
    // from the expected position.
    ASSERT_EQ(find_extreme_index<std::greater<>>(x.data() + 2, kCount - 2, &result, &index), kOk);
    EXPECT_EQ(result, *std::max_element(x.begin() + 2, x.end()));
    EXPECT_EQ(index, std::max_element(x.begin() + 2, x.end()) - x.begin() - 2);
    T low{}, high{};
    ASSERT_EQ(find_min_max(x.data() + 2, kCount - 2, &low, &high), kOk);
    // Here result still holds the maximum found by the previous search, so this check must come
    // before the magnitude searches overwrite it.
    EXPECT_EQ(std::pair(low, high), std::pair(*std::min_element(x.begin() + 2, x.end()), result));

    // Magnitudes saturate, so the most negative integer ranks with the most positive one.
    ASSERT_EQ(find_extreme_abs<std::greater<>>(x.data(), kCount, &result), kOk);
    // For floats the lowest value is the exact negative of the largest, so saturation changes
    // nothing there.
    EXPECT_EQ(result, std::numeric_limits<T>::max());
    // Skips the zero at index 2, which would otherwise settle the smallest magnitude at once.
    ASSERT_EQ(find_extreme_abs<std::less<>>(x.data() + 3, kCount - 3, &result), kOk);
    Exact<T> smallest = std::abs(static_cast<Exact<T>>(x[3]));
    for (int i = 3; i < kCount; ++i) smallest = std::min(smallest, std::abs(static_cast<Exact<T>>(x[i])));
    EXPECT_EQ(result, static_cast<T>(smallest));

    // The second argument is both operand and destination. Results are compared with x because a
    // no longer holds its input, and a is restored from x before the maximum is taken.
    vector<T> a = x, b = values<T>(4);
    ASSERT_EQ(min_inplace(b.data(), a.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(a[i], std::min(x[i], b[i]));
    a = x;
    ASSERT_EQ(max_inplace(b.data(), a.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(a[i], std::max(x[i], b[i]));
}

template <typename T>
class FloatFunctions : public testing::Test {};
using FloatTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(FloatFunctions, FloatTypes);

TYPED_TEST(FloatFunctions, AreCorrectlyRoundedOrWithinTheirSumsBound) {
    using T = TypeParam;
    auto x = values<T>(5);
    // The first pass needs valid input for the root, so signs are removed and the huge first
    // element is replaced by zero.
    for (T& value : x) value = std::abs(value);
    x[0] = 0;
    vector<T> y(kCount);
    ASSERT_EQ(vec::sqrt(x.data(), y.data(), kCount), kOk);
    // Exact equality is fair because IEEE 754 requires a correctly rounded square root.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(y[i], std::sqrt(x[i])) << x[i];
    // One negative element serves two checks. The absolute value runs first and leaves x alone;
    // the in-place root then overwrites x, putting NaN at this index while still reporting the
    // negative input.
    x[5] = -x[5];
    ASSERT_EQ(abs(x.data(), y.data(), kCount), kOk);
    EXPECT_EQ(y[5], -x[5]);
    ASSERT_EQ(sqrt_inplace(x.data(), kCount), kRootOfNegative);
    EXPECT_TRUE(std::isnan(x[5]));

    const auto s = values<T>(6);
    long double exact = 0, absolute = 0, squares = 0;
    // Begins after the four planted values, since the lowest and the largest finite number would
    // swamp every other term.
    for (int i = 4; i < kCount; ++i) {
        exact += s[i];
        absolute += std::abs(s[i]);
        // The cast comes before the product, so squares are not rounded to T first.
        squares += static_cast<long double>(s[i]) * s[i];
    }
    // Summed in double precision, then rounded once to T.
    constexpr long double kDoubleEpsilon = std::numeric_limits<double>::epsilon();
    const long double rounding = std::numeric_limits<T>::epsilon();
    T total{};
    ASSERT_EQ(sum(s.data() + 4, kCount - 4, &total), kOk);
    // The accumulated error grows with the sum of magnitudes, not with the sum itself, which can
    // be small after cancellation. The second term allows for the final rounding to T.
    EXPECT_LE(std::abs(total - exact), absolute * kCount * kDoubleEpsilon + std::abs(exact) * rounding);
    T deviation{};
    ASSERT_EQ(std_dev(s.data() + 4, kCount - 4, &deviation), kOk);
    // Sample variance, divided by n - 1. For 1, 2, 3, 4 the squares add to 30 and the sum is 10,
    // so (30 - 100 / 4) / 3 = 5 / 3.
    const long double n = kCount - 4, variance = (squares - exact * exact / n) / (n - 1);
    const long double root = std::sqrt(variance);
    // Subtracting the squared mean cancels leading digits, so the tolerance grows by squares /
    // variance.
    EXPECT_LE(std::abs(deviation - root), root * (kCount * kDoubleEpsilon * squares / variance + rounding));

    vector<T> q(kCount);
    // Divisors come first: q[i] is s[i] / s[i + 4]. The offset keeps the planted zero among the
    // dividends, so the status stays kOk.
    ASSERT_EQ(div(s.data() + 4, s.data(), q.data(), kCount - 4), kOk);
    for (int i = 0; i < kCount - 4; ++i) ASSERT_EQ(q[i], s[i] / s[i + 4]);

    vector<T> squared(kCount);
    ASSERT_EQ(sqr(s.data(), squared.data(), kCount), kOk);
    // Squares of the planted extremes overflow to infinity on both sides, and equal infinities
    // compare equal.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(squared[i], s[i] * s[i]);
}

TEST(IntegerOrder, SortingPutsExtremesAtTheEndsAndKeepsEveryValue) {
    // The pair of sevens must survive as two elements, and the two int32_t extremes lie too far
    // apart for an order based on 32-bit subtraction.
    std::vector<int32_t> values = {7, std::numeric_limits<int32_t>::max(), -3,
                                   7, std::numeric_limits<int32_t>::min(), 0};
    const auto original = values;
    ASSERT_EQ(sort_ascending_s32(values.data(), std::ssize(values)), kOk);
    EXPECT_EQ(values, (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -3, 0, 7, 7,
                                            std::numeric_limits<int32_t>::max()}));
    // A null pointer and a zero length are both refused; the exact status is left open.
    EXPECT_NE(sort_ascending_s32(nullptr, 4), kOk);
    EXPECT_NE(sort_ascending_s32(values.data(), 0), kOk);
}

template <typename T>
class ComplexFunctions : public testing::Test {};
using ComplexTypes = testing::Types<std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(ComplexFunctions, ComplexTypes);

TYPED_TEST(ComplexFunctions, AgainstLongDoubleComplexArithmetic) {
    using Z = TypeParam;
    using T = typename Z::value_type;
    using Long = std::complex<long double>;
    // Parts have magnitudes between 2^-40 and 2^41, so products and squared magnitudes stay well
    // inside the range of float.
    const auto z = values<Z>(7), w = values<Z>(8);
    vector<Z> out(kCount), flip(kCount);
    vector<T> real(kCount);

    ASSERT_EQ(sqrt_complex(z.data(), out.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i) {
        const Long exact = std::sqrt(Long(z[i]));
        // The error is a distance in the complex plane relative to the whole root, so a component
        // much smaller than the other may be relatively less exact.
        ASSERT_LE(std::abs(Long(out[i]) - exact), std::abs(exact) * 4 * std::numeric_limits<T>::epsilon()) << z[i];
    }
    ASSERT_EQ(mul(z.data(), w.data(), out.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i) {
        const Long exact = Long(z[i]) * Long(w[i]);
        // The terms of a complex product can cancel, so the bound uses the product of the
        // magnitudes and not the size of the result.
        const long double size = std::abs(Long(z[i])) * std::abs(Long(w[i]));
        ASSERT_LE(std::abs(Long(out[i]) - exact), size * 2 * std::numeric_limits<T>::epsilon()) << z[i] << w[i];
    }
    ASSERT_EQ(magnitude(z.data(), real.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i)
        ASSERT_LE(std::abs(real[i] - std::abs(Long(z[i]))), real[i] * 2 * std::numeric_limits<T>::epsilon()) << z[i];
    ASSERT_EQ(conj(z.data(), out.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(out[i], std::conj(z[i]));
    // One call fills two outputs: a plain copy, and the conjugates in reverse order, so element 0
    // of z lands at index 202 of flip.
    ASSERT_EQ(copy_conj_flip(z.data(), out.data(), flip.data(), kCount), kOk);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(std::pair(out[i], flip[kCount - 1 - i]), std::pair(z[i], std::conj(z[i])));

    // The total is double even for float input, which is why the bound below uses the epsilon of
    // double.
    std::complex<double> total;
    ASSERT_EQ(sum_complex(z.data(), kCount, &total), kOk);
    Long exact;
    long double size = 0;
    for (const Z v : z) exact += Long(v), size += std::abs(Long(v));
    EXPECT_LE(std::abs(Long(total) - exact), size * kCount * std::numeric_limits<double>::epsilon());
}

template <typename T>
class Sampling : public testing::Test {};
using SamplingTypes = testing::Types<int16_t, float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(Sampling, SamplingTypes);

TYPED_TEST(Sampling, UpAndDownAgainInBlocks) {
    using T = TypeParam;
    const auto x = values<T>(9);
    for (const int factor : {1, 2, 3, 5}) {
        for (int phase = 0; phase < factor; ++phase) {
            // The buffer starts out filled with a random sample instead of zeros, so gaps that
            // were never written would show up.
            vector<T> up(kCount * factor, x[4]);
            int length = 0;
            // The loop variable itself is passed as the phase. The check below, the downsampling
            // and the loop all rely on it having the same value after a whole block.
            ASSERT_EQ(upsample(x.data(), kCount, up.data(), &length, factor, &phase), kOk);
            ASSERT_EQ(length, kCount * factor);
            // With factor 3 and phase 1 the output reads 0, x[0], 0, 0, x[1], 0 and so on.
            for (int i = 0; i < length; ++i) ASSERT_EQ(up[i], i % factor == phase ? x[i / factor] : T{}) << i;

            // Down again in two uneven blocks, the phase carried between them.
            vector<T> down(kCount + 1);
            int next = phase, first = 0, second = 0;
            // With factor 3 and phase 1, the first block keeps indices 1, 4, up to 97, which makes
            // 33 samples. The next one is index 100, the first of the second block, so the carried
            // phase has to become 0.
            ASSERT_EQ(downsample(up.data(), 100, down.data(), &first, factor, &next), kOk);
            ASSERT_EQ(downsample(up.data() + 100, length - 100, down.data() + first, &second, factor, &next), kOk);
            ASSERT_EQ(first + second, kCount);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), down.begin())) << factor << " " << phase;
        }
    }
}

}  // namespace
}  // namespace kvx::vec
