// What the bits of a motion vector weigh against distortion.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "media/h264enc/motion/motion.h"
#include "media/h264enc/motion/search_settings.h"

namespace kvx::h264::enc {

/// No search goes further than this from the macroblock, in whole samples.
inline constexpr int kMaxSearchDistance = 127;

/// The length of se(v).
constexpr int signed_code_bits(int value) {
    return 2 * static_cast<int>(std::bit_width(static_cast<unsigned>(value < 0 ? -value : value))) + 1;
}

/// The cost of one bit in absolute differences, by QP'Y.
inline constexpr std::array<uint8_t, 52> kMotionLambda = {
    1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
    5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

/// The cost of the vectors of one search, which are coded against one predictor.
class VectorCost {
public:
    VectorCost(MotionVector predictor, int lambda)
        : x_bits_(bits_against(predictor.x)), y_bits_(bits_against(predictor.y)), lambda_(lambda) {}

    /// For a vector in quarter samples, a few of them beyond kMaxSearchDistance at most.
    int operator()(Point vector) const { return lambda_ * (x_bits_[vector.x] + y_bits_[vector.y]); }

    /// The costs of the vectors around one, with the tables looked up from there.
    class Around {
    public:
        /// For an offset from the centre, in quarter samples.
        int operator()(Point offset) const { return lambda_ * (x_bits_[offset.x] + y_bits_[offset.y]); }

    private:
        friend class VectorCost;
        Around(const uint8_t* x_bits, const uint8_t* y_bits, int lambda)
            : x_bits_(x_bits), y_bits_(y_bits), lambda_(lambda) {}
        const uint8_t* x_bits_;
        const uint8_t* y_bits_;
        int lambda_;
    };
    Around around(Point centre) const { return {x_bits_ + centre.x, y_bits_ + centre.y, lambda_}; }

private:
    static constexpr int kMaxPredictor = 1000;
    static constexpr int kMaxDifference = 1536;
    static_assert(kMaxPredictor + 4 * (kMaxSearchDistance + 2) <= kMaxDifference);

    static constexpr auto kBits = [] {
        std::array<uint8_t, 2 * kMaxDifference + 1> bits{};
        for (int d = -kMaxDifference; d <= kMaxDifference; ++d)
            bits[d + kMaxDifference] = static_cast<uint8_t>(signed_code_bits(d));
        return bits;
    }();

    static const uint8_t* bits_against(int predictor) {
        return kBits.data() + kMaxDifference - std::clamp(predictor, -kMaxPredictor, kMaxPredictor);
    }

    const uint8_t* x_bits_;
    const uint8_t* y_bits_;
    int lambda_;
};

}  // namespace kvx::h264::enc
