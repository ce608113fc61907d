// Tells speech from background noise by how far a frame is from the running means of the noise (G.729 Annex B.3).
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// What linear prediction finds out about a frame.
struct FrameSpectrum {
    std::array<int32_t, 13> r;  ///< The normalised autocorrelation, under the lag window.
    int exponent;               ///< Its scale.
    Lsf lsf;                    ///< Normalised.
    int16_t second_reflection;
};

class VoiceActivityDetector {
public:
    /// `speech` is the analysis window. True for speech.
    bool decide(ConstSamples speech, const FrameSpectrum& spectrum);

    bool last_decision() const { return decisions_[0]; }
    /// The last frame was coded as speech, whatever was decided.
    void overrule() { decisions_[0] = true; }
    int frame_count() const { return frame_count_; }
    int last_energy() const { return previous_energy_; }

private:
    /// Energies are log10 in Q11.
    struct Features {
        int energy = 0;
        int low_band_energy = 0;
        int zero_crossings = 0;  ///< For each sample, in Q15.
        Lsf lsf{};
    };

    static Features measure(ConstSamples speech, const FrameSpectrum& spectrum);
    void track_minimum(int energy);
    void learn_initial_means(const Features& frame);
    bool decide_against_background(const Features& frame, int distortion, int second_reflection);
    bool differs_from_background(const Features& frame, int distortion) const;
    bool hangs_over(bool voice, int energy);
    bool ends_long_noise(bool voice, int energy);
    void update_background(const Features& frame);

    int frame_count_ = 0;
    std::array<bool, 2> decisions_ = {true, true};  ///< Newest first.
    int previous_energy_ = INT16_MAX;

    Features background_;
    int quiet_initial_frames_ = 0;
    int update_count_ = 0;

    std::array<int, 16> block_minima_{};  ///< The least energy in each of the last blocks of eight frames.
    int next_minimum_ = INT16_MAX;        ///< That of the present block.
    int running_minimum_ = INT16_MAX;

    int noise_run_ = 0;
    int extension_count_ = 0;
    bool extension_allowed_ = true;
};

}  // namespace kvx::speech
