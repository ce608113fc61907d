// The transforms against their defining sums in double precision.
#include <gtest/gtest.h>

#include <numbers>

#include "primitives/signal/dct.h"
#include "primitives/signal/fft.h"
#include "primitives/signal/mdct.h"
#include "primitives/signal/real_fft.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using std::numbers::pi;
using Floats = std::vector<float>;
using Doubles = std::vector<double>;

Floats noise(int count) {
    // The trial is built from the count alone, so a test that wants two distinct inputs asks for
    // two different counts. The values are copied into a vector because the result has to outlive
    // the local trial.
    support::Trial trial(2 * count + 1);
    const auto values = trial.array<float>(count, -1, 1);
    return {values.begin(), values.end()};
}

// Views adjacent floats as real and imaginary parts, so n complex values need 2n floats behind the
// pointer.
Complex32* as_complex(float* floats) {
    return reinterpret_cast<Complex32*>(floats);
}

// The tolerance is relative to the largest expected magnitude, not to each element, so values near
// zero are not held to their own tiny size. Only `exact.size()` elements are compared: `actual`
// must be at least that long, and anything beyond is ignored.
template <typename Exact>
void expect_close(std::span<const float> actual, const Exact& exact, double gain = 1) {
    double peak = 0;
    double error = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        // A NaN has to be caught here, because `std::max(error, NaN)` keeps the old error and the
        // final check would pass.
        ASSERT_FALSE(std::isnan(actual[i]));
        peak = std::max(peak, std::abs(gain * exact[i]));
        error = std::max(error, std::abs(actual[i] - gain * exact[i]));
    }
    EXPECT_LE(error, 2e-6 * peak);
}

/// `sign` is that of the exponent; values are interleaved.
Doubles dft(const Floats& x, int sign) {
    const size_t length = x.size() / 2;
    std::vector<std::complex<double>> roots;
    for (size_t i = 0; i < length; ++i) roots.push_back(std::polar(1.0, sign * 2 * pi * i / length));
    Doubles result;
    for (size_t k = 0; k < length; ++k) {
        std::complex<double> sum;
        // The exponent repeats every `length` steps, so the product is reduced to an index into
        // the root table: for length 8, n = 3 and k = 5 give 15 % 8 = 7.
        for (size_t n = 0; n < length; ++n) sum += std::complex<double>(x[2 * n], x[2 * n + 1]) * roots[n * k % length];
        result.insert(result.end(), {sum.real(), sum.imag()});
    }
    return result;
}

// `weight` takes the input index first and the output index second. Inverse checks therefore wrap
// the forward kernel in a lambda that swaps the two.
template <typename Weight>
Doubles weighted_sums(const Floats& x, int outputs, Weight weight) {
    Doubles sums(outputs);
    for (int o = 0; o < outputs; ++o)
        for (size_t i = 0; i < x.size(); ++i) sums[o] += x[i] * weight(static_cast<int>(i), o);
    return sums;
}

TEST(Fft, EqualsTheDefiningSum) {
    for (int order = 0; order <= 11; ++order) {
        SCOPED_TRACE(order);
        const FftSpec spec(order);
        const int length = 1 << order;
        Floats x = noise(2 * length), y(2 * length), re, im;
        // Both references are taken before any transform runs, since the inverse below overwrites
        // `x`.
        const Doubles forward = dft(x, -1), inverse = dft(x, +1);
        for (int i = 0; i < length; ++i) re.push_back(x[2 * i]), im.push_back(x[2 * i + 1]);

        ASSERT_EQ(fft_forward_complex(as_complex(x.data()), as_complex(y.data()), spec), kOk);
        expect_close(y, forward);
        // This is no round trip: the inverse runs in place on the original noise and is compared
        // with its own sum.
        ASSERT_EQ(fft_inverse_complex(as_complex(x.data()), as_complex(x.data()), spec), kOk);
        expect_close(x, inverse);
        ASSERT_EQ(fft_forward_split(re.data(), im.data(), re.data(), im.data(), spec), kOk);
        // Exact equality, not closeness: the split layout must give the same floats as the
        // interleaved one, whose result is still in `y`.
        for (int i = 0; i < length; ++i) ASSERT_EQ(Complex32(re[i], im[i]), as_complex(y.data())[i]);
    }
}

TEST(Fft, ScalingPutsItsFactorOnTheRightDirection) {
    const struct {
        FftScaling scaling;
        float forward, inverse;
    } cases[] = {{FftScaling::kForward, 1.0f / 16, 1},
                 {FftScaling::kInverse, 1, 1.0f / 16},
                 {FftScaling::kBoth, 0.25, 0.25},
                 {FftScaling::kNone, 1, 1}};
    for (const auto& [scaling, forward, inverse] : cases) {
        // A unit impulse at index 0 transforms to 1 in every bin, so any bin shows the scale
        // factor directly. With 16 points the factors are 1/16, or 1/4 each way for `kBoth`, all
        // exact in binary, which permits comparison by equality.
        Complex32 impulse[16] = {1}, spectrum[16];
        fft_forward_complex(impulse, spectrum, FftSpec(4, scaling));
        EXPECT_EQ(spectrum[5], forward);
        fft_inverse_complex(impulse, spectrum, FftSpec(4, scaling));
        EXPECT_EQ(spectrum[5], inverse);

        float real_impulse[16] = {1}, result[16];
        fft_forward_real_trailing(real_impulse, result, RealFftSpec(4, scaling));
        // In this layout slots 0, 5 and 15 hold the real parts of bins 0, 3 and 8. Imaginary slots
        // would be zero for an impulse.
        EXPECT_EQ((Floats{result[0], result[5], result[15]}), Floats(3, forward));
        fft_inverse_real(real_impulse, result, RealFftSpec(4, scaling));
        EXPECT_EQ(result[5], inverse);
    }
}

TEST(RealFft, EveryLayoutEqualsTheDefiningSumAndInverts) {
    for (int order = 0; order <= 12; ++order) {
        SCOPED_TRACE(order);
        const RealFftSpec spec(order);
        const int length = 1 << order;
        const Floats x = noise(length);
        Floats complex_x;
        for (float sample : x) complex_x.insert(complex_x.end(), {sample, 0});

        Doubles half = dft(complex_x, -1);
        // Keeps bins 0 to length/2: 10 values for length 8. Length 1 has a single bin and keeps 2.
        half.resize(length / 2 * 2 + 2);
        // Drops the two imaginary parts that are zero for real input. Length 8 becomes Re0, Re1,
        // Im1, Re2, Im2, Re3, Im3, Re4. At length 1 there is no separate last bin, so nothing is
        // cut from the end.
        Doubles trailing(half.begin() + 1, half.end() - (length > 1));
        trailing[0] = half[0];
        Doubles edge_pair(half.begin(), half.begin() + length);
        // The real part of the last bin takes the place of bin 0's zero imaginary part: Re0, Re4,
        // Re1, Im1 and so on for length 8.
        if (length > 1) edge_pair[1] = half[length];

        // The filler is nonzero so that an output left unwritten, such as a zero imaginary part,
        // shows up as an error.
        Floats y(half.size(), 7);
        ASSERT_EQ(fft_forward_real(x.data(), y.data(), spec), kOk);
        expect_close(y, half);

        y = x;
        fft_forward_real_trailing(y.data(), y.data(), spec);
        expect_close(y, trailing);
        fft_inverse_real(y.data(), y.data(), spec);
        // With the default scaling a forward and inverse pair multiplies the signal by `length`.
        expect_close(y, x, length);

        fft_forward_real_edgepair(x.data(), y.data(), spec);
        expect_close(y, edge_pair);
        fft_inverse_real_edgepair(y.data(), y.data(), spec);
        expect_close(y, x, length);
    }
}

TEST(Mdct, EqualsTheDefiningSum) {
    for (int length : {12, 36, 32, 64, 256, 512, 2048}) {
        SCOPED_TRACE(length);
        const MdctSpec spec(length);
        const auto cosine = [=](int n, int k) {
            return std::cos(2 * pi / length * (n + 0.5 + length / 4) * (k + 0.5));
        };
        const Floats samples = noise(length), coefficients = noise(length / 2);
        Floats y = samples;
        ASSERT_EQ(mdct_forward_f32(y.data(), y.data(), spec), kOk);
        // Running in place, the forward transform turns `length` samples into half as many
        // coefficients, so only the first half of `y` is compared.
        expect_close(y, weighted_sums(samples, length / 2, cosine), 2);
        // Independent coefficients are used because one block's inverse does not restore its
        // samples: the transform halves the count and leaves aliasing.
        ASSERT_EQ(mdct_inverse_f32(coefficients.data(), y.data(), spec), kOk);
        expect_close(y, weighted_sums(coefficients, length, [&](int k, int n) { return cosine(n, k); }), 2.0 / length);
    }
}

TEST(Dct, EqualsTheDefiningSum) {
    for (int length : {1, 2, 3, 8, 12, 32, 36, 64, 100, 101, 129, 256, 512, 2048}) {
        SCOPED_TRACE(length);
        const DctSpec spec(length);
        // The k = 0 row has weight sqrt(1/length) and the others sqrt(2/length), which makes the
        // basis orthonormal. The inverse is then the same kernel with its indices swapped and no
        // extra gain.
        const auto basis = [=](int n, int k) {
            return std::sqrt((k ? 2.0 : 1.0) / length) * std::cos(pi * (2 * n + 1) * k / (2 * length));
        };
        const Floats x = noise(length);
        Floats y = x;
        ASSERT_EQ(dct_forward_f32(y.data(), y.data(), spec), kOk);
        expect_close(y, weighted_sums(x, length, basis));
        ASSERT_EQ(dct_inverse_f32(x.data(), y.data(), spec), kOk);
        expect_close(y, weighted_sums(x, length, [&](int k, int n) { return basis(n, k); }));
    }
}

TEST(Transforms, RefuseBadSpecsAndPointers) {
    float data[64] = {};
    EXPECT_EQ(FftSpec(-1).status(), kBadTransformOrder);
    // The buffer holds only 32 complex values, so the order must be refused before any data is
    // touched.
    EXPECT_EQ(fft_forward_complex(as_complex(data), as_complex(data), FftSpec(28)), kBadTransformOrder);
    EXPECT_EQ(fft_forward_real(data, data, RealFftSpec(4, FftScaling{3})), kBadNormalisation);
    EXPECT_EQ(fft_inverse_real(nullptr, data, RealFftSpec(4)), kNullPointer);
    EXPECT_EQ(dct_forward_f32(data, data, DctSpec(0)), kBadSize);
    // Being a multiple of 12 or a power of two is not enough: 24, 48 and 16 are refused, while 12,
    // 36 and 32 are accepted elsewhere in these tests.
    for (int length : {16, 24, 48, 0, -32}) EXPECT_EQ(mdct_inverse_f32(data, data, MdctSpec(length)), kBadSize);
    for (int length : {12, 64}) EXPECT_EQ(mdct_forward_f32(data, nullptr, MdctSpec(length)), kNullPointer);
}

TEST(Transforms, VariantsAgree) {
    for (int order = 0; order <= 11; ++order) {
        const int length = 1 << order;
        const FftSpec fft(order, FftScaling::kBoth);
        const RealFftSpec real_fft(order, FftScaling::kBoth);
        // Orders 5 and up use the power of two itself. Below that, even orders take 36 and odd
        // ones 12, so both small sizes are covered.
        const MdctSpec mdct(order >= 5 ? length : order % 2 ? 12 : 36);
        const DctSpec dct(order * 10 + 1);
        support::expect_variants_agree(
            [&](support::Trial& trial) {
                // One extra float is requested and skipped, which puts each buffer four bytes past
                // the start of its array and exercises pointers without vector alignment.
                const auto floats = [&](int count) { return trial.array<float>(count + 1, -1, 1).data() + 1; };
                fft_forward_complex(as_complex(floats(2 * length)), as_complex(floats(2 * length)), fft);
                fft_forward_real(floats(length), floats(length + 2), real_fft);
                fft_inverse_real(floats(length), floats(length), real_fft);
                mdct_forward_f32(floats(mdct.length()), floats(mdct.length() / 2), mdct);
                mdct_inverse_f32(floats(mdct.length() / 2), floats(mdct.length()), mdct);
                dct_forward_f32(floats(dct.length()), floats(dct.length()), dct);
            },
            4);
    }
}

}  // namespace
}  // namespace kvx
