#include "primitives/audio/resample/polyphase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/variants.h"

namespace kvx {
namespace {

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
    EXPECT_EQ(design(1, 600'000, 512, 0.95f, 9), PrimitiveStatus::kBadArgument);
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
            const double start = kHalfLength + 0.25, period = static_cast<double>(in_rate) / out_rate;
            std::vector<float> output(static_cast<size_t>(std::ceil((kCount - 0.25) / period)));
            double position = start;
            int produced = 0;
            polyphase_resample(spec, input.data(), kCount, output.data(), position, produced, 2);

            ASSERT_EQ(produced, std::ssize(output));
            EXPECT_DOUBLE_EQ(position, start + produced * period);
            for (int i = 0; i < produced; ++i) ASSERT_NEAR(output[i], 2 * signal(start + i * period), 2e-4) << i;
        }
    }
}

TEST(Polyphase, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        PolyphaseSpec spec;
        const int in_rate = trial.between(1, 9), out_rate = trial.between(1, 9);
        polyphase_resampler_init(spec, in_rate, out_rate, trial.between(1, 64), Accumulation::kDouble, 0.95f, 9);
        const auto input = trial.array<float>(100 + 2 * spec.half_length, -1, 1);
        const auto output = trial.array<float>(ceil_div(100 * out_rate, in_rate), 0, 0);
        double position = spec.half_length;
        int produced = 0;
        polyphase_resample(spec, input.data(), 100, output.data(), position, produced);
        EXPECT_EQ(produced, std::ssize(output));
    });
}

}  // namespace
}  // namespace kvx
