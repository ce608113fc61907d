/*
 * Builds and shapes the excitation of a subframe: it repeats the past at a fractional pitch lag,
 * adds delayed and scaled samples, draws noise, and spreads sparse code pulses out. The first two
 * work in place and read samples that lie before the span they are given, so callers must keep
 * enough history there. `PhaseDispersion` carries gains and its last strength from one subframe to
 * the next, so its methods must be called in the order of the subframes.
 */
#include "primitives/speech/excitation.h"

#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

/// One side of a windowed sinc, three values to a sample, in Q15.
constexpr int16_t kInterpolationFilter[] = {29443, 25207, 14701, 3143, -4402, -5850, -2783, 1211, 3130, 2259, 0,
                                            -1652, -1666, -464,  756,  1099,  550,   -245,  -634, -451, 0,    308,
                                            296,   78,    -120,  -165, -79,   34,    91,    70,   0};
/// Below this sum of the two nearest samples the filter's partial sums are not saturated.
constexpr int kLoudSamplePair = 9655;

/// By strength, in Q15.
constexpr Subframe kDispersionResponses[] = {
    {14690, 11518, 1268,  -2762, -5672, 7514,  -36,  -2808, -3041, 4823,  2952, -8425, 3785, 1455,
     2179,  -8638, 8051,  -2104, -1455, 777,   1108, -2386, 2254,  -364,  -675, -2104, 6046, -5682,
     1072,  3123,  -5059, 5312,  -2330, -3729, 6924, -3890, 675,   -1776, 29,   10145},
    {30274, 3831,  -4037, 2972, -1049, -1003, 2477,  -3044, 2815, -2232, 1753, -1612, 1714,  -1776,
     1543,  -1009, 429,   -170, 472,   -1265, 2176,  -2707, 2523, -1622, 344,  826,   -1530, 1724,
     -1658, 1701,  -2064, 2644, -3061, 2897,  -1979, 557,   780,  -1370, 842,  655},
    {32767}};

}  // namespace

bool interpolate_adaptive_codebook_s16(PitchLag lag, Samples subframe) {
    // A rejected lag leaves the subframe untouched.
    if (lag.integer < kMinPitchLag || lag.integer > kMaxPitchLag + 1 || std::abs(lag.thirds) > 1) return false;
    // A positive fraction reaches further back, so x moves one sample earlier and the phase makes
    // up the difference: 40 and 1/3 becomes 41 less 2/3, phase 2, while 40 less 1/3 stays at 40
    // with phase 1.
    const int phase = (3 - lag.thirds) % 3;
    // Has to run front to back: when the lag is shorter than the subframe, later samples are built
    // from those just written.
    for (int16_t& sample : subframe) {
        const int16_t* x = &sample - lag.integer - (lag.thirds > 0 ? 1 : 0);
        const auto limit = std::abs(x[0] + x[1]) > kLoudSamplePair ? saturate32 : wrap32;
        int64_t sum = 0;
        for (int i = 0; i < kInterpolationReach; ++i) {
            sum = limit(sum + 2 * kInterpolationFilter[3 * i + phase] * x[-i]);
            sum = limit(sum + 2 * kInterpolationFilter[3 * i + 3 - phase] * x[i + 1]);
        }
        sample = round16(wrap32(sum));
    }
    return true;
}

// With a delay shorter than `x`, the output feeds back: for a gain of 16384 and a delay of 10, a
// lone pulse of 1000 leaves 500 ten samples later and 250 after twenty.
void accumulate_delayed_scaled_s16(int16_t gain, int delay, Samples x) {
    for (int16_t& sample : x) sample = saturate16(sample + (gain * *(&sample - delay) >> 15));
}

// The new seed is also the result. The multiplier is one more than a multiple of 4 and the
// increment is odd, so all 65536 values occur before any repeats.
int16_t draw_random(int16_t& seed) {
    return seed = wrap16(seed * 31821 + 13849);
}

void generate_gaussian_noise_s16(int16_t& seed, Samples noise) {
    for (int16_t& sample : noise) {
        int sum = 0;
        // A sum of twelve uniform draws is close to a normal distribution. After the shift it lies
        // between -3072 and 3071, so it can't wrap.
        for (int i = 0; i < 12; ++i) sum += draw_random(seed);
        sample = wrap16(sum >> 7);
    }
}

int PhaseDispersion::choose_strength(Gains gains) {
    constexpr int kWeaklyVoiced = 9830, kStronglyVoiced = 14745;  // 0.6 and 0.9
    int strength = gains.pitch >= kStronglyVoiced ? kNone : gains.pitch > kWeaklyVoiced ? kMedium : kStrong;
    push_newest(pitch_gains_, gains.pitch);
    // The code gain has to more than double: after 1000, 2001 is no onset, but 2002 is. An onset
    // lasts for this subframe and the next.
    onset_ = gains.code >> 1 > code_gain_ ? 2 : std::max(onset_ - 1, 0);
    code_gain_ = gains.code;

    if (onset_ > 0) return std::min<int>(strength + 1, kNone);
    if (std::ranges::count_if(pitch_gains_, [](int gain) { return gain < kWeaklyVoiced; }) > 2) strength = kStrong;
    // `strength_` is still that of the previous subframe here. A higher number means less
    // dispersion, which may therefore fade by only one step at a time.
    return std::min(strength, strength_ + 1);
}

Subframe PhaseDispersion::disperse(ConstSamples excitation, Gains gains, Subframe& code) {
    strength_ = choose_strength(gains);
    const Subframe& response = kDispersionResponses[strength_];
    const auto contribution = [&](int16_t pulse) { return saturate16(round_shift(pulse * gains.code, 14)); };

    // The loop overwrites `code`, while each output needs all the original pulses.
    const Subframe sparse = code;
    Subframe dispersed;
    for (int n = 0; n < kSubframeSize; ++n) {
        int sum = 0;
        // The convolution is circular: what runs past the end of the subframe comes back at its
        // start.
        for (int k = 0; k < kSubframeSize; ++k)
            sum += sparse[k] * response[(n + kSubframeSize - k) % kSubframeSize] >> 15;
        code[n] = wrap16(sum);
        // Takes the sparse pulses' share out of the excitation and puts the dispersed one in.
        dispersed[n] = saturate16(saturate16(excitation[n] - contribution(sparse[n])) + contribution(code[n]));
    }
    return dispersed;
}

// Keeps the history going without dispersing. Leaving the strength at `kNone` means that the next
// call to `disperse` isn't held back by the one-step limit.
void PhaseDispersion::update(Gains gains) {
    push_newest(pitch_gains_, gains.pitch);
    strength_ = kNone;
    code_gain_ = gains.code;
    onset_ = 0;
}

}  // namespace kvx::speech
