#include "media/audio/aac/encoder/rate_loop.h"

#include <algorithm>

#include "media/audio/aac/encoder/codebook_choice.h"
#include "media/audio/aac/encoder/element_writer.h"
#include "media/audio/aac/encoder/quantizer.h"

namespace kvx::aac {
namespace {

/// Scales each band so that one multiplier quantises all of them at their own scalefactors. Returns the largest offset.
int apply_offsets(const AacChannelCoding& channel, const ScalefactorOffsets& offsets, Frame& magnitudes) {
    int largest = 0;
    for (int band = 0; band < channel.band_count(); ++band) {
        if (offsets[band] == 0) continue;
        const float multiplier = quantizer_multiplier(offsets[band]);
        for (float& magnitude : channel.lines_of(band, magnitudes)) magnitude *= multiplier;
        largest = std::max(largest, offsets[band]);
    }
    return largest;
}

}  // namespace

bool RateLoop::quantize_channel(AacChannelCoding& channel, Frame& magnitudes, const ScalefactorOffsets& offsets,
                                int target_bits) {
    const int largest_offset = apply_offsets(channel, offsets, magnitudes);
    const auto coded = std::span<const float>(magnitudes).first(channel.line_count());
    const ScalefactorRange range = aac_quant_gain_range(coded);

    // Bits fall as the gain rises. The answer lies in (too_fine, fitting]; the highest gain is taken even if too dear.
    int too_fine = std::max(range.lowest, largest_offset) - 1;
    int fitting = std::max(range.highest, largest_offset);
    bool quantized = false;
    QuantizedSpectrum trial;
    const auto quantize_at = [&](int gain) {
        quantize(coded, channel.spectrum.data(), gain, trial.values.data());
        for (int band = 0; band < channel.band_count(); ++band) trial.scalefactors[band] = gain - offsets[band];
        trial.bits = aac_count_spectrum_bits(channel, trial);
        trial.bits += count_scalefactor_bits(channel.band_count(), trial);
    };

    // Steps double while they lead the same way, and never pass the middle of what is left, which makes it a bisection.
    int gain = std::min(std::max(last_gain_, too_fine + 1), fitting - 1);
    for (int step = 1; fitting - too_fine > 1; step *= 2) {
        quantize_at(gain);
        if (trial.bits <= target_bits) {
            channel.quantized = trial;
            quantized = true;
            fitting = gain;
            gain -= std::min(step, (fitting - too_fine) / 2);
        } else {
            too_fine = gain;
            gain += std::min(step, (fitting - too_fine) / 2);
        }
    }
    last_gain_ = fitting;
    if (quantized) return true;
    quantize_at(fitting);
    if (trial.bits <= target_bits) {
        channel.quantized = trial;
        return true;
    }
    // Even the coarsest gain outgrows the target, as at a rate that leaves a frame little more than what silence
    // takes: the channel is silent for a frame, and the bits go to the frames after it.
    trial.values.fill(0);
    trial.bits = aac_count_spectrum_bits(channel, trial) + count_scalefactor_bits(channel.band_count(), trial);
    channel.quantized = trial;
    return false;
}

}  // namespace kvx::aac
