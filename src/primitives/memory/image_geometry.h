// Sizes and regions of pictures, in pixels.
#pragma once

#include <algorithm>

namespace kvx {

// Plain value types for picture sizes and regions, which store whatever they are given; the tests
// are separate calls.
struct ImageSize {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    int shorter_side() const { return std::min(width, height); }
    bool operator==(const ImageSize&) const = default;
};

struct ImageRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool valid() const { return x >= 0 && y >= 0 && width > 0 && height > 0; }
    bool starts_inside(ImageSize image) const { return x < image.width && y < image.height; }
    // Cuts only at the right and bottom, so `valid` and `starts_inside` must hold first: x = 12 in
    // a picture 10 wide gives a width of -2.
    ImageRect clipped_to(ImageSize image) const {
        return {x, y, std::min(width, image.width - x), std::min(height, image.height - y)};
    }
    bool operator==(const ImageRect&) const = default;
};

}  // namespace kvx
