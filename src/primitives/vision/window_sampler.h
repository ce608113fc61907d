// Samples a window around a point that lies between the samples of an image, by bilinear interpolation. All cells of a
// window share their fractions, and so their weights; the `Weights` classes are the kinds of arithmetic.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "primitives/memory/plane.h"

namespace kvx::vision {

/// Sample (i, j) lies at x = i, y = j.
struct PointF {
    float x = 0;
    float y = 0;
};

/// The columns or rows from `first` to `last`, both included.
struct CellRange {
    int first;
    int last;

    bool contains(int i) const { return i >= first && i <= last; }
    CellRange operator&(CellRange other) const { return {std::max(first, other.first), std::min(last, other.last)}; }
};

struct CellRect {
    CellRange columns;
    CellRange rows;

    bool empty() const { return columns.first > columns.last || rows.first > rows.last; }
    CellRect operator&(const CellRect& other) const { return {columns & other.columns, rows & other.rows}; }
};

/// Integer weights of `Bits` bits. A cell holds the interpolated value times 2^`FractionBits`.
template <int Bits, int FractionBits>
class FixedWeights {
public:
    FixedWeights(float x, float y) : x_(static_cast<int>(x * kOne + 0.5f)), y_(static_cast<int>(y * kOne + 0.5f)) {
        const std::array products{(kOne - x_) * (kOne - y_), (kOne - x_) * y_, x_ * (kOne - y_), x_ * y_};
        if constexpr (Bits == 14) {
            // Each is rounded up, and the largest gives the excess back: a flat image stays exactly flat.
            std::ranges::transform(products, weights_.begin(), [](int product) { return (product >> Bits) + 1; });
            *std::ranges::max_element(weights_) += kOne - std::reduce(weights_.begin(), weights_.end());
        } else {
            std::ranges::transform(products, weights_.begin(),
                                   [](int product) { return (product + kOne / 2) >> Bits; });
        }
    }

    int between(int top_left, int top_right, int bottom_left, int bottom_right) const {
        return round(weights_[0] * top_left + weights_[1] * bottom_left + weights_[2] * top_right +
                     weights_[3] * bottom_right);
    }
    int across(int left, int right) const { return round((kOne - x_) * left + x_ * right); }
    int down(int top, int bottom) const { return round((kOne - y_) * top + y_ * bottom); }

private:
    static constexpr int kOne = 1 << Bits;
    static constexpr int kShift = Bits - FractionBits;
    static int round(int sum) { return (sum + (1 << (kShift - 1))) >> kShift; }

    int x_;
    int y_;
    std::array<int, 4> weights_;
};

/// For 8-bit images.
template <int FractionBits = 0>
using Q14Weights = FixedWeights<14, FractionBits>;
/// For signed 16-bit images.
using Q15Weights = FixedWeights<15, 0>;

/// For any image; integer cells round halves to even.
class FloatWeights {
public:
    FloatWeights(float x, float y) : x_(x), y_(y) {}

    float between(float top_left, float top_right, float bottom_left, float bottom_right) const {
        return ((1 - x_) * (1 - y_) * top_left + x_ * (1 - y_) * top_right) +
               ((1 - x_) * y_ * bottom_left + x_ * y_ * bottom_right);
    }
    float across(float left, float right) const { return (1 - x_) * left + x_ * right; }
    float down(float top, float bottom) const { return (1 - y_) * top + y_ * bottom; }

private:
    float x_;
    float y_;
};

/// The single-precision weights of a window's four corners, and a ratio r that lets the second of two rows take r times
/// the first row's lower partial sum in place of its own upper one, which saves two products a cell. That is exact when
/// r * bottom_left = top_left and r * bottom_right = top_right: r = (1 - fy) / fy, which fy = 0 leaves without a value.
struct RatioWeights {
    float top_left, top_right, bottom_left, bottom_right, ratio;
};

/// Which calls go in pairs of rows: every one, or, where the rows of each pair are kept for the next, only calls of
/// four rows or more.
enum class RowPairs { kAlways, kFromFourRows };

/// Cell (k, r) of `window` interpolates samples k and k + 1 of source rows r and r + 1, every operation in single
/// precision. Rows are formed two at a time while two remain; a row alone takes the full sum.
template <typename Sample>
void sample_window_rows_with_ratio(Plane<const Sample> source, Plane<float> window, const RatioWeights& weights,
                                   RowPairs pairs) {
    const auto upper = [&weights](const Sample* row, int k) {
        return static_cast<float>(row[k]) * weights.top_left + static_cast<float>(row[k + 1]) * weights.top_right;
    };
    const auto lower = [&weights](const Sample* row, int k) {
        return static_cast<float>(row[k]) * weights.bottom_left + static_cast<float>(row[k + 1]) * weights.bottom_right;
    };
    int r = 0;
    if (pairs == RowPairs::kAlways || window.height >= 4) {
        for (; r + 1 < window.height; r += 2) {
            for (int k = 0; k < window.width; ++k) {
                const float shared = lower(source.row(r + 1), k);
                window.at(k, r) = upper(source.row(r), k) + shared;
                window.at(k, r + 1) = shared * weights.ratio + lower(source.row(r + 2), k);
            }
        }
    }
    for (; r < window.height; ++r)
        for (int k = 0; k < window.width; ++k) window.at(k, r) = upper(source.row(r), k) + lower(source.row(r + 1), k);
}

/// Where a window lies along one axis of the image.
struct WindowAxis {
    WindowAxis(float centre, int cells, int image_length) {
        const float start = centre - (cells - 1) * 0.5f;
        const float whole = std::floor(start + cells) - cells;
        // All windows wholly beyond an edge see the same, so one that is far away or nowhere (NaN) is brought near.
        origin = static_cast<int>(std::fmin(std::fmax(double{whole}, -cells), image_length - 1));
        fraction = std::fmin(std::fmax(start - whole, 0.0f), 1.0f);
        inside = {std::max(-origin, 0), std::min(cells - 1, image_length - 2 - origin)};
    }

    int origin;  ///< The sample before cell 0.
    float fraction;
    CellRange inside;  ///< The cells that have samples on both sides.
};

/// What becomes of the cells beyond the image: they keep their values, or see its edge repeated.
enum class WindowEdges { kClip, kReplicate };

/// Centres `window` on the point. Returns the cells whose four samples lie inside the image, which is not empty.
template <typename Weights, typename Sample, typename Cell>
CellRect sample_window(Plane<const Sample> image, Plane<Cell> window, PointF centre, WindowEdges edges) {
    const WindowAxis x(centre.x, window.width, image.width), y(centre.y, window.height, image.height);
    const Weights weights(x.fraction, y.fraction);
    const auto store = [&](int column, int row, auto value) {
        if constexpr (std::is_integral_v<Cell> && std::is_floating_point_v<decltype(value)>) {
            window.at(column, row) = static_cast<Cell>(std::lrint(value));
        } else {
            window.at(column, row) = static_cast<Cell>(value);
        }
    };
    for (int row = y.inside.first; row <= y.inside.last; ++row) {
        const Sample* top = image.row(y.origin + row);
        const Sample* bottom = image.row(y.origin + row + 1);
        for (int column = x.inside.first; column <= x.inside.last; ++column) {
            const int i = x.origin + column;
            store(column, row, weights.between(top[i], top[i + 1], bottom[i], bottom[i + 1]));
        }
    }
    if (edges == WindowEdges::kClip) return {x.inside, y.inside};

    const auto repeated = [&](int column, int row) {
        return image.at(std::clamp(x.origin + column, 0, image.width - 1),
                        std::clamp(y.origin + row, 0, image.height - 1));
    };
    for (int row = 0; row < window.height; ++row) {
        for (int column = 0; column < window.width; ++column) {
            if (!y.inside.contains(row)) {
                store(column, row, weights.across(repeated(column, row), repeated(column + 1, row)));
            } else if (!x.inside.contains(column)) {
                store(column, row, weights.down(repeated(column, row), repeated(column, row + 1)));
            }
        }
    }
    return {x.inside, y.inside};
}

}  // namespace kvx::vision
