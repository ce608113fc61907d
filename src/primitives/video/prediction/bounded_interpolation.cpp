/*
 * Predicts a luma block at a quarter-sample vector, also where the filters reach beyond the
 * picture. The entry point splits the vector into whole and fractional parts and works out which
 * source samples the filters may need. If these lie in the picture, it filters in place; otherwise
 * it first gathers them, with repeated edges, in a small window on the stack and filters that.
 * Both paths share one interpolation routine.
 */
#include "primitives/video/prediction/bounded_interpolation.h"

#include <algorithm>

#include "primitives/dispatch/variant_scope.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/video/prediction/picture_edges.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// The whole samples from two before to three behind a block of 16 in each direction.
constexpr int kWindowMargin = 5, kWindowStep = 32;

/// Output samples at fraction (fx, fy) of the source block that starts at `p`. H, V and J are the horizontal,
/// vertical and centre half samples, times 8, 8 and 64, unrounded.
void interpolate(const uint8_t* p, ptrdiff_t step, uint8_t* out, ptrdiff_t out_step, int width, int height, int fx,
                 int fy) {
    const auto P = [&](int x, int y) { return static_cast<int>(p[y * step + x]); };
    const auto H = [&](int x, int y) { return -P(x - 1, y) + 5 * P(x, y) + 5 * P(x + 1, y) - P(x + 2, y); };
    const auto V = [&](int x, int y) { return -P(x, y - 1) + 5 * P(x, y) + 5 * P(x, y + 1) - P(x, y + 2); };
    // Filters the unrounded H values vertically, so the gains multiply to 64 and rounding happens
    // only once, at the end.
    const auto J = [&](int x, int y) { return -H(x, y - 1) + 5 * H(x, y) + 5 * H(x, y + 1) - H(x, y + 2); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value;
            switch (4 * fy + fx) {
                case 0: value = P(x, y); break;
                case 2: value = (H(x, y) + 4) >> 3; break;
                case 8: value = (V(x, y) + 4) >> 3; break;
                case 10: value = (J(x, y) + 32) >> 6; break;
                // Weights 1, 7, 7, 1 over the half sample before, the whole sample, the half
                // sample after and the next whole sample. H already carries a factor of 8, so the
                // whole samples get 56 and 8; the total is 128.
                case 1: value = (H(x - 1, y) + 56 * P(x, y) + 7 * H(x, y) + 8 * P(x + 1, y) + 64) >> 7; break;
                case 3: value = (8 * P(x, y) + 7 * H(x, y) + 56 * P(x + 1, y) + H(x + 1, y) + 64) >> 7; break;
                case 4: value = (V(x, y - 1) + 56 * P(x, y) + 7 * V(x, y) + 8 * P(x, y + 1) + 64) >> 7; break;
                case 12: value = (8 * P(x, y) + 7 * V(x, y) + 56 * P(x, y + 1) + V(x, y + 1) + 64) >> 7; break;
                // The same filter between half samples: J carries 64 and H carries 8, so H gets
                // the additional 8 and the total is 1024.
                case 6: value = (J(x, y - 1) + 56 * H(x, y) + 7 * J(x, y) + 8 * H(x, y + 1) + 512) >> 10; break;
                case 14: value = (8 * H(x, y) + 7 * J(x, y) + 56 * H(x, y + 1) + J(x, y + 1) + 512) >> 10; break;
                case 9: value = (J(x - 1, y) + 56 * V(x, y) + 7 * J(x, y) + 8 * V(x + 1, y) + 512) >> 10; break;
                case 11: value = (8 * V(x, y) + 7 * J(x, y) + 56 * V(x + 1, y) + J(x + 1, y) + 512) >> 10; break;
                // A diagonal quarter takes the whole sample at the nearest corner, scaled by 64 to
                // match J.
                case 5: value = (64 * P(x, y) + J(x, y) + 64) >> 7; break;
                case 7: value = (64 * P(x + 1, y) + J(x, y) + 64) >> 7; break;
                case 13: value = (64 * P(x, y + 1) + J(x, y) + 64) >> 7; break;
                default: value = (64 * P(x + 1, y + 1) + J(x, y) + 64) >> 7; break;
            }
            // The negative taps can overshoot: samples 0, 255, 255, 0 give (2550 + 4) >> 3 = 319.
            out[y * out_step + x] = vec::saturate<uint8_t>(value);
        }
    }
}

}  // namespace

PrimitiveStatus interpolate_luma_block_bounded_avs_u8(const BoundedInterpolation* block) {
    if (!block || !block->source || !block->destination) return PrimitiveStatus::kNullPointer;
    const int width = block->block_width, height = block->block_height;
    if ((width != 8 && width != 16) || (height != 8 && height != 16)) return PrimitiveStatus::kBadSize;
    // The shift rounds down and the mask is never negative, so the parts also fit negative
    // vectors: -5 gives -2 whole samples and fraction 3, as -8 + 3 = -5.
    const int ix = block->vector_x >> 2, fx = block->vector_x & 3, iy = block->vector_y >> 2, fy = block->vector_y & 3;
    // Only a direction with a fraction is filtered, so only there does the window start two
    // samples early and grow by the margin.
    const int x0 = block->block_x + ix - (fx ? 2 : 0), y0 = block->block_y + iy - (fy ? 2 : 0);
    const int window_width = width + (fx ? kWindowMargin : 0), window_height = height + (fy ? kWindowMargin : 0);
    // A zero vector skips the range test and relies on the caller for the block's position.
    const bool inside =
        (block->vector_x == 0 && block->vector_y == 0) ||
        (x0 >= 0 && y0 >= 0 && x0 + window_width <= block->plane_width && y0 + window_height <= block->plane_height);
    if (inside) {
        const uint8_t* origin =
            block->source + ptrdiff_t{block->block_y + iy} * block->source_step + block->block_x + ix;
        interpolate(origin, block->source_step, block->destination, block->destination_step, width, height, fx, fy);
        return PrimitiveStatus::kOk;
    }
    // Room for the largest case, 21 rows of 21 samples, each row padded to the step of 32.
    alignas(32) uint8_t window[(16 + kWindowMargin) * kWindowStep];
    copy_block_clamped({block->source, block->source_step, block->plane_width, block->plane_height}, x0, y0,
                       {window, kWindowStep, window_width, window_height});
    // Skips the leading margin, so that the filters find their earlier samples inside the window.
    interpolate(window + (fy ? 2 : 0) * kWindowStep + (fx ? 2 : 0), kWindowStep, block->destination,
                block->destination_step, width, height, fx, fy);
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
