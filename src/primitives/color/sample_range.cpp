#include "primitives/color/sample_range.h"

#include <algorithm>

#include "primitives/signal/fixed_point.h"

namespace kvx {
namespace {

constexpr int kLumaFloor = 16;
constexpr int kLumaSpan = 219;    // 16 to 235
constexpr int kChromaSpan = 224;  // 16 to 240
constexpr int kChromaZero = 128;
constexpr int kFullSpan = 255;

// Towards video range no level lies halfway, as 255 is odd, so rounding is adding half less a little and truncating;
// the sums stay below 2^16, in which the compiler divides whole rows at once.
constexpr uint8_t luma_to_video_range(uint16_t sample) {
    return static_cast<uint8_t>((kLumaSpan * sample + kLumaFloor * kFullSpan + kFullSpan / 2) / kFullSpan);
}
constexpr uint8_t chroma_to_video_range(uint16_t sample) {
    // 224 · (sample − 128), lifted by 128 · 255 to stay positive.
    constexpr int kLift = kChromaZero * kFullSpan - kChromaSpan * kChromaZero;
    return static_cast<uint8_t>((kChromaSpan * sample + kLift + kFullSpan / 2) / kFullSpan);
}

/// value · numerator / denominator, to the nearest integer, halves away from zero.
constexpr int scaled(int value, int numerator, int denominator) {
    const int twice = 2 * value * numerator;
    return twice >= 0 ? (twice + denominator) / (2 * denominator) : -((-twice + denominator) / (2 * denominator));
}

template <typename Map>
void map_rows(Plane<const uint8_t> from, Plane<uint8_t> to, Map map) {
    for (int y = 0; y < from.height; ++y) {
        const uint8_t* source = from.row(y);
        uint8_t* target = to.row(y);
        for (int x = 0; x < from.width; ++x) target[x] = map(source[x]);
    }
}

}  // namespace

RangeConversion::RangeConversion(bool to_video_range) : to_video_range_(to_video_range) {
    for (int sample = 0; sample < 256; ++sample) {
        if (to_video_range) {
            tables_[0][sample] = luma_to_video_range(static_cast<uint16_t>(sample));
            tables_[1][sample] = chroma_to_video_range(static_cast<uint16_t>(sample));
        } else {
            tables_[0][sample] = vec::saturate<uint8_t>(scaled(sample - kLumaFloor, kFullSpan, kLumaSpan));
            tables_[1][sample] =
                vec::saturate<uint8_t>(kChromaZero + scaled(sample - kChromaZero, kFullSpan, kChromaSpan));
        }
        tables_[2][sample] = static_cast<uint8_t>(sample);
    }
}

void RangeConversion::convert(Plane<const uint8_t> from, Plane<uint8_t> to, std::span<const SampleRole> roles) const {
    if (roles.size() == 1 && to_video_range_ && roles[0] != SampleRole::kOther) {
        if (roles[0] == SampleRole::kLuma) return map_rows(from, to, luma_to_video_range);
        return map_rows(from, to, chroma_to_video_range);
    }
    if (roles.size() == 1) {
        const std::array<uint8_t, 256>& table = tables_[static_cast<int>(roles[0])];
        return map_rows(from, to, [&](uint8_t sample) { return table[sample]; });
    }
    for (int y = 0; y < from.height; ++y) {
        const uint8_t* source = from.row(y);
        uint8_t* target = to.row(y);
        for (int x = 0; x < from.width; ++x) target[x] = (*this)(roles[x % roles.size()], source[x]);
    }
}

}  // namespace kvx
