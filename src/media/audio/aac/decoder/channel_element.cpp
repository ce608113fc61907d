#include "media/audio/aac/decoder/channel_element.h"

namespace kvx::aac {

bool ChannelElement::parse_pair_head(BitReader& bits, const ScalefactorBands& bands) {
    mid_side_ = {};
    common_window_ = bits.read_flag();
    if (!common_window_) return true;

    IcsInfo& ics = channels_[0].stream.ics;
    if (!aac_parse_ics_info(bits, bands, ics)) return false;
    channels_[1].stream.ics = ics;

    mid_side_.ms_mask_present = static_cast<MidSideMask::Mode>(bits.read(2));
    if (mid_side_.ms_mask_present == MidSideMask::kPerBand) {
        for (int band = 0; band < ics.coded_bands(); ++band) mid_side_.ms_used[band] = bits.read_flag();
    } else if (mid_side_.ms_mask_present != MidSideMask::kNone) {
        mid_side_.ms_used.fill(true);
    }
    return true;
}

bool ChannelElement::parse(BitReader& bits, const ScalefactorBands& bands, ProtectedRegions& regions) {
    const size_t start = bits.position();
    sbr_payload_.reset();
    bits.skip(kElementTagBits);
    if (key_.id == ElementId::kPair && !parse_pair_head(bits, bands)) return false;

    size_t last_stream_start = 0;
    for (Channel& channel : channels_) {
        last_stream_start = bits.position();
        const bool valid = key_.id == ElementId::kCoupling
                               ? aac_parse_coupling_channel_element(bits, bands, channel.stream, coupling_)
                               : aac_parse_individual_channel_stream(bits, bands, common_window_, channel.stream);
        if (!valid) return false;
    }
    regions.add_channel_element(start, bits.position());
    if (key_.id == ElementId::kPair) regions.add_second_stream(last_stream_start, bits.position());
    return true;
}

void ChannelElement::decode_spectra(NoiseSubstitution& noise) {
    for (Channel& channel : channels_) aac_dequantize_spectrum(channel);

    Channel& first = channels_.front();
    if (key_.id == ElementId::kPair) {
        Channel& second = channels_.back();
        aac_apply_ms_stereo(mid_side_, first, second);
        noise.apply(mid_side_, first, second);
        aac_apply_intensity_stereo(mid_side_, first, second);
    } else if (key_.id == ElementId::kLfe) {
        first.stream.tns.clear();
    } else {
        noise.apply(first);
    }
}

}  // namespace kvx::aac
