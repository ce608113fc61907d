#include "primitives/audio/resample/polyphase.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "primitives/signal/dot_product.h"

namespace kvx {
namespace {

/// The modified Bessel function of the first kind and order zero, by its power series.
double bessel_i0(double x) {
    double sum = 1;
    double term = 1;
    for (int j = 1; term >= 1e-21 * sum && std::isfinite(sum); ++j) {
        const double factor = x / (2 * j);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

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

double weighted_sum(const float* samples, const float* taps, int count, Accumulation accumulation) {
    if (accumulation == Accumulation::kDouble) {
        double sum = 0;
        dot_product_f32_f64(samples, taps, count, &sum);
        return sum;
    }
    float sum = 0;
    dot_product_f32(samples, taps, count, &sum);
    return sum;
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
    const int64_t end = (first_input + count) * spec.phases;
    const double scale = std::min(1.0, static_cast<double>(spec.phases) / spec.step) * gain;

    out_count = 0;
    for (int64_t point = first_input * spec.phases + first_phase; point < end; point += spec.step) {
        const int64_t input = point / spec.phases;
        const int64_t phase = point % spec.phases;
        const int tap_count = 2 * spec.half_length + (phase == 0);
        const float* window = src + (input + spec.half_length + 1 - tap_count);
        const double sum =
            weighted_sum(window, &spec.taps[phase * spec.taps_per_phase()], tap_count, spec.accumulation);
        dst[out_count++] = static_cast<float>(sum * scale);
    }
    position += static_cast<double>(out_count) * spec.step / spec.phases;
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
