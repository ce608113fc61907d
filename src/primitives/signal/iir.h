// Recursive filters. A state carries its delay line from call to call, so a signal can be filtered in blocks.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/rounding.h"

namespace kvx {

/// A filter of any order in transposed direct form II. T is the type of the taps and of the arithmetic.
template <typename T>
class IirState {
public:
    using Value = T;

    /// Without coefficients; iir_init() gives it some.
    IirState() = default;

    /// `b` and `a` have order + 1 taps each, with a[0] not zero; `delay` has `order` values, or none for silence.
    IirState(std::span<const T> b, std::span<const T> a, std::span<const T> delay = {}) {
        const T gain = T{1} / a[0];
        for (size_t j = 0; j < b.size(); ++j)
            stages_.push_back({b[j] * gain, a[j] * gain, j < delay.size() ? delay[j] : T{}});
    }

    bool empty() const { return stages_.empty(); }

    T step(T x) {
        const T y = stages_[0].b * x + stages_[0].delay;
        for (size_t j = 1; j < stages_.size(); ++j)
            stages_[j - 1].delay = (stages_[j].b * x - stages_[j].a * y) + stages_[j].delay;
        return y;
    }

private:
    /// The delay of the last stage stays zero.
    struct Stage {
        T b, a, delay;
    };

    std::vector<Stage> stages_;
};

/// The taps of a second-order section, divided by a0.
template <typename T>
struct BiquadTaps {
    T b0, b1, b2, a1, a2;
};

/// A second-order section in transposed direct form II.
template <typename T>
struct TransposedBiquad {
    BiquadTaps<T> taps;
    T s0{}, s1{};

    T step(T x) {
        const T y = taps.b0 * x + s0;
        s0 = (taps.b1 * x + s1) - taps.a1 * y;
        s1 = taps.b2 * x - taps.a2 * y;
        return y;
    }
};

/// A second-order section in direct form I.
template <typename T>
struct DirectBiquad {
    BiquadTaps<T> taps;
    T x1{}, x2{}, y1{}, y2{};

    T step(T x) {
        const T y = (((taps.b1 * x1 + taps.b2 * x2) - taps.a1 * y1) - taps.a2 * y2) + taps.b0 * x;
        x2 = std::exchange(x1, x);
        y2 = std::exchange(y1, y);
        return y;
    }
};

/// Second-order sections in series.
template <typename Section>
struct BiquadCascade {
    using Value = decltype(Section::taps.b0);

    std::vector<Section> sections;

    bool empty() const { return sections.empty(); }

    Value step(Value x) {
        for (Section& section : sections) x = section.step(x);
        return x;
    }
};

/// `taps` holds b0..bN, then a0..aN; `delay` holds N values, or is null for silence.
template <typename T>
PrimitiveStatus iir_init(IirState<T>& state, const T* taps, int order, const std::type_identity_t<T>* delay = nullptr) {
    if (!taps) return PrimitiveStatus::kNullPointer;
    if (order < 1) return PrimitiveStatus::kBadFilterOrder;
    const size_t count = static_cast<size_t>(order) + 1;
    if (taps[count] == T{0}) return PrimitiveStatus::kDivisionByZero;
    state = IirState<T>({taps, count}, {taps + count, count}, {delay, delay ? count - 1 : 0});
    return PrimitiveStatus::kOk;
}

/// Filters `n` samples with an IirState or a BiquadCascade; `dst` may be `src`. Integer outputs are multiplied by
/// 2^-scale and rounded; the state keeps the unrounded values.
template <typename Sample, typename State>
PrimitiveStatus iir_filter(const Sample* src, Sample* dst, int n, State& state, int scale = 0) {
    if (const auto status = vec::check(n, src, dst); failed(status)) return status;
    if (state.empty()) return PrimitiveStatus::kWrongState;
    const auto step = [&state, scale](Sample x) {
        return vec::demote<Sample>(state.step(vec::promote<typename State::Value>(x)), scale);
    };
    return vec::map(dst, n, step, src);
}

}  // namespace kvx
