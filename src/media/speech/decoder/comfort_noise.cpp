/*
 * Turns the last noise description into a frame of sound. NoiseSource holds the described spectrum
 * and level and makes the excitation; ComfortNoise passes that through the synthesis filter and
 * either the postfilter and high-pass or a plain doubling.
 */
#include "media/speech/decoder/comfort_noise.h"

#include "primitives/speech/line_spectrum.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {

void NoiseSource::describe(const SilenceDescriptor& descriptor, bool starts_pause, LsfPredictorMemory& lsf_memory) {
    described_gain_ = descriptor.gain();
    lsp_ = convert_lsf_rad_to_lsp_s16(decode_sid_lsf_s16(descriptor.spectrum, lsf_memory));
    // A pending jump survives further descriptions until excite() uses it.
    gain_jumps_ |= starts_pause;
}

void NoiseSource::excite(Samples frame) {
    gain_ = gain_jumps_ ? described_gain_ : smoothed_noise_gain(gain_, described_gain_);
    gain_jumps_ = false;
    generate_comfort_excitation(gain_, frame, seed_);
}

void ComfortNoise::generate(Samples frame, bool postfilter) {
    // Advancing comes first, so that the past excitation lies before the block being filled.
    excitation_.advance();
    source_.excite(excitation_.block());

    // Has to precede the update of `previous_lsp_`, or there would be no transition from the last
    // frame's spectrum.
    const std::array<Lpc, 2> filters = interpolate_lpc(previous_lsp_, source_.lsp());
    previous_lsp_ = source_.lsp();
    synthesis_.advance();
    for (const int index : {0, 1}) {
        const Samples speech = subframe_of(synthesis_.block(), index);
        synthesis_filter_.synthesize_or_scale_down(filters[index], subframe_of(excitation_.block(), index), speech,
                                                   excitation_.all());
        if (postfilter) postfilter_.filter(filters[index], speech, subframe_of(frame, index));
    }

    // The encoder analysed the signal at half its size.
    if (postfilter)
        high_pass_.filter(frame);
    else
        multiply_const_scaled_s16(synthesis_.block(), 2, frame, 0);
}

}  // namespace kvx::speech
