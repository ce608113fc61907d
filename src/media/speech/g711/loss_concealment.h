// Replaces lost frames by repeating the last pitch periods, ever fainter (G.711 Appendix I).
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// Every frame passes through it and comes out `kDelay` samples late, which leaves time to smooth the start of a loss.
class LossConcealment {
public:
    static constexpr int kLongestPeriod = 120;
    static constexpr int kDelay = kLongestPeriod / 4;

    void good_frame(Samples frame);
    void conceal_frame(Samples frame);

private:
    using History = std::array<int16_t, 3 * kLongestPeriod + kDelay>;

    int overlap() const { return pitch_ / 4; }
    void begin_loss(Samples frame);
    void add_period(Samples frame);
    /// Makes the end of the repeated section lead into its start.
    void smooth_loop();
    void read_periods(Samples out);
    void attenuate(Samples frame) const;
    void store_and_delay(Samples frame);

    History history_{};
    int lost_frames_ = 0;

    History periods_{};  ///< The history when the loss began. Its last `loop_length_` samples are repeated.
    std::array<int16_t, kDelay> last_quarter_{};  ///< Its end before smoothing.
    int pitch_ = 0;
    int loop_length_ = 0;
    int loop_offset_ = 0;
};

}  // namespace kvx::speech
