/*
 * Turns each frame into 80 samples by building an excitation, filtering it into synthesis_ and, if
 * asked, postfiltering the result. A frame is received speech, a pause filled with noise, or a
 * loss concealed from the last parameters; in_pause_ and the received flag steer that choice
 * through all the steps. The bits are read strictly in sequence: mode, spectrum, then each
 * subframe's lag, pulses and gains. Lags, gains, spectra and signal histories pass from frame to
 * frame, so lost and untransmitted frames need a call to decode() too.
 */
#include "media/speech/decoder/speech_decoder.h"

#include "primitives/speech/fixed_codebook.h"
#include "primitives/speech/line_spectrum.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

using enum SpeechFrameType;

// Rounds to the nearest whole lag and leaves -1, 0 or 1 third: 58 gives 19 and 1, 59 gives 20 and
// -1. The input must not be negative.
PitchLag lag_from_thirds(int thirds) {
    const int integer = (thirds + 1) / 3;
    return {integer, thirds - 3 * integer};
}

// 4.1.3: thirds of a sample from 19 1/3, whole samples from 85.
PitchLag absolute_lag(int index) {
    // Index 196 gives 254 thirds, or 84 2/3, and index 197 continues at 85.
    return index < 197 ? lag_from_thirds(index + 58) : PitchLag{index - 112, 0};
}

int lowest_relative_lag(int first_lag) {
    return std::clamp(first_lag - 5, 20, kMaxPitchLag - 9);
}

// Thirds of a sample within 5 2/3 below and 4 2/3 above the first subframe's whole lag.
PitchLag relative_lag(int index, int first_lag) {
    // For a first lag of 60 the lowest is 55, so index 0 gives 163 thirds (54 1/3) and index 31
    // gives 194 (64 2/3), held as 65 less a third.
    return lag_from_thirds(3 * lowest_relative_lag(first_lag) - 2 + index);
}

// Annex D: whole samples at both ends of the range, thirds from its fourth to its seventh sample.
PitchLag relative_lag_6400(int index, int first_lag) {
    const int lowest = lowest_relative_lag(first_lag);
    // With a lowest lag of 55, indices 0 to 2 give 55 to 57, 3 to 12 give 58 to 61 in thirds, and
    // 13 to 15 give 62 to 64.
    if (index < 3) return {lowest + index, 0};
    if (index < 13) return lag_from_thirds(3 * lowest + index + 6);
    return {lowest + index - 6, 0};
}

// E.3.8: the fixed codebook's words, in the order of their tracks.
constexpr int kForwardWordBits[] = {7, 7, 7, 7, 7};
// These are 44 bits against 35 forward. The 9 more in each of two subframes equal the 18 bits of
// line spectrum that a backward frame doesn't carry.
constexpr int kBackwardWordBits[] = {13, 10, 7, 7, 7};

}  // namespace

size_t SpeechDecoder::frame_bytes(SpeechFrameType type) {
    return type == kActive6400 ? 8 : type == kActive ? 10 : type == kActive11800 ? 15 : 0;
}

void SpeechDecoder::decode(SpeechFrameType type, std::span<const uint8_t> bytes, Samples frame, bool postfilter) {
    const size_t size = frame_bytes(type);
    const bool received = size > 0 && bytes.size() >= size;
    const bool described = type == kSid && bytes.size() >= kSidFrameBytes;
    // rate_ changes only here, so a concealed frame goes on at the rate of the last speech. A lost
    // frame also keeps class_, unless that was kSid.
    if (received) {
        rate_ = type;
        class_ = type;
    } else if (described || type == kUntransmitted || class_ == kSid) {
        class_ = described ? kSid : kUntransmitted;
    }
    if (described) {
        // The descriptor is told whether it opens a pause, so in_pause_ must be set after this
        // call. Only a received speech frame clears it again.
        noise_.describe(SilenceDescriptor::unpack(bytes.first<kSidFrameBytes>()), !in_pause_, lsf_memory_);
        in_pause_ = true;
    }

    BitReader bits(bytes);
    // Must come before decode_spectrum(), which in a pause writes the noise straight into the new
    // block.
    excitation_.advance();
    const bool backward_mode = received && type == kActive11800 && bits.read(2) != 0;
    // The encoder analyses every frame at 11.8 kbit/s; a lost frame after a backward one goes on from it.
    const bool backward = backward_mode || (!received && !in_pause_ && backward_.was_backward());
    if ((received && type == kActive11800) || backward) {
        // Runs before synthesis_.advance(), while the window still ends with the previous frame. A
        // received forward frame at 11.8 kbit/s is analysed as well, and then restarts the filter.
        backward_.update(synthesis_.all().first<HybridAutocorrelation::kInputSize>());
        if (!backward) backward_.restart();
    }
    const FrameFilters filters = decode_spectrum(bits, received, backward);

    synthesis_.advance();
    postfilter_lag_ = 0;
    for (const int index : {0, 1}) {
        Subframe code{};
        if (received)
            code = decode_subframe(bits, index, backward_mode);
        else if (!in_pause_)
            code = conceal_subframe(index);
        // In a pause the code stays zero, because the excitation has already been filled with
        // noise.
        synthesize(index, filters[index], code);
    }
    if (in_pause_)
        backward_.end_noise_frame(filters[1]);
    else
        backward_.end_speech_frame(filters[1]);

    constexpr int kAudible = 8191;
    // Quiet frames aren't counted and leave the last verdict standing.
    if (energy_log10(synthesis_.block()) > kAudible)
        backward_dominates_ = mode_counts_.update_lpc_mode_counts(backward);
    if (!postfilter) return multiply_const_scaled_s16(synthesis_.block(), 2, frame, 0);
    this->postfilter(filters, backward, frame);
}

auto SpeechDecoder::decode_spectrum(BitReader& bits, bool received, bool backward) -> FrameFilters {
    FrameFilters filters;
    // A backward frame takes its filters from past synthesis and leaves lsf_ and previous_lsp_ as
    // they were.
    if (backward) {
        filters.size = kMaxLpcOrder + 1;
        filters.a = {backward_.filter(0), backward_.filter(1)};
        if (received) {
            in_pause_ = false;
            noise_.restart();
        }
        return filters;
    }
    if (received) {
        // The braces matter: they guarantee that the four reads run from left to right.
        const LsfIndices indices{bits.read(1), bits.read(7), bits.read(5), bits.read(5)};
        lsf_ = decode_lsf_s16(indices, lsf_memory_);
        lsf_predictor_ = indices.predictor;
        in_pause_ = false;
        noise_.restart();
    } else if (in_pause_) {
        noise_.excite(excitation_.block());
        // With a pitch gain of 0, the first speech after the pause starts from the least
        // sharpening, 3277.
        gains_ = {};
    } else {
        // The lost frame repeats lsf_, and the memory is updated with the last predictor so that
        // later frames can still be predicted from it.
        update_lsf_predictor_s16(lsf_predictor_, lsf_memory_, lsf_);
    }
    const Lsp lsp = in_pause_ ? noise_.lsp() : convert_lsf_rad_to_lsp_s16(lsf_);
    // After a backward frame, the first subframe has nothing to lie halfway from.
    const std::array<Lpc, 2> lpc = !in_pause_ && backward_.was_backward()
                                       ? std::array{convert_lsp_to_lpc_s16(lsp), convert_lsp_to_lpc_s16(lsp)}
                                       : interpolate_lpc(previous_lsp_, lsp);
    previous_lsp_ = lsp;
    for (const int index : {0, 1}) std::ranges::copy(lpc[index], filters.a[index].begin());
    return filters;
}

Subframe SpeechDecoder::decode_subframe(BitReader& bits, int index, bool backward) {
    // This stands if the parity check of the first subframe fails: the last lag is used again,
    // without a fraction.
    PitchLag lag{lag_, 0};
    if (index == 1) {
        lag = rate_ == kActive6400 ? relative_lag_6400(static_cast<int>(bits.read(4)), lag_)
                                   : relative_lag(static_cast<int>(bits.read(5)), lag_);
    } else if (const unsigned code = bits.read(8); rate_ == kActive6400) {
        lag = absolute_lag(static_cast<int>(code));
    } else {
        // The six upper bits have odd parity; at 11.8 kbit/s the seven upper ones.
        const unsigned parity = bits.read(1);
        if ((std::popcount(code >> (rate_ == kActive11800 ? 1 : 2)) + parity) % 2 == 1)
            lag = absolute_lag(static_cast<int>(code));
    }

    Subframe code;
    if (rate_ == kActive11800) {
        std::array<unsigned, 5> words;
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = bits.read(backward ? kBackwardWordBits[i] : kForwardWordBits[i]);
        code = decode_multi_pulse_vector(backward, words);
    } else if (rate_ == kActive6400) {
        const unsigned positions = bits.read(9), signs = bits.read(2);
        code = decode_2pulse_vector(positions, signs);
    } else {
        const unsigned positions = bits.read(13), signs = bits.read(4);
        code = decode_4pulse_vector(positions, signs);
    }
    const unsigned gain_bits = rate_ == kActive6400 ? 3 : 4, gains = bits.read(3 + gain_bits);
    // The upper three bits are the first index: at 8 kbit/s, 1010011 splits into 5 and 3.
    code = mix_excitation(index, lag, code, GainIndices{gains >> gain_bits, gains & ((1u << gain_bits) - 1)});

    // Annex E steadies the lag that the postfilter sees; the excitation keeps the one that was sent, as the encoder's.
    const PitchLag steady = tracker_.track_pitch_lag(lag);
    // The tracker sees the lags of both subframes at every rate, so it has a history when 11.8
    // kbit/s begins, but the postfilter uses one lag for the whole frame.
    if (index == 0) postfilter_lag_ = (rate_ == kActive11800 ? steady : lag).integer;
    // A relative lag near the top can be held as kMaxPitchLag + 1 less a third, hence the limit.
    lag_ = std::min(lag.integer, kMaxPitchLag);
    return code;
}

// 4.4
Subframe SpeechDecoder::conceal_subframe(int index) {
    // Positions must be drawn before signs, as both draws advance the same seed. Four pulses are
    // used whatever the rate was.
    const unsigned positions = draw_random(concealment_seed_), signs = draw_random(concealment_seed_);
    const Subframe code = mix_excitation(index, {lag_, 0}, decode_4pulse_vector(positions, signs), std::nullopt);
    if (index == 0) postfilter_lag_ = lag_;
    // Each lost subframe lengthens the lag by one sample, up to the maximum.
    lag_ = std::min(lag_ + 1, kMaxPitchLag);
    return code;
}

Subframe SpeechDecoder::mix_excitation(int index, PitchLag lag, Subframe code,
                                       std::optional<GainIndices> gain_indices) {
    const Samples subframe = subframe_of(excitation_.block(), index);
    interpolate_adaptive_codebook_s16(lag, subframe);

    // gains_ still holds the previous subframe's pitch gain here; decoding the new gains first
    // would change the sharpening. With a lag of a subframe or more there is nothing to repeat
    // within it.
    const int sharpening = std::clamp<int>(gains_.pitch, 3277, 13017);  // 0.2 to 0.8
    if (lag.integer < kSubframeSize)
        accumulate_delayed_scaled_s16(wrap16(2 * sharpening), lag.integer, Samples(code).subspan(lag.integer));
    // The energy is taken after sharpening, since the code gain applies to the sharpened vector.
    const int32_t energy = sum_squares_shift_s16(code);
    if (rate_ == kActive6400 && gain_indices)
        decode_gains_8x8_s16(energy, 0, gain_history_, gain_indices, gains_);
    else
        decode_gains_8x16_s16(energy, gain_history_, gain_indices, gains_);

    // A lost subframe is either periodic or random.
    used_gains_ = gains_;
    // Only the copy loses a gain. gains_ keeps both, so the next subframe still starts from them.
    if (!gain_indices) (voiced_ ? used_gains_.code : used_gains_.pitch) = 0;
    add_weighted_rounded_s16(subframe, used_gains_.pitch, code, used_gains_.code, subframe, 14);
    return code;
}

void SpeechDecoder::synthesize(int index, ConstSamples a, Subframe& code) {
    const Samples x = subframe_of(excitation_.block(), index), y = subframe_of(synthesis_.block(), index);
    // rate_ outlives the speech, so a pause after 6.4 kbit/s needs its own test. The dispersion
    // state is updated even where it isn't applied, ready for a change of rate.
    if (rate_ != kActive6400 || in_pause_) {
        dispersion_.update(in_pause_ ? Gains{} : used_gains_);
        // Only a filter of order 10 is retried after an overflow.
        if (a.size() > kLpcOrder + 1) return synthesis_filter_.synthesize(a, x, y);
        return synthesis_filter_.synthesize_or_scale_down(a, x, y, excitation_.all());
    }

    // Annex D spreads the few pulses over the subframe for the filter, but not in the excitation's own history.
    Gains gains = used_gains_;
    // On overflow the whole excitation, x included, is scaled down to a quarter. The code gain
    // follows it, but the pitch gain is a ratio to that excitation and stays.
    if (!synthesis_filter_.try_synthesis(a, x, y)) {
        shift_samples(excitation_.all(), -2);
        gains.code = static_cast<int16_t>(gains.code >> 2);
    }
    const Subframe dispersed = dispersion_.disperse(x, gains, code);
    synthesis_filter_.synthesize(a, dispersed, y);
}

void SpeechDecoder::postfilter(const FrameFilters& filters, bool backward, Samples frame) {
    if (class_ == kActive11800)
        settings_.adapt(backward && backward_dominates_);
    else
        settings_ = {};
    const int lag = class_ > kSid ? postfilter_lag_ : 0;
    // The next concealed frame reads this to choose between periodic and random excitation. The |=
    // below doesn't short-circuit, so both subframes are filtered even if the first is voiced.
    voiced_ = false;
    for (const int index : {0, 1})
        voiced_ |= postfilter_.filter(filters[index], lag, subframe_of(synthesis_.block(), index),
                                      subframe_of(frame, index), settings_);
    high_pass_.filter(frame);
}

}  // namespace kvx::speech
