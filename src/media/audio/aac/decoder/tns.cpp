/*
 * Reads the noise shaping filters of a channel and runs them in place over its spectrum. Parsing
 * turns the coded reflection coefficients into direct-form filters and appends them, with count_
 * running on through the windows, so clear() must come before the next frame is parsed. Start,
 * count and step then tell the apply methods all they need of windows and bands.
 */
#include "media/audio/aac/decoder/tns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvx::aac {
namespace {

float reflection_coefficient(int coef, int resolution_bits) {
    // The half step keeps the result within ±1, and so the all-pole filter stable: with 3 bits, 3
    // gives sin(3π/7), about 0.975, and -4 gives sin(-4π/9), about -0.985.
    const double steps = (1 << (resolution_bits - 1)) + (coef < 0 ? 0.5 : -0.5);
    return static_cast<float>(std::sin(coef * (std::numbers::pi / 2) / steps));
}

}  // namespace

// One step of the recursion from reflection coefficients to a direct-form filter.
void TnsFilterSet::Filter::add_stage(float reflection) {
    // The copy is needed because each entry mixes with its mirror image: 0.5 with reflection 0.2
    // becomes 0.6, then 0.2 is appended.
    const auto previous = lpc;
    for (int i = 0; i < order; ++i) lpc[i] += reflection * previous[order - 1 - i];
    lpc[order++] = reflection;
}

void TnsFilterSet::parse(BitReader& bits, const IcsInfo& ics, const CoreFormat& format) {
    const int max_bands = std::min(ics.max_sfb, format.tns_max_bands(ics.eight_short()));
    const bool predicts =
        format.object_type == AudioObjectType::kMain || format.object_type == AudioObjectType::kLongTermPrediction;
    const int max_order = ics.eight_short() ? kMaxOrderShort : predicts ? kMaxOrderLong : kMaxOrderLowComplexity;
    for (int window = 0; window < ics.num_windows(); ++window) parse_window(bits, ics, max_bands, max_order, window);
}

void TnsFilterSet::parse_window(BitReader& bits, const IcsInfo& ics, int max_bands, int max_order, int window) {
    const bool is_short = ics.eight_short();
    const int n_filt = bits.read(is_short ? 1 : 2);
    if (n_filt == 0) return;
    const int resolution_bits = 3 + bits.read(1);

    // Filters are coded from the top band down. With 49 bands, lengths 20 and 40 cover 29 to 49,
    // then 0 to 29, as the bottom stops at 0. A filter of order 0 still moves the bottom.
    int bottom = ics.num_swb();
    for (int i = 0; i < n_filt; ++i) {
        const int top = bottom;
        bottom = std::max(top - static_cast<int>(bits.read(is_short ? 4 : 6)), 0);
        const int order = bits.read(is_short ? 3 : 5);
        if (order == 0) continue;
        const bool downwards = bits.read_flag();
        // Compression drops a bit from the code but not from the scale: 4-bit resolution then
        // reads -4 to 3, still divided by 7.5 or 8.5.
        const int coef_bits = resolution_bits - bits.read(1);

        // Bands above the limit are cut off: 29 to 49 becomes 29 to 40 under a limit of 40. A
        // range wholly above it has count 0, but its coefficients must still be read.
        const int low = window * kShortLength + ics.swb_offset[std::min(bottom, max_bands)];
        const int high = window * kShortLength + ics.swb_offset[std::min(top, max_bands)];
        Filter& filter = filters_[count_++];
        filter = {.start = downwards ? high - 1 : low, .count = high - low, .step = downwards ? -1 : 1};
        for (int stage = 0; stage < order; ++stage) {
            const int coef = bits.read_signed(coef_bits);
            if (stage < max_order) filter.add_stage(reflection_coefficient(coef, resolution_bits));
        }
    }
}

void TnsFilterSet::apply_synthesis(Frame& spectrum) const {
    for (const Filter& filter : std::span(filters_).first(count_)) {
        for (int n = 0, line = filter.start; n < filter.count; ++n, line += filter.step) {
            // The newest output comes last, so that the sum of the older ones needn't wait for it.
            float output = spectrum[line];
            // The first lines have fewer predecessors: at n = 2 only two coefficients apply, so
            // nothing outside the filter's range is read.
            for (int k = std::min(n, filter.order); k > 0; --k)
                output -= filter.lpc[k - 1] * spectrum[line - k * filter.step];
            spectrum[line] = output;
        }
    }
}

void TnsFilterSet::apply_analysis(Frame& spectrum) const {
    for (const Filter& filter : std::span(filters_).first(count_)) {
        // From the far end, so that each line still finds its inputs unfiltered.
        for (int n = filter.count - 1; n > 0; --n) {
            // Line n = 0 has no predecessor in the range and stays as it is.
            const int line = filter.start + n * filter.step;
            for (int k = std::min(n, filter.order); k > 0; --k)
                spectrum[line] += filter.lpc[k - 1] * spectrum[line - k * filter.step];
        }
    }
}

}  // namespace kvx::aac
