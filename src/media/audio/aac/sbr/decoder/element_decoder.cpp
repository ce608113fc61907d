/*
 * Runs each channel through its decoder and synthesis bank, with the high range if the payload
 * parses and without it otherwise. With parametric stereo, the one decoded channel feeds two
 * synthesis banks.
 */
#include "media/audio/aac/sbr/decoder/element_decoder.h"

namespace kvx::aac::sbr {
namespace {

const QmfSpec& synthesis_spec(const Mode& mode) {
    if (mode.low_power) return mode.downsampled ? qmf_real_synthesis_32_spec() : qmf_real_synthesis_64_spec();
    return mode.downsampled ? qmf_complex_synthesis_32_spec() : qmf_complex_synthesis_64_spec();
}

}  // namespace

void ElementDecoder::start(const Mode& mode) {
    // The decoders, stereo state and outputs all start afresh, while the parser keeps what it has
    // read.
    decoders_.assign(channels_, ChannelDecoder(mode.low_power));
    stereo_ = mode.stereo ? std::make_unique<ps::StereoDecoder>(*mode.stereo) : nullptr;
    outputs_.assign(stereo_ ? 2 : channels_, Output{QmfBank(synthesis_spec(mode))});
    mode_ = mode;
}

void ElementDecoder::decode(std::span<const float* const> core, const std::optional<Payload>& payload,
                            const Mode& mode) {
    // mode_ is empty at first, so the first call always comes through here.
    if (mode != mode_) start(mode);
    const bool extended = payload && parser_.sbr_parse_extension_payload(*payload);
    for (int c = 0; c < channels_; ++c) {
        if (extended)
            decoders_[c].extend(core[c], parser_.configuration(), parser_.frame(), c);
        else
            decoders_[c].pass_through(core[c]);

        if (stereo_)
            synthesize_stereo(extended);
        else
            synthesize(decoders_[c].output(), c);
    }
}

void ElementDecoder::synthesize(std::span<const QmfSlot> slots, int channel) {
    qmf_synthesis_f32(slots, outputs_[channel].samples.data(), outputs_[channel].synthesis);
}

void ElementDecoder::synthesize_stereo(bool extended) {
    ChannelDecoder& mono = decoders_.front();
    if (extended) {
        if (const std::optional<Payload>& data = parser_.frame().parametric_stereo)
            stereo_->parse(data->bits, data->end);
        // The left channel replaces the mono slots in place, so this must come before either
        // synthesis.
        stereo_->ps_apply(mono.output(), mono.analyzed(), parser_.configuration().tables.k2());
    }
    synthesize(mono.output(), 0);
    // Without an extended frame both banks get the same slots. The second still runs, so that its
    // filter state follows the signal.
    synthesize(extended ? stereo_->right() : mono.output(), 1);
}

}  // namespace kvx::aac::sbr
