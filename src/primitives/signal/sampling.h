// Changing the sample rate by an integer factor, without filtering. The phase (0 to factor - 1) lets a signal be fed
// in blocks of any size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace vec {

template <typename T>
PrimitiveStatus check_sampling(const T* src, int n, const T* dst, const int* dst_length, int factor, const int* phase) {
    if (const auto status = check(n, src, dst, dst_length, phase); failed(status)) return status;
    if (factor < 1) return PrimitiveStatus::kBadSamplingFactor;
    return *phase >= 0 && *phase < factor ? PrimitiveStatus::kOk : PrimitiveStatus::kBadSamplingPhase;
}

/// dst[phase + i * factor] = src[i], with zeros between. Whole periods are produced, so the phase never changes.
template <typename T>
PrimitiveStatus upsample(const T* src, int n, T* dst, int* dst_length, int factor, const int* phase) {
    if (const auto status = check_sampling(src, n, dst, dst_length, factor, phase); failed(status)) return status;
    if (n > std::numeric_limits<int>::max() / factor) return PrimitiveStatus::kBadSize;
    *dst_length = n * factor;
    if (factor > 1) std::fill_n(dst, *dst_length, T{});
    for (int i = 0; i < n; ++i) dst[*phase + i * factor] = src[i];
    return PrimitiveStatus::kOk;
}

/// dst[i] = src[phase + i * factor]; the phase becomes the position of the next sample in the next block.
template <typename T>
PrimitiveStatus downsample(const T* src, int n, T* dst, int* dst_length, int factor, int* phase) {
    if (const auto status = check_sampling(src, n, dst, dst_length, factor, phase); failed(status)) return status;
    int count = 0;
    int64_t position = *phase;
    for (; position < n; position += factor) dst[count++] = src[position];
    *dst_length = count;
    *phase = static_cast<int>(position - n);
    return PrimitiveStatus::kOk;
}

}  // namespace vec

inline constexpr auto upsample_f32 = vec::upsample<float>;
inline constexpr auto upsample_f64 = vec::upsample<double>;
inline constexpr auto upsample_s16 = vec::upsample<int16_t>;
inline constexpr auto upsample_complex_f32 = vec::upsample<Complex32>;
inline constexpr auto upsample_complex_f64 = vec::upsample<std::complex<double>>;
inline constexpr auto downsample_f32 = vec::downsample<float>;

}  // namespace kvx
