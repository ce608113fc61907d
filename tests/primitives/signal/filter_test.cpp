// The filters and rate steps, fed in uneven blocks, against their difference equations.
#include <gtest/gtest.h>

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
    Floats y = kSignal;
    ASSERT_EQ(iir_filter(y.data(), y.data(), 5, state), kOk);
    ASSERT_EQ(iir_filter(&y[5], &y[5], 7, state), kOk);
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expected[i], 1e-5) << i;
}

TEST(Iir, EveryStructureFollowsItsDifferenceEquation) {
    IirState<float> state;
    const float taps[] = {1, -0.5, 0.25, 2, 2, 0.5, -0.25, 0.125};
    ASSERT_EQ(iir_init(state, taps, 3), kOk);
    expect_iir_output(state, difference_equation(kSignal, {taps, taps + 4}, {taps + 4, taps + 8}));

    const BiquadTaps<float> first = {1, 0.5, -0.25, -0.5, 0.125}, second = {0.5, -1, 0.75, 0.25, 0.5};
    const Floats expected = difference_equation(difference_equation(kSignal, {1, 0.5, -0.25}, {1, -0.5, 0.125}),
                                                {0.5, -1, 0.75}, {1, 0.25, 0.5});
    expect_iir_output(BiquadCascade<TransposedBiquad<float>>{{{first}, {second}}}, expected);
    expect_iir_output(BiquadCascade<DirectBiquad<float>>{{{first}, {second}}}, expected);
}

TEST(Iir, StartsFromItsDelayLineAndRefusesBadTaps) {
    IirState<float> state;
    float sample = 1;
    const float taps[] = {1, 0, 1, 0}, zero_a0[] = {1, 0, 0, 1}, delay = 4;
    EXPECT_EQ(iir_init(state, taps, 0), kBadFilterOrder);
    EXPECT_EQ(iir_init(state, zero_a0, 1), kDivisionByZero);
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
        const Floats filtered = difference_equation(stuffed, {taps.rbegin(), taps.rend()});
        downsample_f32(filtered.data(), length, expected.data(), &length, down, &phase);

        FirState<float> state(taps, up, down);
        ASSERT_EQ(fir_filter(kSignal.data(), y.data(), 1, state), kOk);
        ASSERT_EQ(fir_filter(&kSignal[down], &y[up], 12 / down - 1, state), kOk);
        EXPECT_EQ(y, expected) << up << "/" << down;
    }
    Floats y(2);
    EXPECT_EQ(fir_filter(kSignal.data(), y.data(), 2, FirKernel<float>{{10, 1}}), kOk);
    EXPECT_EQ(y, (Floats{8, -17}));
}

TEST(Sampling, ThePhaseCarriesOverToTheNextBlock) {
    Floats y(6, 9);
    int length = 0, phase = 1;
    EXPECT_EQ(upsample_f32(kSignal.data(), 2, y.data(), &length, 3, &phase), kOk);
    EXPECT_EQ(y, (Floats{0, 1, 0, 0, -2, 0}));
    downsample_f32(kSignal.data(), 10, y.data(), &length, 4, &phase);
    EXPECT_EQ(std::tuple(length, phase, y[0], y[2]), std::tuple(3, 3, -2, 1.5));
    downsample_f32(kSignal.data(), 2, y.data(), &length, 4, &phase);
    EXPECT_EQ(std::pair(length, phase), std::pair(0, 1));
    EXPECT_EQ(downsample_f32(kSignal.data(), 2, y.data(), &length, 1, &phase), kBadSamplingPhase);
    EXPECT_EQ(upsample_f32(kSignal.data(), 2, y.data(), &length, 0, &phase), kBadSamplingFactor);
}

}  // namespace
}  // namespace kvx
