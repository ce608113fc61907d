// Keeps steady music from being taken for background noise (G.729 Annex G). It watches the pitch and the use of the
// backward filter over stretches of 64 frames.
#pragma once

#include "media/speech/encoder/voice_activity.h"

namespace kvx::speech::g729 {

class MusicDetector {
public:
    struct Frame {
        const FrameSpectrum& spectrum;
        const std::array<int16_t, kLpcOrder>& reflections;
        bool follows_voice;
        bool follows_backward;
        bool is_low_rate;
    };

    /// Called for each frame, after `detector` has decided on it. True for music.
    bool music_detect(const Frame& frame, const VoiceActivityDetector& detector);

    void add_open_loop_lag(int lag, bool rounds_average);
    /// Q14
    void add_pitch_gain(int16_t gain) { push_newest(pitch_gains_, gain); }

private:
    /// How often something happens in a stretch, smoothed; each time counts 256.
    struct Frequency {
        int count = 0;
        int mean = 0;
        int absence = 0;  ///< Frames for which `count` has been 0.

        void update(bool happens, int frame_count, int longest_absence, bool adapts_slowly_when_high);
    };

    bool has_steady_pitch(const Frame& frame);

    std::array<int, 5> lags_ = {20, 20, 20, 20, 20};  ///< The histories begin with the newest.
    std::array<int16_t, 5> pitch_gains_ = {11469, 11469, 11469, 11469, 11469};
    std::array<int, kLpcOrder> noise_reflections_{};
    int noise_energy_ = 0;
    int mean_pitch_gain_ = 0;
    int low_gain_run_ = 0;
    Frequency backward_frames_, pitched_frames_;
};

}  // namespace kvx::speech::g729
