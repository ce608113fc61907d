/*
 * Encodes the channels of an element and joins their parts into one payload, with a header at
 * regular intervals. Each channel is described and delta coded before anything is written, since
 * the syntax groups the data by kind and not by channel. A frame with a header is coded without
 * reference to the one before, so that a decoder can start there.
 */
#include "media/audio/aac/sbr/encoder/element_encoder.h"

namespace kvx::aac::sbr {

ElementEncoder::ElementEncoder(ElementId id, const Setup& setup)
    : setup_(setup),
      inputs_(channels_of(id)),
      channels_(id == ElementId::kLfe ? 0 : channels_of(id), ChannelEncoder(setup)),
      coders_(channels_.size()) {}

ByteSpan ElementEncoder::encode() {
    if (channels_.empty()) return {};
    // At least 1, as the modulo below would otherwise divide by zero at low rates.
    const int header_period = std::max(setup_.core_rate / (2 * kFrameLength), 1);  // half a second
    const bool with_header = frames_since_header_ == 0;
    frames_since_header_ = (frames_since_header_ + 1) % header_period;

    for (size_t c = 0; c < channels_.size(); ++c) {
        channels_[c].sbr_encode_frame(inputs_[c].delayed_frame());
        coders_[c].sbr_code_deltas(channels_[c].frame(), setup_.tables, with_header);
    }
    sbr_write_extension_payload(with_header);
    if (payload_.bytes().size() <= size_t{kMaxFillBytes}) return payload_.bytes();

    // The coders already hold this frame's rows, which no decoder will get, so the next frame
    // brings a header and starts afresh.
    frames_since_header_ = 0;  // the next frame must not depend on this one
    return {};
}

void ElementEncoder::sbr_write_extension_payload(bool with_header) {
    BitWriter& bits = payload_;
    bits.clear();
    bits.write(static_cast<uint32_t>(ExtensionType::kSbrData), kExtensionTypeBits);
    bits.write_flag(with_header);
    if (with_header) sbr_write_header(setup_.header, bits);
    bits.write_flag(false);                             // bs_data_extra
    if (channels_.size() == 2) bits.write_flag(false);  // bs_coupling

    // From here the order must match PayloadParser::parse_frame for uncoupled channels: grids,
    // directions, inverse filtering, envelopes, noise floors, sinusoids.
    for (const ChannelEncoder& channel : channels_) sbr_write_grid(channel.frame().grid, bits);
    for (const DeltaCoder& coder : coders_) bits.append(coder.directions());
    for (const ChannelEncoder& channel : channels_)
        for (int band = 0; band < band_count(setup_.tables.f_noise); ++band)
            bits.write(channel.frame().bs_invf_mode[band], 2);
    for (const DeltaCoder& coder : coders_) bits.append(coder.envelopes());
    for (const DeltaCoder& coder : coders_) bits.append(coder.noise_floors());
    for (const ChannelEncoder& channel : channels_) {
        const auto& bs_add_harmonic = channel.frame().bs_add_harmonic;
        bits.write_flag(bs_add_harmonic.any());
        // Without sinusoids the single flag is all that is sent, and the band flags must be left
        // out.
        for (int band = 0; bs_add_harmonic.any() && band < band_count(setup_.tables.f_high); ++band)
            bits.write_flag(bs_add_harmonic[band]);
    }
    bits.write_flag(false);  // bs_extended_data
    bits.align();
}

}  // namespace kvx::aac::sbr
