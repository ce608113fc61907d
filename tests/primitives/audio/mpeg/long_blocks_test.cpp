/*
 * Runs the synthesis of long blocks with random input in every variant and compares it, bit for
 * bit, with a plain model built from `mdct_inverse_f32`. Lines lie subband by subband, 18 to each,
 * while slots and overlap lie time slot by time slot, 32 to each, and both sides have to keep to
 * these two layouts.
 */
#include "primitives/audio/mpeg/long_blocks.h"

#include <bit>

#include "primitives/signal/mdct.h"
#include "support/variants.h"

namespace kvx {
namespace {

constexpr int kLines = 18, kSubbands = 32;

// Each subband as the full matrix gives it, windowed and overlapped: the same bits, zeros and their signs included.
TEST(LongBlocks, EveryVariantGivesTheBitsOfTheWholeMatrix) {
    const MdctSpec imdct(2 * kLines);
    support::expect_variants_agree([&](support::Trial& trial) {
        // The run may be empty or stop short of the last subband.
        const int first = trial.between(0, 3), subbands = trial.between(0, kSubbands - first);
        const auto lines = trial.array<float>(kLines * kSubbands, -1e4f, 1e4f);
        const auto window = trial.array<float>(2 * kLines, -18, 18);
        const auto overlap = trial.array<float>(kLines * kSubbands, -1e4f, 1e4f);
        const auto slots = trial.array<float>(kLines * kSubbands, 0, 1);
        // Silent subbands sum to zeros whose signs the window sets, and which show beside an overlap of -0.
        for (int sb = trial.between(0, 4); sb < kSubbands; sb += trial.between(2, 8)) {
            for (int k = 0; k < kLines; ++k) lines[sb * kLines + k] = k % 2 ? -0.0f : 0.0f;
            for (int i = 0; i < kLines; ++i) overlap[i * kSubbands + sb] = -0.0f;
        }
        // The model works on copies taken before the call, because the call updates the overlap in
        // place.
        std::vector<float> expected_slots(slots.begin(), slots.end()), expected_overlap(overlap.begin(), overlap.end());
        for (int sb = first; sb < first + subbands; ++sb) {
            float block[2 * kLines];
            mdct_inverse_f32(&lines[sb * kLines], block, imdct);
            for (int i = 0; i < kLines; ++i) {
                float& kept = expected_overlap[i * kSubbands + sb];
                // The old overlap has to go into the output before the second half of the block
                // replaces it.
                expected_slots[i * kSubbands + sb] = kept + block[i] * window[i];
                kept = block[kLines + i] * window[kLines + i];
            }
        }
        mpa_synthesize_long_blocks_f32(&lines[first * kLines], subbands, imdct.inverse_matrix(), window.data(),
                                       &overlap[first], &slots[first]);
        // All 576 places are compared, so a write to a subband outside the chosen run shows up as
        // well.
        for (int i = 0; i < kLines * kSubbands; ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(slots[i]), std::bit_cast<uint32_t>(expected_slots[i])) << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(overlap[i]), std::bit_cast<uint32_t>(expected_overlap[i])) << i;
        }
    });
}

}  // namespace
}  // namespace kvx
