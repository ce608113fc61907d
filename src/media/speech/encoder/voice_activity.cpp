/*
 * Decides for each frame whether it holds voice, by comparing its energy, low-band energy, zero
 * crossings and line spectrum with a running picture of the background. The first 31 frames are
 * judged by energy alone while that picture is gathered; from frame 32 on the comparison decides,
 * and is then corrected by the recent decisions. Quiet, similar frames are blended back into the
 * background, and a tracked minimum pulls its energy back when it strays. Levels are log10 in Q11,
 * so 2048 is 10 dB. Calls must follow the order of the frames.
 */
#include "media/speech/encoder/voice_activity.h"

#include "primitives/speech/functions.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

// The additions in learn_initial_means() divide by this number with a shift of 5, so the two have
// to agree.
constexpr int kInitialFrames = 32;
constexpr int kBlockFrames = 8;
/// From then on the minimum spans all of its blocks.
constexpr int kSettledFrames = 128;

constexpr int kSilence = 3072;  // 15 dB
constexpr int kTwoDecibels = 410;
constexpr int kThreeDecibels = 614;
constexpr int kTenDecibels = 2048;
constexpr int kTwelveDecibels = 2458;
constexpr int kSmallDistortion = 83;

/// The autocorrelation of a low-pass filter of 1 kHz.
constexpr int16_t kLowBandFilter[] = {7869, 7011, 4838, 2299, 321, -660, -782, -484, -164, 3, 39, 21, 4};

/// factor / 2^shift is 32 / (32 - index): it turns a sum of 32nds into the mean of the frames that weren't quiet.
constexpr int16_t kMeanFactors[kInitialFrames + 1] = {32767, 16913, 17476, 18079, 18725, 19418, 20165, 20972, 21845,
                                                      22795, 23831, 24966, 26214, 27594, 29127, 30840, 32767, 17476,
                                                      18725, 20165, 21845, 23831, 26214, 29127, 32767, 18725, 21845,
                                                      26214, 32767, 21845, 32767, 32767, 0};
constexpr int8_t kMeanShifts[kInitialFrames + 1] = {15, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                                    13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 10, 15};

/// The weights of a new frame in Q15. They fall with every ten updates.
struct UpdateWeights {
    // Used for the full-band and the low-band energy alike.
    int energy;
    int zero_crossings;
    int lsf;
};
constexpr UpdateWeights kUpdateWeights[] = {{8192, 6554, 13107}, {1638, 2621, 11469}, {983, 1966, 9830},
                                            {328, 1311, 8192},   {164, 328, 8192},    {164, 66, 8192}};

int log_energy(int32_t energy, int exponent) {
    Logarithm log = log2_fixed(energy);
    log.exponent += exponent;
    return wrap16((log.times(kLog10Of2) >> 4) - 6108);
}

// The squares are summed in 64 bits and the result is held to 16, so a very different spectrum
// reads as 32767.
int spectral_distortion(const Lsf& a, const Lsf& b) {
    int64_t sum = 0;
    for (int i = 0; i < kLpcOrder; ++i) sum += int64_t{a[i] - b[i]} * (a[i] - b[i]);
    return saturate16(sum >> 15);
}

}  // namespace

VoiceActivityDetector::Features VoiceActivityDetector::measure(ConstSamples speech, const FrameSpectrum& spectrum) {
    int64_t low_band = 0;
    // The autocorrelation is symmetric, so each lag but 0 counts twice, as 4 against 2. There may
    // be no more lags than the 13 entries of the filter.
    for (size_t lag = 0; lag < spectrum.r.size(); ++lag)
        low_band += int64_t{lag == 0 ? 2 : 4} * high_half(spectrum.r[lag]) * kLowBandFilter[lag];

    // The window reaches a subframe beyond the frame.
    const ConstSamples frame = speech.last(kFrameSize + kSubframeSize);
    int crossings = 0;
    // The last step reads one sample beyond the frame. A sample of 0 makes the product 0, so only
    // a direct change of sign counts.
    for (int n = 0; n < kFrameSize; ++n) crossings += frame[n] * frame[n + 1] < 0;

    // 410 is about 1/80 in Q15: 40 crossings give 16400, or one half, and 80 would give 32800,
    // which is held to 32767.
    return {log_energy(spectrum.r[0], spectrum.exponent), log_energy(saturate32(low_band), spectrum.exponent),
            saturate16(crossings * 410), spectrum.lsf};
}

bool VoiceActivityDetector::decide(ConstSamples speech, const FrameSpectrum& spectrum) {
    const Features frame = measure(speech, spectrum);
    // Measured before learn_initial_means() changes the background, so frame 32 is compared with
    // the sums of the frames before it.
    const int distortion = spectral_distortion(frame.lsf, background_.lsf);
    // The count goes back to 256, not 0, so the start is never learned again. Like 32768, 256 is a
    // multiple of 8 and of 64, so the blocks here and the music detector's stretches keep their
    // phase.
    frame_count_ = frame_count_ == INT16_MAX ? 2 * kSettledFrames : frame_count_ + 1;
    track_minimum(frame.energy);

    if (frame_count_ <= kInitialFrames) learn_initial_means(frame);
    const bool voice = frame_count_ < kInitialFrames
                           ? frame.energy >= kSilence
                           : decide_against_background(frame, distortion, spectrum.second_reflection);
    // Stored only now, because the hangover and the test after a long noise compare this frame
    // with the one before.
    previous_energy_ = frame.energy;
    push_newest(decisions_, voice);
    return voice;
}

// Up to frame 128 the running minimum covers just the current block. After that, each block starts
// from the smallest of the stored minima, while next_minimum_ gathers the block's own, which is
// stored at its end.
void VoiceActivityDetector::track_minimum(int energy) {
    const int position = frame_count_ % kBlockFrames;
    if (frame_count_ > kSettledFrames && position == 1) {
        running_minimum_ = std::ranges::min(block_minima_);
        next_minimum_ = INT16_MAX;
    }
    running_minimum_ = std::min(running_minimum_, energy);
    next_minimum_ = std::min(next_minimum_, energy);
    if (position != 0) return;
    push_newest(block_minima_, frame_count_ > kSettledFrames ? next_minimum_ : running_minimum_);
    if (frame_count_ <= kSettledFrames) running_minimum_ = INT16_MAX;
}

void VoiceActivityDetector::learn_initial_means(const Features& frame) {
    if (frame.energy < kSilence) {
        ++quiet_initial_frames_;
    } else {
        // Adding 32nds keeps the sums in range. Until frame 32 the background holds these partial
        // sums, not levels, and nothing may compare energies with it.
        background_.energy += frame.energy >> 5;
        background_.zero_crossings += frame.zero_crossings >> 5;
        for (int i = 0; i < kLpcOrder; ++i) background_.lsf[i] = wrap16(background_.lsf[i] + (frame.lsf[i] >> 5));
    }
    if (frame_count_ < kInitialFrames) return;

    const auto mean = [quiet = quiet_initial_frames_](int sum) {
        // With 8 quiet frames the factor is 21845 / 2^14, or 4/3, which turns 24 frames' worth of
        // 32nds into their mean. If all 32 were quiet the factor is 0, and so is the mean.
        return saturate16(sum * kMeanFactors[quiet] >> kMeanShifts[quiet]);
    };
    const int energy = mean(background_.energy);
    // Both energies start from the same full-band mean, 10 and 12 dB below it; the low band of the
    // first frames is not averaged.
    background_.energy = energy - kTenDecibels;
    background_.low_band_energy = energy - kTwelveDecibels;
    background_.zero_crossings = mean(background_.zero_crossings);
    for (int16_t& frequency : background_.lsf) frequency = mean(frequency);
}

bool VoiceActivityDetector::decide_against_background(const Features& frame, int distortion, int second_reflection) {
    bool voice = frame.energy >= kSilence && differs_from_background(frame, distortion);
    const bool forced = hangs_over(voice, frame.energy);
    // The forced tail passes through the long-noise test too, so that the noise run restarts with
    // it.
    voice = ends_long_noise(voice || forced, frame.energy);

    const bool settled = frame_count_ > kSettledFrames;
    if (frame.energy - kThreeDecibels < background_.energy) {
        // After frame 128, a frame less than 3 dB above the background loses its voice decision,
        // unless the hangover forced it or the second reflection is 0.6 or more.
        if (settled && second_reflection < 19661 && !forced) voice = false;
        if (distortion < kSmallDistortion && second_reflection < 24576) update_background(frame);
    }
    const int above_minimum = background_.energy - running_minimum_;
    // A background below the minimum with a similar spectrum, or more than 10 dB above it, is set
    // to the minimum. Clearing the count makes the next updates use the fastest weights again.
    if (settled && ((above_minimum < 0 && distortion < kSmallDistortion) || above_minimum > kTenDecibels)) {
        background_.energy = running_minimum_;
        update_count_ = 0;
    }
    return voice;
}

// B.3.5: each line is a boundary in the plane of two of the differences.
bool VoiceActivityDetector::differs_from_background(const Features& frame, int distortion) const {
    const int64_t ds = distortion;
    // Background minus frame, so a louder frame gives a negative value. The products need 64 bits:
    // a difference of 32768 times 65536 is already 2^31.
    const int64_t de = background_.energy - frame.energy;
    const int64_t dl = background_.low_band_energy - frame.low_band_energy;
    const int64_t dz = background_.zero_crossings - frame.zero_crossings;
    const bool beyond[] = {
        (-14680 * dz - 233644032) >> 7 > -ds * 65536,
        (19065 * dz - 159301632) >> 6 > -ds * 65536,
        (20480 * dz + 134217728) >> 1 < -de * 65536,
        80527360 -
                8192 *
                    dz<-de * 65536,
                       32767 * de<-31541248, -28160 * ds + 1279232 < -de * 512, ds >= 30, (187908096 - 20480 * dz)>> 1 <
            -de * 65536,
        (23831 * dz + 129335296) >> 1 < -de * 65536,
        -22400 * ds + 812640 < -dl * 256,
        -30427 * de - 7669504 > -dl * 32768,
        -23406 * de + 14380544 < -dl * 32768,
        24576 * de + 30198784 < -dl * 16384,
    };
    // One crossed boundary is enough. A distortion of 30 does it alone, and so does an energy 963
    // steps (4.7 dB) above the background.
    return std::ranges::count(beyond, true) > 0;
}

// B.3.6: whether a frame that looks like noise is kept as the tail of the speech before it.
bool VoiceActivityDetector::hangs_over(bool voice, int energy) {
    const bool after_speech = !voice && decisions_[0];
    const bool still_loud = after_speech && energy > background_.energy + kTwoDecibels && energy > kSilence;
    // The quieter tail needs two voice frames before it and a level within 3 dB of the last frame.
    const bool extends = after_speech && !still_loud && decisions_[1] && extension_allowed_ &&
                         std::abs(previous_energy_ - energy) <= kThreeDecibels;
    // The count rises only when a frame is extended and carries over from one tail to the next.
    // The fifth extension is still granted but bars the next frame, after which extensions are
    // allowed again.
    extension_allowed_ = !(extends && ++extension_count_ > 4);
    if (!extension_allowed_) extension_count_ = 0;
    return still_loud || extends;
}

// After a long noise, speech has to begin with a rise.
bool VoiceActivityDetector::ends_long_noise(bool voice, int energy) {
    constexpr int kLongNoise = 11;
    // Tested before the run is renewed. The run restarts even when the voice is refused, so a slow
    // onset loses one frame and the next can pass without a rise.
    const bool doubtful = noise_run_ == kLongNoise && energy - previous_energy_ <= kThreeDecibels;
    noise_run_ = voice ? 0 : std::min(noise_run_ + 1, kLongNoise);
    return voice && !doubtful;
}

void VoiceActivityDetector::update_background(const Features& frame) {
    update_count_ = std::min(update_count_ + 1, 60);
    // Counts 1 to 19 use the first row, 20 to 29 the second, and 60 the last: a count of 25 gives
    // an energy weight of 1638, or 0.05. The cap of 60 keeps the index within the table.
    const UpdateWeights& weights = kUpdateWeights[std::max(update_count_ / 10 - 1, 0)];
    background_.energy = blend_q15(background_.energy, frame.energy, weights.energy);
    background_.low_band_energy = blend_q15(background_.low_band_energy, frame.low_band_energy, weights.energy);
    background_.zero_crossings = blend_q15(background_.zero_crossings, frame.zero_crossings, weights.zero_crossings);
    for (int i = 0; i < kLpcOrder; ++i) background_.lsf[i] = blend_q15(background_.lsf[i], frame.lsf[i], weights.lsf);
}

}  // namespace kvx::speech
