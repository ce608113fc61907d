/*
 * Sends random samples through the analysis filter and its subbands through the synthesis filter,
 * and expects the input back 481 samples later, scaled down by 32768.
 */
#include "primitives/audio/mpeg/subband_filter.h"

#include "support/variants.h"

namespace kvx {
namespace {

TEST(SubbandFilter, AllVariantsRestoreTheInput481SamplesLater) {
    support::expect_variants_agree(
        [](support::Trial& trial) {
            // 1280 samples go in, and the 799 that come after the delay are compared.
            constexpr int kSlots = 40, kSamples = 32 * kSlots, kDelay = 481;
            // A step of 2 uses every second sample, as interleaved stereo needs.
            const int step = trial.between(1, 2);
            const auto input = trial.array<float>(step * kSamples, -32768, 32767),
                       output = trial.array<float>(step * kSamples, 0, 1);
            const auto subbands = trial.array<float>(kSamples, 0, 1);
            SubbandAnalysisState analysis;
            SubbandSynthesisState synthesis;
            mpa_analysis_filter_f32(input.data(), subbands.data(), kSlots, analysis, step);
            mpa_synthesis_filter_f32(subbands.data(), output.data(), kSlots, synthesis, step);
            for (int i = kDelay; i < kSamples; ++i)
                ASSERT_NEAR(output[step * i], input[step * (i - kDelay)] / 32768, 3e-4);
        },
        8);
}

}  // namespace
}  // namespace kvx
