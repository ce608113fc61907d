// Routines on the channels of packed pixels. A row routine is the plane routine on a plane of one row.
//
// `Channels` is the number of samples in a pixel. Where `Used` is smaller, the channels from there on (the alpha of
// four) take no part and keep their value in the destination. See rowwise.h for sizes and checks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "primitives/image/rowwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/rounding.h"

namespace kvx::image {

/// The check of a plane of whole pixels against planes that have one sample for each of them.
template <int Channels, typename T, typename... Plain>
PrimitiveStatus check_pixels(Plane<T> packed, Plane<Plain>... planes) {
    const int pixels = packed.width % Channels == 0 ? packed.width / Channels : 0;
    return check(Plane<T>{packed.data, 0, pixels, packed.height}, planes...);
}

/// dst(x, y) = operation(channel, sources(x, y)...)
template <int Channels, int Used, typename Out, typename Operation, typename... In>
PrimitiveStatus map_channels(Plane<Out> dst, Operation operation, Plane<In>... sources) {
    if (const auto status = check(dst, sources...); failed(status)) return status;
    if (dst.width % Channels != 0) return PrimitiveStatus::kBadSize;
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; x += Channels)
            for (int c = 0; c < Used; ++c) dst.row(y)[x + c] = static_cast<Out>(operation(c, sources.row(y)[x + c]...));
    return PrimitiveStatus::kOk;
}

template <typename Operation, int Channels, typename T, size_t Used>
PrimitiveStatus bitwise_const(const std::array<T, Used>& values, Plane<const T> src, Plane<T> dst) {
    return map_channels<Channels, Used>(
        dst, [values](int c, T x) { return Operation{}(x, values[c]); }, src);
}

template <typename Operation, int Channels = 1, int Used = Channels, typename T>
PrimitiveStatus bitwise_planes(Plane<const T> a, Plane<const T> b, Plane<T> dst) {
    return map_channels<Channels, Used>(
        dst, [](int, T x, T y) { return Operation{}(x, y); }, a, b);
}

/// Copies, widens, or narrows with saturation. Floats are rounded half to even, and NaN gives the largest integer.
template <int Channels, int Used, typename In, typename Out>
PrimitiveStatus convert_channels(Plane<const In> src, Plane<Out> dst) {
    const auto converted = [](int, In x) {
        if constexpr (std::is_integral_v<In> && std::is_integral_v<Out>) {
            return vec::saturate<Out>(int64_t{x});
        } else {
            return vec::demote<Out>(x);
        }
    };
    return map_channels<Channels, Used>(dst, converted, src);
}

template <int Channels, typename T>
PrimitiveStatus extract_channel(Plane<const T> packed, int channel, Plane<T> plain) {
    if (const auto status = check_pixels<Channels>(packed, plain); failed(status)) return status;
    if (channel < 0 || channel >= Channels) return PrimitiveStatus::kBadArgument;
    for (int y = 0; y < packed.height; ++y)
        for (int x = 0; x < packed.width / Channels; ++x) plain.row(y)[x] = packed.row(y)[x * Channels + channel];
    return PrimitiveStatus::kOk;
}

template <int Channels, typename T>
PrimitiveStatus insert_channel(Plane<const T> plain, int channel, Plane<T> packed) {
    if (const auto status = check_pixels<Channels>(packed, plain); failed(status)) return status;
    if (channel < 0 || channel >= Channels) return PrimitiveStatus::kBadArgument;
    for (int y = 0; y < packed.height; ++y)
        for (int x = 0; x < packed.width / Channels; ++x) packed.row(y)[x * Channels + channel] = plain.row(y)[x];
    return PrimitiveStatus::kOk;
}

template <typename T, size_t Channels>
PrimitiveStatus deinterleave(Plane<const T> packed, const std::array<Plane<T>, Channels>& planes) {
    for (const auto& plane : planes)
        if (const auto status = check_pixels<Channels>(packed, plane); failed(status)) return status;
    for (size_t c = 0; c < Channels; ++c) extract_channel<Channels>(packed, static_cast<int>(c), planes[c]);
    return PrimitiveStatus::kOk;
}

/// Sets the pixels whose mask byte is not zero.
template <typename T, size_t Channels>
PrimitiveStatus set_masked(const std::array<T, Channels>& pixel, Plane<T> dst, Plane<const uint8_t> mask) {
    if (const auto status = check_pixels<Channels>(dst, mask); failed(status)) return status;
    for (int y = 0; y < dst.height; ++y)
        for (size_t x = 0; x < dst.width / Channels; ++x)
            if (mask.row(y)[x]) std::copy_n(pixel.data(), Channels, dst.row(y) + x * Channels);
    return PrimitiveStatus::kOk;
}

/// Copies the pixels whose mask byte is not zero.
template <int Channels, typename T>
PrimitiveStatus copy_masked(Plane<const T> src, Plane<T> dst, Plane<const uint8_t> mask) {
    // A null pointer has the lower code, so it is reported before a bad size.
    if (const auto status = std::min(check(dst, src), check_pixels<Channels>(dst, mask)); failed(status)) return status;
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x)
            if (mask.row(y)[x / Channels]) dst.row(y)[x] = src.row(y)[x];
    return PrimitiveStatus::kOk;
}

template <typename T>
struct Extreme {
    T value;
    int column, row;

    bool operator==(const Extreme&) const = default;
};

/// Each channel's sample that no other is `Better` than, and the first pixel in raster order that has it.
template <typename Better, int Channels, typename T, size_t Used>
PrimitiveStatus find_extremes(Plane<const T> plane, std::array<Extreme<T>, Used>& extremes) {
    if (const auto status = check_pixels<Channels>(plane); failed(status)) return status;
    for (size_t c = 0; c < Used; ++c) extremes[c] = {plane.data[c], 0, 0};
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width / Channels; ++x) {
            const T* pixel = plane.row(y) + x * Channels;
            for (size_t c = 0; c < Used; ++c)
                if (Better{}(pixel[c], extremes[c].value)) extremes[c] = {pixel[c], x, y};
        }
    }
    return PrimitiveStatus::kOk;
}

/// Each channel's sample of a row of `pixels` pixels that no other is `Better` than. A channel that no pixel reaches,
/// as in a row of none, gives the limit of the sample type that every sample betters or equals.
template <typename Better, int Channels, typename T, size_t Used>
std::array<T, Used> row_extremes(const T* row, int pixels) {
    constexpr T kLowest = std::numeric_limits<T>::lowest(), kHighest = std::numeric_limits<T>::max();
    std::array<T, Used> extremes;
    extremes.fill(Better{}(kLowest, kHighest) ? kHighest : kLowest);
    for (int x = 0; x < pixels; ++x)
        for (size_t c = 0; c < Used; ++c)
            if (Better{}(row[ptrdiff_t{x} * Channels + c], extremes[c])) extremes[c] = row[ptrdiff_t{x} * Channels + c];
    return extremes;
}

/// The first of `pixels` pixels whose first sample is `value`; `pixels` when there is none.
template <int Channels, typename T>
int find_first_equal_row(const T* row, int pixels, T value) {
    int x = 0;
    while (x < pixels && row[ptrdiff_t{x} * Channels] != value) ++x;
    return x;
}

/// The level shift before a transform, into 64 contiguous values. The low 16 bits of `value` are added, and the sum
/// wraps around.
inline void add_const_8x8_u8_to_s16(const uint8_t* src, ptrdiff_t step, int16_t* dst, int32_t value) {
    const auto low = static_cast<int16_t>(value);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[8 * y + x] = static_cast<int16_t>(src[y * step + x] + low);
}

}  // namespace kvx::image
