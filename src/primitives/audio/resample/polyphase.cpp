#include "primitives/audio/resample/polyphase.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "primitives/audio/bessel.h"
#include "primitives/audio/resample/phase_filter.h"
#include "primitives/signal/dot_product.h"

namespace kvx {
namespace {

/// The centre and the right half of the symmetric low-pass, on the grid. `period` grid points are one sample at the
/// lower rate, and the taps that far apart sum to 1.
std::vector<double> design_prototype(int half_length, int period, double rolloff, double beta) {
    const double radians_per_point = std::numbers::pi / period;
    const double window_scale = 1 / bessel_i0(beta);
    std::vector<double> prototype(half_length + 1, rolloff);
    double dc_gain = rolloff;
    for (int k = 1; k <= half_length; ++k) {
        const double sinc = std::sin(k * rolloff * radians_per_point) / (k * radians_per_point);
        const double distance = static_cast<double>(k) / half_length;
        prototype[k] = sinc * bessel_i0(beta * std::sqrt(1 - distance * distance)) * window_scale;
        if (k % period == 0) dc_gain += 2 * prototype[k];
    }
    for (double& tap : prototype) tap /= dc_gain;
    return prototype;
}

void split_into_phases(const std::vector<double>& prototype, PolyphaseSpec& spec) {
    spec.taps.assign(spec.phases * spec.taps_per_phase(), 0);
    for (int phase = 0; phase < spec.phases; ++phase) {
        float* taps = &spec.taps[phase * spec.taps_per_phase()];
        for (int input = 1 - spec.half_length - (phase == 0); input <= spec.half_length; ++input) {
            *taps++ = static_cast<float>(prototype[std::abs(input * spec.phases - phase)]);
        }
    }
}

void filter_windows_f32(const float* samples, ptrdiff_t window_step, std::span<const float> taps,
                        std::span<double> sums) {
    for (ptrdiff_t w = 0; w < std::ssize(sums); ++w) {
        float sum = 0;
        dot_product_f32(samples + w * window_step, taps.data(), static_cast<int>(taps.size()), &sum);
        sums[w] = sum;
    }
}

}  // namespace

PrimitiveStatus polyphase_resampler_init(PolyphaseSpec& spec, int in_rate, int out_rate, int length, Accumulation hint,
                                         float rolloff, float beta) {
    if (in_rate <= 0 || out_rate <= 0 || length <= 0) return PrimitiveStatus::kBadSize;
    if (!(rolloff > 0 && rolloff <= 1 && beta >= 1)) return PrimitiveStatus::kBadArgument;

    const int divisor = std::gcd(in_rate, out_rate);
    PolyphaseSpec designed{in_rate / divisor, out_rate / divisor, 2 * ceil_div(length, 4), hint};
    const CheckedSize prototype_length = CheckedSize(designed.half_length) * designed.phases;
    const CheckedSize tap_count = CheckedSize(designed.taps_per_phase()) * designed.phases;
    if (!(prototype_length * sizeof(double) + tap_count * sizeof(float)).fit<int32_t>()) {
        return PrimitiveStatus::kBadArgument;
    }

    try {
        const int period = std::max(designed.step, designed.phases);
        split_into_phases(design_prototype(*prototype_length.fit<int>(), period, rolloff, beta), designed);
    } catch (const std::bad_alloc&) {
        return PrimitiveStatus::kOutOfMemory;
    }
    spec = std::move(designed);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus polyphase_resample(const PolyphaseSpec& spec, const float* src, int count, float* dst, double& position,
                                   int& out_count, float gain) {
    if (!src || !dst || spec.taps.empty()) return PrimitiveStatus::kNullPointer;
    if (count <= 0) return PrimitiveStatus::kBadSize;

    const auto first_input = static_cast<int64_t>(position);
    const auto first_phase = static_cast<int64_t>((position - first_input) * spec.phases + 0.5);
    const int64_t span = std::max<int64_t>(0, int64_t{count} * spec.phases - first_phase);
    const double scale = std::min(1.0, static_cast<double>(spec.phases) / spec.step) * gain;
    out_count = static_cast<int>(ceil_div(span, spec.step));

    const std::span inputs(src + (first_input - spec.half_length), count + 2 * static_cast<size_t>(spec.half_length));
    const bool is_double = spec.accumulation == Accumulation::kDouble;
    const std::vector<double> widened(inputs.begin(), is_double ? inputs.end() : inputs.begin());
    std::vector<double> sums;

    // Outputs that are `phases` apart have the same taps, and windows that are `step` inputs apart.
    for (int first = 0; first < std::min(out_count, spec.phases); ++first) {
        const int64_t point = first_phase + int64_t{first} * spec.step;
        const int64_t phase = point % spec.phases;
        const int64_t window = point / spec.phases + (phase != 0);
        const std::span taps(&spec.taps[phase * spec.taps_per_phase()], 2 * spec.half_length + (phase == 0));
        sums.resize(ceil_div(out_count - first, spec.phases));
        if (is_double) {
            filter_windows_f64(&widened[window], spec.step, taps, sums);
        } else {
            filter_windows_f32(&inputs[window], spec.step, taps, sums);
        }
        for (size_t w = 0; w < sums.size(); ++w) dst[first + w * spec.phases] = static_cast<float>(sums[w] * scale);
    }
    position += static_cast<double>(out_count) * spec.step / spec.phases;
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
