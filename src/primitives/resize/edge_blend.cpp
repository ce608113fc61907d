/*
 * Blends the one-pixel ring around an already interpolated block into the picture. `Coverage`
 * turns the region's fractional edges into a weight for each column and row, and the product of
 * the two is a ring pixel's weight. Colours come from the block's own border pixels, so the block
 * must hold its final values, and at least one pixel, before the call.
 */
#include "primitives/resize/edge_blend.h"

#include "primitives/resize/row_arithmetic.h"

namespace kvx::resize {
namespace {

/// How much of each pixel along an axis is covered, from the one before the block (-1) to the one after it.
class Coverage {
public:
    Coverage(double begin, double end, int length) : length_(length) {
        // A left edge of 2.25 covers 0.75 of pixel 2, and a right edge of 7.4 covers 0.4 of pixel
        // 7.
        const double first = begin - std::floor(begin), last = end - std::floor(end);
        before_ = first > kEdgeTolerance ? 1 - first : 0;
        after_ = last + kEdgeTolerance < 1 ? last : 0;
    }

    double at(int i) const { return i < 0 ? before_ : i < length_ ? 1 : after_; }

private:
    int length_;
    double before_;
    double after_;
};

}  // namespace

template <typename T>
void resize_edge_blend(Plane<T> picture, PixelLayout layout, ImageRect block, RegionEdges edges, EdgeBlend mode) {
    const Coverage columns(edges.left, edges.right, block.width), rows(edges.top, edges.bottom, block.height);
    const auto pixel = [&](int x, int y) { return &picture.at((block.x + x) * layout.step, block.y + y); };
    const auto blend = [&](int x, int y) {
        const double coverage = columns.at(x) * rows.at(y);
        // Leaving before `pixel` is called matters: an uncovered ring pixel may lie outside the
        // picture.
        if (coverage == 0) return;
        const T* nearest = pixel(std::clamp(x, 0, block.width - 1), std::clamp(y, 0, block.height - 1));
        T* target = pixel(x, y);
        for (int c = 0; c < layout.channels; ++c) {
            // For a nearest sample of 200, a coverage of 0.3 and 100 in the destination, the
            // result is 60 over zero and 130 over the destination.
            const float background = mode == EdgeBlend::kOverZero ? 0.0f : target[c];
            target[c] = to_sample<T>((nearest[c] - background) * static_cast<float>(coverage) + background);
        }
    };
    for (int x = -1; x <= block.width; ++x) {
        blend(x, -1);
        blend(x, block.height);
    }
    // The corners were done above; blending them again over the destination would weight them
    // twice.
    for (int y = 0; y < block.height; ++y) {
        blend(-1, y);
        blend(block.width, y);
    }
}

template void resize_edge_blend(Plane<uint8_t>, PixelLayout, ImageRect, RegionEdges, EdgeBlend);
template void resize_edge_blend(Plane<uint16_t>, PixelLayout, ImageRect, RegionEdges, EdgeBlend);
template void resize_edge_blend(Plane<int16_t>, PixelLayout, ImageRect, RegionEdges, EdgeBlend);
template void resize_edge_blend(Plane<float>, PixelLayout, ImageRect, RegionEdges, EdgeBlend);

}  // namespace kvx::resize
