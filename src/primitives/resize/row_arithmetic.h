// The two passes of the interpolating filters, for every sample type. These scalar forms define the results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kvx::resize {

/// Integers are rounded, halves away from zero, and saturated.
template <typename T, typename Real>
T to_sample(Real value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        constexpr Real kLowest = std::numeric_limits<T>::lowest(), kHighest = std::numeric_limits<T>::max();
        return static_cast<T>(std::clamp(value + std::copysign(Real{0.5}, value), kLowest, kHighest));
    }
}

/// A box's mean, rounded as by `to_sample`. A 16-bit sample keeps the low 16 bits of a value beyond its range, which
/// only a factor larger than the box's reciprocal area, or the rounding of a very large box, can give.
template <typename T>
T to_box_sample(double value) {
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(static_cast<int64_t>(value + std::copysign(0.5, value)));
    } else {
        return to_sample<T>(value);
    }
}

/// The horizontal pass reads taps that were gathered from the source row: up to four for each destination sample lie
/// side by side, and Lanczos's last two follow in a second such run.
constexpr size_t gathered_position(int tap_count, size_t count, size_t sample, int tap) {
    const int together = std::min(tap_count, 4);
    return (tap / together * count + sample) * together + tap % together;
}

/// Cubic (4 taps) and Lanczos (6 taps) filters work in single precision.
template <typename T, int Taps>
struct FloatFilter {
    static constexpr int kTaps = Taps;
    using Sample = T;
    using Weight = float;
    using Intermediate = float;

    static Weight weight(double exact) { return static_cast<float>(exact); }

    /// `weights` holds one run of `count` for each tap.
    static void filter_row(const T* gathered, const Weight* weights, size_t count, float* out) {
        for (size_t i = 0; i < count; ++i) {
            const auto term = [&](int t) {
                return gathered[gathered_position(Taps, count, i, t)] * weights[t * count + i];
            };
            float even = term(0), odd = term(1);
            for (int t = 2; t < Taps; t += 2) {
                even += term(t);
                odd += term(t + 1);
            }
            out[i] = even + odd;
        }
    }

    static void combine_rows(const float* const* rows, const Weight* weights, size_t count, T* out) {
        for (size_t i = 0; i < count; ++i) {
            float sum = rows[0][i] * weights[0];
            for (int t = 1; t < Taps; ++t) sum += rows[t][i] * weights[t];
            out[i] = to_sample<T>(sum);
        }
    }
};

/// Integers are interpolated with 14-bit weights. Only the second tap's weight counts: the first has the rest.
template <typename T>
struct LinearFilter {
    static constexpr int kTaps = 2;
    static constexpr int kWeightBits = 14;
    static constexpr int kOne = 1 << kWeightBits;
    /// The fraction that the rows keep between the passes.
    static constexpr int kFractionBits = sizeof(T) == 1 ? 6 : 0;
    using Sample = T;
    using Weight = int16_t;
    using Intermediate = std::conditional_t<sizeof(T) == 1, int16_t, T>;

    static Weight weight(double exact) { return static_cast<Weight>(exact * kOne + 1e-7); }

    static int mix(int first, int second, int second_weight, int shift) {
        return (first * (kOne - second_weight) + second * second_weight + (1 << (shift - 1))) >> shift;
    }

    static void filter_row(const T* gathered, const Weight* weights, size_t count, Intermediate* out) {
        for (size_t i = 0; i < count; ++i) {
            const int value =
                mix(gathered[2 * i], gathered[2 * i + 1], weights[count + i], kWeightBits - kFractionBits);
            out[i] = static_cast<Intermediate>(value);
        }
    }

    static void combine_rows(const Intermediate* const* rows, const Weight* weights, size_t count, T* out) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<T>(mix(rows[0][i], rows[1][i], weights[1], kWeightBits + kFractionBits));
    }
};

template <>
struct LinearFilter<float> : FloatFilter<float, 2> {
    static void filter_row(const float* gathered, const float* weights, size_t count, float* out) {
        for (size_t i = 0; i < count; ++i)
            out[i] = gathered[2 * i] + (gathered[2 * i + 1] - gathered[2 * i]) * weights[count + i];
    }
};

}  // namespace kvx::resize
