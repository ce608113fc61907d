// Compares every processor variant of a primitive with the generic one, on random and extreme data:
//
//     expect_variants_agree([](Trial& trial) {
//         const auto src = trial.plane<uint8_t>(16, 16), dst = trial.plane<uint8_t>(16, 16);
//         average_into_16x16_u8(src.data, src.stride, dst.data, dst.stride);
//     });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <list>
#include <optional>
#include <random>
#include <span>

#include "primitives/dispatch/cpu_features.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/memory/plane.h"

namespace support {

/// Calls `body` with each variant that this processor can run selected in turn, the generic one first. The AVX variant
/// runs three times where the processor has AVX2: without its AVX2 forms, with them, and with those that a processor
/// of 128-bit vector units keeps.
template <typename Body>
void for_each_variant(Body body) {
    const kvx::Variant selected = kvx::cpu_variant_index;
    const bool selected_avx2 = kvx::cpu_variant_avx2, selected_halved = kvx::cpu_variant_avx2_halved;
    const auto newest = static_cast<unsigned>(kvx::variant_for_features(kvx::query_cpu_features()));
    const bool has_avx2 = newest == static_cast<unsigned>(kvx::Variant::kAvx) && kvx::has_cpu_feature(kvx::kCpuAvx2);
    for (unsigned index = 0; index <= newest + 2 * has_avx2; ++index) {
        const bool avx2 = index > newest, halved = index > newest + 1;
        SCOPED_TRACE(testing::Message() << "variant " << std::min(index, newest) << (avx2 ? " with AVX2" : "")
                                        << (halved ? " in halves" : ""));
        kvx::cpu_variant_index = static_cast<kvx::Variant>(std::min(index, newest));
        kvx::cpu_variant_avx2 = avx2;
        kvx::cpu_variant_avx2_halved = halved;
        body();
    }
    kvx::cpu_variant_index = selected;
    kvx::cpu_variant_avx2 = selected_avx2;
    kvx::cpu_variant_avx2_halved = selected_halved;
}

/// The arguments and results of one call. The same seed gives the same data; buffers are surrounded by guard bytes.
class Trial {
public:
    // The engine's first value is the seed times 48271, which for the seeds of a run of trials (below 11122) lies in
    // the lowest quarter of its range, and the second wraps round only from seed 12: every trial's first choice (a
    // size, a mode) would be its least.
    explicit Trial(unsigned seed) : seed_(seed), random_(seed) { random_.discard(2); }

    /// Uniform in [low, high].
    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

    /// Values in [low, high], 32-byte aligned. Every fourth trial uses only the two extremes.
    template <typename T>
    std::span<T> array(size_t count, T low = std::numeric_limits<T>::lowest(), T high = std::numeric_limits<T>::max()) {
        const std::span<T> values(allocate<T>(count), count);
        fill(values, low, high);
        return values;
    }

    /// As `array`, with guard bytes between the rows too. Ask for the margin that a filter reads and take a `window`.
    template <typename T>
    kvx::Plane<T> plane(int width, int height, T low = std::numeric_limits<T>::lowest(),
                        T high = std::numeric_limits<T>::max()) {
        const int stride = kvx::round_up(width + 1, 16);
        const kvx::Plane<T> plane{allocate<T>(stride * height), stride, width, height};
        for (int y = 0; y < height; ++y) fill(plane.samples(y), low, high);
        return plane;
    }

    /// Adds a return value to what is compared.
    template <typename T>
    void record(const T& result) {
        *allocate<T>(1) = result;
    }

    bool guards_intact() const {
        return std::ranges::all_of(guards_, [](std::span<const uint8_t> guard) {
            return std::ranges::all_of(guard, [](uint8_t byte) { return byte == kGuardByte; });
        });
    }
    bool same_memory_as(const Trial& other) const { return buffers_ == other.buffers_; }

private:
    static constexpr size_t kGuardSize = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    template <typename T>
    T* allocate(size_t count) {
        const std::span<uint8_t> buffer = buffers_.emplace_back(count * sizeof(T) + 2 * kGuardSize, kGuardByte);
        guards_.push_back(buffer.first(kGuardSize));
        guards_.push_back(buffer.last(kGuardSize));
        return reinterpret_cast<T*>(buffer.data() + kGuardSize);
    }

    template <typename T>
    void fill(std::span<T> values, T low, T high) {
        for (T& value : values) {
            if (seed_ % 4 == 0) {
                value = between(0, 1) ? high : low;
            } else if constexpr (std::is_floating_point_v<T>) {
                value = std::lerp(low, high, std::generate_canonical<T, 24>(random_));
            } else {
                value = static_cast<T>(std::uniform_int_distribution<int64_t>(low, high)(random_));
            }
        }
    }

    unsigned seed_;
    std::minstd_rand random_;
    std::list<kvx::AlignedVector<uint8_t>> buffers_;
    std::vector<std::span<const uint8_t>> guards_;
};

/// Runs `call(trial)` in every variant and expects all of the trial's memory to end up the same.
template <typename Call>
void expect_variants_agree(Call call, unsigned trials = 40) {
    for (unsigned seed = 1; seed <= trials && !testing::Test::HasFailure(); ++seed) {
        std::optional<Trial> generic;
        for_each_variant([&] {
            Trial trial(seed);
            call(trial);
            EXPECT_TRUE(trial.guards_intact()) << "seed " << seed;
            if (generic) {
                EXPECT_TRUE(trial.same_memory_as(*generic)) << "seed " << seed;
            } else {
                generic = std::move(trial);
            }
        });
    }
}

}  // namespace support
