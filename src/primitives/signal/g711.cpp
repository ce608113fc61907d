#include "primitives/signal/g711.h"

#include <algorithm>
#include <array>
#include <bit>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace {

// A code is a sign (set for positive samples), a 3-bit segment and a 4-bit step; some of its bits are inverted for
// transmission. Each law maps between the magnitude of a 16-bit sample and the segment and step.
constexpr int kPositive = 0x80;

struct MuLaw {
    static constexpr int kInvertedBits = 0x7F;
    static constexpr int kIgnoredBits = 2;
    static constexpr int kBias = 132;  // Makes every segment start at a power of two.

    static constexpr int expand(int segment, int step) { return (((step << 3) + kBias) << segment) - kBias; }

    static constexpr int compress(unsigned magnitude) {
        const unsigned biased = std::min(magnitude + kBias, 32767u);
        const int segment = static_cast<int>(std::bit_width(biased >> 8));
        return segment << 4 | (biased >> (segment + 3) & 15);
    }
};

struct ALaw {
    static constexpr int kInvertedBits = 0x55;
    static constexpr int kIgnoredBits = 3;

    static constexpr int expand(int segment, int step) {
        const int middle = (step << 4) + 8;
        return segment == 0 ? middle : (middle + 256) << (segment - 1);
    }

    static constexpr int compress(unsigned magnitude) {
        const int segment = static_cast<int>(std::bit_width(magnitude >> 8));
        return segment << 4 | (magnitude >> (std::max(segment, 1) + 3) & 15);
    }
};

template <typename Law>
PrimitiveStatus expand(const uint8_t* src, int16_t* dst, int n) {
    static constexpr auto kSamples = [] {
        std::array<int16_t, 256> samples{};
        for (int code = 0; code < 256; ++code) {
            const int magnitude = Law::expand(code >> 4 & 7, code & 15);
            samples[code ^ Law::kInvertedBits] = static_cast<int16_t>(code & kPositive ? magnitude : -magnitude);
        }
        return samples;
    }();
    return vec::map(
        dst, n, [](uint8_t code) { return kSamples[code]; }, src);
}

template <typename Law>
PrimitiveStatus compress(const int16_t* src, uint8_t* dst, int n) {
    static constexpr auto kCodes = [] {
        std::array<uint8_t, (32768 >> Law::kIgnoredBits)> codes{};
        for (unsigned i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<uint8_t>(Law::compress(i << Law::kIgnoredBits) ^ Law::kInvertedBits);
        return codes;
    }();
    const auto code = [](int sample) {
        // The one's complement, not the negation: 0 and -1 have the same magnitude.
        const int sign = sample >> 15;
        return kCodes[(sample ^ sign) >> Law::kIgnoredBits] | (kPositive & ~sign);
    };
    return vec::map(dst, n, code, src);
}

}  // namespace

PrimitiveStatus convert_mulaw_to_s16(const uint8_t* src, int16_t* dst, int n) {
    return expand<MuLaw>(src, dst, n);
}

PrimitiveStatus convert_alaw_to_s16(const uint8_t* src, int16_t* dst, int n) {
    return expand<ALaw>(src, dst, n);
}

PrimitiveStatus convert_s16_to_mulaw(const int16_t* src, uint8_t* dst, int n) {
    return compress<MuLaw>(src, dst, n);
}

PrimitiveStatus convert_s16_to_alaw(const int16_t* src, uint8_t* dst, int n) {
    return compress<ALaw>(src, dst, n);
}

}  // namespace kvx
