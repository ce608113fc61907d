/*
 * Builds three reduced copies of a luma plane and surrounds each with repeated edge samples, so
 * that a reader may step up to the border's width outside the picture. The first is summed from
 * the full plane, the others from the sums of the level before. Levels must therefore be built in
 * ascending order, with the sums and their dimensions handed from one pass to the next. Level 0
 * stays empty.
 */
#include "media/vc1/encoder/estimation/downsampled_picture.h"

#include <algorithm>

namespace kvx::vc1 {

DownsampledPicture::DownsampledPicture(Plane<const uint8_t> luma, int width, int height) {
    // Sums of 2^i x 2^i samples, each level from the one before, rounded once: the area average of level 0.
    std::vector<int> sums, next;
    int sums_width = width, sums_height = height;
    for (int index = 1; index < kLevels; ++index) {
        Level& level = levels_[index];
        const int factor = 1 << index, area = factor * factor;
        // Rounded up so that a partial square still gets a sample: a width of 20 gives (20 + 7) /
        // 8 = 3 columns at level 3.
        level.width = (width + factor - 1) / factor;
        level.height = (height + factor - 1) / factor;
        next.assign(static_cast<size_t>(level.width) * level.height, 0);
        const auto sample = [&](int x, int y) {
            x = std::min(x, sums_width - 1);
            y = std::min(y, sums_height - 1);
            return index == 1 ? luma.at(x, y) : sums[y * sums_width + x];
        };
        const auto reduce_row = [&](const auto* upper, const auto* lower, int* out, int count) {
            for (int x = 0; x < count; ++x) out[x] = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
        };
        for (int y = 0; y < level.height; ++y) {
            // Inside, both rows and both columns of each square are there; the edges repeat the last ones.
            int x = 0;
            if (2 * y + 1 < sums_height) {
                // With 5 columns of sums and a level width of 3, this stops at 2, and the loop
                // below fills the last column by clamping.
                x = std::min(level.width, sums_width / 2);
                int* const out = &next[y * level.width];
                if (index == 1)
                    reduce_row(luma.row(2 * y), luma.row(2 * y + 1), out, x);
                else
                    reduce_row(&sums[2 * y * sums_width], &sums[(2 * y + 1) * sums_width], out, x);
            }
            for (; x < level.width; ++x)
                next[y * level.width + x] = sample(2 * x, 2 * y) + sample(2 * x + 1, 2 * y) + sample(2 * x, 2 * y + 1) +
                                            sample(2 * x + 1, 2 * y + 1);
        }
        sums.swap(next);
        sums_width = level.width;
        sums_height = level.height;

        level.stride = level.width + 2 * kBorder;
        level.samples.resize(level.stride * (level.height + 2 * kBorder));
        uint8_t* const origin = level.samples.data() + kBorder * level.stride + kBorder;
        for (int y = 0; y < level.height; ++y) {
            // Half the area is added to round to nearest: at level 1 a sum of 10 gives (10 + 2) /
            // 4 = 3.
            for (int x = 0; x < level.width; ++x)
                origin[y * level.stride + x] = static_cast<uint8_t>((sums[y * level.width + x] + area / 2) / area);
            std::fill_n(origin + y * level.stride - kBorder, kBorder, origin[y * level.stride]);
            std::fill_n(origin + y * level.stride + level.width, kBorder, origin[y * level.stride + level.width - 1]);
        }
        // Whole rows are copied with their side borders, which also fills the corners, so the
        // sides must be done first.
        for (int y = 1; y <= kBorder; ++y) {
            std::copy_n(origin - kBorder, level.stride, origin - kBorder - y * level.stride);
            std::copy_n(origin - kBorder + (level.height - 1) * level.stride, level.stride,
                        origin - kBorder + (level.height - 1 + y) * level.stride);
        }
    }
}

}  // namespace kvx::vc1
