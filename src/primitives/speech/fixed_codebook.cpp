#include "primitives/speech/fixed_codebook.h"

namespace kvx::speech {
namespace {

constexpr int16_t kPositiveQ13 = 8191, kNegativeQ13 = -8192, kPulseQ12 = 4096;

unsigned from_gray_code(unsigned code) {
    for (unsigned shift = 1; shift < 8; shift <<= 1) code ^= code >> shift;
    return code;
}

void add_pulse(Subframe& code, int track, unsigned index, bool negative) {
    int16_t& sample = code[index * kTrackCount + track];
    sample = static_cast<int16_t>(sample + (negative ? -kPulseQ12 : kPulseQ12));
}

/// The word ends with the sign and the index of a pulse; only that sign is sent. Each index before it, read backwards,
/// belongs to a pulse whose sign is that of the one after it, or the other when its index is the larger.
void add_pulses(Subframe& code, int track, unsigned word, int count) {
    unsigned index = word & 7;
    bool negative = (word & 8) != 0;
    add_pulse(code, track, index, negative);
    for (int field = 0; field < count - 1; ++field) {
        const unsigned next = word >> (4 + 3 * field) & 7;
        negative ^= next > index;
        add_pulse(code, track, index = next, negative);
    }
}

}  // namespace

Subframe decode_4pulse_vector(unsigned positions, unsigned signs) {
    Subframe code{};
    for (unsigned pulse = 0; pulse < 4; ++pulse) {
        const unsigned track = pulse < 3 ? pulse : 3 + (positions >> 9 & 1);
        const unsigned slot = positions >> (pulse < 3 ? 3 * pulse : 10) & 7;
        code[kTrackCount * slot + track] = signs >> pulse & 1 ? kPositiveQ13 : kNegativeQ13;
    }
    return code;
}

Subframe decode_2pulse_vector(unsigned positions, unsigned signs) {
    Subframe code{};
    const unsigned pulses[] = {kFirstOfTwoPulses[from_gray_code(positions & 15)],
                               kSecondOfTwoPulses[from_gray_code(positions >> 4 & 31)]};
    for (unsigned pulse = 0; pulse < 2; ++pulse)
        code[pulses[pulse]] =
            static_cast<int16_t>(code[pulses[pulse]] + (signs >> pulse & 1 ? kPositiveQ13 : kNegativeQ13));
    return code;
}

Subframe decode_multi_pulse_vector(bool is_backward, std::span<const unsigned, 5> words) {
    Subframe code{};
    // A start track beyond the last can only come from a damaged frame.
    const unsigned start = is_backward ? (words[0] >> 10 & 7) % kTrackCount : 0;
    for (unsigned i = 0; i < kTrackCount; ++i) {
        const int track = static_cast<int>((start + i) % kTrackCount);
        add_pulses(code, track, words[i], is_backward && i < 2 ? 3 : 2);
    }
    return code;
}

}  // namespace kvx::speech
