#include "primitives/color/sample_range.h"

#include <algorithm>

namespace kvx {
namespace {

constexpr int kLumaFloor = 16;
constexpr int kLumaSpan = 219;    // 16 to 235
constexpr int kChromaSpan = 224;  // 16 to 240
constexpr int kChromaZero = 128;
constexpr int kFullSpan = 255;

/// value · numerator / denominator, to the nearest integer, halves away from zero.
constexpr int scaled(int value, int numerator, int denominator) {
    const int twice = 2 * value * numerator;
    return twice >= 0 ? (twice + denominator) / (2 * denominator) : -((-twice + denominator) / (2 * denominator));
}

constexpr uint8_t to_byte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

RangeConversion::RangeConversion(bool to_video_range) {
    for (int sample = 0; sample < 256; ++sample) {
        const int chroma = sample - kChromaZero;
        if (to_video_range) {
            tables_[0][sample] = to_byte(kLumaFloor + scaled(sample, kLumaSpan, kFullSpan));
            tables_[1][sample] = to_byte(kChromaZero + scaled(chroma, kChromaSpan, kFullSpan));
        } else {
            tables_[0][sample] = to_byte(scaled(sample - kLumaFloor, kFullSpan, kLumaSpan));
            tables_[1][sample] = to_byte(kChromaZero + scaled(chroma, kFullSpan, kChromaSpan));
        }
        tables_[2][sample] = static_cast<uint8_t>(sample);
    }
}

void RangeConversion::convert(Plane<uint8_t> plane, std::span<const SampleRole> roles) const {
    if (roles.size() == 1) {
        const std::array<uint8_t, 256>& table = tables_[static_cast<int>(roles[0])];
        for (int y = 0; y < plane.height; ++y)
            for (uint8_t& sample : plane.samples(y)) sample = table[sample];
        return;
    }
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.row(y);
        for (int x = 0; x < plane.width; ++x) row[x] = (*this)(roles[x % roles.size()], row[x]);
    }
}

}  // namespace kvx
