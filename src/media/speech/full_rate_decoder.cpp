/*
 * Rebuilds 80 samples of speech from a coded frame, a silence descriptor or nothing at all. Each
 * frame gets an excitation, which is read from the bits, made up from the last lag and gains, or
 * drawn as noise in a pause, and this then drives a synthesis filter interpolated from the last
 * frame's spectrum. Lag, gains, spectrum and the pause flag carry over from frame to frame, so
 * frames must come in order, with a call for each lost one too.
 */
#include "media/speech/full_rate_decoder.h"

#include "primitives/speech/line_spectrum.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

PitchLag lag_from_thirds(int thirds) {
    const int integer = (thirds + 1) / 3;
    // The fraction runs from -1 to 1: 58 thirds give 19 and 1, while 59 give 20 and -1, which is
    // 19 2/3.
    return {integer, thirds - 3 * integer};
}

// 4.1.3: thirds of a sample from 19 1/3, whole samples from 85.
PitchLag absolute_lag(int index) {
    return index < 197 ? lag_from_thirds(index + 58) : PitchLag{index - 112, 0};
}

PitchLag relative_lag(int index, int first_lag) {
    const int lowest = std::clamp(first_lag - 5, 20, kMaxPitchLag - 9);
    return lag_from_thirds(3 * lowest - 2 + index);
}

// 3.8: one pulse on each of four interleaved tracks, in Q13.
Subframe fixed_codebook_vector(unsigned positions, unsigned signs) {
    Subframe code{};
    for (unsigned track = 0; track < 4; ++track) {
        // Three bits choose the slot on each track. Bit 9 moves the fourth track between offsets 3
        // and 4, so its slot starts at bit 10.
        const unsigned offset = track < 3 ? track : 3 + (positions >> 9 & 1);
        const unsigned slot = positions >> (track < 3 ? 3 * track : 10) & 7;
        code[5 * slot + offset] = signs >> track & 1 ? 8191 : -8192;
    }
    return code;
}

}  // namespace

void FullRateDecoder::decode(SpeechFrameType type, std::span<const uint8_t> bytes, Samples frame, bool postfilter) {
    // A frame that is neither received nor a full descriptor continues whatever went before: noise
    // inside a pause, concealment outside it.
    const bool received = type == SpeechFrameType::kActive && bytes.size() >= kFrameBytes;
    if (type == SpeechFrameType::kSid && bytes.size() >= kSidFrameBytes) {
        noise_.describe(SilenceDescriptor::unpack(bytes.first<kSidFrameBytes>()), !in_pause_, lsf_memory_);
        in_pause_ = true;
    }
    BitReader bits(bytes);
    excitation_.advance();
    if (received) {
        const LsfIndices indices{bits.read(1), bits.read(7), bits.read(5), bits.read(5)};
        lsf_ = decode_lsf_s16(indices, lsf_memory_);
        lsf_predictor_ = indices.predictor;
        in_pause_ = false;
    } else if (in_pause_) {
        noise_.excite(excitation_.block());
        gains_ = {};
    } else {
        // The predictor memory advances as if lsf_ had been sent again, since the next received
        // frame is decoded against it.
        update_lsf_predictor_s16(lsf_predictor_, lsf_memory_, lsf_);
    }
    const Lsp lsp = in_pause_ ? noise_.lsp() : convert_lsf_rad_to_lsp_s16(lsf_);
    const std::array<Lpc, 2> filters = interpolate_lpc(previous_lsp_, lsp);
    previous_lsp_ = lsp;

    synthesis_.advance();
    int first_lag = 0;
    for (const int index : {0, 1}) {
        if (received)
            decode_subframe(bits, index);
        else if (!in_pause_)
            conceal_subframe(index);
        // Taken once the first subframe has renewed lag_. The postfilter uses it for both
        // subframes, and gets 0 in a pause.
        if (index == 0 && !in_pause_) first_lag = lag_;
        synthesis_filter_.synthesize_or_scale_down(filters[index], subframe_of(excitation_.block(), index),
                                                   subframe_of(synthesis_.block(), index), excitation_.all());
    }

    if (!postfilter) return multiply_const_scaled_s16(synthesis_.block(), 2, frame, 0);
    // The verdict serves the next lost frame. The |= below, unlike ||, runs the filter on the
    // second subframe even when the first was voiced.
    voiced_ = false;
    for (const int index : {0, 1})
        voiced_ |= postfilter_.filter(filters[index], first_lag, subframe_of(synthesis_.block(), index),
                                      subframe_of(frame, index), {});
    high_pass_.filter(frame);
}

void FullRateDecoder::decode_subframe(BitReader& bits, int index) {
    PitchLag lag{lag_, 0};
    if (index == 0) {
        // The six upper bits have odd parity.
        const unsigned code = bits.read(8), parity = bits.read(1);
        // Code 4 has one bit set among its upper six and passes with parity 0. On a mismatch the
        // last subframe's whole lag stays in use.
        if ((std::popcount(code >> 2) + parity) % 2 == 1) lag = absolute_lag(static_cast<int>(code));
    } else {
        lag = relative_lag(static_cast<int>(bits.read(5)), lag_);
    }
    const unsigned positions = bits.read(13), signs = bits.read(4);
    mix_excitation(index, lag, positions, signs, GainIndices{bits.read(3), bits.read(4)});
    // A relative lag can reach kMaxPitchLag + 2/3, whose integer part is kMaxPitchLag + 1, hence
    // the limit.
    lag_ = std::min(lag.integer, kMaxPitchLag);
}

// 4.4
void FullRateDecoder::conceal_subframe(int index) {
    const unsigned positions = draw_random(concealment_seed_), signs = draw_random(concealment_seed_);
    mix_excitation(index, {lag_, 0}, positions, signs, std::nullopt);
    lag_ = std::min(lag_ + 1, kMaxPitchLag);
}

void FullRateDecoder::mix_excitation(int index, PitchLag lag, unsigned positions, unsigned signs,
                                     std::optional<GainIndices> gain_indices) {
    const Samples subframe = subframe_of(excitation_.block(), index);
    interpolate_adaptive_codebook_s16(lag, subframe);

    Subframe code = fixed_codebook_vector(positions, signs);
    // This must come before decode_gains_8x16_s16, because it needs the pitch gain of the previous
    // subframe. The gain decoder in turn needs the energy of the sharpened code.
    const int sharpening = std::clamp<int>(gains_.pitch, 3277, 13017);  // 0.2 to 0.8
    if (lag.integer < kSubframeSize)
        accumulate_delayed_scaled_s16(wrap16(2 * sharpening), lag.integer, Samples(code).subspan(lag.integer));
    decode_gains_8x16_s16(sum_squares_shift_s16(code), gain_history_, gain_indices, gains_);

    // A lost subframe is either periodic or random.
    Gains used = gains_;
    // Only the copy is zeroed, so gains_ keeps both values for the subframes that follow.
    if (!gain_indices) (voiced_ ? used.code : used.pitch) = 0;
    add_weighted_rounded_s16(subframe, used.pitch, code, used.code, subframe, 14);
}

}  // namespace kvx::speech
