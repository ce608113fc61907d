/*
 * Judges once per frame whether the signal is steady, or loud and unlike the noise, and so counts
 * as music. Lags and pitch gains arrive while speech is coded, and the next music_detect call
 * smooths them and counts pitched and backward frames over stretches of 64. The noise averages
 * move only on frames that the voice detector called noise, so its decision must already stand.
 */
#include "media/speech/encoder/music_detector.h"

#include <cstdlib>
#include <numeric>

#include "primitives/speech/fixed_point.h"
#include "primitives/speech/functions.h"

namespace kvx::speech::g729 {
namespace {

constexpr int kStretch = 64;

/// `weight`, in Q15, is that of the new value.
int smoothed(int mean, int value, int weight = 3277) {
    return ((32768 - weight) * mean + weight * value) >> 15;
}

/// What a predictor of order 4 leaves of the frame: log10 in Q11.
int residual_energy(const MusicDetector::Frame& frame) {
    int share = INT16_MAX;
    // Each reflection coefficient k leaves 1 - k² of the energy: k = 16384 (0.5) leaves 24574 of
    // 32767, about three quarters.
    for (const int k : std::span(frame.reflections).first(4)) share = share * (INT16_MAX - (k * k >> 15)) >> 15;
    Logarithm level = log2_fixed(saturate32(2 * multiply_halves(frame.spectrum.r[0], wrap16(share))));
    level.exponent += frame.spectrum.exponent - 2;
    return (std::min(level.times(kLog10Of2), 524287) >> 4) - 4875;
}

}  // namespace

void MusicDetector::Frequency::update(bool happens, int frame_count, int longest_absence,
                                      bool adapts_slowly_when_high) {
    const bool stretch_ends = frame_count % kStretch == 0;
    count += happens ? 256 : 0;
    if (stretch_ends) {
        // With slow adaptation, a stretch weighs 0.1 if the event came in up to 20 of its 64
        // frames (5120 / 256), 0.05 up to 25, and 0.02 above that.
        const int weight = !adapts_slowly_when_high || count <= 5120 ? 3277 : count <= 6400 ? 1638 : 655;
        mean = frame_count == kStretch ? count : smoothed(mean, count, weight);
    }
    // Tested before the count is cleared, so one event holds the absence at 0 until the stretch
    // ends.
    absence = count == 0 ? std::min(absence, longest_absence) + 1 : 0;
    if (absence > longest_absence) mean = 0;
    if (stretch_ends) count = 0;
}

// A lag near twice or three times the recent ones is taken for a multiple of the period.
void MusicDetector::add_open_loop_lag(int lag, bool rounds_average) {
    // The oldest of the five lags is left out. With an average of 40, a lag of 82 is stored as 41,
    // and so is one of 123.
    const int average = (std::accumulate(lags_.begin(), lags_.end() - 1, 0) + (rounds_average ? 2 : 0)) >> 2;
    push_newest(lags_, std::abs(lag - 2 * average) <= 3 ? lag / 2 : std::abs(lag - 3 * average) <= 5 ? lag / 3 : lag);
}

bool MusicDetector::has_steady_pitch(const Frame& frame) {
    constexpr int kFifth = 6554;
    const int mean_gain = kFifth * std::accumulate(pitch_gains_.begin(), pitch_gains_.end(), 0) >> 15;
    mean_pitch_gain_ = smoothed(mean_pitch_gain_, mean_gain, kFifth);

    const int lag_sum = std::accumulate(lags_.begin(), lags_.end(), 0);
    int spread = 0;
    // The term is five times the distance from the mean, so no division rounds it. Lags of 40, 40,
    // 40, 41 and 41 give a spread of 30.
    for (const int lag : lags_) spread += (5 * lag - lag_sum) * (5 * lag - lag_sum);
    const bool has_steady_lag = spread <= 168 && mean_pitch_gain_ > 7373;
    return (has_steady_lag && frame.follows_voice) || mean_pitch_gain_ > (frame.is_low_rate ? 11960 : 10322);
}

bool MusicDetector::music_detect(const Frame& frame, const VoiceActivityDetector& detector) {
    constexpr int kLongestLowGainRun = 150;
    const int energy = residual_energy(frame);
    int64_t distance = 0;
    for (int i = 0; i < kLpcOrder; ++i) {
        const int64_t difference = noise_reflections_[i] - frame.reflections[i];
        distance += difference * difference;
        if (!detector.last_decision()) noise_reflections_[i] = smoothed(noise_reflections_[i], frame.reflections[i]);
    }
    if (!detector.last_decision()) noise_energy_ = smoothed(noise_energy_, energy);

    // has_steady_pitch also renews mean_pitch_gain_, which the low-gain test below reads, so it
    // has to run first.
    pitched_frames_.update(has_steady_pitch(frame), detector.frame_count(), 100, true);
    backward_frames_.update(frame.follows_backward && detector.last_decision(), detector.frame_count(), 500, false);
    const bool has_low_gain = mean_pitch_gain_ <= 8191 && frame.reflections[1] >= 0 && frame.reflections[1] <= 14746;
    low_gain_run_ = has_low_gain ? std::min(low_gain_run_, kLongestLowGainRun) + 1 : 0;
    if (low_gain_run_ > kLongestLowGainRun) pitched_frames_.mean = backward_frames_.mean = 0;

    const bool differs_from_noise = energy > noise_energy_ + 819 || distance >> 15 > 12452;
    // Until the first stretch ends both means are 0, so the signal passes for steady.
    const bool is_steady =
        pitched_frames_.mean > 2560 || backward_frames_.mean > 280 || detector.frame_count() < kStretch;
    return (differs_from_noise && detector.last_energy() > 10240) || (is_steady && detector.last_energy() > 1433);
}

}  // namespace kvx::speech::g729
