/*
 * Finds the quantiser steps of one channel's granule and codes its lines within a range of bits.
 * Each scaled band first gets the step whose noise matches its threshold, or is silenced; the
 * differences between steps then become scalefactors, with which the powers are amplified in
 * place. From there a single global step serves all bands, and a search moves it until the bits
 * fit. The stages build on each other's results in the members, so a ChannelQuantizer serves for
 * one run only.
 */
#include "media/audio/mpeg/encoder/layer3/quantizer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "primitives/audio/quantization.h"

namespace kvx::mpa {
namespace {

// A step s divides the spectrum by 2^(s/4); it is global_gain less kUnityGain.
constexpr int kFinestStep = -kUnityGain;
// Global_gain has eight bits, so it ends at 255.
constexpr int kCoarsestStep = 255 - kUnityGain;

constexpr int kMaxScalefactor = 7;
/// The steps that the scalefactors can span, without and with scalefac_scale.
constexpr int kFineSpan = 2 * kMaxScalefactor;
constexpr int kCoarseSpan = 4 * kMaxScalefactor;

/// What a step does to |x|^(3/4).
float step_factor(int step) {
    // A step of 16 divides x by 2^4 = 16 and therefore its power by 16^(3/4) = 8, which is
    // 2^(0.1875 * 16).
    return std::exp2(-0.1875f * static_cast<float>(step));
}

int quantize(float power, float factor) {
    // The limit is applied before the conversion, so a huge product can't overflow the integer.
    // The conversion cuts off the fraction, which makes 1 - kQuantizerRounding the smallest
    // product that still gives one.
    return static_cast<int>(std::min<float>(power * factor + kQuantizerRounding, QuantizationTables::kMaxMagnitude));
}

/// From the finest step whose values can be coded to one that leaves only zeros.
struct StepRange {
    int finest = kFinestStep;
    int coarsest = kFinestStep;

    static StepRange of(float largest_power) {
        // Silence has no logarithm; both ends then stay at the finest step.
        if (largest_power <= 0) return {};
        const auto step_giving = [&](float value) {
            // Solves power * 2^(-3s/16) = value for s. A power of 8 comes down to 1 at 16/3 * 3 =
            // 16.
            return static_cast<int>(std::ceil(16.0f / 3 * (std::log2(largest_power) - std::log2(value))));
        };
        // Rounding up keeps the peak within the largest magnitude. The coarsest step needs one
        // more, because a product of exactly 1 - kQuantizerRounding still becomes one.
        return {std::clamp(step_giving(QuantizationTables::kMaxMagnitude), kFinestStep, kCoarsestStep),
                std::clamp(step_giving(1 - kQuantizerRounding) + 1, kFinestStep, kCoarsestStep)};
    }
};

/// The step nearest to `start`, on the way to `limit`, for which `holds`; `limit` if none does. It doesn't for `start`.
template <typename Predicate>
int search(int start, int limit, Predicate holds) {
    const int direction = limit > start ? 1 : -1, farthest = std::abs(limit - start);
    int failing = 0, holding = std::min(1, farthest);
    // Strides double until one holds, and then the gap is halved. If steps from 5 on hold between
    // 0 and 20, it tries 1, 2, 4, 8, 6 and 5. This relies on the predicate staying true once it
    // holds. The limit itself is returned untested, so the caller has to check it.
    while (holding < farthest && !holds(start + direction * holding)) {
        failing = holding;
        holding = std::min(2 * holding, farthest);
    }
    while (holding - failing > 1) {
        const int middle = (failing + holding) / 2;
        (holds(start + direction * middle) ? holding : failing) = middle;
    }
    return start + direction * holding;
}

class ChannelQuantizer {
public:
    ChannelQuantizer(Granule& granule, const MainDataCoder& coder)
        : granule_(granule), coder_(coder), bands_(granule.range->bands), lines_(bands_.back().end()) {
        // The top band of each window goes without a scalefactor.
        const size_t windows = granule.is_short() ? kShortWindows : 1;
        // With fewer than two bands per window, leaving out the top ones would leave some window
        // with nothing to scale, so all bands stay.
        scaled_bands_ = bands_.size() < 2 * windows ? bands_.size() : bands_.size() - windows;
        abs_pow34_f32(granule.spectrum.data(), powers_.data(), lines_);
    }

    QuantizationResult run(int least_bits, int most_bits) {
        // Every early return leaves a valid empty granule behind, with zero gain, scalefactors and
        // values.
        clear();
        for (size_t b = 0; b < scaled_bands_; ++b) estimate_step(b);
        if (audible_.empty()) return {};
        const int base_step = fit_steps_to_scalefactors();
        amplify(base_step);

        // The bits of the scalefactors must be known before the search, since bits_at() adds them
        // to each count.
        scalefactor_bits_ = coder_.choose_scalefactor_format(granule_);
        // The search may have tried another step last. This call brings values, tables and gain
        // back to the chosen one, or costs nothing if they are already there.
        if (bits_at(find_global_step(base_step, least_bits, most_bits)) > most_bits) {
            clear();
            return {};
        }
        return {granule_.info.part2_3_length - scalefactor_bits_, achieved_entropy()};
    }

private:
    struct AudibleBand {
        size_t index;
        float peak;  ///< of the powers
        int step;
    };

    struct Trial {
        float noise = 0;
        int zeros = 0;
    };

    void clear() {
        granule_.info = {.window_switching_flag = granule_.block_type != kNormalBlock,
                         .block_type = granule_.block_type};
        granule_.scalefactors = {};
        granule_.values = {};
    }

    std::span<float> powers_of(const Band& band) { return std::span(powers_).subspan(band.start, band.width); }
    int pretab(size_t b) const { return granule_.info.preflag ? kPretab[b] : 0; }
    int amplification(size_t b) const {
        return (granule_.scalefactors[b] + pretab(b)) * granule_.info.scalefactor_multiplier();
    }

    Trial try_step(const Band& band, int step) const {
        const float factor = step_factor(step), gain = tables_.gain(step);
        Trial trial;
        for (int i = band.start; i < band.end(); ++i) {
            const int value = quantize(powers_[i], factor);
            // The error is measured as the decoder would hear it: the magnitude to the power of
            // 4/3, times the gain of the step.
            const float error = std::abs(granule_.spectrum[i]) - tables_.pow43(value) * gain;
            trial.noise += error * error;
            trial.zeros += value == 0;
        }
        return trial;
    }

    /// A sparse band gets up to two finer steps; otherwise a coarser one is taken if it happens to fit better.
    int refine_step(const Band& band, int estimate, StepRange range) const {
        int step = estimate + 1;
        Trial best = try_step(band, step);
        // Sparse means that at least three quarters are zeros, such as 6 of 8 lines. The trials go
        // from estimate + 1 down to estimate - 1, but not past the finest step that can code the
        // peak.
        for (; 4 * best.zeros >= 3 * band.width && step > std::max(range.finest, estimate - 1);
             best = try_step(band, step))
            --step;
        if (step <= estimate) return step;
        // Noise doesn't grow evenly with the step: a coarser grid may happen to lie closer to the
        // lines, and then it also costs fewer bits.
        for (int coarser = estimate + 2; coarser <= std::min(estimate + 4, range.coarsest); ++coarser) {
            const Trial trial = try_step(band, coarser);
            if (trial.noise >= best.noise) continue;
            best = trial;
            step = coarser;
        }
        return step;
    }

    void estimate_step(size_t b) {
        const Band& band = bands_[b];
        const MaskedBand& masking = granule_.masking[b];
        // A positive threshold that the energy reaches also means that some line isn't zero, so
        // neither the division by `roots` nor the logarithm of the peak meets a zero.
        if (masking.threshold > 0 && masking.energy >= masking.threshold) {
            // The power law gives a line the noise (4/27) sqrt|x| 2^(3 step / 8).
            float roots = 0;
            for (const float line : lines_of(granule_.spectrum, band)) roots += std::sqrt(std::abs(line));
            const float peak = std::ranges::max(powers_of(band));
            const StepRange range = StepRange::of(peak);
            // Setting the summed noise equal to the threshold gives 2^(3 step / 8) = 6.75 *
            // threshold / roots. A threshold eight times as high adds 3 to the logarithm and so 8
            // to the step.
            int step = std::clamp(static_cast<int>(std::log2(6.75f * masking.threshold / roots) * 8 / 3 + 0.5f),
                                  range.finest, range.coarsest);
            if (!granule_.has_holes && !masking.unconstrained) step = refine_step(band, step, range);
            // Each band on the list has a value of at least one at its own step; a band whose peak
            // rounds to zero is silenced instead.
            if (quantize(peak, step_factor(step)) > 0) return audible_.push_back({b, peak, step});
        }
        // Zero powers stay zero under every gain, so a silenced band costs no precision later and
        // has no say in the steps.
        std::ranges::fill(powers_of(band), 0.0f);
    }

    /// The finest and the coarsest step, each raised by `pretab_steps` for every unit of the pre-emphasis.
    std::pair<int, int> step_extremes(int pretab_steps = 0) const {
        // Without audible bands these limits would remain, and their difference would overflow;
        // run() returns before that.
        std::pair extremes = {INT_MAX, INT_MIN};
        for (const AudibleBand& band : audible_) {
            const int step = band.step + (pretab_steps ? pretab_steps * kPretab[band.index] : 0);
            extremes = {std::min(extremes.first, step), std::max(extremes.second, step)};
        }
        return extremes;
    }

    /// Chooses scalefac_scale and preflag, and gives the step of a band whose scalefactor is zero.
    int fit_steps_to_scalefactors() {
        auto [finest, coarsest] = step_extremes();
        const int reach = coarsest - finest > kFineSpan ? kCoarseSpan : kFineSpan;
        // Afterwards finest + reach is no finer than any audible band's finest codable step, so
        // the base step can code its peak even without amplification.
        for (const AudibleBand& band : audible_) finest = std::max(finest, StepRange::of(band.peak).finest - reach);
        for (AudibleBand& band : audible_) band.step = std::max(band.step, finest);

        GranuleInfo& info = granule_.info;
        for (info.scalefac_scale = 0; info.scalefac_scale < 2; ++info.scalefac_scale) {
            const int span = kMaxScalefactor * info.scalefactor_multiplier();
            // Scalefactors can only make a band finer, so the coarsest band sets the base. With
            // steps from -26 to -12 the span of 14 just suffices.
            if (coarsest - finest <= span) return coarsest;
            if (coder_.is_lsf() || granule_.is_short()) continue;
            // Pre-emphasis refines the high bands for free, so their steps count as coarser here.
            // If the finest is -30 and its pretab is 2, it counts as -26, which brings a distance
            // of 18 to -12 down to 14.
            const auto [low, high] = step_extremes(info.scalefactor_multiplier());
            info.preflag = high <= coarsest && high - low <= span;
            if (info.preflag) return coarsest;
        }
        // Not even the wide span reaches. From -50 to -10 the base becomes -22: the finest band
        // keeps its step, and the coarsest ones get finer steps than they asked for.
        info.scalefac_scale = 1;
        return finest + kCoarseSpan;
    }

    void amplify(int base_step) {
        const int multiplier = granule_.info.scalefactor_multiplier();
        for (const AudibleBand& band : audible_) {
            // A band that has only ones would vanish at a coarser step.
            const int round_up = quantize(band.peak, step_factor(band.step)) == 1 ? multiplier - 1 : 0;
            // The division rounds down, towards a coarser step: 5 steps at a multiplier of 2 give
            // 2, which is 4 steps. With round_up it is 6 / 2 = 3, one step finer than asked.
            const int scalefactor = (base_step - band.step + round_up) / multiplier - pretab(band.index);
            granule_.scalefactors[band.index] = static_cast<uint8_t>(std::clamp(scalefactor, 0, kMaxScalefactor));
        }
        // This takes in the bands without a scalefactor too, since pre-emphasis can amplify them.
        for (size_t b = 0; b < bands_.size(); ++b) {
            const float factor = step_factor(-amplification(b));
            for (float& power : powers_of(bands_[b])) power *= factor;
        }
    }

    /// Quantises and codes the whole granule.
    int bits_at(int step) {
        GranuleInfo& info = granule_.info;
        // Repeated questions about the same step are free, but only because the powers and
        // scalefactors no longer change once the search begins.
        if (step == quantized_step_) return info.part2_3_length;
        quantized_step_ = step;
        const float factor = step_factor(step);
        for (int i = 0; i < lines_; ++i) {
            const int magnitude = quantize(powers_[i], factor);
            granule_.values[i] = static_cast<int16_t>(granule_.spectrum[i] < 0 ? -magnitude : magnitude);
        }
        info.global_gain = step + kUnityGain;
        return info.part2_3_length = scalefactor_bits_ + coder_.choose_tables(granule_);
    }

    int find_global_step(int base_step, int least_bits, int most_bits) {
        // The powers are amplified by now, so this range differs from those of the single bands;
        // it also covers the top bands, which estimate_step() never saw.
        const StepRange range = StepRange::of(std::ranges::max(std::span(powers_).first(lines_)));
        int step = std::clamp(base_step, range.finest, range.coarsest);
        if (bits_at(step) < least_bits)
            step = search(step, range.finest, [&](int s) { return bits_at(s) >= least_bits; });
        // Coming last, the upper limit wins if the finer step has overshot it.
        if (bits_at(step) > most_bits)
            step = search(step, range.coarsest, [&](int s) { return bits_at(s) <= most_bits; });
        return step;
    }

    float achieved_entropy() const {
        float entropy = 0;
        for (size_t b = 0; b < bands_.size(); ++b) {
            // Amplified bands were quantised with a finer step, so their gain is lower by just as
            // much.
            const float gain = tables_.gain(quantized_step_ - amplification(b)), energy = granule_.masking[b].energy;
            float noise = 0;
            for (int i = bands_[b].start; i < bands_[b].end(); ++i) {
                const float error = granule_.spectrum[i] - tables_.pow43(granule_.values[i]) * gain;
                noise += error * error;
            }
            // A band counts by its lines and its ratio: 4 lines at a ratio of 100 add 4 * 2 = 8.
            // Silenced bands have noise equal to their energy and add nothing; an exact match
            // would make the ratio infinite.
            if (noise > 0 && noise < energy)
                entropy += static_cast<float>(bands_[b].width) * std::log10(energy / noise);
        }
        return entropy;
    }

    Granule& granule_;
    const MainDataCoder& coder_;
    const QuantizationTables& tables_ = QuantizationTables::shared();
    std::span<const Band> bands_;
    int lines_;
    size_t scaled_bands_;
    Spectrum powers_;  ///< |x|^(3/4), at last amplified by the scalefactors
    std::vector<AudibleBand> audible_;
    int scalefactor_bits_ = 0;
    // No real step has this value, so the first call of bits_at() always quantises.
    int quantized_step_ = INT_MIN;
};

}  // namespace

QuantizationResult mp3_quantize_channel(Granule& granule, const MainDataCoder& coder, int least_bits, int most_bits) {
    return ChannelQuantizer(granule, coder).run(least_bits, most_bits);
}

}  // namespace kvx::mpa
