/*
 * Computes dot products of double-precision sample windows with single-precision taps, several
 * windows per pass. Both entry points cut their output into groups of kGroup, hand each group to
 * one template, and send the leftovers through that template singly. A window's products are added
 * in the same order whether it is grouped or alone and whatever the register width. Nothing is
 * kept between calls.
 */
#include "primitives/audio/resample/phase_filter.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// Tap i of a window is added to its partial sum i % 8, whatever the width of a register.
constexpr int kPartialSums = 8;
constexpr int kLanes = kVariant >= Variant::kAvx ? 4 : 2;
constexpr int kVectors = kPartialSums / kLanes;

using Doubles = double __attribute__((vector_size(kLanes * sizeof(double))));

Doubles load(const double* values) {
    // Copying through memcpy lets the samples start at any address, with no alignment to a whole
    // vector.
    Doubles vector;
    std::memcpy(&vector, values, sizeof vector);
    return vector;
}

Doubles load(const float* values) {
#if KVX_VARIANT == 4
    return _mm256_cvtps_pd(_mm_loadu_ps(values));
#else
    // Loads just eight bytes, the two floats that are widened, so it never reads beyond the last
    // tap of a full run of eight.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))));
#endif
}

/// The windows' taps: one run for all, or one for each.
struct SharedTaps {
    const float* taps;
    const float* of(int) const { return taps; }
};

struct TapsOfEach {
    const float* const* taps;
    const float* of(int window) const { return taps[window]; }
};

template <int Windows, typename Taps>
void filter_windows(const double* const (&windows)[Windows], Taps taps, size_t tap_count, double* sums) {
    Doubles partial[Windows][kVectors] = {};
    // With 21 taps, 16 go through the vectors and the last five are added singly; below eight taps
    // the vector loop does not run.
    const size_t vectorised = tap_count - tap_count % kPartialSums;
    for (size_t i = 0; i < vectorised; i += kPartialSums) {
        for (int v = 0; v < kVectors; ++v) {
            const size_t tap = i + v * kLanes;
            if constexpr (std::is_same_v<Taps, SharedTaps>) {
                // One load and widening of the taps serves the whole group here, whereas separate
                // taps need a load for each window.
                const Doubles weights = load(taps.of(0) + tap);
                for (int w = 0; w < Windows; ++w) partial[w][v] += weights * load(windows[w] + tap);
            } else {
                for (int w = 0; w < Windows; ++w) partial[w][v] += load(taps.of(w) + tap) * load(windows[w] + tap);
            }
        }
    }
    for (int w = 0; w < Windows; ++w) {
        double sum = 0;
        // Partial sum 5 is lane 1 of register 1 with four lanes, but lane 1 of register 2 with
        // two.
        for (int p = 0; p < kPartialSums; ++p) sum += partial[w][p / kLanes][p % kLanes];
        for (size_t tap = vectorised; tap < tap_count; ++tap) sum += taps.of(w)[tap] * windows[w][tap];
        sums[w] = sum;
    }
}

/// As many windows at once as keep eight registers of partial sums busy.
constexpr int kGroup = 8 / kVectors;

}  // namespace

void filter_windows_f64(const double* samples, ptrdiff_t window_step, std::span<const float> taps,
                        std::span<double> sums) {
    // The windows share the loads of the taps.
    const SharedTaps shared{taps.data()};
    // Signed, like window_step, so that a negative step walks backwards through the samples.
    ptrdiff_t w = 0;
    for (; w + kGroup <= std::ssize(sums); w += kGroup) {
        const double* windows[kGroup];
        for (int i = 0; i < kGroup; ++i) windows[i] = samples + (w + i) * window_step;
        filter_windows<kGroup>(windows, shared, taps.size(), &sums[w]);
    }
    for (; w < std::ssize(sums); ++w) filter_windows<1>({samples + w * window_step}, shared, taps.size(), &sums[w]);
}

void filter_phases_f64(std::span<const double* const> windows, std::span<const float* const> taps, size_t tap_count,
                       std::span<double> sums) {
    size_t w = 0;
    for (; w + kGroup <= sums.size(); w += kGroup) {
        const double* group[kGroup];
        std::copy_n(&windows[w], kGroup, group);
        // Advancing the pointer list by w makes the group's window 0 find the taps of window w.
        filter_windows<kGroup>(group, TapsOfEach{&taps[w]}, tap_count, &sums[w]);
    }
    for (; w < sums.size(); ++w) filter_windows<1>({windows[w]}, TapsOfEach{&taps[w]}, tap_count, &sums[w]);
}

KVX_VARIANT_END
}  // namespace kvx
