/*
 * Reads coupling channels and mixes them into their targets. Parsing first collects the targets
 * and the number of gain lists they refer to, then the coupling channel's own stream, and last the
 * gains, whose layout depends on that stream's codebooks. aac_apply_coupling() later adds the
 * source with one of these lists, in the spectrum or in the samples.
 */
#include "media/audio/aac/decoder/coupling.h"

#include <cmath>

namespace kvx::aac {
namespace {

/// Reads the coupled elements, and returns how many gain lists they need.
size_t parse_targets(BitReader& bits, std::vector<CouplingTargets::Target>& targets) {
    targets.clear();
    // A pair with both flags takes lists 0 and 1, so that a single channel after it gets list 2
    // and the result is 3.
    size_t list = 0;
    for (int elements = bits.read(3) + 1; elements > 0; --elements, ++list) {
        const bool cc_target_is_cpe = bits.read_flag();
        const int tag = bits.read(kElementTagBits);
        if (!cc_target_is_cpe) {
            targets.push_back({ElementId::kSingle, tag, 0, list});
            continue;
        }
        // Both flags give each channel a list of its own; neither gives both the same.
        const bool cc_l = bits.read_flag();
        const bool cc_r = bits.read_flag();
        // One flag alone couples just that channel.
        if (cc_l || !cc_r) targets.push_back({ElementId::kPair, tag, 0, list});
        if (cc_l && cc_r) ++list;
        if (cc_r || !cc_l) targets.push_back({ElementId::kPair, tag, 1, list});
    }
    return list;
}

struct GainCoding {
    bool gain_element_sign;
    int gain_element_scale;

    // Each step is a fraction of an octave: with scale 0, element 8 gives 2^-1 = 0.5; with scale
    // 3, element 2 gives 2^-2 = 0.25.
    float gain(int element) const { return static_cast<float>(std::exp2(-element * (1 << gain_element_scale) / 8.0)); }

    /// With gain_element_sign, the lowest bit is the sign.
    float band_gain(int element) const {
        if (!gain_element_sign) return gain(element);
        // Element 5 is odd, so it gives -gain(2).
        return element & 1 ? -gain(element >> 1) : gain(element >> 1);
    }
};

void parse_band_gains(BitReader& bits, const IndividualChannelStream& stream, GainCoding coding,
                      PerBand<float>& gains) {
    int element = 0;
    for (int band = 0; band < stream.ics.coded_bands(); ++band) {
        // Such a band has no coded gain and does not change the running sum. aac_apply_coupling()
        // skips it as well.
        if (stream.sfb_cb[band] == kZeroCodebook) continue;
        // The differences add up before the sign is split off, so the sign bit is part of the sum.
        element += Codebooks::shared().read_scalefactor_delta(bits);
        gains[band] = coding.band_gain(element);
    }
}

void add_scaled(std::span<const float> source, float gain, float* target) {
    for (size_t i = 0; i < source.size(); ++i) target[i] += gain * source[i];
}

}  // namespace

bool aac_parse_coupling_channel_element(BitReader& bits, const CoreFormat& format, IndividualChannelStream& stream,
                                        CouplingTargets& coupling) {
    const bool ind_sw_cce_flag = bits.read_flag();
    coupling.gain_lists.resize(parse_targets(bits, coupling.targets));
    // The bit is in the stream even if the flag above overrides it, so it must be read either way.
    const CouplingPoint cc_domain = bits.read_flag() ? CouplingPoint::kAfterTns : CouplingPoint::kBeforeTns;
    coupling.point = ind_sw_cce_flag ? CouplingPoint::kAfterFilterBank : cc_domain;
    // Braces fix the order of the two reads: the sign flag, then the scale.
    const GainCoding coding{bits.read_flag(), static_cast<int>(bits.read(2))};
    if (!aac_parse_individual_channel_stream(bits, format, false, stream)) return false;

    // The first list is not coded and has gain 1. It exists because there is at least one target.
    coupling.gain_lists.front().fill(1);
    for (PerBand<float>& gains : std::span(coupling.gain_lists).subspan(1)) {
        // An independently switched channel has no flag to read and always takes a common gain.
        const bool common_gain_element_present = ind_sw_cce_flag || bits.read_flag();
        if (common_gain_element_present)
            gains.fill(coding.gain(Codebooks::shared().read_scalefactor_delta(bits)));
        else
            parse_band_gains(bits, stream, coding, gains);
    }
    return true;
}

void aac_apply_coupling(const Channel& source, CouplingPoint point, const PerBand<float>& gains, Channel& target) {
    // All bands of a list hold the same gain at this point, so the first stands for them all.
    if (point == CouplingPoint::kAfterFilterBank) return add_scaled(source.samples, gains[0], target.samples.data());
    for_each_band(source.stream.ics, [&](const BandLines& lines) {
        if (source.stream.sfb_cb[lines.band] != kZeroCodebook)
            add_scaled(lines.of(source.spectrum), gains[lines.band], &target.spectrum[lines.start]);
    });
}

}  // namespace kvx::aac
