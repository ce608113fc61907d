#include "primitives/audio/resample/phase_filter.h"

#include <cstring>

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
    Doubles vector;
    std::memcpy(&vector, values, sizeof vector);
    return vector;
}

Doubles load(const float* values) {
#if KVX_VARIANT == 4
    return _mm256_cvtps_pd(_mm_loadu_ps(values));
#else
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))));
#endif
}

template <int Windows>
void filter_windows(const double* samples, ptrdiff_t window_step, std::span<const float> taps, double* sums) {
    Doubles partial[Windows][kVectors] = {};
    const size_t vectorised = taps.size() - taps.size() % kPartialSums;
    for (size_t i = 0; i < vectorised; i += kPartialSums) {
        for (int v = 0; v < kVectors; ++v) {
            const size_t tap = i + v * kLanes;
            const Doubles weights = load(&taps[tap]);
            for (int w = 0; w < Windows; ++w) partial[w][v] += weights * load(samples + w * window_step + tap);
        }
    }
    for (int w = 0; w < Windows; ++w) {
        double sum = 0;
        for (int p = 0; p < kPartialSums; ++p) sum += partial[w][p / kLanes][p % kLanes];
        for (size_t tap = vectorised; tap < taps.size(); ++tap) sum += taps[tap] * samples[w * window_step + tap];
        sums[w] = sum;
    }
}

}  // namespace

void filter_windows_f64(const double* samples, ptrdiff_t window_step, std::span<const float> taps,
                        std::span<double> sums) {
    // As many windows at once as keep eight registers of partial sums busy. They share the loads of the taps.
    constexpr int kGroup = 8 / kVectors;
    ptrdiff_t w = 0;
    for (; w + kGroup <= std::ssize(sums); w += kGroup) {
        filter_windows<kGroup>(samples + w * window_step, window_step, taps, &sums[w]);
    }
    for (; w < std::ssize(sums); ++w) filter_windows<1>(samples + w * window_step, window_step, taps, &sums[w]);
}

KVX_VARIANT_END
}  // namespace kvx
