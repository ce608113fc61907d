/*
 * Checks fixed-point speech primitives against exact integers, mathematical definitions or error
 * bounds. Inputs are either small enough to work out by hand or come from generators with fixed
 * seeds, so every run sees the same samples. Filters, predictors and gain decoders carry memory
 * from call to call, and several tests reuse that memory or an output buffer, so the order of
 * statements inside a test matters. Values are integers with an implied binary point, such as 4096
 * for one in the filter coefficients.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "primitives/signal/g711.h"
#include "primitives/speech/correlation.h"
#include "primitives/speech/excitation.h"
#include "primitives/speech/filters.h"
#include "primitives/speech/formant_postfilter.h"
#include "primitives/speech/functions.h"
#include "primitives/speech/g726.h"
#include "primitives/speech/levinson.h"
#include "primitives/speech/line_spectrum.h"
#include "primitives/speech/lsf_quantizer.h"
#include "primitives/speech/pitch_postfilter.h"
#include "primitives/speech/vectors.h"
#include "support/quality.h"

namespace kvx::speech {
namespace {

using testing::ElementsAre;

// The seed is local, so each call starts the generator from the same state and gives repeatable
// samples.
std::vector<int16_t> noise(size_t count) {
    std::vector<int16_t> samples(count);
    int16_t seed = 11111;
    generate_gaussian_noise_s16(seed, samples);
    return samples;
}

// Copies the samples, so the result outlives later changes to `x`. `count` must not exceed the
// size of `x`.
std::vector<int16_t> start_of(ConstSamples x, size_t count) {
    return {x.begin(), x.begin() + count};
}

// Even positions hold `amplitude` and odd ones its negative, so magnitude and energy are the same
// at every sample.
Subframe alternating(int amplitude) {
    Subframe x;
    for (size_t n = 0; n < x.size(); ++n) x[n] = wrap16(n % 2 ? -amplitude : amplitude);
    return x;
}

// The tandem encoder gets the decoded G.711 samples instead of the original ones and must still
// produce the same codes. It keeps its own state, which stays in step only as long as no code
// differs, hence the assertions that stop at the first mismatch.
TEST(G726, DecodersFollowTheEncoderExactlyAndG711OutputCodesAgainAlike) {
    for (int bits = 2; bits <= 5; ++bits) {
        for (const G726Output law : {G726Output::kAlaw, G726Output::kMulaw}) {
            G726Adpcm encoder(bits), decoder(bits), tandem(bits);
            for (const int16_t sample : noise(2000)) {
                const uint8_t code = encoder.encode(sample);
                const auto companded = static_cast<uint8_t>(decoder.decode(code, law));
                // Compares the whole adaptive state after each sample, which reveals a drift
                // before it reaches the output.
                ASSERT_TRUE(decoder == encoder);
                int16_t linear = 0;
                (law == G726Output::kAlaw ? convert_alaw_to_s16 : convert_mulaw_to_s16)(&companded, &linear, 1);
                // The G.711 expansion has 16 bits while G.726 works on 14-bit linear samples, so
                // the two low bits are dropped.
                ASSERT_EQ(tandem.encode(linear >> 2), code) << bits;
            }
        }
    }
}

/// Codes of a made-up stream at 32 kbit/s, mostly of small magnitudes as speech gives. The samples were worked out by
/// the block definitions of ITU-T G.726 clause 4 (FMULT, ACCUM, ANTILOG, FILTD to FILTE, UPA1, UPA2, UPB, TONE, TRANS),
/// with which decoders that round the predictor otherwise drift apart within a few samples.
TEST(G726, DecodesAsTheComputationalDetailsOfTheStandardGive) {
    G726Adpcm decoder(4);
    std::vector<int16_t> samples;
    uint32_t state = 1;
    for (int n = 0; n < 4000; ++n) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The first state is
        // 1103527590, so r is 16838 (0x41C6): its low four bits pick magnitude 3, bit 4 is clear,
        // and the first code is 15 - 3 = 12.
        state = state * 1103515245 + 12345;
        const uint32_t r = state >> 16 & 0xFFFF;
        constexpr int kMagnitudes[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 2, 1, 0};
        const int magnitude = kMagnitudes[r & 15];
        // A negative code is the complement of its magnitude, so 0 to 7 are positive and 8 to 15
        // negative.
        samples.push_back(decoder.decode(r >> 4 & 1 ? magnitude : 15 - magnitude));
    }
    EXPECT_THAT(start_of(samples, 16), ElementsAre(-6, 2, -2, -15, -20, 24, -4, 24, 7, 13, 5, -1, 36, 165, -70, -256));
    // Single samples far into the stream show roughly where a drift began, which the checksum
    // cannot.
    EXPECT_THAT((std::vector{samples[999], samples[1999], samples[2999], samples[3999]}),
                ElementsAre(-3083, -609, 1013, 3318));
    uint32_t checksum = 0;
    // The cast prevents sign extension: -6 adds 65530. The multiplication makes the sum depend on
    // the order of the samples.
    for (const int16_t sample : samples) checksum = checksum * 31 + static_cast<uint16_t>(sample);
    EXPECT_EQ(checksum, 1738171593u);
}

TEST(SpeechFunctions, FollowTheirDefinitions) {
    // Visits 1 to 7 one by one, then grows by about a seventh: 7 is followed by 9. The 64-bit
    // counter can step past INT32_MAX without overflow.
    for (int64_t x = 1; x <= INT32_MAX; x += x / 7 + 1) {
        const Logarithm log = log2_fixed(wrap32(x));
        EXPECT_NEAR(log.exponent + log.fraction / 32768.0, std::log2(x), 3e-4);
        // The relative bound covers the error of the logarithm, and the added half covers rounding
        // to an integer, which dominates for small x.
        EXPECT_NEAR(pow2_fixed(log), x, 3e-4 * x + 0.5);
        // The inverse square root is scaled by 2^30, so x = 4 should give about 2^29.
        EXPECT_NEAR(inv_sqrt_s32(wrap32(x)) * std::sqrt(x) / (1 << 30), 1, 5e-4);
    }
    EXPECT_THAT(noise(4), ElementsAre(114, -811, -162, 557));
}

TEST(SpeechVectors, ScaledProductsRoundAndSaturateAsAsked) {
    using Shorts = std::vector<int16_t>;
    // `round32` and `round16` are the results expected from the two functions for the same
    // factors. They part where the rounding term or the result leaves 16 bits: -32768 * -32768
    // shifted by 15 is 32768, which one saturates to 32767 and the other returns as -32768. With a
    // shift of 40, beyond the width of the product, only the sign remains: 49 gives 0 and -49
    // gives -1.
    struct Case {
        Shorts a, b;
        int shift, rounding;
        Shorts round32, round16;
    };
    const Case cases[] = {
        {{256, INT16_MIN}, {256, 1}, 0, 0, {32767, -32768}, {32767, -32768}},
        {{INT16_MIN, 3}, {INT16_MIN, 5}, 15, 16384, {32767, 0}, {-32768, 0}},
        {{1, 3}, {1, 1}, 16, 32768, {0, 0}, {-1, -1}},  // The 16-bit term of 32768 is -32768.
        {{7, -7}, {7, 7}, 40, 0, {0, -1}, {0, -1}},
    };
    for (const Case& each : cases) {
        Shorts y(each.a.size()), in_place = each.b;
        multiply_scaled_round32_s16(each.a, each.b, y, each.shift, each.rounding);
        EXPECT_EQ(y, each.round32) << each.shift;
        // The output may be the same buffer as the second factor.
        multiply_scaled_round32_s16(each.a, in_place, in_place, each.shift, each.rounding);
        EXPECT_EQ(in_place, each.round32) << each.shift;
        multiply_scaled_round16_s16(each.a, each.b, y, each.shift, wrap16(each.rounding));
        EXPECT_EQ(y, each.round16) << each.shift;
    }
}

TEST(LinearPrediction, AWeightingFilterWrapsItsZerosAndSaturatesItsOutput) {
    std::array<int16_t, kLpcOrder + kSubframeSize> input;
    for (size_t n = 0; n < input.size(); ++n) input[n] = wrap16(1000 * n - 20000);
    // The filter's zeros reach back `kLpcOrder` samples before the span, so the input begins with
    // that much history.
    const ConstSamples x = ConstSamples(input).subspan(kLpcOrder);
    std::array<int16_t, kSubframeSize> y;
    std::array<int16_t, kLpcOrder> memory{};
    // 4096 is one, and the remaining taps are zero, so this filter passes its input through.
    const std::array<int16_t, kLpcOrder + 1> unit = {4096};

    filter_lpc_weighting_s16(unit, unit, x, y, memory);
    EXPECT_TRUE(std::ranges::equal(y, x));
    EXPECT_TRUE(std::ranges::equal(memory, x.last(kLpcOrder)));

    // A pole of -32768 feeds back 32767 of the last output.
    memory = {};
    // The last element of the memory is the most recent output, the one that the first pole tap
    // multiplies.
    memory.back() = 3000;
    const std::array<int16_t, kLpcOrder + 1> pole = {4096, INT16_MIN};
    // An all-zero numerator shuts out the input, leaving only the feedback from the memory.
    const std::array<int16_t, kLpcOrder + 1> zero_only = {};
    filter_lpc_weighting_s16(zero_only, pole, x, y, memory);
    EXPECT_EQ(y[0], 23999);  // 3000 * 32767 / 4096, rounded; 24000 with 32768

    // Eight times the input leaves 16 bits in the zeros, which wrap; the outputs saturate.
    const std::array<int16_t, kLpcOrder + 1> loud = {32767}, growing = {4096, -8192, 4096};
    // The memory still holds outputs of the previous call, but `unit` has no feedback taps to use
    // them. With x[0] = -10000 the zeros give -79998, which wraps to -14462.
    filter_lpc_weighting_s16(loud, unit, x, y, memory);
    EXPECT_EQ(y[0], wrap16(round_shift(32767 * x[0], 12)));
    // The poles compute x + 2 * y[-1] - y[-2], a double summation that soon runs out of 16 bits on
    // the rising input.
    filter_lpc_weighting_s16(unit, growing, x, y, memory);
    EXPECT_EQ(*std::ranges::max_element(y), INT16_MAX);
}

TEST(LinearPrediction, FindsTheFilterThatShapedNoise) {
    const Lpc shaping = {4096, -4915, 2654};
    std::vector<int16_t> x = noise(kAnalysisWindowSize);
    shift_samples(x, 2);
    EXPECT_FALSE(filter_lpc_synthesis_s16(shaping, x, x, {}));
    std::array<int32_t, 3> r;
    compute_windowed_autocorrelation(x, r);
    // Lag 0 is the energy and stays unwindowed, so the span starts at lag 1.
    apply_lag_window_s32(std::span(r).subspan(1));
    Lpc found = kFlatLpc;
    // The size of the output span sets the order: three values give two taps, and the others keep
    // the zeros of `kFlatLpc`.
    ASSERT_TRUE(compute_lpc_levinson_s32(r, Samples(found).first(3), {}));
    EXPECT_LT(support::max_error(shaping, found), 500);

    HybridAutocorrelation hybrid;
    shift_samples(x, -2);
    std::array<int16_t, kMaxLpcOrder + 1> backward;
    ASSERT_TRUE(
        compute_lpc_levinson_s32(lag_window_order30(hybrid.compute(ConstSamples(x).first<145>())), backward, {}));
    EXPECT_NEAR(backward[1], shaping[1], 1000);
}

TEST(LinearPrediction, LevinsonIsExactAndKeepsTheOldFilterWhenUnstable) {
    std::array<int16_t, 3> a;
    std::array<int16_t, 2> rc;
    // With r = 1, -0.5, 0 the first reflection coefficient is 0.5 and the second 0.25 / 0.75, or
    // 10922 in units of 1/32768. The taps become 2/3 and 1/3 of 4096. The last reflection
    // coefficient is returned.
    EXPECT_EQ(compute_lpc_levinson_s32(std::array{0x40000000, -0x20000000, 0}, a, rc), 10922);
    // Here the second reflection coefficient would be 2049 / 2047, just above one, so the filter
    // is unstable and both arrays must keep the results of the call before.
    EXPECT_FALSE(compute_lpc_levinson_s32(std::array{1 << 30, 1023 << 20, 1020 << 20}, a, rc));
    EXPECT_THAT(a, ElementsAre(4096, 2731, 1365));
    EXPECT_THAT(rc, ElementsAre(16383, 10922));
}

TEST(LineSpectrum, ConversionsAreExact) {
    const Lsp flat = convert_lpc_to_lsp_s16(kFlatLpc, {});
    EXPECT_EQ(flat, (Lsp{31441, 27567, 21458, 13612, 4664, -4662, -13612, -21458, -27566, -31440}));
    EXPECT_EQ(convert_lpc_to_lsp_coarse_s16({4096, -4915, 2654}, {}),
              (Lsp{31389, 28084, 24477, 20038, 12928, 3334, -7232, -17280, -25510, -30895}));
    // No valid set of pairs comes from this filter, so the second argument, the previous set, is
    // returned unchanged.
    EXPECT_EQ(convert_lpc_to_lsp_s16({4096, -28000, 30000, -20000, 8000}, kInitialLsp), kInitialLsp);
    EXPECT_EQ(convert_lsp_to_lpc_s16(flat), (Lpc{4096, 0, 0, 0, 0, -1}));
    EXPECT_EQ(convert_lsp_to_lsf_s16(flat), (Lsf{1486, 2976, 4467, 5957, 7447, 8937, 10427, 11917, 13407, 14898}));
    // The detour through radians costs a few units: 13612 comes back as 13619.
    EXPECT_EQ(convert_lsf_rad_to_lsp_s16(convert_lsp_to_lsf_rad_s16(flat)),
              (Lsp{31442, 27571, 21463, 13619, 4670, -4659, -13609, -21455, -27562, -31440}));
}

TEST(LsfQuantizer, ApproachesItsTargetAndPredictsOnAfterALoss) {
    const Lsf target = convert_lsp_to_lsf_rad_s16(convert_lpc_to_lsp_s16({4096, -2500}, {}));
    LsfPredictorMemory memory = kInitialLsfMemory;
    SidLsfIndices indices;
    Lsf lsf;
    // Each pass predicts from the memory that the previous one updated, so the error shrinks over
    // the passes. Only the last result is checked.
    for (int i = 0; i < 8; ++i) lsf = quantize_sid_lsf_s16(target, memory, indices);
    EXPECT_LT(support::max_error(target, lsf), 600);

    // Has to be copied before the decoding below, so that both histories start from the same
    // state.
    LsfPredictorMemory after_loss = memory;
    update_lsf_predictor_s16(1, after_loss, decode_lsf_s16({1, 128 + 5, 32 + 7, 9}, memory));
    EXPECT_LT(support::max_error(memory[0], after_loss[0]), 8);
}

TEST(Gains, ScaleTheCodeVectorToThePredictedLevelAndFade) {
    GainHistory history{};
    Gains gains;
    // A unit pulse is 8192, whose square is 2^26, so four pulses have the energy 4 << 26.
    decode_gains_8x16_s16(4 << 26, history, GainIndices{8, 16}, gains);
    EXPECT_EQ(gains.pitch, 8384);
    // The mean energy is 30 dB, and four unit pulses have -10 dB.
    EXPECT_NEAR(gains.code / 2.0, 100 * (9949 + 592) / 8192.0, 1.5);
    gains = {16384, 1000};
    // Without code energy and indices the previous gains fade, to about 0.9 of the pitch gain and
    // 0.98 of the code gain.
    decode_gains_8x16_s16(0, history, {}, gains);
    EXPECT_THAT((std::array{gains.pitch, gains.code}), ElementsAre(14745, 979));
    decode_gains_8x8_s16(4 << 26, 0, history, GainIndices{0, 4}, gains);
    EXPECT_THAT((std::array{gains.pitch, gains.code, history[0]}), ElementsAre(9837, 0, -24660));
}

TEST(Excitation, IsInterpolatedSharpenedAndDispersed) {
    Excitation excitation;
    const Samples subframe = subframe_of(excitation.block(), 0);
    excitation.past(60)[0] = 1000;
    ASSERT_TRUE(interpolate_adaptive_codebook_s16({60, 0}, subframe));
    // Even a lag without a fraction passes through the interpolation filter, so the pulse of 1000
    // is spread rather than copied.
    EXPECT_THAT(start_of(subframe, 5), ElementsAre(899, 96, -85, 69, -51));
    std::ranges::fill(excitation.all(), 32767);
    ASSERT_TRUE(interpolate_adaptive_codebook_s16({144, 1}, subframe));
    EXPECT_EQ(subframe[0], 25642);
    EXPECT_FALSE(interpolate_adaptive_codebook_s16({145, 0}, subframe));

    Subframe code = {8192};
    // Works in place on its own output: the pulse of 8192 adds 4096 at position 15, which in turn
    // adds 2048 at 30. Starting at 15 keeps the delayed reads inside the code vector.
    accumulate_delayed_scaled_s16(16384, 15, Samples(code).subspan(15));
    EXPECT_EQ(code[30], 2048);
    code = {0, 8192};
    // The excitation holds only the code's share: a unit pulse with gain 1000, in halves, is 500.
    // That pulse is what gets spread.
    const Subframe dispersed = PhaseDispersion().disperse(Subframe{0, 500}, {0, 1000}, code);
    EXPECT_THAT(start_of(dispersed, 3), ElementsAre(10, 462, 58));
}

TEST(FormantPostfilter, StagesAreExact) {
    Subframe x = alternating(1000);
    int16_t gain = 16384;
    // The target is twice as loud, so the gain climbs from 16384, which is one, towards two. Each
    // sample closes about 1/80 of the gap: 1.0125 gives 1013, and 40 samples reach about 1.4.
    control_gain_by_magnitude_s16(alternating(2000), x, gain);
    EXPECT_THAT((std::array{x[0], x[1], x[2], gain}), ElementsAre(1013, -1025, 1037, 22865));
    x = alternating(1000);
    gain = 4096;
    // In this variant 4096 is one, and equal energies leave the gain almost there.
    control_gain_by_energy_s16(alternating(1000), x, gain);
    EXPECT_THAT((std::array{x[0], x[1], x[2], gain}), ElementsAre(999, -1000, 999, 4089));

    std::array<int16_t, 20> h;
    compute_impulse_response(kFlatLpc, Lpc{4096, -2048}, h);
    x = {1000};
    int16_t memory = 0;
    // The response halves at each step, so its tilt is 0.5. Weighted by 0.9 this gives the tap
    // -0.45, and the scale 1 / (1 - 0.45) turns 1000 into 1818 and -450 into -818.
    compensate_tilt_by_reflection_s16(h, x, memory);
    EXPECT_THAT(start_of(x, 3), ElementsAre(1818, -818, 0));
    x.fill(1000);
    memory = 500;
    // The memory holds the last input before the subframe: 500 for the first sample, 1000 for
    // later ones. It ends as the last input, not the last output.
    compensate_tilt_by_preemphasis_s16(kFlatLpc, {4096, -2048}, x, memory);
    EXPECT_THAT((std::array{x[0], x[39], memory}), ElementsAre(801, 602, 1000));

    // Both filters are {4096, -8000, 4000} with their taps weighted by powers of 0.7 here and 0.55
    // below.
    const Lpc denominator = {4096, -5600, 1960};
    compute_impulse_response(Lpc{4096, -4400, 1210}, denominator, h);
    x.fill(1000);
    // The response only sets the level, here about 1 / 1.99 from the sum of its magnitudes. The
    // filtering itself uses the poles alone: 502, then 502 + 502 * 5600 / 4096 = 1188.
    apply_short_term_postfilter_s16(denominator, h, x, {});
    EXPECT_THAT(start_of(x, 5), ElementsAre(502, 1188, 1886, 2512, 3034));
}

TEST(SpeechCorrelation, TheLargestWrappedSumWinsAndOnlyItsDoublingSaturates) {
    struct Case {
        std::vector<int16_t> past, x;
        int min_lag, max_lag;
        CorrelationPeak expected;
    };
    const std::vector<int16_t> loud(4, 32767);
    // At lag 3 of the first case the sum is 3 * 327670000 + 1073676289 = 2056686289, which fits
    // until it is doubled. Equal sums go to the smaller lag, `min_lag` is examined even when
    // `max_lag` is below it, and an empty `x` gives 0 at `min_lag`.
    for (const Case& c : std::vector<Case>{
             // Lags 1 and 2 overflow 32 bits and wrap below the sum at lag 3.
             {{10000, 10000, 10000, 10000}, loud, 1, 4, {INT32_MAX, 3}},
             {{3, 3}, {1}, 1, 2, {6, 1}},
             {{7, 3}, {1}, 2, 2, {14, 2}},
             {{7, 3}, {1}, 2, 1, {14, 2}},
             {{7, 3}, {}, 1, 2, {0, 1}},
             {{-32768}, {-32768}, 1, 1, {INT32_MAX, 1}},
             {{-32768, -16384}, {32767, 32767}, 2, 2, {INT32_MIN, 2}},
         }) {
        // The search reads backwards from the start of its span, so the past must lie directly
        // before `x` and be at least as long as the largest lag.
        std::vector<int16_t> signal = c.past;
        signal.insert(signal.end(), c.x.begin(), c.x.end());
        const CorrelationPeak peak =
            search_max_correlation_lag_s16(ConstSamples(signal).subspan(c.past.size()), c.min_lag, c.max_lag);
        EXPECT_EQ(peak.lag, c.expected.lag) << c.min_lag << ".." << c.max_lag;
        EXPECT_EQ(peak.correlation, c.expected.correlation) << c.min_lag << ".." << c.max_lag;
    }
}

TEST(PitchPostfilter, RemovesNoiseFromAPeriodicSignalAndLeavesNoiseAlone) {
    std::vector<int16_t> hiss = noise(kPitchPostfilterHistory + kSubframeSize), clean, noisy;
    for (size_t n = 0; n < hiss.size(); ++n) {
        // The period of 50.5 samples falls between two integer lags.
        const double phase = 2 * M_PI * n / 50.5;
        clean.push_back(wrap16(std::lround(4000 * (std::sin(3 * phase) + std::sin(8 * phase)))));
        noisy.push_back(wrap16(clean[n] + hiss[n]));
    }
    // The filters read the history before the subframe they are given, so they get the tail of a
    // longer signal rather than a copy.
    const auto end_of = [](ConstSamples x) { return x.last(kSubframeSize); };
    const double before = support::snr(end_of(clean), end_of(noisy));
    Subframe y;
    // Returns the lag it settled on, which may differ from the estimate of 50 passed in.
    EXPECT_EQ(apply_long_term_postfilter_s16(16384, 50, end_of(noisy), y), 51);
    EXPECT_GT(support::snr(end_of(clean), y), before + 1.5);
    EXPECT_GT(support::snr(end_of(clean), apply_pitch_postfilter_s16(99, end_of(noisy))), before + 1.5);

    // A returned lag of 0 means that no periodicity was found and that the input was passed on
    // unchanged.
    EXPECT_EQ(apply_long_term_postfilter_s16(16384, kMaxPitchLag, end_of(hiss), y), 0);
    EXPECT_EQ(support::max_error(end_of(hiss), y), 0);
    EXPECT_EQ(support::max_error(end_of(hiss), apply_pitch_postfilter_s16(145, end_of(hiss))), 0);
}

}  // namespace
}  // namespace kvx::speech
