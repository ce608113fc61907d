// The searches of the fixed codebooks of G.729. A code vector is a few signed pulses. The positions lie on five
// interleaved tracks: track t has t, t + 5, ..., t + 35.
#pragma once

#include "primitives/speech/encoder/correlation.h"
#include "primitives/speech/fixed_codebook.h"

namespace kvx::speech::g729 {

/// A code vector of up to four pulses in Q13, and the two fields that transmit it.
struct PulseCode {
    Subframe vector{};
    int positions = 0;
    int signs = 0;  ///< Bit i is set when pulse i is positive.
};

/// The focused search of the 17-bit codebook (3.8.1). `d` is the target, filtered backwards. `budget` counts the
/// searches for a fourth pulse; what the first subframe leaves of it goes to the second.
PulseCode search_algebraic_codebook_4pulse_s16(SubframeView d, const ImpulseMatrix& matrix, bool is_first_subframe,
                                               int& budget);
/// The depth-first search of the same codebook (A.3.8.1).
PulseCode search_algebraic_codebook_4pulse_reduced_s16(SubframeView d, const ImpulseMatrix& matrix);
/// The full search of the 11-bit codebook of Annex D.
PulseCode search_algebraic_codebook_2pulse_s16(SubframeView d, const ImpulseMatrix& matrix);

/// The response of the filter `h` to a `PulseCode::vector`, in the scale of `h`.
Subframe filter_fixed_codevector(SubframeView code, SubframeView h);

/// A code vector of Annex E.
struct MultiPulseCode {
    Subframe vector{};    ///< Q12
    Subframe filtered{};  ///< Q11
    std::array<int, kTrackCount> words{};
};

/// Places 12 pulses (44 bits) in a backward-adaptive frame, else 10 (35 bits). `residual`, what long-term prediction
/// leaves of the excitation, helps to choose their signs.
MultiPulseCode search_algebraic_codebook_s16(bool is_backward, SubframeView target, SubframeView residual,
                                             SubframeView h);

}  // namespace kvx::speech::g729
