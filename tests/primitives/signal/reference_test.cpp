// Typed vector routines against references in 64-bit integers, long doubles or by their definition, over random
// and extreme values.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "primitives/signal/arithmetic.h"
#include "primitives/signal/complex_vectors.h"
#include "primitives/signal/copy.h"
#include "primitives/signal/division.h"
#include "primitives/signal/functions.h"
#include "primitives/signal/integer_arithmetic.h"
#include "primitives/signal/interleave.h"
#include "primitives/signal/norms.h"
#include "primitives/signal/precision.h"
#include "primitives/signal/replacement.h"
#include "primitives/signal/roots.h"
#include "primitives/signal/statistics.h"
#include "primitives/signal/threshold.h"

namespace kvx::vec {
namespace {

using enum PrimitiveStatus;
using std::vector;

/// Random values of T with the extremes and the values around zero mixed in.
template <typename T>
vector<T> values_of(size_t count, unsigned seed, T low = std::numeric_limits<T>::lowest(),
                    T high = std::numeric_limits<T>::max()) {
    // A fixed seed makes the sequence repeatable. The first four entries are low, high, 0 and 1,
    // then -1 if low is negative, so tests can rely on a zero at index 2 and on random values from
    // index 5 onward.
    std::mt19937_64 random(seed);
    vector<T> values = {low, high, T{0}, T{1}};
    if (low < T{0}) values.push_back(static_cast<T>(-1));
    while (values.size() < count) {
        // Integers are drawn as int64_t because the standard distribution does not accept 8-bit
        // types. Floating-point callers pass their own bounds, since the real distribution needs
        // high - low to stay finite.
        if constexpr (std::is_floating_point_v<T>)
            values.push_back(std::uniform_real_distribution<T>(low, high)(random));
        else
            values.push_back(static_cast<T>(std::uniform_int_distribution<int64_t>(low, high)(random)));
    }
    // Cuts the list when count is smaller than the number of fixed entries, as for one-element
    // reversals.
    values.resize(count);
    return values;
}

/// Bit patterns, so that NaNs and the signs of zeros count.
template <typename T>
auto bits(T value) {
    // Other sizes match neither branch and leave the return type void, so the result of such a
    // call cannot be compared.
    if constexpr (sizeof(T) == 4) return std::bit_cast<uint32_t>(value);
    if constexpr (sizeof(T) == 8) return std::bit_cast<uint64_t>(value);
}

TEST(Lookup, MapsEveryByteThroughItsTable) {
    std::array<uint8_t, 256> table;
    std::iota(table.begin(), table.end(), uint8_t{0});
    std::shuffle(table.begin(), table.end(), std::mt19937(3));
    vector<uint8_t> src(256), dst(256);
    std::iota(src.begin(), src.end(), uint8_t{0});
    ASSERT_EQ(lookup_u8(src.data(), dst.data(), 256, table), kOk);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(dst[i], table[i]);
}

template <typename T>
void expect_bitwise() {
    const auto a = values_of<T>(64, 1), b = values_of<T>(64, 2);
    // Computes in 64 bits and truncates. Sign extension of negative inputs does no harm, because
    // each result bit of these operations depends only on the same bit of the inputs.
    const auto reference = [](auto operation, T x, T y) {
        const auto wide = operation(static_cast<uint64_t>(x), static_cast<uint64_t>(y));
        return static_cast<T>(wide);
    };
    const auto check = [&](auto operation) {
        vector<T> dst(64);
        ASSERT_EQ((bitwise<decltype(operation)>(a.data(), b.data(), dst.data(), 64)), kOk);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(dst[i], reference(operation, a[i], b[i])) << i;
        // Indices 5 and 6 lie past the fixed entries of values_of, so both constants are drawn at
        // random.
        ASSERT_EQ((bitwise_const<decltype(operation)>(a.data(), b[5], dst.data(), 64)), kOk);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(dst[i], reference(operation, a[i], b[5])) << i;
        dst = a;
        ASSERT_EQ((bitwise_const_inplace<decltype(operation)>(b[6], dst.data(), 64)), kOk);
        for (size_t i = 0; i < 64; ++i) EXPECT_EQ(dst[i], reference(operation, a[i], b[6])) << i;
    };
    check(std::bit_and<>{});
    check(std::bit_or<>{});
    check(std::bit_xor<>{});
}

TEST(Bitwise, VectorsAndConstantsOfEveryWidth) {
    expect_bitwise<uint8_t>();
    expect_bitwise<int16_t>();
    expect_bitwise<uint16_t>();
    expect_bitwise<int32_t>();
    expect_bitwise<uint32_t>();
    uint32_t x = 0xF0F0F0F0;
    xor_const_inplace_u32(0xFF00FF00, &x, 1);
    EXPECT_EQ(x, 0x0FF00FF0u);
}

TEST(Division, FloatQuotientsAreTheIeeeOnesAndZeroDivisorsGiveLimits) {
    auto divisors = values_of<double>(64, 4, -1e300, 1e300);
    const auto dividends = values_of<double>(64, 5, -1e300, 1e300);
    divisors[10] = -0.0;
    divisors[11] = 0;
    vector<double> quotients(64);
    // This call takes the divisors first. A zero divisor of either sign is expected to give NaN in
    // the double version, while the rest of the vector is still divided; besides the two planted
    // above, values_of puts a zero at index 2.
    EXPECT_EQ(div_vector_f64(divisors.data(), dividends.data(), quotients.data(), 64), kDividedByZero);
    for (size_t i = 0; i < 64; ++i) {
        if (divisors[i] == 0)
            EXPECT_TRUE(std::isnan(quotients[i])) << i;
        else
            EXPECT_EQ(quotients[i], dividends[i] / divisors[i]) << i;
    }
    // Starting at index 3 skips the zero that values_of places at index 2, so no division by zero
    // may be reported.
    EXPECT_EQ(div_vector_f64(dividends.data() + 3, dividends.data(), quotients.data(), 20), kOk);

    // This NaN has its sign bit set, which tells it from plain NAN in the table: rows with `kNan`
    // are compared bit for bit, rows with NAN only for being NaN.
    const float kNan = -std::numeric_limits<float>::quiet_NaN();
    const float payload = std::bit_cast<float>(0x7FC01234u);
    const struct {
        // The sign of a zero divisor is ignored, so 1 / -0.0f gives +infinity, and over zero a NaN
        // dividend loses its payload. Dividing by 0x1p-149f overflows to infinity as well, but
        // with status kOk.
        float divisor, dividend, quotient;
    } cases[] = {{4, 6, 1.5f},       {3, 1, 1.0f / 3},         {0, 1, INFINITY},   {-0.0f, 1, INFINITY},
                 {0, -1, -INFINITY}, {-0.0f, -0.0f, kNan},     {0, payload, kNan}, {INFINITY, 1, 0},
                 {NAN, 1, NAN},      {0x1p-149f, 1, INFINITY}, {-2, 0, -0.0f}};
    for (const auto& [divisor, dividend, quotient] : cases) {
        float result = 7;
        const auto status = div_const_by_vector_f32(&divisor, dividend, &result, 1);
        EXPECT_EQ(status, divisor == 0 ? kDividedByZero : kOk);
        if (std::isnan(quotient) && bits(quotient) == bits(NAN))
            EXPECT_TRUE(std::isnan(result));
        else
            EXPECT_EQ(bits(result), bits(quotient)) << dividend << " / " << divisor;
        // The in-place form takes the dividend from the output buffer. Its bits are compared only
        // for zero divisors; for the other rows the status alone has to match.
        result = dividend;
        EXPECT_EQ(div_inplace_f32(&divisor, &result, 1), status);
        if (divisor == 0) {
            EXPECT_EQ(bits(result), bits(quotient)) << dividend << " / " << divisor;
        }
    }
}

TEST(Division, SixteenBitQuotientsRoundHalvesToEven) {
    vector<uint16_t> divisors(65535), quotients(65535);
    // Divisor d sits at index d - 1, which covers each nonzero 16-bit divisor.
    std::iota(divisors.begin(), divisors.end(), uint16_t{1});
    for (const uint16_t dividend :
         {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{1000}, uint16_t{65535}}) {
        ASSERT_EQ(div_const_by_vector_u16(divisors.data(), dividend, quotients.data(), 65535), kOk);
        for (uint32_t d = 1; d <= 65535; ++d) {
            // Compares twice the remainder with the divisor to avoid fractions: 3 / 2 leaves q = 1
            // and twice_rest = 2, a tie with q odd, so it rounds to 2, while 1 / 2 stays 0.
            // Doubling needs more than 16 bits, hence uint32_t.
            const uint32_t q = dividend / d, twice_rest = 2 * (dividend % d);
            const uint32_t rounded = q + (twice_rest > d || (twice_rest == d && (q & 1)));
            ASSERT_EQ(quotients[d - 1], rounded) << dividend << " / " << d;
        }
    }
    const uint16_t zero = 0;
    uint16_t result = 0;
    EXPECT_EQ(div_const_by_vector_u16(&zero, 5, &result, 1), kDividedByZero);
    EXPECT_EQ(result, 65535);
}

/// The distance in units of the last place of `actual`, the reference being exact.
template <typename T>
long double ulps(T actual, long double exact) {
    // The unit is the gap to the next larger value, which suits the nonnegative magnitudes
    // measured here.
    const T next = std::nextafter(actual, std::numeric_limits<T>::infinity());
    return std::abs(actual - exact) / (static_cast<long double>(next) - actual);
}

TEST(SplitMagnitudes, AreCorrectlyRoundedAndScaled) {
    // Squares of values near 1e30 do not fit a float, so the routine cannot simply sum them in
    // single precision. The bound of 0.5000001 below leaves correct rounding its half unit plus
    // room for error in the reference.
    const auto re = values_of<float>(256, 6, -1e30f, 1e30f), im = values_of<float>(256, 7, -1e30f, 1e30f);
    vector<float> lengths(256);
    ASSERT_EQ(magnitude_split(re.data(), im.data(), lengths.data(), 256), kOk);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_LE(ulps(lengths[i], std::hypot(static_cast<long double>(re[i]), static_cast<long double>(im[i]))),
                  0.5000001)
            << re[i] << " " << im[i];

    const auto a = values_of<int16_t>(512, 8), b = values_of<int16_t>(512, 9);
    vector<int16_t> scaled(512);
    for (const int scale : {-16, -3, -1, 0, 1, 2, 7, 15, 16, 17}) {
        ASSERT_EQ(magnitude_split_scaled(a.data(), b.data(), scaled.data(), 512, scale), kOk);
        for (size_t i = 0; i < 512; ++i) {
            // The scale divides by 2^scale before the single rounding; nearbyint sends halves to
            // even in the default environment. Negative scales enlarge the lengths and exercise
            // the 32767 limit.
            const long double exact = std::ldexp(std::hypot(static_cast<long double>(a[i]), b[i]), -scale);
            EXPECT_EQ(scaled[i], static_cast<int16_t>(std::min<long double>(std::nearbyint(exact), 32767)))
                << a[i] << " " << b[i] << " scale " << scale;
        }
    }
    // Pythagorean pairs have exact 32-bit lengths, so their halves and ties are known.
    const vector<int32_t> x = {3 << 20, -(5 << 27), 3, 3, INT32_MIN}, y = {4 << 20, 12 << 27, 4, -4, INT32_MIN};
    vector<int32_t> wide(5);
    // Scale 1 halves the lengths: 5 becomes 2.5 and rounds to 2 for either sign of y. Two
    // INT32_MIN parts have length 2^31 * sqrt(2), about 3037000500; half of it fits, whereas at
    // scale 0 it saturates.
    magnitude_split_scaled(x.data(), y.data(), wide.data(), 5, 1);
    EXPECT_EQ(wide, (vector<int32_t>{5 << 19, 13 << 26, 2, 2, 1518500250}));
    magnitude_split_scaled(x.data(), y.data(), wide.data(), 5, 0);
    EXPECT_EQ(wide.back(), INT32_MAX);
}

TEST(ComplexVectors, CopyAndFlippedConjugate) {
    const vector<Complex32> z = {{1, 2}, {3, -0.0f}, {5, 6}};
    vector<Complex32> copy(3), flip(3);
    ASSERT_EQ(copy_conj_flip(z.data(), copy.data(), flip.data(), 3), kOk);
    EXPECT_EQ(copy, z);
    // The comparison treats -0.0 and 0 as equal, so the sign of the negated -0.0f gets its own
    // check afterwards.
    EXPECT_EQ(flip, (vector<Complex32>{{5, -6}, {3, 0}, {1, -2}}));
    EXPECT_FALSE(std::signbit(flip[1].imag()));

    const vector<ComplexS16> w = {{1, -32768}, {-32768, 32767}};
    vector<ComplexS16> copy16(2), flip16(2);
    ASSERT_EQ(copy_conj_flip(w.data(), copy16.data(), flip16.data(), 2), kOk);
    EXPECT_EQ(copy16, w);
    // Negating -32768 has no 16-bit result and saturates to 32767.
    EXPECT_EQ(flip16, (vector<ComplexS16>{{-32768, -32767}, {1, 32767}}));
}

TEST(Norms, FloatNormsEqualLongDoubleSums) {
    const auto a = values_of<float>(1000, 10, -1e3f, 1e3f), b = values_of<float>(1000, 11, -1e3f, 1e3f);
    long double inf = 0, l1 = 0, l2 = 0, inf_diff = 0, l1_diff = 0, l2_diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const long double d = static_cast<long double>(a[i]) - b[i];
        inf = std::max(inf, std::abs(static_cast<long double>(a[i])));
        l1 += std::abs(a[i]);
        l2 += static_cast<long double>(a[i]) * a[i];
        inf_diff = std::max(inf_diff, std::abs(d));
        l1_diff += std::abs(d);
        l2_diff += d * d;
    }
    const struct {
        const char* name;
        // One signature serves both kinds of norm: the captureless lambdas adapt the single-vector
        // forms and ignore the second pointer.
        PrimitiveStatus (*routine)(const float*, const float*, int, double*);
        long double exact;
    } cases[] = {
        {"inf", [](const float* x, const float*, int n, double* r) { return norm<Norm::kInfinity>(x, n, r); }, inf},
        {"l1", [](const float* x, const float*, int n, double* r) { return norm<Norm::kL1>(x, n, r); }, l1},
        {"l2", [](const float* x, const float*, int n, double* r) { return norm<Norm::kL2Squared>(x, n, r); }, l2},
        {"inf diff", norm_diff<Norm::kInfinity, float>, inf_diff},
        {"l1 diff", norm_diff<Norm::kL1, float>, l1_diff},
        {"l2 diff", norm_diff<Norm::kL2Squared, float>, l2_diff},
    };
    for (const auto& [name, routine, exact] : cases) {
        double result = -1;
        ASSERT_EQ(routine(a.data(), b.data(), static_cast<int>(a.size()), &result), kOk);
        // The tolerance is relative, 1e-12 of the exact value, since the routines add up in double
        // and the reference in long double.
        EXPECT_NEAR(result, static_cast<double>(exact), 1e-12 * static_cast<double>(exact)) << name;
    }
    // Float results are the double sums rounded once.
    float single = 0;
    const int n = static_cast<int>(a.size());
    ASSERT_EQ(norm_l2sq_f32(a.data(), n, &single), kOk);
    EXPECT_EQ(single, static_cast<float>(l2));
    ASSERT_EQ(norm_diff_l1_f32(a.data(), b.data(), n, &single), kOk);
    EXPECT_EQ(single, static_cast<float>(l1_diff));
    ASSERT_EQ(norm_inf_f32(a.data(), n, &single), kOk);
    EXPECT_EQ(single, static_cast<float>(inf));
    // The magnitude of -32768 is 32768, which fits only because this result is 32 bits wide.
    const int16_t lowest = -32768;
    int32_t largest = 0;
    ASSERT_EQ(norm_inf_s16(&lowest, 1, &largest), kOk);
    EXPECT_EQ(largest, 32768);
}

template <typename T>
void expect_reversals(size_t n, size_t offset) {
    // The offset shifts the destination's alignment by whole elements, and the eight entries of 99
    // behind the run reveal writes past its end.
    vector<T> storage(n + offset + 8, T{99});
    const auto src = values_of<T>(n, static_cast<unsigned>(n));
    T* dst = storage.data() + offset;
    ASSERT_EQ(vec::reverse_copy(src.data(), dst, static_cast<int>(n)), kOk);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], src[n - 1 - i]) << n << " " << offset;
    EXPECT_TRUE(std::all_of(dst + n, storage.data() + storage.size(), [](T v) { return v == T{99}; }));
    // Reversing the reversed copy in place must restore the source, so one buffer checks both
    // forms.
    ASSERT_EQ(vec::reverse(dst, static_cast<int>(n)), kOk);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst)) << n << " " << offset;
}

TEST(Reversal, EveryLengthAndOffsetOutOfPlaceAndInPlace) {
    // Several lengths sit just below, at and just above 16, 32, 48 and 136, so a loop over blocks
    // meets both empty and partial tails.
    for (const size_t n : {1, 2, 3, 4, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 135, 136, 137})
        for (size_t offset = 0; offset < 4; ++offset) {
            expect_reversals<uint8_t>(n, offset);
            expect_reversals<int16_t>(n, offset);
            expect_reversals<int32_t>(n, offset);
        }
    int32_t x[] = {1, 2, 3};
    EXPECT_EQ(reverse_s32(x, x + 1, 0), kBadSize);
    EXPECT_EQ(reverse_s32(nullptr, x, 1), kNullPointer);
    EXPECT_EQ(reverse_inplace_s32(x, 3), kOk);
    EXPECT_EQ(x[1], 2);
    EXPECT_EQ(reverse_inplace_u8(nullptr, 1), kNullPointer);

    // 128 values reversed from the first half of a buffer into its second.
    vector<int32_t> buffer(256);
    std::iota(buffer.begin(), buffer.begin() + 128, 0);
    ASSERT_EQ(reverse_s32(buffer.data(), buffer.data() + 128, 128), kOk);
    // The source half must stay as it was while the adjacent half receives the mirror image; the
    // two ranges touch but do not overlap.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(std::pair(buffer[i], buffer[128 + i]), std::pair(i, 127 - i));
}

/// Fills n elements inside a guarded buffer and returns the whole buffer.
template <typename T, typename Value>
vector<T> filled(PrimitiveStatus (*fill)(T, T*, int), Value value, int n) {
    // `value` is cast to T for the call, so 0x1A5 reaches set_u8 as 0xA5. One 7 before and one
    // after the run act as guards; for n = -1 the buffer shrinks to a single element, and nothing
    // may be written.
    vector<T> buffer(n + 2, T{7});
    EXPECT_EQ(fill(static_cast<T>(value), buffer.data() + 1, n), n > 0 ? kOk : kBadSize);
    return buffer;
}

TEST(Fill, WritesTheValuesBitPatternAndOnlyTheRun) {
    using Bytes = vector<uint8_t>;
    using Words = vector<int16_t>;
    using Longs = vector<int32_t>;
    EXPECT_EQ(filled(set_u8, -1, 3), (Bytes{7, 0xFF, 0xFF, 0xFF, 7}));
    EXPECT_EQ(filled(set_u8, 0x1A5, 1), (Bytes{7, 0xA5, 7}));
    EXPECT_EQ(filled(set_s16, 0x12345, 3), (Words{7, 0x2345, 0x2345, 0x2345, 7}));
    EXPECT_EQ(filled(set_s16, -1, 2), (Words{7, -1, -1, 7}));
    EXPECT_EQ(filled(set_s32, INT32_MIN, 2), (Longs{7, INT32_MIN, INT32_MIN, 7}));
    EXPECT_EQ(filled(set_s16, 5, 0), (Words{7, 7}));
    EXPECT_EQ(filled(set_s32, 5, -1), (Longs{7}));

    // These floats must be compared as bits: a NaN is unequal to itself, and -0 equals 0.
    // 0x40E00000 below is the guard value 7.0f.
    const uint32_t kPatterns[] = {0x80000000, 0x7FC12345, 0xFFBFFFFF, 0x00000001, 0x7F800000};
    for (const uint32_t pattern : kPatterns)
        for (const int n : {1, 5, 64, 203}) {
            const auto floats = filled(set_f32, std::bit_cast<float>(pattern), n);
            for (int i = 0; i < n + 2; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(floats[i]), i == 0 || i == n + 1 ? 0x40E00000u : pattern)
                    << std::hex << pattern << " n " << n << " at " << i;
        }
    // A null pointer is reported even with length 0, so it takes precedence over kBadSize.
    EXPECT_EQ(set_u8(1, nullptr, 0), kNullPointer);
    EXPECT_EQ(set_f32(1, nullptr, 4), kNullPointer);
}

TEST(Precision, NarrowingSaturatesAndWideningIsExact) {
    const double kMax = std::numeric_limits<float>::max();
    // Out-of-range values saturate at FLT_MAX with their sign, infinities included, and a NaN of
    // either sign gives +FLT_MAX. 0x1.fffffffp127 lies above FLT_MAX by less than one float step
    // and would round up to infinity without the saturation. Underflow keeps the sign, so -1e-50
    // gives -0.0f.
    const struct {
        double x;
        float expected;
    } narrow[] = {{1e300, FLT_MAX},
                  {INFINITY, FLT_MAX},
                  {-1e300, -FLT_MAX},
                  {-INFINITY, -FLT_MAX},
                  {NAN, FLT_MAX},
                  {-NAN, FLT_MAX},
                  {-0.0, -0.0f},
                  {1e-50, 0},
                  {0.1, 0.1f},
                  {kMax, FLT_MAX},
                  {std::nextafter(kMax, 1e39), FLT_MAX},
                  {0x1.fffffffp127, FLT_MAX},
                  {-1e-50, -0.0f},
                  {3.5, 3.5f}};
    for (const auto& [x, expected] : narrow) {
        float y = 1;
        ASSERT_EQ(narrow_f64_to_f32_sat(&x, &y, 1), kOk);
        EXPECT_EQ(bits(y), bits(expected)) << x;
    }

    vector<int16_t> samples(65536);
    std::iota(samples.begin(), samples.end(), int16_t{-32768});
    vector<float> floats(65536);
    vector<double> doubles(65536);
    ASSERT_EQ(widen_s16_to_f32_scaled(samples.data(), floats.data(), 65536, 0x1p-15f), kOk);
    ASSERT_EQ(widen_s16_to_f64_scaled(samples.data(), doubles.data(), 65536, 0.1), kOk);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(floats[i], std::ldexp(static_cast<float>(i - 32768), -15));
        ASSERT_EQ(doubles[i], (i - 32768) * 0.1);
    }
    // 3 * 0.1 in double is 0.30000000000000004, whereas 3 / 10 would be 0.3: the scale is a factor
    // applied with one rounding.
    EXPECT_EQ(doubles[32768 + 3], 0.30000000000000004);
    widen_s16_to_f32(samples.data(), floats.data(), 65536);
    widen_s16_to_f64(samples.data(), doubles.data(), 65536);
    EXPECT_EQ(std::pair(floats.front(), doubles.back()), std::pair(-32768.0f, 32767.0));

    const vector<float> f = {0.1f, -0.0f, NAN};
    vector<double> g(3);
    widen_f32_to_f64(f.data(), g.data(), 3);
    EXPECT_EQ(g[0], static_cast<double>(0.1f));
    EXPECT_TRUE(std::signbit(g[1]) && std::isnan(g[2]));

    // 16777217 is 2^24 + 1, halfway between two floats, and goes to the even 16777216; -16777219
    // goes to -16777220 likewise. A double holds each 32-bit integer exactly.
    const vector<int32_t> words = {16777217, INT32_MIN, INT32_MAX, -16777219};
    vector<float> word_floats(4);
    vector<double> word_doubles(4);
    convert_s32_to_f32(words.data(), word_floats.data(), 4);
    convert_s32_to_f64(words.data(), word_doubles.data(), 4);
    EXPECT_EQ(word_floats, (vector<float>{16777216.0f, -0x1p31f, 0x1p31f, -16777220.0f}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word_doubles[i], words[i]);

    const vector<uint16_t> halves = {65535, 1, 0};
    vector<uint32_t> low(3), high(3);
    // The last argument selects the half of the 32-bit word that receives the value: 0 the low
    // one, 1 the high one, so 65535 becomes 0xFFFF0000.
    widen_u16_to_32(halves.data(), 3, low.data(), 0);
    widen_u16_to_32(halves.data(), 3, high.data(), 1);
    EXPECT_EQ(low, (vector<uint32_t>{65535, 1, 0}));
    EXPECT_EQ(high, (vector<uint32_t>{0xFFFF0000u, 0x10000, 0}));
}

TEST(Precision, SixtyFourBitShiftsRoundHalvesAwayAndSaturate) {
    // Halves go away from zero: 3 >> 1 gives 2 and -3 >> 1 gives -2. (2^32 - 1) / 2 is half a unit
    // above INT32_MAX and rounds out of range, so saturation must follow rounding. INT64_MAX would
    // overflow if the rounding half were added in 64 bits.
    const struct {
        int64_t x;
        int shift;
        int32_t expected;
    } cases[] = {{3, 1, 2},
                 {-3, 1, -2},
                 {-1, 1, -1},
                 {(int64_t{1} << 32) - 1, 1, INT32_MAX},
                 {-(int64_t{1} << 40), 4, INT32_MIN},
                 {INT64_MAX, 32, INT32_MAX},
                 {INT64_MIN, 32, INT32_MIN},
                 {INT64_MAX, 1, INT32_MAX},
                 {5, 32, 0},
                 {int64_t{1} << 31, 32, 1},
                 {-(int64_t{1} << 31), 32, -1}};
    for (const auto& [x, shift, expected] : cases) {
        int32_t y = 7;
        ASSERT_EQ(convert_s64_to_s32_scaled(&x, &y, 1, shift), kOk);
        EXPECT_EQ(y, expected) << x << " >> " << shift;
    }
    const auto x = values_of<int64_t>(4096, 12, -(int64_t{1} << 62), int64_t{1} << 62);
    vector<int32_t> y(x.size());
    for (const int shift : {1, 2, 17, 30, 31, 32}) {
        ASSERT_EQ(convert_s64_to_s32_scaled(x.data(), y.data(), static_cast<int>(x.size()), shift), kOk);
        for (size_t i = 0; i < x.size(); ++i) {
            const long double exact = std::round(std::ldexp(static_cast<long double>(x[i]), -shift));
            ASSERT_EQ(y[i], static_cast<int32_t>(std::clamp<long double>(exact, INT32_MIN, INT32_MAX)))
                << x[i] << " >> " << shift;
        }
    }
    const int64_t one = 1;
    int32_t y0 = 0;
    // Shifts are accepted from 1 to 32; both neighbours of that range are refused.
    EXPECT_EQ(convert_s64_to_s32_scaled(&one, &y0, 1, 0), kOutOfRange);
    EXPECT_EQ(convert_s64_to_s32_scaled(&one, &y0, 1, 33), kOutOfRange);
}

TEST(PackedSpectrum, RealTermsFirstThenPairs) {
    // Small integers make every product and sum exact.
    const vector<float> src = {2, 3, 1, -1, 4, 5};
    // The length decides the layout: odd n has one real term before the (re, im) pairs, even n has
    // two. For n = 3 the pair is (3 + i)(6 + 7i) = 11 + 27i, for n = 4 it is (1 - i)(7 + 8i) = 15
    // + i. Entries from n on must keep their old values.
    const struct {
        int n;
        vector<float> expected;
    } cases[] = {{1, {10, 6, 7, 8, 9, 10}},
                 {2, {10, 18, 7, 8, 9, 10}},
                 {3, {10, 3 * 6 - 1 * 7, 3 * 7 + 1 * 6, 8, 9, 10}},
                 {4, {10, 18, 7 + 8, 8 - 7, 9, 10}},
                 {6, {10, 18, 7 + 8, 8 - 7, 4 * 9 - 5 * 10, 4 * 10 + 5 * 9}}};
    for (const auto& [n, expected] : cases) {
        vector<float> spectrum = {5, 6, 7, 8, 9, 10};
        ASSERT_EQ(mul_packed_spectrum_f32(src.data(), spectrum.data(), n), kOk);
        EXPECT_EQ(spectrum, expected) << n;
    }
    vector<float> spectrum(2, 1);
    EXPECT_EQ(mul_packed_spectrum_f32(src.data(), spectrum.data(), 0), kBadSize);
    EXPECT_EQ(mul_packed_spectrum_f32(nullptr, spectrum.data(), 2), kNullPointer);
    EXPECT_EQ(spectrum, vector<float>(2, 1));
}

TEST(IntegerRoots, EveryWidthRoundsHalvesToEvenAndSaturates) {
    const auto words = values_of<int32_t>(4096, 13, 0, INT32_MAX);
    vector<int16_t> roots(words.size());
    for (const int scale : {-2, -1, 0, 1, 2, 5}) {
        ASSERT_EQ(sqrt_s32_s16_scaled(words.data(), roots.data(), static_cast<int>(words.size()), scale), kOk);
        for (size_t i = 0; i < words.size(); ++i) {
            // Taking the root, scaling and then rounding once is the definition tested; at scale 0
            // roots above 32767 already saturate, since sqrt(INT32_MAX) is about 46341.
            const long double exact = std::nearbyint(std::ldexp(std::sqrt(static_cast<long double>(words[i])), -scale));
            ASSERT_EQ(roots[i], static_cast<int16_t>(std::min<long double>(exact, 32767))) << words[i] << " " << scale;
        }
    }
    // Squares of odd numbers times 4 sit exactly halfway after a shift by 2: (2k + 1) / 2 rounds to the even one.
    const vector<int64_t> wide = {9 * 4, 25 * 4, INT64_MAX, int64_t{3037000499} * 3037000499, -4};
    vector<int64_t> wide_roots(wide.size());
    // sqrt(36) / 4 = 1.5 and sqrt(100) / 4 = 2.5 both round to 2. The root of -4 is stored as 0
    // and reported through the status, while the other elements are still computed.
    EXPECT_EQ(sqrt_s64_scaled(wide.data(), wide_roots.data(), 5, 2), kRootOfNegative);
    EXPECT_EQ(wide_roots, (vector<int64_t>{2, 2, 759250125, 759250125, 0}));
    vector<int16_t> narrow(wide.size());
    sqrt_s64_s16_scaled(wide.data(), narrow.data(), 5, 0);
    EXPECT_EQ(narrow, (vector<int16_t>{6, 10, 32767, 32767, 0}));
    const vector<uint16_t> halves = {65535, 1, 2};
    vector<uint16_t> half_roots(3);
    // Scale -8 multiplies the root by 256: sqrt(65535) * 256 is just under 65535.5 and rounds to
    // 65535 without saturating; sqrt(2) * 256 is 362.04.
    sqrt_u16_scaled(halves.data(), half_roots.data(), 3, -8);
    EXPECT_EQ(half_roots, (vector<uint16_t>{65535, 256, 362}));
}

TEST(IntegerSquares, EveryWidthRoundsHalvesToEvenAndSaturates) {
    const vector<uint8_t> bytes = {0, 1, 3, 15, 16, 255};
    vector<uint8_t> byte_squares(bytes.size());
    // Halves of odd squares are ties: 9 / 2 = 4.5 goes to 4 and 225 / 2 = 112.5 to 112, both even,
    // whereas 255 * 255 / 2 saturates at 255.
    sqr_u8_scaled(bytes.data(), byte_squares.data(), 6, 1);
    EXPECT_EQ(byte_squares, (vector<uint8_t>{0, 0, 4, 112, 128, 255}));
    const vector<uint16_t> halves = {255, 256, 3, 65535};
    vector<uint16_t> half_squares(4);
    square_u16_scaled(halves.data(), half_squares.data(), 4, 0);
    EXPECT_EQ(half_squares, (vector<uint16_t>{65025, 65535, 9, 65535}));
    const vector<int16_t> samples = {-32768, -3, 181, 5};
    vector<int16_t> sample_squares(4);
    // Scale 3 divides by 8: 181 * 181 / 8 = 4095.125 gives 4095, and 2^30 / 8 from -32768
    // saturates.
    sqr_s16_scaled(samples.data(), sample_squares.data(), 4, 3);
    EXPECT_EQ(sample_squares, (vector<int16_t>{32767, 1, 4095, 3}));
}

TEST(NamedInstances, InPlaceAndOutOfPlaceFormsAgree) {
    const vector<int32_t> x = {-5, 0, 7, INT32_MIN, INT32_MAX};
    vector<int32_t> y(5), z = x;
    threshold_lt_s32(x.data(), y.data(), 5, 0);
    threshold_lt_inplace_s32(z.data(), 5, 0);
    EXPECT_EQ(y, (vector<int32_t>{0, 0, 7, 0, INT32_MAX}));
    EXPECT_EQ(z, y);
    threshold_gt_s32(x.data(), y.data(), 5, 0);
    z = x;
    threshold_gt_inplace_s32(z.data(), 5, 0);
    EXPECT_EQ(y, (vector<int32_t>{-5, 0, 0, INT32_MIN, 0}));
    EXPECT_EQ(z, y);
    z = x;
    // The arguments come as bound and replacement, lower pair first: values below -1 become 100,
    // values above 1 become 200, and 0 lies between and stays.
    threshold_lt_val_gt_val_inplace_s32(z.data(), 5, -1, 100, 1, 200);
    EXPECT_EQ(z, (vector<int32_t>{100, 0, 200, 100, 200}));

    vector<uint16_t> bits16 = {0x00FF, 0xF0F0};
    const vector<uint16_t> mask = {0x0F0F, 0xFFFF};
    and_inplace_u16(mask.data(), bits16.data(), 2);
    EXPECT_EQ(bits16, (vector<uint16_t>{0x000F, 0xF0F0}));
    or_const_inplace_u16(0x1000, bits16.data(), 2);
    // The output is also the first input. 0x00FF has become 0x000F after the AND and 0x100F after
    // the OR; XOR with 0x0F0F then gives 0x1F00.
    xor_u16(bits16.data(), mask.data(), bits16.data(), 2);
    EXPECT_EQ(bits16, (vector<uint16_t>{0x1F00, 0x0F0F}));

    vector<ComplexS16> z16 = {{1, -32768}, {2, 3}};
    conj_inplace_complex_s16(z16.data(), 2);
    EXPECT_EQ(z16, (vector<ComplexS16>{{1, 32767}, {2, -3}}));

    // The mean is 5 and the squared deviations sum to 50: dividing by n - 1 = 1 gives sqrt(50) =
    // 7.07, so 7 is expected, where dividing by n would give 5. Scale 1 halves the root to 3.54,
    // which rounds to 4.
    const vector<int16_t> samples = {0, 10};
    int32_t deviation = 0;
    const struct {
        int scale;
        int32_t expected;
    } deviations[] = {{0, 7}, {1, 4}, {-30, INT32_MAX}};
    for (const auto& [scale, expected] : deviations) {
        ASSERT_EQ(std_dev_s16_scaled(samples.data(), 2, &deviation, scale), kOk);
        EXPECT_EQ(deviation, expected) << scale;
    }
    // Ties go to the first index: 4 at index 1 wins over -4 at index 2. The magnitude of -32768
    // saturates to 32767, so it ties with the last element and index 3 is reported.
    const vector<int16_t> magnitudes = {-9, 4, -4, -32768, 32767};
    int16_t smallest = 0;
    int at = -1;
    ASSERT_EQ(find_min_abs_index_s16(magnitudes.data(), 5, &smallest, &at), kOk);
    EXPECT_EQ(std::pair(smallest, at), std::pair(int16_t{4}, 1));
    ASSERT_EQ(find_max_abs_index_s16(magnitudes.data(), 5, &smallest, &at), kOk);
    EXPECT_EQ(std::pair(smallest, at), std::pair(int16_t{32767}, 3));
}

/// One element of dividend / divisor * 2^-scale through the vector routine, and whether it reported a zero.
template <typename T, typename Dividend>
std::pair<T, bool> scaled_division(Dividend dividend, T divisor, int scale) {
    T result{};
    // The routine takes the divisor before the dividend, the reverse of this helper's parameters.
    const auto status = div_vector_scaled(&divisor, &dividend, &result, 1, scale);
    return {result, status == kDividedByZero};
}

TEST(Division, ScaledIntegerQuotientsOfEveryWidth) {
    // Halves round to even after the scale: 3 * 64 / 128 = 1.5 and 5 * 64 / 128 = 2.5 both give 2.
    // A zero divisor yields the limit with the dividend's sign, or 0 for 0 / 0. INT32_MIN / -1
    // overflows and saturates.
    const struct {
        int32_t dividend, divisor;
        int scale;
        int32_t s32, s16;  ///< the 32-bit quotient, and the 16-bit one of 32-bit dividends
    } cases[] = {{5, 2, 0, 2, 2},
                 {7, 2, 0, 4, 4},
                 {-5, 2, 0, -2, -2},
                 {3, 1, 1, 2, 2},
                 {INT32_MIN, -1, 0, INT32_MAX, 32767},
                 {1, 1, -31, INT32_MAX, 32767},
                 {1, 0, 3, INT32_MAX, 32767},
                 {-1, 0, 3, INT32_MIN, -32768},
                 {0, 0, 3, 0, 0},
                 {100000, 3, 1, 16667, 16667},
                 {1, 3, -5, 11, 11},
                 {1, 3, -6, 21, 21},
                 {3, 128, -6, 2, 2},
                 {5, 128, -6, 2, 2}};
    for (const auto& [dividend, divisor, scale, s32, s16] : cases) {
        SCOPED_TRACE(std::to_string(dividend) + " / " + std::to_string(divisor) + " scale " + std::to_string(scale));
        EXPECT_EQ(scaled_division<int32_t>(dividend, divisor, scale), std::pair(s32, divisor == 0));
        // The divisors in the table fit 16 bits, so the cast keeps their values while the dividend
        // stays 32 bits wide.
        EXPECT_EQ(scaled_division<int16_t>(dividend, static_cast<int16_t>(divisor), scale),
                  std::pair(static_cast<int16_t>(s16), divisor == 0));
    }
    const struct {
        uint8_t dividend, divisor;
        int scale;
        uint8_t quotient;
    } bytes[] = {{7, 0, 0, 255}, {0, 0, 0, 0},    {255, 1, -1, 255}, {200, 1, -30, 255},
                 {9, 3, 9, 0},   {100, 7, 0, 14}, {100, 7, 2, 4}};
    // The unary plus prints the bytes as numbers instead of characters.
    for (const auto& [dividend, divisor, scale, quotient] : bytes)
        EXPECT_EQ(scaled_division<uint8_t>(dividend, divisor, scale), std::pair(quotient, divisor == 0))
            << +dividend << " / " << +divisor << " scale " << scale;

    // Parts are rounded and saturated separately: (100 + 50i) / (3 + 4i) = 20 - 10i, times 4 at
    // scale -2. Unlike the real divisions, a zero divisor gives 0 + 0i even for a nonzero
    // dividend, still with kDividedByZero.
    const struct {
        ComplexS16 dividend, divisor;
        int scale;
        ComplexS16 quotient;
    } complex[] = {{{5, 0}, {2, 0}, 0, {2, 0}},
                   {{7, 0}, {2, 0}, 0, {4, 0}},
                   {{32767, 0}, {0, -32768}, 0, {0, 1}},
                   {{-32768, -32768}, {-32768, -32768}, 0, {1, 0}},
                   {{-32768, 0}, {-1, 0}, 0, {32767, 0}},
                   {{-32768, 0}, {-1, 0}, -16, {32767, 0}},
                   {{-32768, 0}, {-1, 0}, 1, {16384, 0}},
                   {{100, 50}, {3, 4}, 0, {20, -10}},
                   {{100, 50}, {3, 4}, -2, {80, -40}},
                   {{3, 4}, {0, 0}, 0, {0, 0}},
                   {{1000, -2000}, {-32768, -32768}, -16, {1000, 3000}}};
    for (const auto& [dividend, divisor, scale, quotient] : complex)
        EXPECT_EQ(scaled_division<ComplexS16>(dividend, divisor, scale), std::pair(quotient, divisor == ComplexS16{}))
            << dividend.re << "+" << dividend.im << "i / " << divisor.re << "+" << divisor.im << "i";

    int16_t x[] = {5, -5, -32768, 32767};
    ASSERT_EQ(div_const_scaled(x, int16_t{2}, x, 2, 0), kOk);
    // -32768 / -1 * 2^16 must saturate. In the next call 32767 / 3 * 2 = 21844.67 must be scaled
    // before rounding to 21845; rounding first would give 21844.
    ASSERT_EQ(div_const_scaled(x + 2, int16_t{-1}, x + 2, 1, -16), kOk);
    ASSERT_EQ(div_const_scaled(x + 3, int16_t{3}, x + 3, 1, -1), kOk);
    EXPECT_EQ(vector<int16_t>(x, x + 4), (vector<int16_t>{2, -2, 32767, 21845}));
    // Source and destination coincide; 0.5, 1.5, 2.5 and 127.5 round to the even 0, 2, 2 and 128,
    // and 10 / 3 * 4 = 13.33 goes to 13.
    uint8_t bytes_by_2[] = {1, 3, 5, 255}, by_3 = 10;
    ASSERT_EQ(div_const_scaled(bytes_by_2, uint8_t{2}, bytes_by_2, 4, 0), kOk);
    ASSERT_EQ(div_const_scaled(&by_3, uint8_t{3}, &by_3, 1, -2), kOk);
    EXPECT_EQ(vector<uint8_t>(bytes_by_2, bytes_by_2 + 4), (vector<uint8_t>{0, 2, 2, 128}));
    EXPECT_EQ(by_3, 13);
}

TEST(ComplexParts, MoveBitForBitAndFillTheOtherPartWithZeros) {
    const float payload = std::bit_cast<float>(0x7FC0ABCDu);
    const vector<Complex32> z = {{payload, -0.0f}, {1, 2}, {-3, INFINITY}};
    vector<float> re(3), im(3);
    ASSERT_EQ(extract_real_complex_f32(z.data(), re.data(), 3), kOk);
    ASSERT_EQ(extract_imag_complex_f32(z.data(), im.data(), 3), kOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bits(re[i]), bits(z[i].real()));
        EXPECT_EQ(bits(im[i]), bits(z[i].imag()));
    }
    // The sevens make sure that zeros in the other part were written and not merely left over.
    vector<Complex32> joined(3), real_only(3, {7, 7}), imag_only(3, {7, 7});
    ASSERT_EQ(join_complex_f32(re.data(), im.data(), joined.data(), 3), kOk);
    ASSERT_EQ(real_to_complex_f32(re.data(), real_only.data(), 3), kOk);
    ASSERT_EQ(imag_to_complex_f32(im.data(), imag_only.data(), 3), kOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::pair(bits(joined[i].real()), bits(joined[i].imag())), std::pair(bits(re[i]), bits(im[i])));
        EXPECT_EQ(std::pair(bits(real_only[i].real()), bits(real_only[i].imag())), std::pair(bits(re[i]), 0u));
        EXPECT_EQ(std::pair(bits(imag_only[i].real()), bits(imag_only[i].imag())), std::pair(0u, bits(im[i])));
    }

    const vector<ComplexS16> w = {{32767, -32768}, {-1, 5}};
    vector<int16_t> re16(2), im16(2);
    extract_real_complex_s16(w.data(), re16.data(), 2);
    extract_imag_complex_s16(w.data(), im16.data(), 2);
    EXPECT_EQ(std::pair(re16, im16), std::pair(vector<int16_t>{32767, -1}, vector<int16_t>{-32768, 5}));
    vector<ComplexS16> w2(2), parts(2, {9, 9});
    join_complex_s16(re16.data(), im16.data(), w2.data(), 2);
    EXPECT_EQ(w2, w);
    imag_to_complex_s16(im16.data(), parts.data(), 2);
    EXPECT_EQ(parts, (vector<ComplexS16>{{0, -32768}, {0, 5}}));
    real_to_complex_s16(re16.data(), parts.data(), 2);
    EXPECT_EQ(parts, (vector<ComplexS16>{{32767, 0}, {-1, 0}}));

    const vector<std::complex<double>> d = {{1.5, -2}, {-0.0, 3}};
    vector<double> real(2);
    extract_real_complex_f64(d.data(), real.data(), 2);
    EXPECT_EQ(real[0], 1.5);
    // -0.0 compares equal to 0, so the sign is tested directly.
    EXPECT_TRUE(std::signbit(real[1]));
    vector<std::complex<double>> back(2);
    join_complex_f64(real.data(), real.data(), back.data(), 2);
    EXPECT_EQ(back[0], std::complex<double>(1.5, 1.5));
    EXPECT_EQ(extract_real_complex_f32(nullptr, re.data(), 1), kNullPointer);
    EXPECT_EQ(join_complex_s16(re16.data(), im16.data(), w2.data(), 0), kBadSize);
}

TEST(Logarithms, ScaledIntegersRoundTheExactLogarithm) {
    // ln(x) * 2^-scale is rounded once: ln(2) * 1024 = 709.78 gives 710. At scale -12 the value
    // 88013 fits 32 bits but saturates the 16-bit form.
    const struct {
        int32_t x;
        int scale;
        int32_t wide;
        int16_t narrow;
    } cases[] = {{1, 0, 0, 0},
                 {2, 0, 1, 1},
                 {3, 0, 1, 1},
                 {8, 0, 2, 2},
                 {INT32_MAX, 0, 21, 21},
                 {2, -10, 710, 710},
                 {3, -10, 1125, 1125},
                 {10, -10, 2358, 2358},
                 {32767, -10, 10647, 10647},
                 {2, 5, 0, 0},
                 {INT32_MAX, -12, 88013, 32767},
                 {INT32_MAX, -30, INT32_MAX, 32767}};
    for (const auto& [x, scale, wide, narrow] : cases) {
        int32_t y = 0;
        int16_t z = 0;
        ASSERT_EQ(ln_s32_scaled(&x, &y, 1, scale), kOk);
        ASSERT_EQ(ln_s32_to_s16_scaled(&x, &z, 1, scale), kOk);
        EXPECT_EQ(std::pair(y, z), std::pair(wide, narrow)) << x << " scale " << scale;
    }
    const vector<int16_t> specials = {0, -5};
    vector<int16_t> y(2);
    // With several special inputs the status names the first one: zero precedes -5 here, and in
    // the double vector below -0.0, treated as negative, precedes 0.
    EXPECT_EQ(ln_s16_scaled(specials.data(), y.data(), 2, 0), kLogarithmOfZero);
    EXPECT_EQ(y, (vector<int16_t>{-32768, -32768}));
    EXPECT_EQ(ln_s16_scaled(specials.data() + 1, y.data(), 1, 0), kLogarithmOfNegative);

    const vector<double> d = {1.0, 2.0, 0x1p-1074, INFINITY, -0.0, 0};
    vector<double> logs(6);
    EXPECT_EQ(ln_f64(d.data(), logs.data(), 6), kLogarithmOfNegative);
    EXPECT_EQ(bits(logs[0]), 0u);
    EXPECT_EQ(logs[1], std::log(2.0));
    // The smallest positive double is subnormal, so its logarithm comes out wrong if the exponent
    // is read as for normal numbers.
    EXPECT_NEAR(logs[2], -744.440072, 1e-6);
    EXPECT_EQ(logs[3], INFINITY);
    // The pattern expected for -0.0 is a NaN with its sign bit set, while +0 gives -infinity.
    EXPECT_EQ(bits(logs[4]), 0xFFF8000000000000u);
    EXPECT_EQ(logs[5], -INFINITY);
    vector<float> narrow(2);
    ASSERT_EQ(ln_f64_to_f32(d.data() + 1, narrow.data(), 1), kOk);
    EXPECT_EQ(bits(narrow[0]), 0x3F317218u);
}

}  // namespace
}  // namespace kvx::vec
