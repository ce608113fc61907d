// The filters and rate steps, fed in uneven blocks, against their difference equations.
#include <gtest/gtest.h>

#include <complex>

#include "primitives/signal/fir.h"
#include "primitives/signal/iir.h"
#include "primitives/signal/sampling.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using Floats = std::vector<float>;

const Floats kSignal = {1, -2, 3, 0.5, 4, -1, 0, 2, -3, 1.5, 2, -0.5};

/// a[0] y[n] = sum of b[j] x[n - j] - sum of a[j] y[n - j]
Floats difference_equation(const Floats& x, const Floats& b, const Floats& a = {1}) {
    // Samples before the start count as zero. Sums run in double, but y is stored as float, so
    // feedback uses rounded outputs and the IIR comparisons need a tolerance.
    Floats y;
    for (size_t n = 0; n < x.size(); ++n) {
        double sum = 0;
        for (size_t j = 0; j < b.size() && j <= n; ++j) sum += b[j] * x[n - j];
        for (size_t j = 1; j < a.size() && j <= n; ++j) sum -= a[j] * y[n - j];
        y.push_back(static_cast<float>(sum / a[0]));
    }
    return y;
}

template <typename State>
void expect_iir_output(State state, const Floats& expected) {
    // Filtering in place in blocks of 5 and 7 matches the reference only if the state carries the
    // delay line from one call to the next.
    Floats y = kSignal;
    ASSERT_EQ(iir_filter(y.data(), y.data(), 5, state), kOk);
    ASSERT_EQ(iir_filter(&y[5], &y[5], 7, state), kOk);
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-5) << i;
}

TEST(Iir, EveryStructureFollowsItsDifferenceEquation) {
    IirState<float> state;
    // Order 3 takes 2 * (3 + 1) taps, the four b first and then the four a. a[0] is 2, so the
    // routine also has to normalize.
    const float taps[] = {1, -0.5, 0.25, 2, 2, 0.5, -0.25, 0.125};
    ASSERT_EQ(iir_init(state, taps, 3), kOk);
    expect_iir_output(state, difference_equation(kSignal, {taps, taps + 4}, {taps + 4, taps + 8}));

    // A section lists b0, b1, b2, a1, a2 with a0 taken as 1, as the reference arrays below spell
    // out. Applying one difference equation to the output of the other models the cascade.
    const BiquadTaps<float> first = {1, 0.5, -0.25, -0.5, 0.125}, second = {0.5, -1, 0.75, 0.25, 0.5};
    const Floats expected = difference_equation(difference_equation(kSignal, {1, 0.5, -0.25}, {1, -0.5, 0.125}),
                                                {0.5, -1, 0.75}, {1, 0.25, 0.5});
    expect_iir_output(BiquadCascade<TransposedBiquad<float>>{{{first}, {second}}}, expected);
    expect_iir_output(BiquadCascade<DirectBiquad<float>>{{{first}, {second}}}, expected);
}

TEST(Iir, StartsFromItsDelayLineAndRefusesBadTaps) {
    IirState<float> state;
    float sample = 1;
    // At order 1, `taps` reads as b = {1, 0}, a = {1, 0}, which passes samples through; a delay
    // value of 4 then turns 1 into 5. In `zero_a0` the third value, a[0], is zero.
    const float taps[] = {1, 0, 1, 0}, zero_a0[] = {1, 0, 0, 1}, delay = 4;
    EXPECT_EQ(iir_init(state, taps, 0), kBadFilterOrder);
    EXPECT_EQ(iir_init(state, zero_a0, 1), kDivisionByZero);
    // Both initializations above failed, so the state must refuse to filter.
    EXPECT_EQ(iir_filter(&sample, &sample, 1, state), kWrongState);
    iir_init(state, taps, 1, &delay);
    iir_filter(&sample, &sample, 1, state);
    EXPECT_EQ(sample, 5);
}

TEST(Fir, EqualsStuffingFilteringAndDecimating) {
    const Floats taps = {1, 2, -3, 4, 0.5, -6, 7};
    for (const auto& [up, down] : {std::pair{1, 1}, {1, 3}, {3, 2}, {4, 1}, {8, 3}}) {
        Floats stuffed(kSignal.size() * up), expected(stuffed.size() / down), y(expected.size());
        int length = 0, phase = 0;
        upsample_f32(kSignal.data(), 12, stuffed.data(), &length, up, &phase);
        // The FIR routines expect the tap of the oldest sample first, so the reference gets the
        // taps reversed. Here 7 weights the newest sample.
        const Floats filtered = difference_equation(stuffed, {taps.rbegin(), taps.rend()});
        downsample_f32(filtered.data(), length, expected.data(), &length, down, &phase);

        FirState<float> state(taps, up, down);
        // One iteration reads `down` samples and writes `up`. The second call therefore starts at
        // those offsets and runs the remaining 12 / down - 1 iterations; at 8/3 that is 8 outputs,
        // then 24.
        ASSERT_EQ(fir_filter(kSignal.data(), y.data(), 1, state), kOk);
        ASSERT_EQ(fir_filter(&kSignal[down], &y[up], 12 / down - 1, state), kOk);
        EXPECT_EQ(y, expected) << up << "/" << down;
    }
    Floats y(2);
    // A bare kernel keeps no history and reads ahead: 10 * 1 + 1 * -2 = 8, then 10 * -2 + 1 * 3 =
    // -17. Two outputs need three input samples.
    EXPECT_EQ(fir_filter(kSignal.data(), y.data(), 2, FirKernel<float>{{10, 1}}), kOk);
    EXPECT_EQ(y, (Floats{8, -17}));
}

using Complexes = std::vector<std::complex<double>>;

/// The complex signal x + i x', x' being the real signal reversed.
Complexes complex_signal() {
    Complexes z;
    // Pairing a sample with its mirror gives the imaginary part a course of its own, so mixed-up
    // parts would show.
    for (size_t i = 0; i < kSignal.size(); ++i) z.emplace_back(kSignal[i], kSignal[kSignal.size() - 1 - i]);
    return z;
}

/// y[n] = (sum of b[j] x[n - j] - sum of a[j] y[n - j]) / a[0] in complex doubles, with x zero-stuffed by `up` and y
/// decimated by `down`.
Complexes complex_reference(const Complexes& x, const Complexes& b, const Complexes& a, int up = 1, int down = 1) {
    Complexes stuffed(x.size() * up), y;
    for (size_t i = 0; i < x.size(); ++i) stuffed[i * up] = x[i];
    for (size_t n = 0; n < stuffed.size(); ++n) {
        std::complex<double> sum;
        for (size_t j = 0; j < b.size() && j <= n; ++j) sum += b[j] * stuffed[n - j];
        for (size_t j = 1; j < a.size() && j <= n; ++j) sum -= a[j] * y[n - j];
        y.push_back(sum / a[0]);
    }
    Complexes decimated;
    // Filtering runs at the stuffed rate and decimation comes last, because feedback needs the
    // outputs that are later dropped.
    for (size_t n = 0; n < y.size(); n += down) decimated.push_back(y[n]);
    return decimated;
}

TEST(Fir, ComplexTapsAndSamplesAtEveryRate) {
    const std::vector<Complex32> taps = {{1, 2}, {-3, 0.5}, {4, -1}, {0, 2}, {-0.5, -6}};
    const Complexes signal = complex_signal();
    for (const auto& [up, down] : {std::pair{1, 1}, {1, 3}, {3, 2}, {4, 1}}) {
        const Complexes expected = complex_reference(signal, {taps.rbegin(), taps.rend()}, {1}, up, down);
        std::vector<Complex32> x(signal.begin(), signal.end()), y(expected.size());
        FirState<Complex32> state(taps, up, down);
        ASSERT_EQ(fir_filter(x.data(), y.data(), 1, state), kOk);
        ASSERT_EQ(fir_filter(&x[down], &y[up], 12 / down - 1, state), kOk);
        // Halves and small integers: every sum is exact.
        for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(std::complex<double>(y[i]), expected[i]) << up << "/" << down;
    }
}

TEST(Iir, ComplexAndDoubleTapsFollowTheDifferenceEquation) {
    const Complexes b = {{1, 0.5}, {-0.5, 0.25}, {0.25, 0}}, a = {{2, 0}, {0.5, -0.5}, {-0.25, 0.125}};
    const Complexes expected = complex_reference(complex_signal(), b, a);
    std::vector<std::complex<double>> taps(b.begin(), b.end());
    taps.insert(taps.end(), a.begin(), a.end());
    IirState<std::complex<double>> state;
    ASSERT_EQ(iir_init(state, taps.data(), 2), kOk);
    const Complexes signal = complex_signal();
    std::vector<Complex32> y(signal.begin(), signal.end());
    ASSERT_EQ(iir_filter(y.data(), y.data(), 5, state), kOk);
    ASSERT_EQ(iir_filter(&y[5], &y[5], 7, state), kOk);
    for (size_t i = 0; i < y.size(); ++i) EXPECT_LT(std::abs(std::complex<double>(y[i]) - expected[i]), 1e-5) << i;

    // 32-bit samples with double taps: the output is rounded half to even after the scale.
    IirState<double> real;
    // The taps average a sample with its predecessor. 3 gives 1.5, rounded to 2; INT32_MAX after 0
    // gives 1073741823.5, rounded to the even 1073741824, a half that float could not hold.
    const double real_taps[] = {0.5, 0.5, 1, 0};
    ASSERT_EQ(iir_init(real, real_taps, 1), kOk);
    const std::vector<int32_t> x = {3, 0, INT32_MAX, INT32_MAX, 1};
    std::vector<int32_t> out(5);
    ASSERT_EQ(iir_filter(x.data(), out.data(), 5, real, 0), kOk);
    EXPECT_EQ(out, (std::vector<int32_t>{2, 2, 1073741824, INT32_MAX, 1073741824}));
}

TEST(Sampling, ThePhaseCarriesOverToTheNextBlock) {
    Floats y(6, 9);
    int length = 0, phase = 1;
    EXPECT_EQ(upsample_f32(kSignal.data(), 2, y.data(), &length, 3, &phase), kOk);
    EXPECT_EQ(y, (Floats{0, 1, 0, 0, -2, 0}));
    // Phase 1 picks samples 1, 5 and 9; the next would be 13, which is index 3 of the following
    // block. That block has two samples, so it yields none and the phase falls to 1.
    downsample_f32(kSignal.data(), 10, y.data(), &length, 4, &phase);
    EXPECT_EQ(std::tuple(length, phase, y[0], y[2]), std::tuple(3, 3, -2, 1.5));
    downsample_f32(kSignal.data(), 2, y.data(), &length, 4, &phase);
    EXPECT_EQ(std::pair(length, phase), std::pair(0, 1));
    // A phase must lie below its factor, so the 1 left over is invalid for factor 1.
    EXPECT_EQ(downsample_f32(kSignal.data(), 2, y.data(), &length, 1, &phase), kBadSamplingPhase);
    EXPECT_EQ(upsample_f32(kSignal.data(), 2, y.data(), &length, 0, &phase), kBadSamplingFactor);
}

}  // namespace
}  // namespace kvx
