// Finite impulse response filters, single-rate or changing the rate by up / down, with or without a delay line.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/rounding.h"

namespace kvx {

/// A filter without memory: the source itself holds every sample that the windows read.
///
/// Time runs at `up` times the input rate. Input sample p lies at start_phase + p * up, the window of output o starts
/// at start_time + o * down, and taps[0] weighs the oldest instant of a window.
template <typename Tap>
struct FirKernel {
    std::vector<Tap> taps;
    int up = 1;
    int down = 1;
    int start_phase = 0;  ///< 0 to up - 1
    int start_time = 0;

    PrimitiveStatus status() const {
        if (taps.empty()) return PrimitiveStatus::kWrongState;
        if (up < 1 || down < 1) return PrimitiveStatus::kBadSamplingFactor;
        return start_phase >= 0 && start_phase < up && start_time >= 0 ? PrimitiveStatus::kOk
                                                                       : PrimitiveStatus::kBadSamplingPhase;
    }
};

/// A causal filter that remembers its latest input, so that a signal can be filtered in blocks.
template <typename Sample, typename Tap = Sample>
struct FirState {
    explicit FirState(std::vector<Tap> taps, int up = 1, int down = 1) : kernel{std::move(taps), up, down} {
        if (failed(kernel.status())) return;
        // The first window ends on the first new sample.
        const size_t reach = kernel.taps.size() - 1;
        history.resize(reach / up);
        kernel.start_phase = static_cast<int>(reach % up);
    }

    FirKernel<Tap> kernel;
    std::vector<Sample> history;
};

/// Runs `count` iterations, each of which advances by `down` inputs and gives `up` outputs. Sums have the type of the
/// taps; integer outputs are multiplied by 2^-scale and rounded.
template <typename Sample, typename Tap>
PrimitiveStatus fir_filter(const Sample* src, Sample* dst, int count, const FirKernel<Tap>& kernel, int scale = 0) {
    if (const auto status = vec::check(count, src, dst); failed(status)) return status;
    if (const auto status = kernel.status(); failed(status)) return status;

    const int64_t end = int64_t{count} * kernel.up * kernel.down;
    int64_t src_time = kernel.start_phase;
    for (int64_t time = kernel.start_time; time < end; time += kernel.down) {
        for (; src_time < time; src_time += kernel.up) ++src;
        Tap sum{};
        const Sample* sample = src;
        for (size_t j = src_time - time; j < kernel.taps.size(); j += kernel.up)
            sum += vec::product(kernel.taps[j], vec::promote<Tap>(*sample++));
        *dst++ = vec::demote<Sample>(sum, scale);
    }
    return PrimitiveStatus::kOk;
}

template <typename Sample, typename Tap>
PrimitiveStatus fir_filter(const Sample* src, Sample* dst, int count, FirState<Sample, Tap>& state, int scale = 0) {
    if (const auto status = vec::check(count, src, dst); failed(status)) return status;
    if (const auto status = state.kernel.status(); failed(status)) return status;

    std::vector<Sample>& samples = state.history;
    const int64_t inputs = int64_t{count} * state.kernel.down;
    samples.insert(samples.end(), src, src + inputs);
    const auto status = fir_filter(samples.data(), dst, count, state.kernel, scale);
    samples.erase(samples.begin(), samples.begin() + inputs);
    return status;
}

}  // namespace kvx
