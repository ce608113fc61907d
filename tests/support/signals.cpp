/*
 * Makes test signals by formula or from a seeded generator, so equal arguments give equal samples.
 * The clip makers size the byte buffer from the frame layout first, then fill it. Moving pictures
 * are painted through plane views that point into that buffer, so resizing it invalidates them.
 */
#include "support/signals.h"

#include <cmath>
#include <numbers>
#include <random>

namespace support {
namespace {

// Rounds up, so an odd edge keeps its chroma sample: 5 gives 3.
int halved(int size) {
    return (size + 1) / 2;
}

// The waves add at most 45 + 34 to 128, so values stay within 49 to 207, and inverted ones within
// 48 to 206; neither needs clipping to 8 bits.
double texture(double x, double y, int component) {
    const double swell = 45 * std::sin(0.11 * x + component) * std::cos(0.07 * y + 2 * component);
    const double detail = 22 * std::sin(0.53 * x + 0.31 * y) + 12 * std::sin(0.9 * y - 0.002 * x * x);
    return 128 + swell + (component == 0 ? detail : detail / 4);
}

void paint(kvx::Plane<uint8_t> plane, int component, int time) {
    const int scale = component == 0 ? 1 : 2;
    for (int row = 0; row < plane.height; ++row) {
        for (int column = 0; column < plane.width; ++column) {
            // Chroma positions are scaled to luma units, so that the square and texture line up in
            // all three planes.
            const int x = column * scale, y = row * scale;
            // The mask wraps negative offsets too, -3 becoming 61, so the square repeats every 64
            // luma samples while moving 3 right and 1 down per frame.
            const int square_x = (x - 3 * time) & 63, square_y = (y - time) & 63;
            const bool in_square = square_x < 20 && square_y < 20;
            const double value = in_square ? 255 - texture(2 * square_x, 2 * square_y, component)
                                           : texture(x + 1.25 * time, y + 0.5 * time, component);
            plane.at(column, row) = static_cast<uint8_t>(std::lround(value));
        }
    }
}

}  // namespace

size_t Clip::frame_size() const {
    return width * height + 2 * halved(width) * halved(height);
}

std::span<const uint8_t> Clip::frame(int index) const {
    return std::span(bytes).subspan(index * frame_size(), frame_size());
}

kvx::Plane<uint8_t> Clip::plane(int index, int component) {
    uint8_t* const luma = bytes.data() + index * frame_size();
    if (component == 0) return {luma, width, width, height};
    const int chroma_width = halved(width), chroma_height = halved(height);
    // Cr follows Cb: at 5x3, luma takes 15 bytes and each chroma plane 6, so they start at 15 and
    // 21.
    return {luma + width * height + (component - 1) * chroma_width * chroma_height, chroma_width, chroma_width,
            chroma_height};
}

Clip moving_clip(int width, int height, int frame_count) {
    Clip clip{width, height};
    clip.bytes.resize(frame_count * clip.frame_size());
    for (int index = 0; index < frame_count; ++index)
        for (int component = 0; component < 3; ++component) paint(clip.plane(index, component), component, index);
    return clip;
}

Clip noise_clip(int width, int height, int frame_count) {
    Clip clip{width, height};
    clip.bytes = random_bytes(frame_count * clip.frame_size());
    return clip;
}

std::vector<int16_t> tones(const std::vector<double>& frequencies, int sample_rate, int frame_count, double amplitude) {
    std::vector<int16_t> samples;
    for (int n = 0; n < frame_count; ++n) {
        for (const double frequency : frequencies) {
            const double phase = 2 * std::numbers::pi * frequency * n / sample_rate;
            // An amplitude of up to 1 keeps the peak within 32767, so the cast can't overflow.
            samples.push_back(static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(phase))));
        }
    }
    return samples;
}

Bytes random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace support
