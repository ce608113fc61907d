// A view of a rectangle of samples.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

namespace kvx {

/// Owns nothing and is passed by value.
template <typename Sample>
struct Plane {
    Sample* data = nullptr;
    ptrdiff_t stride = 0;  ///< In samples, not bytes; negative for a picture stored bottom up.
    int width = 0;
    int height = 0;

    Sample* row(int y) const { return data + y * stride; }
    Sample& at(int x, int y) const { return row(y)[x]; }
    std::span<Sample> samples(int y) const { return {row(y), static_cast<size_t>(width)}; }

    Plane window(int x, int y, int window_width, int window_height) const {
        return {row(y) + x, stride, window_width, window_height};
    }
    /// The even (parity 0) or the odd rows.
    Plane field(int parity) const { return {row(parity), 2 * stride, width, (height + 1 - parity) / 2}; }
    Plane flipped() const { return {row(height - 1), -stride, width, height}; }

    operator Plane<const Sample>() const requires(!std::is_const_v<Sample>) { return {data, stride, width, height}; }
};

}  // namespace kvx
