/*
 * Checks the arithmetic of the speech encoder's kernels, mostly against small results that can be
 * worked out by hand, including where they round, wrap or saturate. The codebook searches are
 * checked by decoding the fields they return and comparing the outcome with the vector they
 * report. The quantizer test carries a predictor memory from frame to frame and compares two entry
 * points on the same state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ranges>

#include "media/speech/encoder/weighting.h"
#include "primitives/speech/encoder/algebraic_codebook.h"
#include "primitives/speech/encoder/correlation.h"
#include "primitives/speech/encoder/long_term_kernels.h"
#include "primitives/speech/encoder/pitch_search.h"
#include "primitives/speech/encoder/quantizers.h"
#include "primitives/speech/fixed_codebook.h"
#include "primitives/speech/line_spectrum.h"
#include "support/signals.h"

namespace kvx::speech::g729 {
namespace {

using testing::ElementsAre;
using Shorts = std::vector<int16_t>;
using Longs = std::vector<int32_t>;

/// What a decoder of Annex E makes of the five words.
Subframe decode_pulses(bool is_backward, const std::array<int, kTrackCount>& words) {
    Subframe vector{};
    for (int i = 0; i < kTrackCount; ++i) {
        // In the backward mode the bits above the tenth of the first word name the track to start
        // on, and the words follow cyclically: with start 3 they belong to tracks 3, 4, 0, 1, 2.
        const int word = words[i], track = ((is_backward ? words[0] >> 10 : 0) + i) % kTrackCount;
        // Bit 3 is the sign of the first pulse and the low three bits its place on the track.
        int sign = word & 8 ? -4096 : 4096, index = word & 7;
        vector[kTrackCount * index + track] += sign;
        // The first two words of the backward mode carry three pulses, the others two, which makes
        // 12 pulses against 10 in the forward mode.
        for (int field = 0; field < (is_backward && i < 2 ? 2 : 1); ++field) {
            const int next = word >> (4 + 3 * field) & 7;
            // Later signs are not stored but follow from the order of the places: a higher place
            // than the previous one flips the sign, an equal or lower one keeps it. Word 45 has
            // sign bit 1 and places 5 and then 2, so both pulses are negative.
            if (next > index) sign = -sign;
            // Adding lets two pulses on one place build up to 8192. The assignment keeps this
            // place for comparison with the next field.
            vector[kTrackCount * (index = next) + track] += sign;
        }
    }
    return vector;
}

TEST(AlgebraicCodebooks, TheWordsOfAnnexEDescribeTheirVector) {
    const Subframe h = {4096, 2000, -900, 300};
    for (unsigned seed = 0; seed < 100; ++seed) {
        const Shorts noise = support::samples_of<int16_t>(support::random_bytes(2 * kSubframeSize, seed));
        // The shift brings the noise down to between -2048 and 2047.
        const Subframe target = shifted_right(SubframeView(noise), 4);
        const MultiPulseCode code = search_algebraic_codebook_s16(seed % 2, target, target, h);
        EXPECT_EQ(decode_pulses(seed % 2, code.words), code.vector) << seed;
        std::array<unsigned, kTrackCount> words;
        // The search returns signed words and the library's decoder takes unsigned ones.
        std::ranges::copy(code.words, words.begin());
        EXPECT_EQ(decode_multi_pulse_vector(seed % 2, words), code.vector) << seed;
        const double product = dot_product(target, code.filtered.data());
        // This is the squared cosine of the angle between the target and the filtered code: 1 when
        // they are parallel, whatever their scales. The product is a double because its square
        // would not fit an integer.
        EXPECT_GT(product * product / sum_squares_shift_s16(code.filtered) / sum_squares_shift_s16(target), 0.4);
    }
}

TEST(AlgebraicCodebooks, TheFieldsOfTheFewPulseCodebooksDescribeTheirVector) {
    const Subframe h = {4096, -1500, 700, 200};
    // The matrix depends on the response alone, so one serves all the seeds.
    const ImpulseMatrix matrix = correlate_impulse_matrix_s16_s32(h);
    for (unsigned seed = 0; seed < 100; ++seed) {
        const Shorts noise = support::samples_of<int16_t>(support::random_bytes(2 * kSubframeSize, seed));
        const Subframe d = correlate_target_impulse_s16(h, shifted_right(SubframeView(noise), 3));
        // A fresh budget for every seed keeps a result independent of the searches before it.
        int budget = 0;
        const auto four = search_algebraic_codebook_4pulse_s16(d, matrix, true, budget),
                   reduced = search_algebraic_codebook_4pulse_reduced_s16(d, matrix),
                   two = search_algebraic_codebook_2pulse_s16(d, matrix);
        EXPECT_EQ(decode_4pulse_vector(four.positions, four.signs), four.vector) << seed;
        EXPECT_EQ(decode_4pulse_vector(reduced.positions, reduced.signs), reduced.vector) << seed;
        EXPECT_EQ(decode_2pulse_vector(two.positions, two.signs), two.vector) << seed;
    }
}

TEST(AlgebraicCodebooks, ASilentResponseStillPlacesEveryPulseOnItsTrack) {
    // With silence no place is better than another, so the searches have nothing but their
    // defaults to go by and must still return codes that can be decoded.
    const Subframe silence{};
    for (const bool is_backward : {false, true}) {
        const MultiPulseCode code = search_algebraic_codebook_s16(is_backward, silence, silence, silence);
        std::array<unsigned, kTrackCount> words;
        std::ranges::copy(code.words, words.begin());
        EXPECT_EQ(decode_multi_pulse_vector(is_backward, words), code.vector);
        int pulses = 0;
        // Dividing by 4096 counts two pulses on one place as two, since a sample of 8192 stands
        // for both.
        for (const int16_t sample : code.vector) pulses += std::abs(sample) / 4096;
        EXPECT_EQ(pulses, is_backward ? 12 : 10);
    }
    const ImpulseMatrix matrix = correlate_impulse_matrix_s16_s32(silence);
    int budget = 0;
    for (const PulseCode& code : {search_algebraic_codebook_4pulse_s16(silence, matrix, true, budget),
                                  search_algebraic_codebook_4pulse_reduced_s16(silence, matrix)}) {
        EXPECT_EQ(decode_4pulse_vector(code.positions, code.signs), code.vector);
        // Four samples of 8191 mean that the four pulses have positive signs and lie on different
        // places.
        EXPECT_EQ(std::ranges::count(code.vector, 8191), 4);
    }
    const PulseCode two = search_algebraic_codebook_2pulse_s16(silence, matrix);
    EXPECT_EQ(decode_2pulse_vector(two.positions, two.signs), two.vector);
}

TEST(LspQuantizer, BothEntriesMakeOneChoiceAndOneMemory) {
    LsfPredictorMemory memory = kInitialLsfMemory;
    // A steady spectrum, in Q13 radians: the predictor learns it within a few frames.
    const Lsf lsf = {1800, 3100, 5900, 7200, 9800, 12600, 14000, 17500, 20100, 22900};
    const Lsp lsp = convert_lsf_rad_to_lsp_s16(lsf);
    for (int frame = 0; frame < 20; ++frame) {
        Lsf residual;
        Lsp from_residual, advancing;
        const LsfPredictorMemory before = memory;
        // This entry leaves the memory alone and hands back the residual. It has to run before the
        // other one, which advances the memory, or the two would start from different states.
        const LsfIndices kept = quantize_lsp_s16(lsp, memory, residual, from_residual);
        EXPECT_EQ(memory, before);
        const LsfIndices advanced = quantize_lsp_s16(lsp, memory, advancing);
        EXPECT_EQ(std::tie(kept.predictor, kept.first_stage, kept.second_lower, kept.second_upper),
                  std::tie(advanced.predictor, advanced.first_stage, advanced.second_lower, advanced.second_upper));
        EXPECT_EQ(from_residual, advancing);
        EXPECT_EQ(memory[0], residual);
        // The new residual goes to the front, the older entries move back by one and the oldest
        // drops out.
        EXPECT_EQ(std::ranges::equal(memory | std::views::drop(1), before | std::views::take(3)), true);
        const Lsf quantized = convert_lsp_to_lsf_rad_s16(advancing);
        // The condition skips the first four frames, in which the predictor is still settling.
        // From then on each frequency must be within 300 of its target, about 0.037 radians in
        // Q13.
        for (int i = 0; frame >= 4 && i < kLpcOrder; ++i) EXPECT_NEAR(quantized[i], lsf[i], 300) << frame << " " << i;
    }
}

TEST(Weighting, LogAreaRatiosJoinTheirFourPieces) {
    // The pairs of neighbours straddle the borders between the pieces, where the result jumps
    // slightly, as from 1299 at 20799 to 1301 at 20800. INT16_MIN is included because its
    // magnitude does not fit 16 bits.
    const std::pair<int16_t, int> cases[] = {{0, 0},        {INT16_MIN, -4560}, {INT16_MAX, 4560}, {20799, 1299},
                                             {20800, 1301}, {-20800, -1301},    {29055, 2447},     {29056, 2454},
                                             {31119, 3190}, {31120, 3193}};
    for (const auto& [reflection, ratio] : cases) EXPECT_EQ(reflection_to_lar(reflection), ratio) << reflection;
}

TEST(CorrelationKernels, RoundShiftWrapAndSaturateAsDefined) {
    Longs one(1), two(2);
    // 300 times -7 is -2100, and the shift to the right by 1 halves it. The next call passes -1,
    // which shifts to the left.
    correlate_s16_s32(Shorts{300}, Shorts{-7}, one, 1);
    EXPECT_EQ(one[0], -1050);
    correlate_s16_s32(Shorts{INT16_MIN, INT16_MIN}, Shorts{INT16_MIN, INT16_MIN}, two, -1);
    EXPECT_THAT(two, ElementsAre(0, INT32_MIN));  // 2^31 and 2^30, doubled with wrap-around

    Shorts three(3);
    // Half of 2^15 is added before the shift: 16384 reaches 1, 16383 stays at 0, and -16385 falls
    // just below zero and becomes -1.
    for (const auto& [sum, expected] : {std::pair{16384, 1}, {16383, 0}, {-16385, -1}}) {
        correlate_strided_s16(Shorts{1, 0, 0}, Shorts{int16_t(sum), 5, 7}, 2, three, 15);
        EXPECT_EQ(three[0], expected) << sum;
    }
    // The third lag lies beyond the overlap.
    correlate_strided_s16(Shorts{16384, 0, 0, 0, 0, 0, 0}, Shorts{16384, 1, 2, 3, 4, 5, 6}, 4, three, 15);
    // The stride of 4 pairs the one nonzero sample with the values 16384 and 4. The second gives
    // 65536 / 32768 = 2.
    EXPECT_THAT(three, ElementsAre(8192, 2, 0));

    Shorts pair(2);
    // Halves round upwards, so 1.5 becomes 2 and -1.5 becomes -1.
    shift_s32_to_s16_sat(Longs{3, -3}, pair, 1);
    EXPECT_THAT(pair, ElementsAre(2, -1));
    // A shift of -11 multiplies by 2048: 32768 is one too many and is clipped, while -32768 just
    // fits.
    shift_s32_to_s16_sat(Longs{16, -16}, pair, -11);
    EXPECT_THAT(pair, ElementsAre(32767, -32768));
    shift_s32_to_s16_sat(Longs{40000, -40000}, pair, 0);
    EXPECT_THAT(pair, ElementsAre(32767, -32768));
    convert_s32_to_s16_rshift_sat(Longs{INT32_MAX, INT32_MIN}, pair, 15);
    EXPECT_THAT(pair, ElementsAre(32767, -32768));
    // Unlike the function above, this one does not take a negative shift as a plain left shift:
    // two equal inputs come out as the two opposite limits.
    convert_s32_to_s16_rshift_sat(Longs{3, 3}, pair, -1);
    EXPECT_THAT(pair, ElementsAre(32767, -32768));

    const Shorts thousands(80, 1000), minus(80, -1000);
    // Every second product is skipped and the sum is doubled: 40 products of -1,000,000 give
    // -80,000,000.
    EXPECT_EQ(dot_product_decimated_s16(thousands, minus.data()), -80'000'000);
    EXPECT_EQ(dot_product_decimated_s16(Shorts{3, 100, 5}, Shorts{7, 100, 11}.data()), 2 * (21 + 55));
    // 2^30 doubled is 2^31, which saturates here, whereas correlate_s16_s32 wraps.
    EXPECT_EQ(dot_product_decimated_s16(Shorts{INT16_MIN}, Shorts{INT16_MIN}.data()), INT32_MAX);
}

TEST(CorrelationKernels, RoundedConvolutionWrapsToSixteenBits) {
    Shorts y(1);
    // The product is rounded, shifted by 15 and cut to 16 bits. INT16_MIN squared gives 32768,
    // which wraps to INT16_MIN.
    for (const auto& [x, h, expected] :
         {std::tuple{INT16_MIN, INT16_MIN, INT16_MIN}, {128, 128, 1}, {127, 129, 0}, {-128, 128, 0}, {-1, 16385, -1}}) {
        convolve_impulse_response_s16(Shorts{int16_t(x)}, Shorts{int16_t(h)}, y, 15, 16384);
        EXPECT_EQ(y[0], expected) << x << " " << h;
    }
    Shorts twelve(12);
    // The sum grows by 8192 per sample and wraps modulo 65536, so the fourth value is -32768 and
    // the eighth is 0.
    convolve_impulse_response_s16(Shorts(12, 16384), Shorts(12, 16384), twelve, 15, 16384);
    EXPECT_THAT(twelve, ElementsAre(8192, 16384, 24576, -32768, -24576, -16384, -8192, 0, 8192, 16384, 24576, -32768));
}

TEST(PitchGain, IsTheRatioUpToItsLimit) {
    Subframe x, y;
    y.fill(100);
    // Gains are in units of 1/16384. A ratio of 2 is held at 19661, about 1.2, and a negative one
    // becomes 0.
    for (const auto& [level, gain] : {std::pair{100, 16384}, {50, 8192}, {200, 19661}, {-100, 0}}) {
        x.fill(wrap16(level));
        EXPECT_EQ(compute_pitch_gain_s16(x, y).gain, gain);
    }
}

TEST(LongTermKernels, RowsAndTheirSums) {
    // A single coefficient of 8192 / 32768 turns the ramp 4 * i back into i, so every output tells
    // which input it came from. Row r starts r samples further on: rows[4][59] comes from u[63],
    // and the entry after it stays zero.
    const std::array<int16_t, kLongSubframeSize> quarter = {0x2000};
    ExcitationRow u;
    for (int i = 0; i < 64; ++i) u[i] = wrap16(4 * i);
    const auto rows = filter_excitation_rows5_s16(quarter, u);
    EXPECT_THAT((Shorts{rows[0][59], rows[2][0], rows[4][59], rows[4][60]}), ElementsAre(59, 2, 63, 0));

    Longs two(2), five(5);
    compute_block_energies_s16(Shorts{1, 2, 3, 4}, two);
    EXPECT_THAT(two, ElementsAre(5, 25));
    correlate_rows_s16(Shorts{INT16_MIN, INT16_MIN}, Shorts{1, 0, INT16_MIN, INT16_MIN}, two);
    // The second row sums to 2^31. It must already be saturated before the doubling, because a
    // wrapped sum would be negative and end at INT32_MIN.
    double_sat_s32_inplace(two);
    EXPECT_THAT(two, ElementsAre(-65536, INT32_MAX));
    // Each window of four drops one square and gains another: 30 - 1 + 25 = 54.
    sliding_energy_s16(Shorts{1, 2, 3, 4, 5, 6, 7, 8}, 4, five);
    EXPECT_THAT(five, ElementsAre(30, 54, 86, 126, 174));
    Shorts four(4);
    // One shift serves the whole vector and is set by its largest value. 32768 needs one bit, so
    // the others are halved too, with halves rounded upwards.
    normalize_s32_to_s16(Longs{32768, -3, 3, 1}, four);
    EXPECT_THAT(four, ElementsAre(16384, -1, 2, 1));
}

TEST(LongTermKernels, SweepsOverLags) {
    Longs sum(1);
    // The first two products reach 2^31 and the other three bring the sum back into range.
    // Saturating at each step loses 1 on the way, which the final doubling turns into 2; wrapping
    // loses nothing.
    const Shorts x(5, INT16_MIN), y = {INT16_MIN, INT16_MIN, 16384, 16384, 16384};
    cross_correlate_lags_s16(x, y, sum, SumOverflow::kSaturateEachStep);
    EXPECT_EQ(sum[0], 1073741822);
    cross_correlate_lags_s16(x, y, sum, SumOverflow::kWrap);
    EXPECT_EQ(sum[0], 1073741824);

    Shorts lags(3);
    autocorrelate_step_lags_s16(Shorts(3, 16384), 1, 2, lags, SumOverflow::kSaturateResult);
    EXPECT_THAT(lags, ElementsAre(32767, 16384, 0));
    // Lag 2 lines up two pairs of threes, 9 + 9 = 18, while odd lags meet zeros.
    EXPECT_EQ(search_autocorrelation_max_s16(Shorts{3, 0, 3, 0, 3, 0}, 1, 4, 2), (BestLag{2, 18}));
    std::array<LagTerms, 2> terms;
    // The second lag pairs a large value with zero and must come out as an empty term.
    normalize_pitch_lag_terms(Longs{1, 1 << 30}, Longs{1 << 30, 0}, terms);
    EXPECT_THAT(terms, ElementsAre(LagTerms{16384, 32767, 1}, LagTerms{}));
}

TEST(LongTermKernels, Filters) {
    Shorts excitation(40, INT16_MAX);
    interpolate_frac6_s16(excitation, 20, 0, 1);
    EXPECT_EQ(excitation.back(), 32722);

    Shorts x = {3, -3};
    // Input and output are the same buffer: half of each sample is added to itself, rounded
    // upwards, so 3 + 1.5 becomes 5 and -3 - 1.5 becomes -4.
    add_delayed_scaled_rounded_s16(16384, 0, x, x);
    EXPECT_THAT(x, ElementsAre(5, -4));
    int16_t memory = -200;
    // Each sample takes half of its unfiltered predecessor, and the first takes half of the
    // memory: 5 - 100 = -95. Working from the end keeps the 5 intact for the second sample, -4 +
    // 2.5, which ends at -2.
    filter_first_order_backward_s16(x, 16384, memory);
    EXPECT_THAT(x, ElementsAre(-95, -2));

    std::array<int16_t, 10> past{};
    Longs sums(2);
    // The second input is zero, so its sum is pure feedback from the first output, and negative
    // because the filter subtracts its past.
    filter_lpc_synthesis_acc32_s16(std::array<int16_t, 11>{16384, 8192}, Shorts{16384, 0}, sums, past);
    EXPECT_THAT(sums, ElementsAre(268435456, -268435456));
}

}  // namespace
}  // namespace kvx::speech::g729
