/*
 * Runs a separable 3x3 filter in one pass over the rows, keeping a ring of just three filtered
 * rows. Each source row, or what the border rule puts in its place, is filtered across into the
 * ring, and once three neighbours are there they are combined down into one output row.
 */
#include "primitives/vision/derivative_filter.h"

#include <numeric>

#include "primitives/image/rowwise.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx::vision {
namespace {

/// The row that stands for row `y`, which is at most one outside the image; none for a constant row.
std::optional<int> source_row(int y, int height, BorderType type, RowsInMemory in_memory) {
    const auto is_readable = [&](int row) { return row < 0 ? in_memory.above : row < height || in_memory.below; };
    // A row that is in memory wins over the border type, so -1 or `height` may be returned and is
    // then read from beyond the plane.
    if (is_readable(y)) return y;
    // The mirror image about a lone row is the row on its other side.
    if (type == BorderType::kMirror && height == 1 && is_readable(-y)) return -y;
    return border_index(y, height, type);
}

}  // namespace

PrimitiveStatus filter3x3_u8_s16(Plane<const uint8_t> src, Plane<int16_t> dst, const DerivativeKernel& kernel,
                                 Border border, RowsInMemory in_memory) {
    if (const auto status = image::check(dst, src); failed(status)) return status;
    if (std::abs(src.stride) < dst.width || std::abs(dst.stride) < dst.width) return PrimitiveStatus::kBadStep;
    if (border.type < BorderType::kConstant || border.type > BorderType::kMirrorRepeat)
        return PrimitiveStatus::kBadArgument;
    const auto memory = alloc_aligned<int16_t>(CheckedSize(dst.width) * 3);
    if (!memory) return PrimitiveStatus::kOutOfMemory;

    const Plane<int16_t> ring{memory.get(), dst.width, dst.width, 3};
    // Row y overwrites row y - 3, which no later output needs; row -1 starts at slot 0.
    const auto slot = [&](int y) { return ring.samples((y + 1) % 3); };
    // Filtering equal samples gives the sample times the sum of the taps, so a difference kernel
    // yields 0.
    const int constant =
        static_cast<uint8_t>(border.value) * std::reduce(kernel.across.begin(), kernel.across.end(), 0);
    for (int y = -1; y <= dst.height; ++y) {
        if (const auto row = source_row(y, dst.height, border.type, in_memory)) {
            filter_row(src.row(*row), slot(y), kernel.across, border);
        } else {
            std::ranges::fill(slot(y), vec::saturate<int16_t>(constant));
        }
        // Output row y - 1 needs rows y - 2 to y, so the first is written at y = 1.
        if (y < 1) continue;
        const int16_t* const rows[] = {slot(y - 2).data(), slot(y - 1).data(), slot(y).data()};
        combine_rows(rows, dst.samples(y - 1), kernel.down);
    }
    return PrimitiveStatus::kOk;
}

}  // namespace kvx::vision
