// The column transforms and the radix-8 combining pass against the defining sums in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "primitives/signal/column_fft.h"
#include "primitives/signal/fft.h"

namespace kvx {
namespace {

using Exact = std::vector<std::complex<double>>;
using Floats = std::vector<float>;

// Interleaved data alternates real and imaginary parts in one array; planes keep them in two
// arrays of equal length.
enum class Form { kInterleaved, kPlanes };

// One parameter set for the suites below; the columns have 2^order rows.
struct Case {
    int order;
    int sign;  ///< of the exponent: -1 forward, +1 inverse
    Form form;
};

// Each order yields four cases, two signs by two forms, so the seven orders of the first suite
// give 28 tests.
std::vector<Case> all_cases(std::initializer_list<int> orders) {
    std::vector<Case> cases;
    for (const int order : orders)
        for (const int sign : {-1, 1})
            for (const Form form : {Form::kInterleaved, Form::kPlanes}) cases.push_back({order, sign, form});
    return cases;
}

// GoogleTest wants unique names of letters, digits and underscores, so the sign is spelled out as
// a word: Order6ForwardPlanes.
std::string name_of(const testing::TestParamInfo<Case>& info) {
    return "Order" + std::to_string(info.param.order) + (info.param.sign < 0 ? "Forward" : "Inverse") +
           (info.param.form == Form::kInterleaved ? "Interleaved" : "Planes");
}

/// 8N complex values as interleaved pairs.
Floats noise(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1, 1);
    // The count is in complex values, hence twice as many floats. The fixed seed repeats the same
    // data on each run.
    Floats values(2 * count);
    for (float& value : values) value = uniform(random);
    return values;
}

std::complex<double> at(const Floats& pairs, size_t i) {
    return {pairs[2 * i], pairs[2 * i + 1]};
}

// The inverse has no 1/length factor, so the transforms under test are expected to be unscaled
// too. Reducing n * k modulo the length lets one table of roots serve every term and keeps angles
// within one turn. The cost grows with the square of the length.
Exact dft(const Exact& x, int sign) {
    const size_t length = x.size();
    Exact roots(length), sums(length);
    for (size_t i = 0; i < length; ++i) roots[i] = std::polar(1.0, sign * 2 * std::numbers::pi * i / length);
    for (size_t k = 0; k < length; ++k)
        for (size_t n = 0; n < length; ++n) sums[k] += x[n] * roots[n * k % length];
    return sums;
}

/// Element k of a quad-split array.
std::complex<float> quad_split(const float* data, size_t k) {
    // Four real parts are followed by their four imaginary parts. Element 6 is the third of the
    // second group: its real part is at 2 * 4 + 2 = 10 and its imaginary part at 14.
    const size_t offset = 2 * (k & ~size_t{3}) + (k & 3);
    return {data[offset], data[offset + 4]};
}

// The largest error is measured against the largest exact value, not element by element, since a
// small sum of large terms carries the rounding of those terms. `actual` is called with an index,
// which lets each output layout supply its own accessor.
template <typename Actual>
void expect_close(Actual actual, const Exact& exact) {
    double peak = 0;
    double error = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const std::complex<double> value = actual(i);
        // std::max(error, NaN) keeps the old error, so without this check a NaN would pass
        // unnoticed.
        ASSERT_FALSE(std::isnan(value.real()) || std::isnan(value.imag())) << i;
        peak = std::max(peak, std::abs(exact[i]));
        error = std::max(error, std::abs(value - exact[i]));
    }
    EXPECT_LE(error, 2e-6 * peak);
}

/// Planes of real and imaginary parts from interleaved pairs.
struct Planes {
    explicit Planes(const Floats& pairs) {
        for (size_t i = 0; i < pairs.size(); i += 2) {
            re.push_back(pairs[i]);
            im.push_back(pairs[i + 1]);
        }
    }
    Floats re, im;
};

/// Columns 0 to 3, or 4 to 7 with `half` 1, into four quad-split sections at `out`.
void four_columns(const Case& c, const Floats& x, float* out, const std::vector<int32_t>& columns,
                  const float* twiddles, int half = 0) {
    // A row holds eight complex values. The second half therefore starts 4 values in, which is 8
    // floats in the interleaved form and 4 in each plane. The output takes four sections of 2n
    // floats, 8n in all, in either form.
    const size_t n = size_t{1} << c.order;
    if (c.form == Form::kInterleaved) {
        Floats work(8 * n);
        (c.sign < 0 ? fft_four_columns_forward_complex : fft_four_columns_inverse_complex)(
            x.data() + 8 * half, out, n, twiddles, columns.data(), work.data());
    } else {
        const Planes planes(x);
        (c.sign < 0 ? fft_four_columns_forward_split : fft_four_columns_inverse_split)(
            planes.re.data() + 4 * half, planes.im.data() + 4 * half, out, n, twiddles, columns.data());
    }
}

class ColumnTransform : public testing::TestWithParam<Case> {};

TEST_P(ColumnTransform, EachSectionIsTheTransformOfItsColumn) {
    const Case c = GetParam();
    const size_t n = size_t{1} << c.order;
    const Floats x = noise(8 * n, c.order);
    const auto twiddles = fft_build_radix_pass_twiddles(c.order);
    const auto columns = fft_build_bitrev_table(c.order);
    for (const int half : {0, 1}) {
        AlignedVector<float> out(8 * n);
        four_columns(c, x, out.data(), columns, twiddles.data(), half);
        for (size_t e = 0; e < 4; ++e) {
            Exact column(n);
            // Row r starts at value 8r; for half 1 and e 2 the column is number 6, read from 6,
            // 14, 22 and so on. Its transform must appear in section 2, which begins at float 4n.
            for (size_t r = 0; r < n; ++r) column[r] = at(x, 8 * r + 4 * half + e);
            expect_close([&](size_t k) { return quad_split(out.data() + 2 * n * e, k); }, dft(column, c.sign));
        }
    }
}

// Orders 6 to 12 take every shape of the schedule: radix-4 passes of 16 and 64 points, radix-8 passes from 32 or
// from 128 points, and a last pass of either radix.
INSTANTIATE_TEST_SUITE_P(Orders, ColumnTransform, testing::ValuesIn(all_cases({6, 7, 8, 9, 10, 11, 12})), name_of);

class LongTransform : public testing::TestWithParam<Case> {};

// Column c holds the points 8r + c of the long input. Transforming the eight columns and then
// combining equal frequencies with radix-8 butterflies gives the transform of all 8n points in
// natural order.
TEST_P(LongTransform, TwoColumnCallsAndTheCombiningPassGiveTheTransformOf8NPoints) {
    const Case c = GetParam();
    const size_t n = size_t{1} << c.order;
    const Floats x = noise(8 * n, 100 + c.order);
    // The table of order m + 3 serves all three calls.
    const auto twiddles = fft_build_radix_pass_twiddles(c.order + 3);
    // A table of order m has 2 * 2^m - 8 floats and is the beginning of the table of order m + 3.
    // The factors of the combining pass start right where it ends, at float 120 for order 6.
    const float* combining = twiddles.data() + 2 * n - 8;
    const auto columns = fft_build_bitrev_table(c.order);
    // Eight sections of 2n floats; the first call fills the lower 8n floats and the second the
    // upper.
    AlignedVector<float> rows(16 * n);
    four_columns(c, x, rows.data(), columns, twiddles.data(), 0);
    four_columns(c, x, rows.data() + 8 * n, columns, twiddles.data(), 1);

    Exact whole(8 * n);
    for (size_t i = 0; i < 8 * n; ++i) whole[i] = at(x, i);
    const Exact exact = dft(whole, c.sign);
    if (c.form == Form::kInterleaved) {
        Floats result(16 * n);
        (c.sign < 0 ? fft_radix8_combine_forward_complex : fft_radix8_combine_inverse_complex)(
            rows.data(), result.data(), n, static_cast<int64_t>(n), combining);
        expect_close([&](size_t i) { return at(result, i); }, exact);

        // In place, block by block, the pass gives the same bits.
        (c.sign < 0 ? fft_radix8_combine_forward_complex : fft_radix8_combine_inverse_complex)(
            rows.data(), rows.data(), n, static_cast<int64_t>(n), combining);
        // The separate run comes first because the run in place overwrites its input. Both results
        // are compared exactly, without a tolerance.
        EXPECT_TRUE(std::ranges::equal(rows, result));
    } else {
        Floats re(8 * n), im(8 * n);
        (c.sign < 0 ? fft_radix8_combine_forward_split : fft_radix8_combine_inverse_split)(
            rows.data(), re.data(), im.data(), n, static_cast<int>(n), combining);
        expect_close([&](size_t i) { return std::complex<double>(re[i], im[i]); }, exact);
    }
}

// Order 9 already means 4096 points and some 16.8 million products in the defining sum for each
// case.
INSTANTIATE_TEST_SUITE_P(Orders, LongTransform, testing::ValuesIn(all_cases({6, 7, 8, 9})), name_of);

// Beyond the reach of the defining sum, the columns are compared with the library's own transform, which is
// checked against it.
TEST(ColumnTransform, LongColumnsAgreeWithTheNaturalOrderTransform) {
    // At order 17 the defining sum would need 2^34 products for each column.
    for (const int order : {13, 14, 15, 16, 17}) {
        const size_t n = size_t{1} << order;
        const Floats x = noise(8 * n, order);
        const auto twiddles = fft_build_radix_pass_twiddles(order);
        const auto columns = fft_build_bitrev_table(order);
        for (const int sign : {-1, 1}) {
            AlignedVector<float> out(8 * n);
            // Each direction is tried in one form, forward interleaved and inverse in planes, and
            // on columns 4 to 7. The reference below reads the same columns through the offset 4 +
            // e.
            four_columns({order, sign, sign < 0 ? Form::kInterleaved : Form::kPlanes}, x, out.data(), columns,
                         twiddles.data(), 1);
            const FftSpec spec(order);
            std::vector<Complex32> column(n), transform(n);
            for (size_t e = 0; e < 4; ++e) {
                for (size_t r = 0; r < n; ++r) column[r] = {x[2 * (8 * r + 4 + e)], x[2 * (8 * r + 4 + e) + 1]};
                ASSERT_EQ((sign < 0 ? fft_forward_complex : fft_inverse_complex)(column.data(), transform.data(), spec),
                          PrimitiveStatus::kOk);
                // The reference is a float result widened to double, so the tolerance has to cover
                // the rounding of both transforms.
                Exact reference(transform.begin(), transform.end());
                expect_close([&](size_t k) { return quad_split(out.data() + 2 * n * e, k); }, reference);
            }
        }
    }
}

TEST(ColumnTransform, InPlaceGivesTheBitsOfASeparateDestination) {
    const int order = 7;
    const size_t n = size_t{1} << order;
    const auto twiddles = fft_build_radix_pass_twiddles(order);
    const auto columns = fft_build_bitrev_table(order);
    for (const auto transform : {fft_four_columns_forward_complex, fft_four_columns_inverse_complex}) {
        Floats x = noise(8 * n, 7);
        Floats separate(8 * n), work(8 * n);
        // With a separate destination the work buffer may be null; the call in place gets one of
        // 8n floats. This call must come first, since the next one overwrites x.
        transform(x.data(), separate.data(), n, twiddles.data(), columns.data(), nullptr);
        transform(x.data(), x.data(), n, twiddles.data(), columns.data(), work.data());
        // The source has 16n floats and the output fills the first 8n, so the comparison stops at
        // the end of `separate`.
        EXPECT_TRUE(std::equal(separate.begin(), separate.end(), x.begin()));
    }
}

TEST(ColumnTransform, AnImpulseInRowZeroGivesExactOnesInItsSection) {
    const int order = 6;
    const size_t n = size_t{1} << order;
    const auto twiddles = fft_build_radix_pass_twiddles(order);
    const auto columns = fft_build_bitrev_table(order);
    for (size_t column = 0; column < 4; ++column) {
        // The output starts as 7, so an element that is never written fails the comparison with 0
        // or 1.
        Floats re(8 * n), im(8 * n), out(8 * n, 7);
        re[column] = 1;
        re[4] = 9;  // column 4 is not read
        fft_four_columns_forward_split(re.data(), im.data(), out.data(), n, twiddles.data(), columns.data());
        // An impulse in row 0 meets the root 1 at every frequency, so its section is all ones and
        // the other three are zero. Multiplying by 1 and adding 0 does not round, which allows
        // exact comparison.
        for (size_t e = 0; e < 4; ++e)
            for (size_t k = 0; k < n; ++k)
                ASSERT_EQ(quad_split(out.data() + 2 * n * e, k), std::complex<float>(e == column ? 1 : 0, 0))
                    << column << " " << e << " " << k;
    }
}

TEST(RadixCombine, WritesOnlyTheRequestedColumns) {
    const size_t row_length = 32;
    const int count = 4;
    AlignedVector<float> src(16 * row_length, 0.0f);
    for (size_t k = 0; k < 4; ++k) src[k] = 1;  // row 0, columns 0 to 3: 1 + 0i
    AlignedVector<float> twiddles;
    // Seven factors, for rows 1 to 7, each as four real parts 1 and four imaginary parts 0, just
    // enough for the four requested columns. With all factors equal to 1 and input in row 0 alone,
    // each of the eight outputs of a column is 1.
    for (int t = 1; t < 8; ++t) twiddles.insert(twiddles.end(), {1, 1, 1, 1, 0, 0, 0, 0});
    Floats re(8 * row_length, 5), im(8 * row_length, 5);
    fft_radix8_combine_forward_split(src.data(), re.data(), im.data(), row_length, count, twiddles.data());
    for (size_t i = 0; i < 8 * row_length; ++i) {
        // The output is eight rows of 32, and in each the columns 4 to 31 must keep their 5.
        const bool written = i % row_length < count;
        EXPECT_EQ(re[i], written ? 1 : 5) << i;
        EXPECT_EQ(im[i], written ? 0 : 5) << i;
    }
}

TEST(SineTable, HoldsTheQuarterPeriodAndNestsAcrossOrders) {
    const auto largest = fft_build_sine_table(20);
    // Both ends of the quarter period are stored, hence the one extra entry: sin(0) and sin(pi /
    // 2).
    ASSERT_EQ(largest.size(), (size_t{1} << 18) + 1);
    EXPECT_EQ(std::pair(largest.front(), largest.back()), std::pair(0.0f, 1.0f));
    for (int order = 2; order < 20; ++order) {
        const auto table = fft_build_sine_table(order);
        ASSERT_EQ(table.size(), (size_t{1} << (order - 2)) + 1);
        for (size_t k = 0; k < table.size(); ++k) {
            // Equal angles must give identical floats at every order. Entry 128 of order 10 is
            // entry 128 << 10 = 131072 of order 20, the middle of the table and the sine of pi /
            // 4.
            ASSERT_EQ(table[k], largest[k << (20 - order)]) << order << " " << k;
            ASSERT_NEAR(table[k], std::sin(2 * std::numbers::pi * k / (size_t{1} << order)), 6e-8) << order << " " << k;
        }
    }
    EXPECT_EQ(fft_build_sine_table(10)[128], static_cast<float>(std::sin(std::numbers::pi / 4)));
}

TEST(RadixPassTwiddles, HaveTheirSizeAndExtendTheTablesOfLowerOrders) {
    // The loop stops three orders early because each table is compared with the one of order + 3,
    // which must itself be within the limit.
    for (int order = kMinColumnFftOrder; order <= kMaxColumnFftOrder - 3; ++order) {
        const auto table = fft_build_radix_pass_twiddles(order);
        const auto longer = fft_build_radix_pass_twiddles(order + 3);
        ASSERT_EQ(table.size(), (size_t{2} << order) - 8);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), longer.begin())) << order;
        // Negative zero equals zero in the comparison above, so it needs a check of its own
        // through the sign bit.
        EXPECT_TRUE(std::ranges::none_of(table, [](float v) { return v == 0 && std::signbit(v); })) << order;
    }
    // Order 6: the 16-point pass's record, then the last pass's records; the second holds k = 4 ... 7.
    const auto table = fft_build_radix_pass_twiddles(6);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[4], 0);
    EXPECT_EQ(table[5], static_cast<float>(-std::sin(2 * std::numbers::pi / 16)));
    // A record has 24 floats, three factors of four real and four imaginary parts. Skipping the
    // 16-point record and the first record of the last pass leads to k = 4, and one further to k =
    // 5, whose real part cos(2 pi * 5 / 64) equals sin(2 pi * 11 / 64), as 5 + 11 = 16 is a
    // quarter turn.
    EXPECT_EQ(table[24 + 24 + 1], static_cast<float>(std::sin(2 * std::numbers::pi * 11 / 64)));
}

}  // namespace
}  // namespace kvx
