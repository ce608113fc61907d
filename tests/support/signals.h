// Small, repeatable pictures and sounds to encode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "primitives/memory/plane.h"
#include "support/files.h"

namespace support {

/// 8-bit planar 4:2:0 frames, back to back without padding.
struct Clip {
    int width = 0;
    int height = 0;
    Bytes bytes;

    size_t frame_size() const;
    int frame_count() const { return static_cast<int>(bytes.size() / frame_size()); }
    std::span<const uint8_t> frame(int index) const;
    /// Component 0 is luma, 1 Cb and 2 Cr.
    kvx::Plane<uint8_t> plane(int index, int component);
};

/// A coloured texture that pans by fractions of a sample, crossed by a square that moves the other way.
Clip moving_clip(int width, int height, int frame_count);
/// Uniform noise: the worst case for an encoder.
Clip noise_clip(int width, int height, int frame_count);

/// Interleaved sines, one frequency for each channel. `amplitude` is a fraction of full scale.
std::vector<int16_t> tones(const std::vector<double>& frequencies, int sample_rate, int frame_count,
                           double amplitude = 0.25);

Bytes random_bytes(size_t count, unsigned seed = 1);

}  // namespace support
