// The fixed codebooks of G.729, as a decoder reads them: a few signed pulses on five interleaved tracks, where track t
// holds the positions t, t + 5, ..., t + 35.
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

inline constexpr int kTrackCount = 5;

/// One pulse on each of the tracks 0, 1 and 2, and one on track 3 or 4 (3.8): 13 bits of positions, a sign bit for
/// each pulse, set for a positive one. Q13.
Subframe decode_4pulse_vector(unsigned positions, unsigned signs);
/// Two pulses from the Gray-coded position tables of Annex D (Table D.2): 9 bits of positions, 2 of signs. Q13.
Subframe decode_2pulse_vector(unsigned positions, unsigned signs);

/// The five words of a subframe of Annex E (E.3.8). Forward-adaptive frames have two pulses on each track, in one 7-bit
/// word per track. Backward-adaptive ones have three on two neighbouring tracks, in 10 bits each, and two on the other
/// three; the first of the words, which are 13, 10, 7, 7 and 7 bits, starts with the first of the two tracks. Q12.
Subframe decode_multi_pulse_vector(bool is_backward, std::span<const unsigned, 5> words);

/// The positions of the two pulses of Annex D, in the order of their Gray-coded indices.
inline constexpr uint8_t kFirstOfTwoPulses[16] = {1, 3, 6, 8, 11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38};
inline constexpr uint8_t kSecondOfTwoPulses[32] = {0,  2,  4,  5,  7,  9,  10, 12, 14, 15, 17, 19, 20, 22, 24, 25,
                                                   27, 29, 30, 32, 34, 35, 37, 39, 1,  6,  11, 16, 21, 26, 31, 36};

}  // namespace kvx::speech
