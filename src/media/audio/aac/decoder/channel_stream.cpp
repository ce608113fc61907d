/*
 * Parses one channel's stream in the order of the syntax, where each part depends on those before
 * it. The window layout bounds the sections, the sections give each band a codebook, and the
 * codebook decides how its scale factor and its spectral lines are read. Pulses are parsed before
 * the spectrum but added after it. All results go into the IndividualChannelStream, which is
 * reused from frame to frame.
 */
#include "media/audio/aac/decoder/channel_stream.h"

#include <algorithm>
#include <utility>

#include "primitives/audio/quantization.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx::aac {
namespace {

// The first noise energy is sent as nine bits, relative to the global gain (4.6.13.3).
constexpr int kNoiseStartBits = 9;

/// Amplitudes that are added to a few lines, so that their bands can use a smaller codebook.
struct PulseData {
    struct Pulse {
        // Counted from the start of the spectrum, not from the previous pulse.
        int line;
        int amplitude;
    };

    std::array<Pulse, 4> pulses{};
    // Stays 0 without pulse data, so that applying it does nothing.
    int count = 0;
};

bool aac_parse_section_data(BitReader& bits, IndividualChannelStream& stream) {
    const IcsInfo& ics = stream.ics;
    const int length_bits = ics.section_length_bits();
    // The largest length means that another follows: with 5 bits, 31 and then 4 make a section of
    // 35 bands.
    const int escape = (1 << length_bits) - 1;
    for (int group = 0; group < ics.num_window_groups; ++group) {
        for (int sfb = 0, sections = 1; sfb < ics.max_sfb; ++sections) {
            const auto codebook = static_cast<uint8_t>(bits.read(kCodebookBits));
            // A section may have length 0 and not advance `sfb`, so the count of sections is what
            // bounds the loop.
            if (codebook == kReservedCodebook || sections > ics.max_sfb) return false;
            for (int length = escape; length == escape; sfb += length) {
                length = bits.read(length_bits);
                // Keeps the fill below within the bands of this group.
                if (sfb + length > ics.max_sfb) return false;
                std::fill_n(stream.sfb_cb.begin() + group * ics.max_sfb + sfb, length, codebook);
            }
        }
    }
    return true;
}

// Scale factors, intensity positions and noise energies are each coded as differences within their
// own kind, so three running values are kept. A band of one kind leaves the other two untouched,
// and a band of none of them gets 0.
void aac_parse_scale_factor_data(BitReader& source, IndividualChannelStream& stream) {
    const Codebooks& codebooks = Codebooks::shared();
    BitReader bits = source;  // a local copy stays in registers
    CodeWindow codes(bits, Codebooks::kLongestScalefactorCode);
    int scalefactor = stream.global_gain;
    int intensity_position = 0;
    int noise_energy = stream.global_gain - kNoiseOffset;
    bool first_noise_band = true;
    for (int band = 0; band < stream.ics.coded_bands(); ++band) {
        const int codebook = stream.sfb_cb[band];
        int value = 0;
        if (has_spectral_data(codebook))
            value = scalefactor += codebooks.read_scalefactor_delta(codes);
        else if (is_intensity(codebook))
            value = intensity_position += codebooks.read_scalefactor_delta(codes);
        else if (codebook == kNoiseCodebook && std::exchange(first_noise_band, false))
            value = noise_energy += static_cast<int>(codes.read(kNoiseStartBits)) - (1 << (kNoiseStartBits - 1));
        else if (codebook == kNoiseCodebook)
            value = noise_energy += codebooks.read_scalefactor_delta(codes);
        stream.scale_factors[band] = static_cast<int16_t>(value);
    }
    // The window reads through the local copy, so it is finished before that copy goes back to the
    // caller.
    codes.finish();
    source = bits;
}

bool aac_parse_pulse_data(BitReader& bits, const IcsInfo& ics, PulseData& data) {
    data.count = bits.read(2) + 1;
    const int pulse_start_sfb = bits.read(6);
    // A start equal to num_swb() still has an offset, the end of the last band.
    if (ics.eight_short() || pulse_start_sfb > ics.num_swb()) return false;
    int line = ics.swb_offset[pulse_start_sfb];
    for (PulseData::Pulse& pulse : std::span(data.pulses).first(data.count)) {
        pulse.line = line += bits.read(5);
        pulse.amplitude = bits.read(4);
    }
    // Lines never decrease, so testing the last one covers them all: from offset 100, steps of 5,
    // 0 and 12 give 105, 105 and 117.
    return line < kFrameLength;
}

void aac_apply_pulse_data(const PulseData& data, IndividualChannelStream& stream) {
    constexpr int kLimit = QuantizationTables::kMaxMagnitude;
    for (const auto& [line, amplitude] : std::span(data.pulses).first(data.count)) {
        int16_t& value = stream.quant_spectrum[line];
        // A pulse moves the value away from zero, and a zero goes negative: an amplitude of 2
        // turns 3 into 5, -3 into -5 and 0 into -2. The sum is clamped as an int, before it is
        // narrowed.
        value = static_cast<int16_t>(std::clamp(value > 0 ? value + amplitude : value - amplitude, -kLimit, kLimit));
    }
}

/// The width of every band is a multiple of four.
bool read_band(BitReader& bits, const SpectralCode& code, std::span<int16_t> values) {
    // Only the escape codebook can report a failure here.
    if (code.largest() == kAacEscape) return !failed(decode_vlc_escape_pairs_aac_s16(bits, values, code));
    if (code.dimension() == 4)
        code.read_run<4>(bits, values.data(), values.size() / 4);
    else
        code.read_run<2>(bits, values.data(), values.size() / 2);
    return true;
}

[[gnu::flatten]] bool aac_parse_spectral_data(BitReader& source, IndividualChannelStream& stream) {
    const Codebooks& codebooks = Codebooks::shared();
    BitReader bits = source;  // a local copy stays in registers
    bool valid = true;
    // The walk over the bands has no early exit, so after a failure `valid` makes the remaining
    // bands pass unread. Bands without spectral data keep their old values.
    for_each_band(stream.ics, [&](const BandLines& lines) {
        const int codebook = stream.sfb_cb[lines.band];
        if (has_spectral_data(codebook) && valid)
            valid = read_band(bits, codebooks.spectrum(codebook), lines.of(stream.quant_spectrum));
    });
    source = bits;
    return valid;
}

}  // namespace

bool aac_parse_ics_info(BitReader& bits, const CoreFormat& format, IndividualChannelStream& stream) {
    IcsInfo& ics = stream.ics = {};
    stream.prediction = {};
    bits.skip(1);  // ics_reserved_bit
    ics.window_sequence = static_cast<WindowSequence>(bits.read(2));
    ics.window_shape = static_cast<WindowShape>(bits.read(1));
    if (ics.eight_short()) {
        ics.swb_offset = format.bands.swb_offset_short;
        ics.max_sfb = bits.read(4);
        // The first window has no flag; each of the others says whether it joins the group before
        // it.
        for (int window = 1; window < kShortWindows; ++window) ics.add_window(bits.read_flag());
    } else {
        ics.swb_offset = format.bands.swb_offset_long;
        ics.max_sfb = bits.read(6);
        if (!stream.prediction.parse(bits, format, ics.max_sfb)) return false;
    }
    // The coded number can exceed the table's bands, and later parsers index by it.
    return ics.max_sfb <= ics.num_swb();
}

bool aac_parse_individual_channel_stream(BitReader& bits, const CoreFormat& format, bool common_window,
                                         IndividualChannelStream& stream) {
    stream.global_gain = bits.read(8);
    if (!common_window && !aac_parse_ics_info(bits, format, stream)) return false;
    if (!aac_parse_section_data(bits, stream)) return false;
    aac_parse_scale_factor_data(bits, stream);

    PulseData pulses;
    if (bits.read_flag() && !aac_parse_pulse_data(bits, stream.ics, pulses)) return false;
    stream.tns.clear();
    if (bits.read_flag()) stream.tns.parse(bits, stream.ics, format);
    const bool gain_control_data_present = bits.read_flag();
    if (format.object_type == AudioObjectType::kScalableSampleRate) {
        // Made even without data in the stream, because Channel::synthesize() chooses the SSR
        // filter bank by this pointer.
        stream.gain_control = std::make_unique<ssr::GainControlData>();
        if (gain_control_data_present)
            *stream.gain_control = ssr::aac_parse_gain_control_data(bits, stream.ics.window_sequence);
    } else if (gain_control_data_present) {
        // Outside the SSR object type, the flag makes the stream malformed.
        return false;
    }

    if (!aac_parse_spectral_data(bits, stream)) return false;
    aac_apply_pulse_data(pulses, stream);
    return true;
}

}  // namespace kvx::aac
