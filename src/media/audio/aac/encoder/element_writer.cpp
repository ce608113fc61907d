/*
 * Puts coded elements into the bit stream in the order the standard lays down: element head, then
 * for each channel the gain, window, sections, scalefactors and spectrum. The parts whose size has
 * to be known before writing are templates over the sink, so a BitCounter runs through the same
 * code as the BitWriter and the counts can't drift from what is written. The codebooks and
 * scalefactors must be final by then; nothing is chosen here.
 */
#include "media/audio/aac/encoder/element_writer.h"

#include "media/audio/aac/codebooks.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx::aac {
namespace {

constexpr int kGlobalGainBits = 8;

/// pulse_data_present, tns_data_present and gain_control_data_present.
constexpr int kToolFlagBits = 3;

/// The scalefactor of the first band that has one.
int global_gain(int band_count, const QuantizedSpectrum& quantized) {
    // Bands of zeros send no scalefactor, so theirs can't serve as the start of the differences.
    // If all bands are zero, no difference follows and 0 will do.
    for (int band = 0; band < band_count; ++band)
        if (quantized.codebooks[band] != kZeroCodebook) return quantized.scalefactors[band];
    return 0;
}

template <typename Sink>
void aac_write_ltp_data(const AacChannelCoding& channel, Sink& bits) {
    bits.write_flag(channel.ltp.has_value());
    if (!channel.ltp) return;
    bits.write(channel.ltp->ltp_lag, kLtpLagBits);
    bits.write(channel.ltp->ltp_coef, kLtpCoefBits);
    for (int sfb = 0; sfb < std::min(channel.ics.max_sfb, kMaxLtpBands); ++sfb)
        bits.write_flag(channel.ltp->ltp_long_used[sfb]);
}

/// For the channels that share the window.
template <typename Sink>
void aac_write_ics_info(std::span<const AacChannelCoding> channels, Sink& bits) {
    const IcsInfo& ics = channels.front().ics;
    bits.write_flag(false);  // ics_reserved_bit
    bits.write(static_cast<uint32_t>(ics.window_sequence), 2);
    bits.write(static_cast<uint32_t>(ics.window_shape), 1);
    if (!ics.eight_short()) {
        bits.write(ics.max_sfb, 6);
        // One flag serves all channels of the window. If only one of a pair predicts, the other
        // still writes its own flag, as false.
        const bool predictor_data_present = channels.front().ltp || channels.back().ltp;
        bits.write_flag(predictor_data_present);
        if (predictor_data_present)
            for (const AacChannelCoding& channel : channels) aac_write_ltp_data(channel, bits);
        return;
    }
    bits.write(ics.max_sfb, 4);
    // One bit for each window after the first: 1 joins it to the group before, 0 opens a new
    // group. Groups of 3, 1 and 4 windows give 11, 0, 0111, seven bits in all.
    for (int group = 0; group < ics.num_window_groups; ++group) {
        if (group > 0) bits.write_flag(false);
        bits.write(~0u, ics.window_group_length[group] - 1);
    }
}

/// All that comes before the channel streams.
template <typename Sink>
void write_element_head(const ElementCoding& element, Sink& bits) {
    bits.write(static_cast<uint32_t>(element.id), kElementIdBits);
    bits.write(element.tag, kElementTagBits);
    if (element.id == ElementId::kPair) bits.write_flag(element.common_window);
    // Without a common window, each channel writes its window info in its own stream, after its
    // gain.
    if (!element.common_window) return;

    const IcsInfo& ics = element.storage[0].ics;
    aac_write_ics_info(element.channels(), bits);
    bits.write(element.mid_side.ms_mask_present, 2);
    if (element.mid_side.ms_mask_present == MidSideMask::kPerBand)
        for (int band = 0; band < ics.coded_bands(); ++band) bits.write_flag(element.mid_side.ms_used[band]);
}

void aac_write_section_data(const IcsInfo& ics, const PerBand<uint8_t>& codebooks, BitWriter& bits) {
    const int length_bits = ics.section_length_bits();
    const int escape = (1 << length_bits) - 1;
    for (int start = 0, end = 0; start < ics.coded_bands(); start = end) {
        // A section takes at least one band and ends with its group, even if the next group goes
        // on with the same codebook. The test for the group's end comes first, so the codebook
        // after the last band is never read.
        do ++end;
        while (end % ics.max_sfb != 0 && codebooks[end] == codebooks[start]);

        bits.write(codebooks[start], kCodebookBits);
        int length = end - start;
        // A full field means that another follows, so a length that is a multiple of the escape
        // ends with a zero. With 3 bits the escape is 7: 16 bands are written as 7, 7, 2, and 7
        // bands as 7, 0. SectionSearch prices the fields by the same rule.
        for (; length >= escape; length -= escape) bits.write(escape, length_bits);
        bits.write(length, length_bits);
    }
}

template <typename Sink>
void aac_write_scalefactors(int band_count, const QuantizedSpectrum& quantized, Sink& bits) {
    const std::span<const Codeword> codewords = scalefactor_codewords();
    int previous = global_gain(band_count, quantized);
    for (int band = 0; band < band_count; ++band) {
        if (quantized.codebooks[band] == kZeroCodebook) continue;
        // The first difference is 0, as global_gain() picks the same band. Each step must stay
        // within kMaxScalefactorDelta either way, or the index leaves the table: with a limit of
        // 60, scalefactors 100 and 98 use entries 60 and 58.
        bits.write_code(codewords[quantized.scalefactors[band] - previous + kMaxScalefactorDelta]);
        previous = quantized.scalefactors[band];
    }
}

void aac_write_spectral_data(const AacChannelCoding& channel, BitWriter& bits) {
    for (int band = 0; band < channel.band_count(); ++band) {
        const int codebook = channel.quantized.codebooks[band];
        if (codebook == kZeroCodebook) continue;
        const SpectralCode& code = Codebooks::shared().spectrum(codebook);
        const std::span<const int16_t> values = channel.lines_of(band, channel.quantized.values);
        if (codebook == kEscapeCodebook) {
            encode_vlc_escape_pairs_aac_s16(values, bits, code);
        } else {
            // The lines of a band must be a multiple of the dimension, so that no tuple reaches
            // into the next band.
            for (size_t i = 0; i < values.size(); i += code.dimension())
                bits.write_code(code.codeword(values.subspan(i, code.dimension())));
        }
    }
}

void aac_write_ics(const AacChannelCoding& channel, bool common_window, BitWriter& bits) {
    bits.write(global_gain(channel.band_count(), channel.quantized), kGlobalGainBits);
    if (!common_window) aac_write_ics_info({&channel, 1}, bits);
    aac_write_section_data(channel.ics, channel.quantized.codebooks, bits);
    aac_write_scalefactors(channel.band_count(), channel.quantized, bits);
    bits.write(0, kToolFlagBits);
    aac_write_spectral_data(channel, bits);
}

}  // namespace

void aac_write_channel_element(const ElementCoding& element, BitWriter& bits, ProtectedRegions& regions) {
    // The protected region begins after the element id.
    const size_t start = bits.position() + kElementIdBits;
    write_element_head(element, bits);
    size_t last_stream_start = 0;
    for (const AacChannelCoding& channel : element.channels()) {
        // Overwritten for each channel, so after the loop it marks the second stream of a pair.
        last_stream_start = bits.position();
        aac_write_ics(channel, element.common_window, bits);
    }
    regions.add_channel_element(start, bits.position());
    if (element.id == ElementId::kPair) regions.add_second_stream(last_stream_start, bits.position());
}

int count_side_bits(const ElementCoding& element) {
    BitCounter counter;
    write_element_head(element, counter);
    for (const AacChannelCoding& channel : element.channels()) {
        // Only the widths count here, so a zero stands for the gain, which isn't known before
        // quantisation.
        counter.write(0, kGlobalGainBits + kToolFlagBits);
        if (!element.common_window) aac_write_ics_info({&channel, 1}, counter);
    }
    return static_cast<int>(counter.position());
}

// Depends on the codebooks as well, since bands of zeros are skipped: choose those first.
int count_scalefactor_bits(int band_count, const QuantizedSpectrum& quantized) {
    BitCounter counter;
    aac_write_scalefactors(band_count, quantized, counter);
    return static_cast<int>(counter.position());
}

void aac_write_fill_element(ByteSpan payload, BitWriter& bits) {
    constexpr size_t kCountEscape = kFillCountEscape;
    bits.write(static_cast<uint32_t>(ElementId::kFill), kElementIdBits);
    bits.write(std::min(payload.size(), kCountEscape), 4);
    // The 4-bit count already stands for 14 bytes when it is full, and the second field adds the
    // rest: 20 bytes are written as 15 and 6. Its largest value, 255, gives the limit of 269
    // bytes.
    if (payload.size() >= kCountEscape) bits.write(payload.size() - kCountEscape + 1, 8);
    bits.write_bytes(payload);
}

}  // namespace kvx::aac
