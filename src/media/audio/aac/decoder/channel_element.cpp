/*
 * Parses the tagged channel elements and turns their quantised values into spectra. parse() reads
 * the tag, a pair's shared head and then each channel's stream, and reports the bit ranges it
 * covered. decode_spectra() runs afterwards on what parse() or parse_bsac() left in the channels
 * and masks.
 */
#include "media/audio/aac/decoder/channel_element.h"

namespace kvx::aac {

bool ChannelElement::parse_pair_head(BitReader& bits, const CoreFormat& format) {
    // A pair without a common window returns just below, and so keeps an empty mask.
    mid_side_ = {};
    common_window_ = bits.read_flag();
    if (!common_window_) return true;

    IndividualChannelStream& first = channels_[0].stream;
    if (!aac_parse_ics_info(bits, format, first)) return false;
    const IcsInfo& ics = channels_[1].stream.ics = first.ics;
    channels_[1].stream.prediction.parse_second_channel(bits, format, ics.max_sfb, first.prediction);

    mid_side_.ms_mask_present = static_cast<MidSideMask::Mode>(bits.read(2));
    if (mid_side_.ms_mask_present == MidSideMask::kPerBand) {
        // One flag for each band of each window group, in the order in which the codebooks are
        // stored.
        for (int band = 0; band < ics.coded_bands(); ++band) mid_side_.ms_used[band] = bits.read_flag();
    } else if (mid_side_.ms_mask_present != MidSideMask::kNone) {
        mid_side_.ms_used.fill(true);
    }
    return true;
}

bool ChannelElement::parse(BitReader& bits, const CoreFormat& format, ProtectedRegions& regions) {
    const size_t start = bits.position();
    sbr_payload_.reset();
    // An earlier BSAC frame may have set it, and it would override the mid/side mask in
    // decode_spectra().
    noise_correlation_.reset();
    bits.skip(kElementTagBits);
    if (key_.id == ElementId::kPair && !parse_pair_head(bits, format)) return false;

    size_t last_stream_start = 0;
    for (Channel& channel : channels_) {
        last_stream_start = bits.position();
        const bool valid = key_.id == ElementId::kCoupling
                               ? aac_parse_coupling_channel_element(bits, format, channel.stream, coupling_)
                               : aac_parse_individual_channel_stream(bits, format, common_window_, channel.stream);
        if (!valid) return false;
    }
    // Reached only if all streams parsed, so a broken element adds no region.
    regions.add_channel_element(start, bits.position());
    if (key_.id == ElementId::kPair) regions.add_second_stream(last_stream_start, bits.position());
    return true;
}

void ChannelElement::decode_spectra(const CoreFormat& format, NoiseSubstitution& noise) {
    // Every channel comes first, because the stereo tools below combine both spectra of a pair.
    for (Channel& channel : channels_) aac_dequantize_spectrum(channel);

    Channel& first = channels_.front();
    if (key_.id == ElementId::kPair) {
        Channel& second = channels_.back();
        aac_apply_ms_stereo(mid_side_, first, second);
        noise.apply(noise_correlation_ ? *noise_correlation_ : mid_side_, first, second);
        aac_apply_intensity_stereo(mid_side_, first, second);
    } else if (key_.id == ElementId::kLfe) {
        first.stream.tns.clear();
    } else {
        noise.apply(first);
    }
    // Prediction adds to the finished stereo result, so it follows the tools above.
    for (Channel& channel : channels_) channel.predict(format);
}

}  // namespace kvx::aac
