#include "primitives/video/h263/resampling.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "primitives/video/h263/rounded_division.h"

namespace kvx {
namespace {

template <typename Sample>
int sample_at(Plane<const Sample> plane, int64_t x, int64_t y, std::optional<uint8_t> fill) {
    const auto inner_x = static_cast<int>(std::clamp<int64_t>(x, 0, plane.width - 1));
    const auto inner_y = static_cast<int>(std::clamp<int64_t>(y, 0, plane.height - 1));
    return fill && (x != inner_x || y != inner_y) ? *fill : plane.at(inner_x, inner_y);
}

/// 16 times the sample (x, y) of `src` enlarged by 2 to the power of each shift, 0 or 1.
template <typename Sample>
int enlarged_sum(Plane<const Sample> src, int x, int y, int shift_x, int shift_y, std::optional<uint8_t> fill) {
    const int near_x = x >> shift_x, far_x = near_x + (x % 2 ? shift_x : -shift_x);
    const int near_y = y >> shift_y, far_y = near_y + (y % 2 ? shift_y : -shift_y);
    return 9 * src.at(near_x, near_y) + 3 * sample_at(src, far_x, near_y, fill) +
           3 * sample_at(src, near_x, far_y, fill) + sample_at(src, far_x, far_y, fill);
}

/// The columns and the rows whose far neighbours lie inside the source take their samples from two rows without
/// clamping; only the first and the last ones are left to enlarged_sum.
void enlarge(Plane<const uint8_t> src, Plane<uint8_t> dst, int rounding, std::optional<uint8_t> fill) {
    const int shift_x = dst.width > src.width, shift_y = dst.height > src.height;
    const int first_inner = shift_x,
              end_inner = std::max(first_inner, shift_x ? std::min(dst.width, 2 * src.width - 1) : dst.width);
    const auto enlarged = [&](int x, int y) {
        return static_cast<uint8_t>((enlarged_sum(src, x, y, shift_x, shift_y, fill) + 7 + rounding) >> 4);
    };
    for (int y = 0; y < dst.height; ++y) {
        uint8_t* const target = dst.row(y);
        const int near_y = y >> shift_y, far_y = near_y + (y % 2 ? shift_y : -shift_y);
        if (far_y < 0 || far_y >= src.height) {
            for (int x = 0; x < dst.width; ++x) target[x] = enlarged(x, y);
            continue;
        }
        const uint8_t *near = src.row(near_y), *far = src.row(far_y);
        for (int x = 0; x < first_inner; ++x) target[x] = enlarged(x, y);
        for (int x = first_inner; x < end_inner; ++x) {
            const int near_x = x >> shift_x, far_x = near_x + (x % 2 ? shift_x : -shift_x);
            const int sum = 9 * near[near_x] + 3 * near[far_x] + 3 * far[near_x] + far[far_x];
            target[x] = static_cast<uint8_t>((sum + 7 + rounding) >> 4);
        }
        for (int x = end_inner; x < dst.width; ++x) target[x] = enlarged(x, y);
    }
}

/// Where one row of the target finds its samples in the source, in 1/2 or 1/16 sample.
struct RowWarp {
    int64_t position(int axis, int x) const {
        return (axis == 0 ? x : y) * (1 << fraction_bits) +
               ((start[axis] + (2 * x + 1) * slope[axis]) >> position_shift);
    }

    int64_t start[2] = {};  ///< Of the displacement, with half of its last step for the rounding.
    int64_t slope[2] = {};  ///< Half the displacement's step from one column to the next.
    int y = 0;
    int fraction_bits = 0;
    int position_shift = 0;
};

/// Interpolates the columns [first, last) of a row, whose four neighbours lie inside the source unless `kClamped`.
/// The displacements step along the row, in one loop without calls, since most samples of a picture take it.
template <bool kClamped>
void interpolate_run(Plane<const uint8_t> src, const RowWarp& row, int first, int last, int rounding,
                     std::optional<uint8_t> fill, uint8_t* target) {
    const int fraction_bits = row.fraction_bits, one = 1 << fraction_bits;
    int64_t displacements[2] = {row.start[0] + (2 * first + 1) * row.slope[0],
                                row.start[1] + (2 * first + 1) * row.slope[1]};
    const int64_t steps[2] = {2 * row.slope[0], 2 * row.slope[1]};
    const int64_t last_column = src.width - 1, last_row = src.height - 1;
    const bool fills = fill.has_value();
    const int filler = fill.value_or(0);
    const ptrdiff_t stride = src.stride;
    for (int x = first; x < last; ++x) {
        const int64_t source_x = x * one + (displacements[0] >> row.position_shift);
        const int64_t source_y = row.y * one + (displacements[1] >> row.position_shift);
        displacements[0] += steps[0];
        displacements[1] += steps[1];
        const auto fx = static_cast<int>(source_x & (one - 1)), fy = static_cast<int>(source_y & (one - 1));
        const int64_t column = source_x >> fraction_bits, line = source_y >> fraction_bits;
        int near[4];  // Left and right on the upper line, then on the lower.
        if constexpr (kClamped) {
            for (int i = 0; i < 4; ++i) {
                const int64_t at_x = column + (i & 1), at_y = line + (i >> 1);
                const int64_t inner_x = at_x < 0 ? 0 : at_x > last_column ? last_column : at_x;
                const int64_t inner_y = at_y < 0 ? 0 : at_y > last_row ? last_row : at_y;
                near[i] = fills && (at_x != inner_x || at_y != inner_y) ? filler : src.data[inner_y * stride + inner_x];
            }
        } else {
            const uint8_t* const upper = src.data + line * stride + column;
            near[0] = upper[0], near[1] = upper[1], near[2] = upper[stride], near[3] = upper[stride + 1];
        }
        const int sum = (one - fy) * ((one - fx) * near[0] + fx * near[1]) + fy * ((one - fx) * near[2] + fx * near[3]);
        target[x] = static_cast<uint8_t>((sum + one * one / 2 - 1 + rounding) >> (2 * fraction_bits));
    }
}

/// The columns [first, last) of a row of `width` at which `value`, monotonic in the column, lies in [low, high].
template <typename Value>
std::pair<int, int> columns_within(int width, Value value, int64_t low, int64_t high) {
    const auto first_where = [&](auto holds) {
        int first = 0, last = width;
        while (first < last) {
            const int middle = (first + last) / 2;
            if (holds(middle)) {
                last = middle;
            } else {
                first = middle + 1;
            }
        }
        return first;
    };
    if (width > 0 && value(0) <= value(width - 1))
        return {first_where([&](int x) { return value(x) >= low; }),
                first_where([&](int x) { return value(x) > high; })};
    return {first_where([&](int x) { return value(x) <= high; }), first_where([&](int x) { return value(x) < low; })};
}

std::pair<int, int> overlap(std::pair<int, int> a, std::pair<int, int> b) {
    const int first = std::max(a.first, b.first);
    return {first, std::max(first, std::min(a.second, b.second))};
}

/// One component of the displacements, in 1/32 luma sample, at the corners of the smallest rectangle around the
/// picture whose sides are powers of two.
struct VirtualCorners {
    VirtualCorners(const ReferenceWarp& warp, int axis, int64_t growth, int64_t width, int64_t height) {
        const auto parameter = [&](int corner) { return int64_t{16} * warp.displacements[2 * corner + axis]; };
        const int64_t right = parameter(0) + parameter(1) + (axis == 0 ? 32 * growth : 0);
        const int64_t bottom = parameter(0) + parameter(2) + (axis == 1 ? 32 * growth : 0);
        const int64_t opposite = right + bottom - parameter(0) + parameter(3);
        const auto wide = static_cast<int64_t>(std::bit_ceil<uint64_t>(width));
        const auto high = static_cast<int64_t>(std::bit_ceil<uint64_t>(height));
        top_left = parameter(0);
        const int64_t top_sum = (width - wide) * top_left + wide * right;
        const int64_t bottom_sum = (width - wide) * bottom + wide * opposite;
        top_right = divide_rounded(top_sum, width);
        bottom_left = divide_rounded((height - high) * top_left + high * bottom, height);
        bottom_right = divide_rounded((height - high) * top_sum + high * bottom_sum, width * height);
    }

    int64_t top_left, top_right, bottom_left, bottom_right;
};

}  // namespace

void upsample_2x_fill_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int rounding, std::optional<uint8_t> fill) {
    enlarge(src, dst, rounding, fill);
}

void upsample_scalable_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst) {
    enlarge(src, dst, 1, std::nullopt);
}

void downsample_2x_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int rounding) {
    for (int y = 0; y < dst.height; ++y) {
        const uint8_t *upper = src.row(2 * y), *lower = src.row(2 * y + 1);
        for (int x = 0; x < dst.width; ++x) {
            const int sum = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
            dst.at(x, y) = static_cast<uint8_t>((sum + 1 + rounding) >> 2);
        }
    }
}

void resample_reference_h263_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, bool is_chroma, const ReferenceWarp& warp,
                                int rounding, std::optional<uint8_t> fill) {
    const int scale = is_chroma ? 2 : 1;
    const VirtualCorners corners[2] = {
        {warp, 0, scale * (src.width - dst.width), scale * dst.width, scale * dst.height},
        {warp, 1, scale * (src.height - dst.height), scale * dst.width, scale * dst.height}};
    const int width_log2 = std::bit_width(static_cast<unsigned>(scale * dst.width - 1));
    // The virtual rectangle in halves of this plane's samples.
    const int64_t span_x = (2 << width_log2) / scale;
    const int64_t span_y = 2 * std::bit_ceil(static_cast<unsigned>(scale * dst.height)) / scale;
    const int fraction_bits = warp.sixteenth_accuracy ? 4 : 1;
    const int position_shift = width_log2 + 6 - fraction_bits;

    for (int y = 0; y < dst.height; ++y) {
        const auto at_row = [&](int64_t top, int64_t bottom) {
            return divide_rounded((span_y - 2 * y - 1) * top + (2 * y + 1) * bottom, span_y);
        };
        RowWarp row{.y = y, .fraction_bits = fraction_bits, .position_shift = position_shift};
        for (const int axis : {0, 1}) {
            const int64_t left = at_row(corners[axis].top_left, corners[axis].bottom_left);
            const int64_t right = at_row(corners[axis].top_right, corners[axis].bottom_right);
            row.start[axis] = span_x * left + (int64_t{1} << (position_shift - 1));
            row.slope[axis] = right - left;
        }

        // Both source coordinates are monotonic along a row, so the columns whose four samples lie inside the source
        // are one run, and so are those that have any sample inside; all others are filled.
        const auto column_of = [&](int x) { return row.position(0, x) >> fraction_bits; };
        const auto row_of = [&](int x) { return row.position(1, x) >> fraction_bits; };
        const auto within = [&](int64_t low_x, int64_t high_x, int64_t low_y, int64_t high_y) {
            return overlap(columns_within(dst.width, column_of, low_x, high_x),
                           columns_within(dst.width, row_of, low_y, high_y));
        };
        const auto [near_first, near_last] =
            fill ? within(-1, src.width - 1, -1, src.height - 1) : std::pair(0, dst.width);
        auto [inner_first, inner_last] = within(0, src.width - 2, 0, src.height - 2);
        if (inner_first == inner_last) inner_first = inner_last = near_first;

        uint8_t* const target = dst.row(y);
        if (fill) {
            std::fill(target, target + near_first, *fill);
            std::fill(target + near_last, target + dst.width, *fill);
        }
        interpolate_run<true>(src, row, near_first, inner_first, rounding, fill, target);
        interpolate_run<false>(src, row, inner_first, inner_last, rounding, fill, target);
        interpolate_run<true>(src, row, inner_last, near_last, rounding, fill, target);
    }
}

void upsample_block_8x8_h263_s16(const int16_t* src, ptrdiff_t src_step, int16_t* dst, ptrdiff_t dst_step) {
    const Plane<const int16_t> block{src, src_step, 8, 8};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool is_corner = x % 15 == 0 && y % 15 == 0;
            const int sum = enlarged_sum(block, x, y, 1, 1, std::nullopt);
            dst[y * dst_step + x] = static_cast<int16_t>((sum + (is_corner ? 0 : 8)) / 16);
        }
    }
}

}  // namespace kvx
