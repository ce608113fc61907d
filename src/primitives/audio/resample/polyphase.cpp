#include "primitives/audio/resample/polyphase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <numeric>
#include <vector>

#include "primitives/audio/bessel.h"
#include "primitives/audio/resample/phase_filter.h"
#include "primitives/signal/dot_product.h"

namespace kvx {
namespace {

/// The phases whose taps share one allocation. Phases met one after another mostly lie in one block.
constexpr int kPhasesPerBlock = 128;

void filter_windows_f32(const float* samples, ptrdiff_t window_step, std::span<const float> taps,
                        std::span<double> sums) {
    for (ptrdiff_t w = 0; w < std::ssize(sums); ++w) {
        float sum = 0;
        dot_product_f32(samples + w * window_step, taps.data(), static_cast<int>(taps.size()), &sum);
        sums[w] = sum;
    }
}

/// Each output lies between two rows of the grid, and blends its window's sums under the two by its distance to each.
/// An output between inputs n and n + 1 reads inputs n + 1 - `half_length` to n + `half_length`, the window of the
/// rows between. The rows at either end lie on an input, n or n + 1, whose taps reach one input further out; that tap,
/// at the edge of the window, weighs less than 1e-6 and is left out.
PrimitiveStatus resample_between_rows(const PolyphaseSpec& spec, std::span<const float> inputs, int64_t first_phase,
                                      int outputs, double scale, float* dst) {
    const size_t tap_count = 2 * static_cast<size_t>(spec.half_length);
    const bool is_double = spec.accumulation == Accumulation::kDouble;
    try {
        const std::vector<double> widened(inputs.begin(), is_double ? inputs.end() : inputs.begin());
        std::vector<const float*> windows(2 * static_cast<size_t>(outputs));
        std::vector<const double*> wide_windows(is_double ? windows.size() : 0);
        std::vector<const float*> taps(windows.size());
        std::vector<double> upper_weights(outputs);
        for (int output = 0; output < outputs; ++output) {
            const int64_t point = first_phase + int64_t{output} * spec.step;
            const int64_t between = point % spec.phases * spec.rows;
            const auto row = static_cast<int>(between / spec.phases);
            const size_t window = point / spec.phases + 1;
            for (const size_t i : {2 * size_t(output), 2 * size_t(output) + 1}) {
                windows[i] = &inputs[window];
                if (is_double) wide_windows[i] = &widened[window];
            }
            taps[2 * output] = row == 0 ? spec.taps(0).data() + 1 : spec.taps(row).data();
            taps[2 * output + 1] = row + 1 == spec.rows ? spec.taps(0).data() : spec.taps(row + 1).data();
            upper_weights[output] = static_cast<double>(between % spec.phases) / spec.phases;
        }
        std::vector<double> sums(windows.size());
        if (is_double) {
            filter_phases_f64(wide_windows, taps, tap_count, sums);
        } else {
            for (size_t i = 0; i < sums.size(); ++i) {
                float sum = 0;
                dot_product_f32(windows[i], taps[i], static_cast<int>(tap_count), &sum);
                sums[i] = sum;
            }
        }
        for (int output = 0; output < outputs; ++output) {
            const double lower = sums[2 * output], upper = sums[2 * output + 1];
            dst[output] = static_cast<float>((lower + upper_weights[output] * (upper - lower)) * scale);
        }
    } catch (const std::bad_alloc&) {
        return PrimitiveStatus::kOutOfMemory;
    }
    return PrimitiveStatus::kOk;
}

}  // namespace

/// The low-pass before its scaling to unit gain: `rolloff` times sinc(`rolloff` * point / `period`), under a Kaiser
/// window `length` points wide on each side.
void PolyphaseSpec::Prototype::at(std::span<const double> points, std::span<double> values) const {
    for (size_t i = 0; i < points.size(); ++i) {
        const double distance = points[i] / length;
        values[i] = beta * std::sqrt(1 - distance * distance);
    }
    bessel_i0(values, values);
    for (size_t i = 0; i < points.size(); ++i) {
        const double point = points[i];
        const double sinc = std::sin(point * rolloff * radians_per_point) / (point * radians_per_point);
        values[i] = point == 0 ? rolloff : sinc * values[i] * window_scale;
    }
}

size_t PolyphaseSpec::designed_bytes() const {
    if (!designs_) return 0;
    const std::lock_guard lock(designs_->mutex);
    size_t bytes = 0;
    for (const AlignedVector<float>& block : designs_->blocks) bytes += block.size() * sizeof(float);
    return bytes;
}

// Row r weighs input i by the prototype at |i * rows - r|, for i in [1 - half_length, half_length], and row
// `rows` - r at |(1 - i) * rows - r|: the same taps in reverse.
const float* PolyphaseSpec::design_pair(int row) const {
    Designs& designs = *designs_;
    const std::lock_guard lock(designs.mutex);
    if (const float* designed = designs.phases[row].load(std::memory_order_relaxed)) return designed;

    const int first = std::min(row, rows - row) % rows;
    const int mirror = (rows - first) % rows;
    const int count = 1 + (mirror != first);
    if (designs.blocks.empty() || designs.block_used + count > designs.blocks.back().size() / taps_per_phase()) {
        designs.blocks.emplace_back(std::min(rows, kPhasesPerBlock) * taps_per_phase());
        designs.block_used = 0;
    }
    float* const taps = &designs.blocks.back()[designs.block_used * taps_per_phase()];
    designs.block_used += count;

    std::vector<double> points;
    for (int input = 1 - half_length - (first == 0); input <= half_length; ++input) {
        points.push_back(std::abs(input * rows - first));
    }
    std::vector<double> values(points.size());
    designs.prototype.at(points, values);
    for (size_t i = 0; i < values.size(); ++i) taps[i] = static_cast<float>(values[i] / designs.prototype.dc_gain);
    designs.phases[first].store(taps, std::memory_order_release);
    if (count == 2) {
        float* const reversed = taps + taps_per_phase();
        std::reverse_copy(taps, taps + 2 * half_length, reversed);
        designs.phases[mirror].store(reversed, std::memory_order_release);
    }
    return designs.phases[row].load(std::memory_order_relaxed);
}

PrimitiveStatus polyphase_resampler_init(PolyphaseSpec& spec, int in_rate, int out_rate, int length, Accumulation hint,
                                         float rolloff, float beta) {
    if (in_rate <= 0 || out_rate <= 0 || length <= 0) return PrimitiveStatus::kBadSize;
    if (!(rolloff > 0 && rolloff <= 1 && beta >= 1)) return PrimitiveStatus::kBadArgument;

    const int divisor = std::gcd(in_rate, out_rate);
    PolyphaseSpec designed;
    designed.step = in_rate / divisor;
    designed.phases = out_rate / divisor;
    designed.rows = std::min(designed.phases, PolyphaseSpec::kMostRows);
    designed.half_length = 2 * ceil_div(length, 4);
    designed.accumulation = hint;
    // The limit that the taps of all rows would meet, which a grid of rows keeps small for any pair of rates.
    const CheckedSize tap_count = CheckedSize(designed.taps_per_phase()) * designed.rows;
    if (!(tap_count * sizeof(float)).fit<int32_t>()) return PrimitiveStatus::kBadArgument;

    try {
        designed.designs_ = std::make_shared<PolyphaseSpec::Designs>();
        PolyphaseSpec::Prototype& prototype = designed.designs_->prototype;
        prototype.rolloff = rolloff;
        prototype.beta = beta;
        // On the grid of the rows: where they are the phases, the period is a whole number of points.
        const int lower_rate_period = std::max(designed.step, designed.phases);
        prototype.period = designed.interpolates()
                               ? static_cast<double>(designed.rows) * lower_rate_period / designed.phases
                               : lower_rate_period;
        prototype.length = designed.half_length * designed.rows;
        prototype.radians_per_point = std::numbers::pi / prototype.period;
        prototype.window_scale = 1 / bessel_i0(prototype.beta);
        // The taps one sample at the lower rate apart sum to 1.
        std::vector<double> points;
        for (int64_t k = 1; k * prototype.period <= prototype.length; ++k) points.push_back(k * prototype.period);
        std::vector<double> values(points.size());
        prototype.at(points, values);
        prototype.dc_gain = rolloff;
        for (const double value : values) prototype.dc_gain += 2 * value;
        designed.designs_->phases = std::make_unique<std::atomic<const float*>[]>(designed.rows);
    } catch (const std::bad_alloc&) {
        return PrimitiveStatus::kOutOfMemory;
    }
    spec = std::move(designed);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus polyphase_resample(const PolyphaseSpec& spec, const float* src, int count, float* dst, double& position,
                                   int& out_count, float gain) {
    if (!src || !dst || spec.phases == 0) return PrimitiveStatus::kNullPointer;
    if (count <= 0) return PrimitiveStatus::kBadSize;

    const auto first_input = static_cast<int64_t>(position);
    const auto first_phase = static_cast<int64_t>((position - first_input) * spec.phases + 0.5);
    const int64_t span = std::max<int64_t>(0, int64_t{count} * spec.phases - first_phase);
    const double scale = std::min(1.0, static_cast<double>(spec.phases) / spec.step) * gain;
    const auto outputs = static_cast<int>(ceil_div(span, spec.step));
    const std::span inputs(src + (first_input - spec.half_length), count + 2 * static_cast<size_t>(spec.half_length));
    if (spec.interpolates()) {
        const PrimitiveStatus status = resample_between_rows(spec, inputs, first_phase, outputs, scale, dst);
        if (status != PrimitiveStatus::kOk) return status;
        out_count = outputs;
        position += static_cast<double>(outputs) * spec.step / spec.phases;
        return status;
    }

    // Outputs that are `phases` apart have the same taps, and windows that are `step` inputs apart.
    std::vector<std::span<const float>> taps;
    // Where a call meets a phase only once, as when the rates share no large factor, the windows of several phases are
    // filtered together.
    std::vector<const double*> lone_windows;
    std::vector<const float*> lone_taps;
    std::vector<int> lone_outputs;
    try {
        taps.resize(std::min(outputs, spec.phases));
        for (int64_t first = 0; first < std::ssize(taps); ++first) {
            taps[first] = spec.taps(static_cast<int>((first_phase + first * spec.step) % spec.phases));
        }
        lone_windows.reserve(taps.size());
        lone_taps.reserve(taps.size());
        lone_outputs.reserve(taps.size());
    } catch (const std::bad_alloc&) {
        return PrimitiveStatus::kOutOfMemory;
    }

    const bool is_double = spec.accumulation == Accumulation::kDouble;
    const std::vector<double> widened(inputs.begin(), is_double ? inputs.end() : inputs.begin());
    std::vector<double> sums;
    const size_t lone_tap_count = 2 * static_cast<size_t>(spec.half_length);
    for (int64_t first = 0; first < std::ssize(taps); ++first) {
        const int64_t point = first_phase + first * spec.step;
        const int64_t window = point / spec.phases + (point % spec.phases != 0);
        sums.resize(ceil_div(outputs - first, spec.phases));
        if (is_double && sums.size() == 1 && taps[first].size() == lone_tap_count) {
            lone_windows.push_back(&widened[window]);
            lone_taps.push_back(taps[first].data());
            lone_outputs.push_back(static_cast<int>(first));
            continue;
        }
        if (is_double) {
            filter_windows_f64(&widened[window], spec.step, taps[first], sums);
        } else {
            filter_windows_f32(&inputs[window], spec.step, taps[first], sums);
        }
        for (size_t w = 0; w < sums.size(); ++w) dst[first + w * spec.phases] = static_cast<float>(sums[w] * scale);
    }
    sums.resize(lone_outputs.size());
    filter_phases_f64(lone_windows, lone_taps, lone_tap_count, sums);
    for (size_t w = 0; w < sums.size(); ++w) dst[lone_outputs[w]] = static_cast<float>(sums[w] * scale);
    out_count = outputs;
    position += static_cast<double>(outputs) * spec.step / spec.phases;
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
