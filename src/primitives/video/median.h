// The medians by which the video codecs predict a motion vector from three or four neighbours.
#pragma once

#include <algorithm>

namespace kvx {

constexpr int median_of_three(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

/// The mean of the two middle values, rounded toward zero.
constexpr int median_of_four(int a, int b, int c, int d) {
    return (a + b + c + d - std::min({a, b, c, d}) - std::max({a, b, c, d})) / 2;
}

}  // namespace kvx
