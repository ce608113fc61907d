#include "primitives/image/deinterlace.h"

#include <algorithm>

#include "primitives/image/planes.h"

namespace kvx {
namespace {

/// All sums lie in [-2040, 6128], and 16-bit variables let the compiler fill vectors with eight of them.
void rebuild_row(Plane<const uint8_t> src, int y, int16_t threshold, uint8_t* dst) {
    // Beyond the picture, the kept field repeats its outermost row and the rebuilt field stands in for itself.
    const auto kept = [&](int offset) { return src.row(std::clamp(y + offset, 0, src.height - 2)); };
    const auto rebuilt = [&](int offset) {
        return src.row(y + offset >= 0 && y + offset < src.height ? y + offset : y);
    };

    const auto filter = [threshold](int16_t far_above, int16_t own_above, int16_t above, int16_t own, int16_t below,
                                    int16_t own_below, int16_t far_below) {
        const auto detail = static_cast<int16_t>(8 * own - 4 * (own_above + own_below));
        const auto sum = static_cast<int16_t>(far_above + 7 * (above + below) + far_below + detail + 8);
        const bool smooth = std::max(detail, static_cast<int16_t>(-detail)) < threshold;
        const int16_t low = smooth ? std::min(above, below) : int16_t{0};
        const int16_t high = smooth ? std::max(above, below) : int16_t{255};
        return std::min(std::max(static_cast<int16_t>(sum >> 4), low), high);
    };
    vec::map(dst, src.width, filter, kept(-3), rebuilt(-2), kept(-1), rebuilt(0), kept(1), rebuilt(2), kept(3));
}

}  // namespace

PrimitiveStatus median3_planes_u8(const std::array<Plane<const uint8_t>, 3>& sources, Plane<uint8_t> dst) {
    const auto median = [](uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t low = std::min(a, b);
        const uint8_t high = std::max(a, b);
        return std::min(std::max(low, c), high);
    };
    return image::map(dst, median, sources[0], sources[1], sources[2]);
}

PrimitiveStatus deinterlace_filter_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, uint16_t threshold) {
    if (const auto status = image::check(dst, src); failed(status)) return status;
    if (dst.height < 8 || dst.height % 2 != 0) return PrimitiveStatus::kBadSize;

    src = src.window(0, 0, dst.width, dst.height);
    for (int y = 0; y < dst.height; y += 2) {
        std::copy_n(src.row(y), dst.width, dst.row(y));
        rebuild_row(src, y + 1, vec::saturate<int16_t>(int{threshold}), dst.row(y + 1));
    }
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
