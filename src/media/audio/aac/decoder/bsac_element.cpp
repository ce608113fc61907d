// A BSAC frame as one channel element: its header and general header here, its layers in bsac/, and then AAC's own
// tools from the dequantiser on (ISO/IEC 14496-3 subpart 4).
#include <memory>

#include "media/audio/aac/bsac/layer_decoder.h"
#include "media/audio/aac/decoder/channel_element.h"

namespace kvx::aac {
namespace {

constexpr int kPnsStartBits = 6;

// Reads the window layout once, into the first channel, and copies it to the others. `valid` turns
// false if that layout is malformed, and the rest is then left unread.
void read_general_header(BitReader& bits, const CoreFormat& format, bsac::Header& header, std::span<Channel> channels,
                         bool& valid) {
    IndividualChannelStream& first = channels[0].stream;
    valid = aac_parse_ics_info(bits, format, first);
    if (!valid) return;
    header.pns_data_present = bits.read_flag();
    if (header.pns_data_present) header.pns_start_sfb = bits.read(kPnsStartBits);
    if (channels.size() == 2) header.ms_mask_present = bits.read(2);
    for (Channel& channel : channels) {
        IndividualChannelStream& stream = channel.stream;
        stream.ics = first.ics;
        // Also drops what aac_parse_ics_info() has just read for the first channel, so that no
        // predictor runs on this frame.
        stream.prediction = {};
        stream.tns.clear();
        if (bits.read_flag()) stream.tns.parse(bits, stream.ics, format);
        // Long-term prediction does not run in this object type; its data is only passed over.
        aac_parse_ltp_data(bits, stream.ics);
    }
}

}  // namespace

bool ChannelElement::parse_bsac(BitReader& bits, const CoreFormat& format) {
    const ByteSpan frame = bits.bytes().subspan(bits.position() / 8);
    // The frame starts on a byte: a position of 83 goes back to 80, the same byte at which `frame`
    // begins.
    bits.seek(bits.position() / 8 * 8);
    bsac::Header header;
    bsac::bsac_parse_header(bits, static_cast<int>(channels_.size()), header);
    bool valid = header.frame_length > 0;
    if (valid) read_general_header(bits, format, header, channels_, valid);
    bits.align();
    // The default sampling frequency of 0 ends here too, before the layer decoder is given it.
    if (!valid || bits.overrun() || format.bsac.sampling_frequency <= 0) return false;

    const size_t start = frame.data() - bits.bytes().data();
    auto decoded = std::make_unique<bsac::DecodedLayers>();
    // A frame cut short is decoded from the bytes that are there.
    const ByteSpan available = frame.first(std::min<size_t>(frame.size(), header.frame_length));
    // The layer decoder counts bits from the start of the frame: with the frame at byte 10 and the
    // headers read up to bit 136, it starts at 136 - 80 = 56.
    if (!bsac::bsac_decode_layers(available, bits.position() - 8 * start, header, channels_[0].stream.ics,
                                  format.bsac.sampling_frequency, format.bsac.layer_limit, *decoded))
        return false;

    for (size_t c = 0; c < channels_.size(); ++c) {
        IndividualChannelStream& stream = channels_[c].stream;
        stream.quant_spectrum = decoded->channels[c].quant_spectrum;
        stream.sfb_cb = decoded->channels[c].sfb_cb;
        stream.scale_factors = decoded->channels[c].scale_factors;
        // Channel::synthesize() picks its filter bank by this pointer; without it the ordinary one
        // runs.
        stream.gain_control.reset();
    }
    mid_side_ = {};
    // Once set, decode_spectra() hands these flags to the noise substitution in place of the
    // mid/side mask.
    noise_correlation_.emplace();
    if (channels_.size() == 2) {
        static constexpr MidSideMask::Mode kModes[] = {MidSideMask::kNone, MidSideMask::kPerBand,
                                                       MidSideMask::kAllBands, MidSideMask::kPerBand};
        // The index was read as two bits, so it stays within the four entries. Both 1 and 3 select
        // flags per band.
        mid_side_.ms_mask_present = kModes[header.ms_mask_present];
        mid_side_.ms_used = decoded->ms_used;
        noise_correlation_->ms_mask_present = MidSideMask::kPerBand;
        noise_correlation_->ms_used = decoded->noise_correlated;
    }
    // Moves on by the frame's length, not by what the layers consumed.
    bits.seek(8 * (start + available.size()));
    return true;
}

}  // namespace kvx::aac
