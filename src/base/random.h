// Pseudo-random numbers by Knuth's subtractive method. They are good for names, not for secrets.
#pragma once

#include <array>
#include <cstdint>

namespace kovix {

class Random {
public:
    /// Seeded from the time since the system started.
    Random();
    /// The seed's sign does not count.
    explicit Random(int32_t seed);
    virtual ~Random() = default;

    /// From 0, or `min`, up to but not including the largest integer, or `max`.
    int32_t next();
    int32_t next(int32_t max);
    int32_t next(int32_t min, int32_t max);
    void nextBytes(uint8_t* buffer, int length);
    double nextDouble() { return sample(); }

protected:
    /// A number in [0, 1), from which all others are made.
    virtual double sample();

private:
    static constexpr int kLongLag = 55;
    static constexpr int kLagDistance = 31;

    std::array<int32_t, kLongLag> state_{};
    int index_ = 0;
};

}  // namespace kovix
