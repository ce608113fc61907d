// Finds where the energy changes too fast for one envelope in a frame.
#pragma once

#include "media/audio/aac/sbr/encoder/subband_analysis.h"

namespace kvx::aac::sbr {

struct FrameEvents {
    /// Transients are looked for from this time slot to the same one of the next frame.
    static constexpr int kEarliestOnset = 4;

    std::optional<int> onset;  ///< the time slot of a transient
    bool split = false;        ///< there is none, but the halves of the frame differ
};

class TransientDetector {
public:
    explicit TransientDetector(const Setup& setup);

    FrameEvents detect(const SubbandAnalysis& analysis);

private:
    /// The scores that are carried over from the frame before.
    static constexpr int kCarried = 16;

    void update_thresholds(const SubbandAnalysis& analysis);
    void score_band(const SubbandAnalysis& analysis, int band);
    std::optional<int> sbr_detect_transient(const SubbandAnalysis& analysis);
    bool sbr_decide_split(const SubbandAnalysis& analysis);

    const Setup& setup_;
    float split_threshold_;
    std::array<float, kQmfBands> thresholds_{};
    std::array<float, kCarried + kQmfSlots> scores_{};  ///< by QMF slot: how steeply the energy rises
    float low_energy_ = 0;
};

}  // namespace kvx::aac::sbr
