/*
 * Checks the polyphase resampler against a pure sine, against a slow evaluation of the filter's
 * definition, between threads and between variants. A spec is set up once by
 * `polyphase_resampler_init` and then passed to `polyphase_resample`, which moves `position` and
 * `produced` on. The position is an index into the input buffer, so the tests start it half a
 * filter length in and leave as much input behind the last one, which lets the filter reach both
 * ways without leaving the buffer.
 */
#include "primitives/audio/resample/polyphase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "support/allocation_limit.h"
#include "support/variants.h"

namespace kvx {
namespace {

// The spec is thrown away, as only the status matters here.
PrimitiveStatus design(int in_rate, int out_rate, int length, float rolloff, float beta) {
    PolyphaseSpec spec;
    return polyphase_resampler_init(spec, in_rate, out_rate, length, Accumulation::kDouble, rolloff, beta);
}

TEST(Polyphase, ChecksItsArguments) {
    EXPECT_EQ(design(1, 1, 1, 1, 1), PrimitiveStatus::kOk);
    EXPECT_EQ(design(2'000'000'000, 1'000'000'000, 512, 0.95f, 9), PrimitiveStatus::kOk);
    EXPECT_EQ(design(0, 1, 512, 0.95f, 9), PrimitiveStatus::kBadSize);
    EXPECT_EQ(design(1, 2, 512, 0, 9), PrimitiveStatus::kBadArgument);
    EXPECT_EQ(design(1, 2, 512, 0.95f, 0.99f), PrimitiveStatus::kBadArgument);
    // 2^24 taps at 600,000 phases would come to about 10^13 points.
    EXPECT_EQ(design(1, 600'000, 1 << 24, 0.95f, 9), PrimitiveStatus::kBadArgument);
}

TEST(Polyphase, EachOutputIsTheSignalAtItsPosition) {
    constexpr int kHalfLength = 32, kCount = 400;
    const auto signal = [](double time) { return std::sin(0.3 * time); };
    std::vector<float> input(kCount + 2 * kHalfLength);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(signal(static_cast<double>(i)));

    for (const Accumulation accumulation : {Accumulation::kSingle, Accumulation::kDouble}) {
        for (const auto& [in_rate, out_rate] : {std::pair(3, 4), std::pair(7, 4)}) {
            PolyphaseSpec spec;
            ASSERT_EQ(polyphase_resampler_init(spec, in_rate, out_rate, 62, accumulation, 0.9f, 9),
                      PrimitiveStatus::kOk);
            // For 3 : 4 the period is 0.75, and outputs at 0.25, 1, 1.75 and so on lie below 400,
            // which makes ceil(399.75 / 0.75) = 533 of them; for 7 : 4 there are 229.
            const double start = kHalfLength + 0.25, period = static_cast<double>(in_rate) / out_rate;
            std::vector<float> output(static_cast<size_t>(std::ceil((kCount - 0.25) / period)));
            double position = start;
            int produced = 0;
            // The last argument is a gain, which is why twice the signal is expected.
            polyphase_resample(spec, input.data(), kCount, output.data(), position, produced, 2);

            ASSERT_EQ(produced, std::ssize(output));
            EXPECT_DOUBLE_EQ(position, start + produced * period);
            for (int i = 0; i < produced; ++i) ASSERT_NEAR(output[i], 2 * signal(start + i * period), 2e-4) << i;
        }
    }
}

/// The output at grid point `point` (`phases` points to an input sample) from the definition of the filter: each input
/// weighed by the Kaiser-windowed sinc at its distance, the weights rounded to floats as the filter stores them.
double output_by_definition(const std::vector<float>& input, int64_t point, int step, int phases, int half_length,
                            double rolloff, double beta) {
    // When the rate goes down, the sinc is stretched to the spacing of the outputs, which lowers
    // its cutoff to what the output can hold.
    const int period = std::max(step, phases);
    const int64_t length = int64_t{half_length} * phases;
    const auto weight = [&](int64_t distance) {
        // sin(x) / x would divide zero by zero here; its limit is 1.
        if (distance == 0) return rolloff;
        const double x = std::numbers::pi * rolloff * distance / period;
        const double window = 1 - static_cast<double>(distance * distance) / static_cast<double>(length * length);
        return rolloff * std::sin(x) / x * std::cyl_bessel_i(0.0, beta * std::sqrt(window)) /
               std::cyl_bessel_i(0.0, beta);
    };
    // The weights one period apart, with each distance counted on both sides of the centre, are
    // made to sum to 1.
    double dc_gain = weight(0);
    for (int64_t distance = period; distance <= length; distance += period) dc_gain += 2 * weight(distance);
    double sum = 0;
    // Input j lies at grid point j * phases. The division rounds up to the first input within
    // reach, which holds only while the point lies at least one half length in, as the dividend
    // must not be negative.
    for (int64_t j = (point - length + phases - 1) / phases; j * phases <= point + length; ++j) {
        sum += input[j] * static_cast<double>(static_cast<float>(weight(std::abs(j * phases - point)) / dc_gain));
    }
    // When the rate goes down, inputs lie closer together than the period the weights were
    // normalised for, so the sum is too large by step / phases.
    return sum * std::min(1.0, static_cast<double>(phases) / step);
}

// Reduced, 48,000 : 47,999 gives as many phases, whose rows of taps would take 99 MB, and a second of sound meets them
// all; 48,000 : 600,001, whose rows would take 1.2 GB, was refused. The outputs blend two rows of a grid instead, and
// stay near the whole filter's at full scale, on either side of the phases that mirror each other, up and down.
TEST(Polyphase, RatesWithoutACommonFactorTakeABoundedFilter) {
    constexpr int kHalfLength = 256, kCount = 2000;
    // The extra sample serves a position that rounds up to 2256, whose filter reaches input 2512.
    std::vector<float> input(kCount + 2 * kHalfLength + 1);
    uint32_t noise = 1;
    for (float& sample : input) {
        noise = noise * 1664525 + 1013904223;
        // The top bit of the generator picks the sign, so every sample is at full scale.
        sample = noise >> 31 ? 1.0f : -1.0f;
    }
    for (const auto& [in_rate, out_rate] :
         {std::pair(48'000, 47'999), std::pair(44'101, 96'000), std::pair(96'000, 44'101), std::pair(48'000, 600'001),
          std::pair(1'000'003, 44'100)}) {
        // Reset for each pair of rates, so that the limit below covers both the setup and all the
        // resampling.
        support::largest_allocation = 0;
        PolyphaseSpec spec;
        ASSERT_EQ(polyphase_resampler_init(spec, in_rate, out_rate, 512, Accumulation::kDouble, 0.95f, 9),
                  PrimitiveStatus::kOk);
        // Nothing is designed during the setup; rows appear only once outputs ask for them.
        EXPECT_EQ(spec.designed_bytes(), 0u);
        EXPECT_LT(spec.filter_bytes(), 5u << 20);
        for (const double start : {kHalfLength + 0.001, kHalfLength + 0.998, kHalfLength + 0.5}) {
            SCOPED_TRACE(testing::Message() << in_rate << " to " << out_rate << " from " << start);
            // 2000 * 600,001 is about 1.2 billion and still fits an int; a larger count or rate
            // may not.
            std::vector<float> output(ceil_div(kCount * out_rate, in_rate) + 1);
            double position = start;
            int produced = 0;
            ASSERT_EQ(polyphase_resample(spec, input.data(), kCount, output.data(), position, produced),
                      PrimitiveStatus::kOk);
            ASSERT_GE(produced, int64_t{kCount - 1} * out_rate / in_rate);
            // The start is taken to the nearest point of the grid, and each output then lies
            // `in_rate` points further on.
            const auto first_point = static_cast<int64_t>(start * out_rate + 0.5);
            // Every 17th output is enough, as the definition sums some 512 or more Bessel terms
            // for each.
            for (int i = 0; i < produced; i += 17) {
                const double expected = output_by_definition(input, first_point + int64_t{i} * in_rate, in_rate,
                                                             out_rate, kHalfLength, 0.95, 9);
                ASSERT_NEAR(output[i], expected, 2e-6) << i;
            }
        }
        EXPECT_LT(spec.designed_bytes(), 5u << 20);
        EXPECT_LT(support::largest_allocation, 1u << 20);
    }
}

TEST(Polyphase, OneFilterServesThreadsAtOnce) {
    constexpr int kHalfLength = 16, kCount = 2000;
    std::vector<float> input(kCount + 2 * kHalfLength);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::sin(0.37 * i));
    const auto resample = [&](const PolyphaseSpec& spec) {
        std::vector<float> output(kCount + 1);
        double position = kHalfLength;
        int produced = 0;
        polyphase_resample(spec, input.data(), kCount, output.data(), position, produced);
        output.resize(produced);
        return output;
    };
    const auto design = [] {
        PolyphaseSpec spec;
        polyphase_resampler_init(spec, 1999, 1997, 2 * kHalfLength, Accumulation::kDouble, 0.95f, 9);
        return spec;
    };
    const std::vector<float> alone = resample(design());

    // The shared spec is fresh when the threads get it, so they all meet a filter that nobody has
    // used yet.
    const PolyphaseSpec shared = design();
    std::vector<std::vector<float>> outputs(4);
    std::vector<std::jthread> threads;
    for (std::vector<float>& output : outputs) threads.emplace_back([&] { output = resample(shared); });
    // Clearing the vector joins the threads, which has to happen before their outputs are read.
    threads.clear();
    for (const std::vector<float>& output : outputs) EXPECT_EQ(output, alone);
}

TEST(Polyphase, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        PolyphaseSpec spec;
        // Rates near 1000 that share no large factor meet each phase once, and filter phases side by side.
        const int near = 1000 * trial.between(0, 1);
        const int in_rate = near + trial.between(1, 9), out_rate = near + trial.between(1, 9);
        polyphase_resampler_init(spec, in_rate, out_rate, trial.between(1, 64), Accumulation::kDouble, 0.95f, 9);
        const auto input = trial.array<float>(100 + 2 * spec.half_length, -1, 1);
        // Exactly as many outputs as fit: 3 : 8 gives ceil(800 / 3) = 267.
        const auto output = trial.array<float>(ceil_div(100 * out_rate, in_rate), 0, 0);
        double position = spec.half_length;
        int produced = 0;
        polyphase_resample(spec, input.data(), 100, output.data(), position, produced);
        EXPECT_EQ(produced, std::ssize(output));
    });
}

}  // namespace
}  // namespace kvx
