// The median by which the video codecs predict a motion vector from three neighbours.
#pragma once

#include <algorithm>

namespace kvx {

constexpr int median_of_three(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace kvx
