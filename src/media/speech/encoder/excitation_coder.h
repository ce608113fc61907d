// Codes the excitation of a subframe by analysis by synthesis (G.729 3.7 to 3.10): a piece of its own past, a few
// pulses, and a gain for each.
#pragma once

#include "primitives/bitstream/bit_writer.h"
#include "primitives/speech/encoder/algebraic_codebook.h"
#include "primitives/speech/encoder/pitch_search.h"

namespace kvx::speech::g729 {

enum class Rate {
    k8000 = 0,
    k8000Reduced = 1,  ///< The same frames, from the cheaper searches of Annex A.
    k6400 = 2,         ///< Annex D
    k11800 = 3,        ///< Annex E
};

/// Estimates how far an error in the excitation, such as a lost frame, could have grown through pitch gains above 1.
class ExcitationError {
public:
    /// Whether the pitch gain at this lag has to be held below 1.
    bool check_excitation_error_taming(PitchLag lag) const;
    void update_excitation_error_taming(int16_t pitch_gain, int lag);

private:
    static constexpr int32_t kOne = 1 << 14;

    int32_t worst_between(int shortest_lag, int longest_lag) const;

    std::array<int32_t, 4> by_subframe_ = {kOne, kOne, kOne, kOne};  ///< Newest first.
};

class ExcitationCoder {
public:
    struct Task {
        Rate rate;
        bool is_backward;
        bool is_first_subframe;
        int open_loop_lag;
        Subframe target;
        Subframe h;  ///< The impulse response of the weighted synthesis filter.
        /// At the reduced rate, the denominator of that filter.
        ConstSamples weighted_lpc = {};
    };

    /// `excitation` has its past before it. It holds the LPC residual, and receives what a decoder will make of the
    /// fields that go to `bits`. Returns what remains of the target.
    Subframe code(Task task, Samples excitation, BitWriter& bits);

    /// After comfort noise.
    void restart() { sharpening_ = kLeastSharpening; }
    int16_t last_pitch_gain() const { return gains_.pitch; }

private:
    static constexpr int16_t kLeastSharpening = 3277, kMostSharpening = 13017;

    struct FixedVector {
        Subframe code;
        Subframe filtered;
    };

    PitchLag code_lag(const Task& task, Samples excitation, BitWriter& bits);
    FixedVector code_pulses(const Task& task, SubframeView target, SubframeView residual, BitWriter& bits);
    void sharpen(Subframe& x, int lag) const;

    int previous_lag_ = 0;
    int search_budget_ = 0;
    int16_t sharpening_ = kLeastSharpening;  ///< The last pitch gain, with which short lags repeat the pulses.
    Gains gains_;
    GainHistory gain_history_ = kInitialGainHistory;
    ExcitationError error_;
};

}  // namespace kvx::speech::g729
