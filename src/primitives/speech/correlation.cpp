/*
 * Computes autocorrelations in fixed point, applies lag windows to them and finds the lag at which
 * a signal best matches its past. Sums are formed in 64 bits and then brought to 32 by a common
 * shift, by saturation or by wrapping, depending on the function. Where a shift or exponent is
 * returned, the values mean nothing without it. Only HybridAutocorrelation keeps state between
 * calls, so its frames must arrive in order; lag_window_order30 takes results of the kind it
 * produces.
 */
#include "primitives/speech/correlation.h"

#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

// The largest energy for which 2 * energy + 1 still fits: it gives exactly 0x7FFFFFFF.
constexpr int32_t kLargestDoublable = 0x3FFFFFFF;

/// Half a Hamming window, then a quarter of a cosine, in Q15.
constexpr int16_t kAnalysisWindow[kAnalysisWindowSize] = {
    2621,  2623,  2629,  2638,  2651,  2668,  2689,  2713,  2741,  2772,  2808,  2847,  2890,  2936,  2986,  3040,
    3097,  3158,  3223,  3291,  3363,  3438,  3517,  3599,  3685,  3774,  3867,  3963,  4063,  4166,  4272,  4382,
    4495,  4611,  4731,  4853,  4979,  5108,  5240,  5376,  5514,  5655,  5800,  5947,  6097,  6250,  6406,  6565,
    6726,  6890,  7057,  7227,  7399,  7573,  7750,  7930,  8112,  8296,  8483,  8672,  8863,  9057,  9252,  9450,
    9650,  9852,  10055, 10261, 10468, 10677, 10888, 11101, 11315, 11531, 11748, 11967, 12187, 12409, 12632, 12856,
    13082, 13308, 13536, 13764, 13994, 14225, 14456, 14688, 14921, 15155, 15389, 15624, 15859, 16095, 16331, 16568,
    16805, 17042, 17279, 17516, 17754, 17991, 18228, 18465, 18702, 18939, 19175, 19411, 19647, 19882, 20117, 20350,
    20584, 20816, 21048, 21279, 21509, 21738, 21967, 22194, 22420, 22644, 22868, 23090, 23311, 23531, 23749, 23965,
    24181, 24394, 24606, 24816, 25024, 25231, 25435, 25638, 25839, 26037, 26234, 26428, 26621, 26811, 26999, 27184,
    27368, 27548, 27727, 27903, 28076, 28247, 28415, 28581, 28743, 28903, 29061, 29215, 29367, 29515, 29661, 29804,
    29944, 30081, 30214, 30345, 30472, 30597, 30718, 30836, 30950, 31062, 31170, 31274, 31376, 31474, 31568, 31659,
    31747, 31831, 31911, 31988, 32062, 32132, 32198, 32261, 32320, 32376, 32428, 32476, 32521, 32561, 32599, 32632,
    32662, 32688, 32711, 32729, 32744, 32755, 32763, 32767, 32767, 32741, 32665, 32537, 32359, 32129, 31850, 31521,
    31143, 30716, 30242, 29720, 29151, 28538, 27879, 27177, 26433, 25647, 24821, 23957, 23055, 22117, 21145, 20139,
    19102, 18036, 16941, 15820, 14674, 13505, 12315, 11106, 9879,  8637,  7381,  6114,  4838,  3554,  2264,  971};

/// Q31, from lag 1.
constexpr int32_t kLagWindow[] = {2144886016, 2137753344, 2125918208, 2109458944, 2088484096, 2063131264,
                                  2033565312, 1999976832, 1962580096, 1921610624, 1877322904, 1829987576};
// Q31, from lag 1 at index 0; lag 0 is left unscaled by the code that uses it.
constexpr int32_t kBackwardLagWindow[kMaxLpcOrder] = {
    2147252352, 2147202688, 2147120000, 2147004032, 2146855040, 2146673024, 2146457728, 2146209536,
    2145928192, 2145613952, 2145266432, 2144886016, 2144472704, 2144026240, 2143546880, 2143034624,
    2142489344, 2141911296, 2141300224, 2140656512, 2139979776, 2139270400, 2138528128, 2137753344,
    2136945920, 2136105600, 2135232896, 2134327552, 2133389696, 2132419328};

// Q15, oldest sample first. The first 110 entries grow by a constant ratio and the rest fall off
// towards the newest sample. Entries 80 apart have the ratio 14795 / 26303 = 0.5625, whose square,
// 0.3164, is kHybridDecay / 32768; the table and that constant must change together.
constexpr int16_t kHybridWindow[HybridAutocorrelation::kInputSize] = {
    14795, 14902, 15009, 15118, 15227, 15337, 15447, 15559, 15671, 15784, 15898, 16013, 16129, 16245, 16362,
    16480, 16599, 16719, 16840, 16961, 17084, 17207, 17331, 17456, 17582, 17709, 17837, 17966, 18096, 18226,
    18358, 18490, 18624, 18758, 18894, 19030, 19167, 19306, 19445, 19585, 19727, 19869, 20013, 20157, 20303,
    20449, 20597, 20745, 20895, 21046, 21198, 21351, 21505, 21660, 21817, 21974, 22133, 22292, 22453, 22615,
    22779, 22943, 23109, 23275, 23443, 23613, 23783, 23955, 24128, 24302, 24477, 24654, 24832, 25011, 25192,
    25373, 25557, 25741, 25927, 26114, 26303, 26492, 26684, 26876, 27070, 27266, 27462, 27661, 27860, 28061,
    28264, 28468, 28673, 28880, 29089, 29299, 29510, 29723, 29938, 30154, 30372, 30591, 30812, 31034, 31258,
    31484, 31711, 31940, 32170, 32403, 32599, 32721, 32767, 32739, 32637, 32460, 32208, 31884, 31486, 31016,
    30476, 29866, 29188, 28444, 27634, 26761, 25828, 24835, 23786, 22682, 21526, 20322, 19071, 17776, 16441,
    15068, 13661, 12223, 10757, 9266,  7755,  6225,  4681,  3127,  1565};
/// The square of the hybrid window's decay over a frame, in Q15.
constexpr int16_t kHybridDecay = 10368;

// Sums x[i + lag] * x[i] over the samples that have a partner; a lag at or beyond the end gives 0
// instead of an invalid subspan.
int64_t autocorrelation_at(ConstSamples x, size_t lag) {
    return lag < x.size() ? dot_product(x.subspan(lag), x.data()) : 0;
}

}  // namespace

std::optional<int> compute_autocorrelation_s16(ConstSamples x, std::span<int32_t> r) {
    const int32_t energy = sum_squares_shift_s16(x);
    if (energy > kLargestDoublable) return {};
    // An energy of 1000 gives 2001, which a shift of 20 brings just below 2^31. The other lags are
    // shifted by one more because their doubling is part of the shift. For silence the value is 1
    // and r[0] becomes 2^30.
    const int shift = norm_shift_s32(2 * energy + 1);
    r[0] = (2 * energy + 1) << shift;
    for (size_t lag = 1; lag < r.size(); ++lag) r[lag] = saturate32(autocorrelation_at(x, lag) << (shift + 1));
    return shift;
}

int compute_windowed_autocorrelation(ConstSamples speech, std::span<int32_t> r) {
    std::array<int16_t, kAnalysisWindowSize> windowed;
    multiply_scaled_s16(speech, kAnalysisWindow, windowed, 15);
    // Taking 2 bits off each sample divides the products by 16, so the exponent grows by 4 per
    // round. 240 samples at full scale have an energy just under 2^38, and two rounds bring that
    // within the limit. The exponent starts at 1 because `r` already holds twice the
    // autocorrelation.
    for (int exponent = 1;; exponent += 4) {
        if (const std::optional<int> shift = compute_autocorrelation_s16(windowed, r)) return exponent - *shift;
        shift_samples(windowed, -2);
    }
}

int compute_filter_autocorr_s16(ConstSamples a, Samples r) {
    const int shift = norm_shift_s32(scale32(sum_squares_shift_s16(a), 1));
    // One shift, taken from the doubled energy, serves all lags, so their ratios survive the
    // rounding to 16 bits. Lags beyond the filter's length come out as 0.
    for (size_t lag = 0; lag < r.size(); ++lag) r[lag] = round16(saturate32(autocorrelation_at(a, lag) << (shift + 1)));
    return shift;
}

ScaledSum dot_product_autocorr_autoscale_s16(ConstSamples a, ConstSamples b) {
    for (int shift = 0;; ++shift) {
        // The shift is split between the factors, the odd bit going to `b`: 3 becomes 1 and 2.
        // Each round starts again from the unshifted inputs, so the loss of low bits does not
        // accumulate, and it ends with the smallest shift whose sum fits 32 bits.
        const int shift_a = shift / 2, shift_b = shift - shift_a;
        int64_t sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += int64_t{i == 0 ? 1 : 2} * (a[i] >> shift_a) * (b[i] >> shift_b);
        if (sum == saturate32(sum)) return {wrap32(sum), shift};
    }
}

void apply_lag_window_s32(std::span<int32_t> r) {
    for (size_t i = 0; i < r.size(); ++i) r[i] = multiply_q31(r[i], kLagWindow[i]);
}

BackwardAutocorrelation lag_window_order30(const BackwardAutocorrelation& r) {
    // Adding 1 gives silence a shift of 30 rather than asking for that of zero. All lags use the
    // shift of lag 0, which keeps their proportions.
    const int shift = norm_shift_s32(wrap32(int64_t{r[0]} + 1));
    BackwardAutocorrelation windowed;
    for (size_t lag = 0; lag < r.size(); ++lag) {
        const int64_t value = lag == 0 ? r[0] : multiply_q31(r[lag], kBackwardLagWindow[lag - 1]);
        windowed[lag] = wrap32((value + 1) << shift);
    }
    return windowed;
}

BackwardAutocorrelation HybridAutocorrelation::compute(std::span<const int16_t, kInputSize> x) {
    std::array<int16_t, kInputSize> windowed;
    for (int i = 0; i < kInputSize; ++i) windowed[i] = wrap16(x[i] * kHybridWindow[i] >> 15);
    // The first kMaxLpcOrder samples serve only as the past of this part, so that reading `lag`
    // samples before it stays inside the array.
    const ConstSamples decaying = ConstSamples(windowed).subspan(kMaxLpcOrder, kFrameSize);
    const ConstSamples newest = ConstSamples(windowed).subspan(kMaxLpcOrder + kFrameSize);

    BackwardAutocorrelation r;
    for (int lag = 0; lag <= kMaxLpcOrder; ++lag) {
        const auto correlate = [lag](ConstSamples part) -> int64_t {
            return saturate32(dot_product(part, part.data() - lag));
        };
        int32_t& memory = recursive_part_[lag];
        // The memory fades to 0.316 of itself per frame, so a frame's share is about 0.1 after two
        // more calls. The newest samples are left out of the memory: they are added to the result
        // only, because a later frame sees them again under the decaying part of the window.
        memory = saturate32(2 * multiply_halves(memory, kHybridDecay) + correlate(decaying));
        // The limit leaves room for the 1 that lag_window_order30 adds to lag 0.
        r[lag] = std::min(saturate32(memory + correlate(newest)), kLargestDoublable);
    }
    return r;
}

CorrelationPeak search_max_correlation_lag_s16(ConstSamples x, int min_lag, int max_lag) {
    CorrelationPeak best{INT32_MIN, min_lag};
    int lag = min_lag;
    // The body runs before the range is tested, so `min_lag` is examined in any case. `max_lag`
    // samples must be readable in front of `x`. The strict comparison keeps the earlier of two
    // equal lags.
    do {
        const int32_t correlation = wrap32(dot_product(x, x.data() - lag));
        if (correlation > best.correlation) best = {correlation, lag};
    } while (++lag <= max_lag);
    return {scale32(best.correlation, 1), best.lag};
}

}  // namespace kvx::speech
