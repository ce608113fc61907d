/*
 * Maps each sample of a predicted picture to a position in a reference picture and reads the
 * reference there with bilinear interpolation. The constructor turns the corner displacements into
 * linear functions once, for luma and for chroma: a pure shift for up to one point, fixed-point
 * slopes for two or three, quotients of floating-point functions for four. The warp functions then
 * evaluate the stored map per sample, and macroblock_vector averages the luma map into one vector.
 * The function at the end stands apart and scales the brightness of a plane in place.
 */
#include "primitives/video/mpeg4/warping.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "primitives/video/h263/rounded_division.h"

namespace kvx {
namespace {

/// 7.8.6: bilinear interpolation at a position in 1 / 2^`fraction_bits` sample.
inline uint8_t interpolate(Plane<const uint8_t> reference, int64_t x, int64_t y, int fraction_bits, int rounding) {
    const int one = 1 << fraction_bits;
    // Clamping to the last whole sample repeats the edges. It also leaves a fraction of 0 there,
    // so neither the next column nor the next row is read beyond the plane.
    const auto inner_x = static_cast<int>(std::clamp<int64_t>(x, 0, (reference.width - 1) * one));
    const auto inner_y = static_cast<int>(std::clamp<int64_t>(y, 0, (reference.height - 1) * one));
    const int fx = inner_x & (one - 1), fy = inner_y & (one - 1);
    const uint8_t* upper = &reference.at(inner_x >> fraction_bits, inner_y >> fraction_bits);
    const uint8_t* lower = fy != 0 ? upper + reference.stride : upper;
    const int top = (one - fx) * upper[0] + fx * upper[fx != 0];
    const int bottom = (one - fx) * lower[0] + fx * lower[fx != 0];
    // The weights of the standard are in sixteenths, and so is the share of its rounding control.
    const int sum = ((one - fy) * top + fy * bottom) << (8 - 2 * fraction_bits);
    // The shift above brings the weights to a total of 256 at each accuracy. Halfway between 1 and
    // 2 with one fraction bit, sum is 6 << 6 = 384: rounding 0 gives 512 >> 8 = 2, rounding 1
    // gives 504 >> 8 = 1.
    return static_cast<uint8_t>((sum + 128 - (rounding << (4 - fraction_bits))) >> 8);
}

/// Corners that fall on one line give a quotient that is infinite or no number.
int64_t nearest(double quotient) {
    // kHalf lies a little above one half, so that a quotient left just under a tie by
    // floating-point error still rounds away from zero. The clamp comes before the cast, which is
    // undefined for values that do not fit.
    constexpr double kFarOutside = 1e9, kHalf = 0.5000000001;
    if (std::isnan(quotient)) return 0;
    return static_cast<int64_t>(std::clamp(quotient + std::copysign(kHalf, quotient), -kFarOutside, kFarOutside));
}

}  // namespace

GmcWarpSpec::GmcWarpSpec(const WarpParameters& parameters) : parameters_(parameters) {
    if (parameters.warping_points <= 1) {
        set_translation();
    } else if (parameters.warping_points <= 3) {
        set_affine();
    } else {
        set_perspective();
    }
}

void GmcWarpSpec::set_translation() {
    const int one = 2 << parameters_.accuracy;
    // From half samples to units of 1 / one; `one` is even, so the division is exact.
    const int x = parameters_.trajectory[0].x * one / 2, y = parameters_.trajectory[0].y * one / 2;
    // Chroma moves half as far. 7 becomes 4 for a static sprite, but 3 | 1 = 3 otherwise, where
    // odd values stay odd.
    const auto halve = [&](int value) {
        return parameters_.static_sprite ? (value + 1) >> 1 : value >> 1 | (value & 1);
    };
    affine_[0] = {{x, one, 0}, {y, 0, one}, 0};
    affine_[1] = {{halve(x), one, 0}, {halve(y), 0, one}, 0};
}

// 7.8.4 moves the warping points to a distance that is a power of two, so that 7.8.5 needs no division.
void GmcWarpSpec::set_affine() {
    const auto& [point0, point1, point2, unused] = parameters_.trajectory;
    const int64_t width = parameters_.width, height = parameters_.height;
    // The exponent of the smallest power of two not below the size: 352 gives bit_width(351) = 9,
    // hence 512. The minimum of 1 for the span keeps `shift` positive at accuracies up to 3.
    const int width_log2 = std::bit_width<uint64_t>(width - 1);
    const int height_log2 = parameters_.warping_points == 3 ? std::bit_width<uint64_t>(height - 1) : 0;
    const int span_log2 = std::max({width_log2, height_log2, 1});

    // How far a virtual point has moved against point 0, in sixteenths, over a distance of 2^span_log2.
    const auto slope = [&](int64_t first, int64_t difference, int64_t size, int size_log2) {
        // With width 352 and a difference of 11 half samples, 8 * (11 << 9) / 352 = 128
        // sixteenths, or 8 samples over 512.
        const int64_t moved = divide_rounded(8 * (size * first + (difference << size_log2)), size) - 8 * first;
        // Width and height may have different powers of two; a common span lets one shift serve
        // columns and rows.
        return moved << (span_log2 - size_log2);
    };
    const int64_t identity = int64_t{16} << span_log2;
    Gradient<int64_t> x{.per_column = identity + slope(point0.x, point1.x, width, width_log2)};
    Gradient<int64_t> y{.per_column = slope(point0.y, point1.y, width, width_log2)};
    if (parameters_.warping_points == 3) {
        x.per_row = slope(point0.x, point2.x, height, height_log2);
        y.per_row = identity + slope(point0.y, point2.y, height, height_log2);
    } else {
        // Two points fix only a rotation and a uniform scale, so the row slopes are the column
        // slopes turned by 90 degrees.
        x.per_row = -y.per_column;
        y.per_row = x.per_column;
    }

    // Leads from sixteenths over the span to units of the accuracy. With accuracy 3 and a span of
    // 2^9 the shift is 9, and the identity slope 16 << 9 becomes 16 units, which is one sample.
    const int shift = span_log2 + 3 - parameters_.accuracy;
    const int64_t half = int64_t{1} << (shift - 1);
    const auto luma = [&](Gradient<int64_t> slopes, int64_t offset) {
        // `half` makes the later right shift round to nearest instead of down.
        return Gradient<int64_t>{(8 * offset << span_log2) + half, slopes.per_column, slopes.per_row};
    };
    const auto chroma = [&](Gradient<int64_t> slopes, int64_t offset) {
        // This is four times the chroma position, 2 * luma(2x + 1/2, 2y + 1/2) - 1, which avoids
        // fractions. The two extra bits of shift divide by 4, and 4 * half is the rounding term
        // for that wider shift.
        const int64_t origin = slopes.per_column + slopes.per_row + (16 * (offset - 1) << span_log2) + 4 * half;
        return Gradient<int64_t>{origin, 4 * slopes.per_column, 4 * slopes.per_row};
    };
    affine_[0] = {luma(x, point0.x), luma(y, point0.y), shift};
    affine_[1] = {chroma(x, point0.x), chroma(y, point0.y), shift + 2};
}

void GmcWarpSpec::set_perspective() {
    const auto& [point0, point1, point2, point3] = parameters_.trajectory;
    const double w = parameters_.width, h = parameters_.height, one = 2 << parameters_.accuracy;
    const double i0 = point0.x * one / 2, j0 = point0.y * one / 2;
    const double i1 = i0 + (2 * w + point1.x) * one / 2, j1 = j0 + point1.y * one / 2;
    const double i2 = i0 + point2.x * one / 2, j2 = j0 + (2 * h + point2.y) * one / 2;
    const double skew_i = point3.x * one / 2, skew_j = point3.y * one / 2;
    // The skew separates the fourth corner from the parallelogram of the other three. When it is
    // zero, both slopes of the denominator vanish and the map is affine.
    const double i3 = i1 + i2 - i0 + skew_i, j3 = j1 + j2 - j0 + skew_j;

    const double determinant = (i1 - i3) * (j2 - j3) - (i2 - i3) * (j1 - j3);
    const Gradient<double> denominator{determinant * w * h, (skew_i * (j2 - j3) - (i2 - i3) * skew_j) * h,
                                       ((i1 - i3) * skew_j - skew_i * (j1 - j3)) * w};
    // Makes the quotient meet the corners: it is at0 at (0, 0), at1 at (w, 0) and at2 at (0, h).
    const auto numerator = [&](double at0, double at1, double at2) {
        return Gradient<double>{denominator.origin * at0, determinant * (at1 - at0) * h + denominator.per_column * at1,
                                determinant * (at2 - at0) * w + denominator.per_row * at2};
    };
    perspective_[0] = {numerator(i0, i1, i2), numerator(j0, j1, j2), denominator};

    // A chroma sample (x, y) lies at luma (2x + 1/2, 2y + 1/2); the result goes back the same way.
    const auto for_chroma = [&](Gradient<double> luma, double weight, double share_of_denominator) {
        const auto mix = [&](double own, double other) { return weight * own + share_of_denominator * other; };
        return Gradient<double>{mix(luma.at(0.5, 0.5), denominator.at(0.5, 0.5)),
                                2 * mix(luma.per_column, denominator.per_column),
                                2 * mix(luma.per_row, denominator.per_row)};
    };
    // With luma = N / D, chroma is (N / D - one / 2) / 2 = (2N - one * D) / (4D), hence the
    // weights 2, -one and 4.
    perspective_[1] = {for_chroma(perspective_[0].x, 2, -one), for_chroma(perspective_[0].y, 2, -one),
                       for_chroma(denominator, 4, 0)};
}

void GmcWarpSpec::warp_luma(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y) const {
    warp(reference, block, x, y, 0);
}

void GmcWarpSpec::warp_chroma(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y) const {
    warp(reference, block, x, y, 1);
}

void GmcWarpSpec::warp(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y, int chroma) const {
    const int fraction_bits = parameters_.accuracy + 1;
    const int rounding = parameters_.static_sprite ? 0 : parameters_.rounding;
    // The maps count from the corner of the predicted picture, so the corner of the reference is
    // subtracted before the plane is read. Being even, it halves exactly for chroma.
    const int left = parameters_.reference_x >> chroma << fraction_bits;
    const int top = parameters_.reference_y >> chroma << fraction_bits;
    const auto fill = [&](auto locate) {
        for (int row = 0; row < block.height; ++row) {
            for (int column = 0; column < block.width; ++column) {
                const auto [source_x, source_y] = locate(x + column, y + row);
                block.at(column, row) =
                    interpolate(reference, source_x - left, source_y - top, fraction_bits, rounding);
            }
        }
    };
    // Must split at the same count as the constructor, which fills only the kind of map it has
    // chosen.
    if (parameters_.warping_points <= 3) {
        fill([map = affine_[chroma]](int i, int j) {
            return std::pair(map.x.at(i, j) >> map.shift, map.y.at(i, j) >> map.shift);
        });
    } else {
        fill([map = perspective_[chroma]](int i, int j) {
            const double denominator = map.denominator.at(i, j);
            return std::pair(nearest(map.x.at(i, j) / denominator), nearest(map.y.at(i, j) / denominator));
        });
    }
}

MotionVector GmcWarpSpec::macroblock_vector(int x, int y, bool quarter_sample, int f_code) const {
    // Filled for up to three warping points, so the function is meant for those.
    const Affine& map = affine_[0];
    const int64_t one = 2 << parameters_.accuracy;
    int64_t sum_x = 0, sum_y = 0;
    for (int j = y; j < y + 16; ++j) {
        for (int i = x; i < x + 16; ++i) {
            sum_x += (map.x.at(i, j) >> map.shift) - i * one;
            sum_y += (map.y.at(i, j) >> map.shift) - j * one;
        }
    }
    // The sum covers 256 samples in units of 1 / one, so 128 * one gives the mean in half samples
    // and 64 * one in quarter samples. A pure shift by 3 half samples at accuracy 0 sums to 768,
    // and 768 / 256 = 3. An f_code of 1 limits the result to -32..31.
    const auto mean = [&](int64_t sum) {
        const int64_t range = 16 << f_code;
        return static_cast<int>(std::clamp(divide_rounded(sum, (quarter_sample ? 64 : 128) * one), -range, range - 1));
    };
    return {mean(sum_x), mean(sum_y)};
}

void apply_brightness_change_u8(Plane<uint8_t> plane, int factor) {
    // The gain has 10 fraction bits. Factor 0 gives 1024 and leaves samples unchanged; 50 gives
    // 1536 and turns 100 into 154120 >> 10 = 150. Well below -100 the gain is negative, and the
    // clamp yields 0.
    const int gain = 1024 + divide_rounded(1024 * factor, 100);
    for (int y = 0; y < plane.height; ++y)
        for (uint8_t& sample : plane.samples(y))
            sample = static_cast<uint8_t>(std::clamp((gain * sample + 520) >> 10, 0, 255));
}

}  // namespace kvx
