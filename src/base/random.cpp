/*
 * Keeps the last 55 numbers in a ring and makes each new one by subtracting two of them. The seed
 * fills the ring, and `sample` then advances it; the public methods scale what `sample` returns.
 * Equal seeds give equal sequences. Drawing changes the ring, so threads that share a generator
 * need a lock.
 */
#include "base/random.h"

#include <algorithm>

#include "base/exception.h"
#include "base/numeric.h"
#include "base/time_span.h"

namespace kovix {
namespace {

constexpr int64_t kModulus = INT32_MAX;

/// Always in range, also for a seed above the seed constant.
int32_t subtract_modulo(int64_t a, int64_t b) {
    // The 64-bit operands keep the difference from overflowing; 3 - 5 gives 2147483645.
    return static_cast<int32_t>(a < b ? a - b + kModulus : a - b);
}

}  // namespace

Random::Random() : Random(static_cast<int32_t>(uptime_milliseconds() & INT32_MAX)) {}

Random::Random(int32_t seed) {
    constexpr int32_t kSeedConstant = 161'803'398;
    constexpr int kScatter = 21;
    constexpr int kWarmUpRounds = 4;

    int32_t previous = subtract_modulo(kSeedConstant, checked_abs(seed));
    int32_t current = 1;
    state_.back() = previous;
    for (int i = 1; i < kLongLag; ++i) {
        // 21 and 55 have no common factor, so `i` from 1 to 54 reaches each slot but the last
        // exactly once: 20, 41, 7 and so on.
        state_[kScatter * i % kLongLag - 1] = current;
        previous = std::exchange(current, subtract_modulo(previous, current));
    }
    for (int i = 0; i < kWarmUpRounds * kLongLag; ++i) Random::sample();
}

double Random::sample() {
    // The slot at `index_` holds the oldest number, from 55 draws ago; the other one is from 24
    // draws ago.
    const int32_t value = subtract_modulo(state_[index_], state_[(index_ + kLagDistance) % kLongLag]);
    state_[index_] = value;
    index_ = (index_ + 1) % kLongLag;
    return value * (1.0 / kModulus);
}

int32_t Random::next() {
    return next(INT32_MAX);
}

int32_t Random::next(int32_t max) {
    if (max < 0) throw ArgumentOutOfRangeException(L"Max value is less than min value.");
    return static_cast<int32_t>(sample() * max);
}

int32_t Random::next(int32_t min, int32_t max) {
    if (min > max) throw ArgumentOutOfRangeException(L"Min value is greater than max value.");
    if (min == max) return min;
    // The range is computed as a double since `max - min` may overflow. Conversion cuts toward
    // zero, so for -5 to 0 a sample of 0.9 gives -0.5 and then 0, which the limit turns into -1.
    return std::min(static_cast<int32_t>(sample() * (static_cast<double>(max) - min) + min), max - 1);
}

void Random::nextBytes(uint8_t* buffer, int length) {
    if (!buffer) throw ArgumentNullException(L"buffer");
    std::generate_n(buffer, length, [&] { return static_cast<uint8_t>(next(256)); });
}

}  // namespace kovix
