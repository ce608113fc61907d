// Copying, filling, interleaving, converting and allocating planes. See rowwise.h for sizes and checks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "primitives/image/rowwise.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/signal/fixed_point.h"

namespace kvx {
namespace image {

/// Serves packed pixels of any number of channels too.
template <typename T>
PrimitiveStatus copy(Plane<const T> src, Plane<T> dst) {
    if (const auto status = check(dst, src); failed(status)) return status;
    for (int y = 0; y < dst.height; ++y) std::memmove(dst.row(y), src.row(y), sizeof(T) * dst.width);
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus set(T value, Plane<T> dst) {
    if (const auto status = check(dst); failed(status)) return status;
    for (int y = 0; y < dst.height; ++y) std::fill_n(dst.row(y), dst.width, value);
    return PrimitiveStatus::kOk;
}

template <typename T, int Channels>
PrimitiveStatus set_pixels(const std::array<T, Channels>& pixel, Plane<T> dst) {
    if (const auto status = check(dst); failed(status)) return status;
    if (dst.width % Channels != 0) return PrimitiveStatus::kBadSize;
    for (int x = 0; x < dst.width; x += Channels) std::copy_n(pixel.data(), Channels, dst.data + x);
    for (int y = 1; y < dst.height; ++y) std::memmove(dst.row(y), dst.data, sizeof(T) * dst.width);
    return PrimitiveStatus::kOk;
}

/// Channel c of each pixel comes from sources[c].
template <typename T, int Channels>
PrimitiveStatus interleave(std::array<Plane<const T>, Channels> sources, Plane<T> dst) {
    const int pixels = dst.width % Channels == 0 ? dst.width / Channels : 0;
    // A null pointer has the lower code, so it is reported before a bad size.
    auto status = PrimitiveStatus::kOk;
    for (const auto& src : sources) status = std::min(status, check(Plane<T>{dst.data, 0, pixels, dst.height}, src));
    if (failed(status)) return status;

    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < pixels; ++x)
            for (int c = 0; c < Channels; ++c) dst.row(y)[x * Channels + c] = sources[c].row(y)[x];
    return PrimitiveStatus::kOk;
}

/// Widens, or narrows with saturation. Both planes must run downwards.
template <typename In, typename Out>
PrimitiveStatus convert(Plane<const In> src, Plane<Out> dst) {
    if (const auto status = check(dst, src); failed(status)) return status;
    if (src.stride < 1 || dst.stride < 1) return PrimitiveStatus::kBadStep;
    return map(
        dst, [](In sample) { return vec::saturate<Out>(vec::Wide<In>{sample}); }, src);
}

}  // namespace image

inline constexpr auto copy_plane_u8 = image::copy<uint8_t>;
inline constexpr auto copy_plane_u16 = image::copy<uint16_t>;
inline constexpr auto copy_plane_s16 = image::copy<int16_t>;

inline constexpr auto set_plane_u8 = image::set<uint8_t>;
inline constexpr auto set_plane_u16 = image::set<uint16_t>;
inline constexpr auto set_plane_u8c3 = image::set_pixels<uint8_t, 3>;
inline constexpr auto set_plane_u8c4 = image::set_pixels<uint8_t, 4>;

inline constexpr auto interleave_planes_u8c3 = image::interleave<uint8_t, 3>;
inline constexpr auto interleave_planes_u8c4 = image::interleave<uint8_t, 4>;
inline constexpr auto interleave_planes_u16c3 = image::interleave<uint16_t, 3>;
inline constexpr auto interleave_planes_u16c4 = image::interleave<uint16_t, 4>;

inline constexpr auto convert_u8_to_s16 = image::convert<uint8_t, int16_t>;
inline constexpr auto convert_u8_to_u16 = image::convert<uint8_t, uint16_t>;
inline constexpr auto convert_s16_to_u8_sat = image::convert<int16_t, uint8_t>;
inline constexpr auto convert_u16_to_u8_sat = image::convert<uint16_t, uint8_t>;

/// An uncleared plane whose rows start on 32-byte boundaries; it frees itself. Null with a step of 0 for a size that
/// is not positive, and null too when memory is short or the plane would take 2 GiB or more.
inline AlignedArray<uint8_t> alloc_plane_u8(int width, int height, int& step) {
    const int64_t row_bytes = width > 0 && height > 0 ? round_up<int64_t>(width, kVectorAlignment) : 0;
    step = CheckedSize(row_bytes).fit<int>().value_or(0);
    return alloc_aligned<uint8_t>(CheckedSize(step) * height);
}

}  // namespace kvx
