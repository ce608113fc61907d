// The two ranges of 8-bit YCbCr: full range, where the samples span their bits (0 to 255, as JFIF has them), and the
// video range of ITU-R BT.601 (luma 16 to 235, colour differences 16 to 240 about 128).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "primitives/memory/plane.h"

namespace kvx {

/// What a byte of a plane's row holds.
enum class SampleRole : uint8_t { kLuma, kChroma, kOther };

/// Maps each sample to the nearest level of the other range, halves away from black and from the middle of the colour
/// differences; video-range samples beyond their range are limited to the full range.
class RangeConversion {
public:
    explicit RangeConversion(bool to_video_range);

    /// From `from` into `to`, which may be the same plane and is as large. The roles of the bytes of a row repeat
    /// `roles` from its first byte on.
    void convert(Plane<const uint8_t> from, Plane<uint8_t> to, std::span<const SampleRole> roles) const;

    uint8_t operator()(SampleRole role, uint8_t sample) const { return tables_[static_cast<int>(role)][sample]; }

private:
    bool to_video_range_;
    std::array<std::array<uint8_t, 256>, 3> tables_;
};

}  // namespace kvx
