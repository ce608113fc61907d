#include "primitives/resize/whole_taps.h"

#include <cmath>
#include <limits>

namespace kvx::resize {
namespace {

constexpr int kTaps = 4;
constexpr float kScale = 128;

/// Whether two taps' products with samples of up to 255 sum within 16 bits, as a byte multiply of pairs leaves them.
bool pair_fits(int first, int second) {
    const int positive = std::max(first, 0) + std::max(second, 0);
    const int negative = std::min(first, 0) + std::min(second, 0);
    return 255 * positive <= std::numeric_limits<int16_t>::max() &&
           255 * negative >= std::numeric_limits<int16_t>::min();
}

}  // namespace

AlignedVector<int8_t> whole_tap_weights(const float* weights, size_t count) {
    AlignedVector<int8_t> whole(kTaps * count);
    for (size_t i = 0; i < count; ++i) {
        for (int t = 0; t < kTaps; ++t) {
            const float scaled = weights[t * count + i] * kScale;  // Exact: a power of two.
            if (scaled != std::trunc(scaled) || std::abs(scaled) > std::numeric_limits<int8_t>::max()) return {};
            whole[kTaps * i + t] = static_cast<int8_t>(scaled);
        }
        const int8_t* taps = &whole[kTaps * i];
        if (!pair_fits(taps[0], taps[1]) || !pair_fits(taps[2], taps[3])) return {};
    }
    return whole;
}

}  // namespace kvx::resize
