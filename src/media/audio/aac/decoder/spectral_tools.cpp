/*
 * Fills the spectra of a frame band by band, where a band's codebook decides which tool writes it
 * and what its scale factor means. Dequantisation must come first, since it clears the spectrum;
 * noise and intensity then write the bands without coded lines. Intensity stereo copies from the
 * left channel, whose band must be complete by then, noise included.
 */
#include "media/audio/aac/decoder/spectral_tools.h"

#include <algorithm>
#include <cmath>

#include "primitives/audio/quantization.h"

namespace kvx::aac {
namespace {

float gain_of(int exponent) {
    return QuantizationTables::shared().gain(exponent);
}

bool has_noise(const Channel& channel, const BandLines& lines) {
    return channel.stream.sfb_cb[lines.band] == kNoiseCodebook;
}

/// Most frames have no noise or intensity band, and this is quicker than a walk through the bands.
bool uses_codebooks_from(const Channel& channel, int first_codebook) {
    uint8_t highest = 0;
    for (int band = 0; band < channel.stream.ics.coded_bands(); ++band)
        highest = std::max(highest, channel.stream.sfb_cb[band]);
    // True only means that a walk through the bands may pay: asked for noise, it also holds for
    // the higher intensity codebooks, so callers test each band again.
    return highest >= first_codebook;
}

void copy_scaled(const Channel& from, float gain, const BandLines& lines, Channel& to) {
    std::ranges::transform(lines.of(from.spectrum), lines.of(to.spectrum).begin(),
                           [gain](float line) { return line * gain; });
}

}  // namespace

void aac_dequantize_spectrum(Channel& channel) {
    const QuantizationTables& tables = QuantizationTables::shared();
    const IndividualChannelStream& stream = channel.stream;
    channel.spectrum.fill(0);
    for_each_band(stream.ics, [&](const BandLines& lines) {
        if (!has_spectral_data(stream.sfb_cb[lines.band])) return;
        const float gain = tables.gain(stream.scale_factors[lines.band] - kScalefactorOffset);
        // Band widths must be multiples of 4: a width of 8 takes two steps, while one of 6 would
        // write two lines into the next band.
        for (int quad = lines.start; quad < lines.start + lines.width; quad += 4) {
            std::array<float, 4> powers;
            for (int i = 0; i < 4; ++i) powers[i] = tables.pow43(stream.quant_spectrum[quad + i]);
            for (int i = 0; i < 4; ++i) channel.spectrum[quad + i] = powers[i] * gain;
        }
    });
}

void aac_apply_ms_stereo(const MidSideMask& mask, Channel& left, Channel& right) {
    if (mask.ms_mask_present == MidSideMask::kNone) return;
    // The left channel's layout serves both, so the two must share their window and band
    // structure.
    for_each_band(left.stream.ics, [&](const BandLines& lines) {
        // With noise and intensity the flag has other meanings.
        const bool substituted =
            std::max(left.stream.sfb_cb[lines.band], right.stream.sfb_cb[lines.band]) >= kNoiseCodebook;
        if (!mask.ms_used[lines.band] || substituted) return;
        for (int i = lines.start; i < lines.start + lines.width; ++i) {
            // Both inputs are saved before either is overwritten: mid 3 and side 1 give left 4 and
            // right 2.
            const float mid = left.spectrum[i];
            const float side = right.spectrum[i];
            left.spectrum[i] = mid + side;
            right.spectrum[i] = mid - side;
        }
    });
}

void aac_apply_intensity_stereo(const MidSideMask& mask, const Channel& left, Channel& right) {
    // The out-of-phase codebook is the lower of the two intensity ones, so this finds either.
    if (!uses_codebooks_from(right, kIntensityOutOfPhase)) return;
    for_each_band(right.stream.ics, [&](const BandLines& lines) {
        const int codebook = right.stream.sfb_cb[lines.band];
        if (!is_intensity(codebook)) return;
        // A set flag turns the sign round: out of phase gives -gain without it and +gain with it.
        // Under a mask mode other than kPerBand the codebook alone decides.
        const bool inverted = mask.ms_mask_present == MidSideMask::kPerBand && mask.ms_used[lines.band];
        const float gain = gain_of(-right.stream.scale_factors[lines.band]);
        copy_scaled(left, (codebook == kIntensityOutOfPhase) != inverted ? -gain : gain, lines, right);
    });
}

void NoiseSubstitution::generate(std::span<float> lines, float gain) {
    double energy = 0;
    for (float& line : lines) {
        // The unsigned product wraps, and the signed cast below spreads the lines on both sides of
        // zero.
        seed_ = seed_ * 1664525 + 1013904223;
        line = static_cast<float>(static_cast<int32_t>(seed_));
        energy += double{line} * line;
    }
    const auto scale = static_cast<float>(gain / std::sqrt(energy));
    for (float& line : lines) line *= scale;
}

void NoiseSubstitution::apply(Channel& channel) {
    if (!uses_codebooks_from(channel, kNoiseCodebook)) return;
    for_each_band(channel.stream.ics, [&](const BandLines& lines) {
        if (has_noise(channel, lines))
            generate(lines.of(channel.spectrum), gain_of(channel.stream.scale_factors[lines.band]));
    });
}

void NoiseSubstitution::apply(const MidSideMask& mask, Channel& left, Channel& right) {
    // The left noise must exist before the right channel can copy it.
    apply(left);
    if (!uses_codebooks_from(right, kNoiseCodebook)) return;
    for_each_band(right.stream.ics, [&](const BandLines& lines) {
        if (!has_noise(right, lines)) return;
        const int energy = right.stream.scale_factors[lines.band];
        // The copy already carries the left gain, so only the difference is applied: scale factors
        // 20 and 26 ask for gain(6). Copying leaves the generator where it was.
        if (mask.ms_used[lines.band] && has_noise(left, lines))
            copy_scaled(left, gain_of(energy - left.stream.scale_factors[lines.band]), lines, right);
        else
            generate(lines.of(right.spectrum), gain_of(energy));
    });
}

}  // namespace kvx::aac
