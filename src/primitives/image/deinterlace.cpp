/*
 * Turns interlaced 8-bit planes into progressive ones, row by row. The entry points check their
 * arguments before they write a row, then choose source rows by field or strip position and pass
 * them to a small stateless kernel that computes one output sample at a time. The median and edge
 * kernels work on bytes, the weighted sums on 16-bit integers. The filter and the blend read
 * source rows above the one being written, which a call in place would already have changed.
 */
#include "primitives/image/deinterlace.h"

#include <algorithm>

#include "primitives/image/planes.h"

namespace kvx {
namespace {

/// All sums lie in [-2040, 6128], and 16-bit variables let the compiler fill vectors with eight of them.
void rebuild_row(Plane<const uint8_t> src, int y, int16_t threshold, uint8_t* dst) {
    // Beyond the picture, the kept field repeats its outermost row and the rebuilt field stands in for itself.
    const auto kept = [&](int offset) { return src.row(std::clamp(y + offset, 0, src.height - 2)); };
    // An even offset stays in the rebuilt field, and the even height makes height - 2 the last
    // kept row. With 8 rows and y = 7, kept(1) and kept(3) both give row 6, and rebuilt(2) gives
    // row 7.
    const auto rebuilt = [&](int offset) {
        return src.row(y + offset >= 0 && y + offset < src.height ? y + offset : y);
    };

    const auto filter = [threshold](int16_t far_above, int16_t own_above, int16_t above, int16_t own, int16_t below,
                                    int16_t own_below, int16_t far_below) {
        // These weights sum to 0, so a flat rebuilt field adds nothing; the kept rows' weights 1,
        // 7, 7, 1 sum to the divisor 16.
        const auto detail = static_cast<int16_t>(8 * own - 4 * (own_above + own_below));
        const auto sum = static_cast<int16_t>(far_above + 7 * (above + below) + far_below + detail + 8);
        // With every sample 100 except own = 110, detail is 80 and sum is 1688, which gives 105. A
        // threshold of 81 counts that as smooth and limits it to 100; a threshold of 80 lets 105
        // through. Either pair of limits keeps the result within a byte.
        const bool smooth = std::max(detail, static_cast<int16_t>(-detail)) < threshold;
        const int16_t low = smooth ? std::min(above, below) : int16_t{0};
        const int16_t high = smooth ? std::max(above, below) : int16_t{255};
        return std::min(std::max(static_cast<int16_t>(sum >> 4), low), high);
    };
    vec::map(dst, src.width, filter, kept(-3), rebuilt(-2), kept(-1), rebuilt(0), kept(1), rebuilt(2), kept(3));
}

// Clamps c between the other two: for 10, 30 and 50 the limits are 10 and 30, so the result is 30.
constexpr auto kMedian = [](uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t low = std::min(a, b);
    const uint8_t high = std::max(a, b);
    return std::min(std::max(low, c), high);
};

// Subtracting the smaller from the larger keeps the difference within 0..255, so it needs no
// signed type.
uint8_t distance(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
}

constexpr auto kMeanAlongEdge = [](uint8_t upper_left, uint8_t upper, uint8_t upper_right, uint8_t lower_left,
                                   uint8_t lower, uint8_t lower_right) {
    const auto mean = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
    const uint8_t falling = distance(upper_left, lower_right);
    const uint8_t rising = distance(upper_right, lower_left);
    const uint8_t diagonal_mean = falling < rising ? mean(upper_left, lower_right) : mean(upper_right, lower_left);
    // A diagonal has to beat the vertical strictly, so ties fall back to the vertical mean. With
    // 10, 10, 200 above 200, 200, 200, the rising diagonal differs by 0 and the vertical by 190,
    // so the result is 200 instead of 105.
    return std::min(falling, rising) < distance(upper, lower) ? diagonal_mean : mean(upper, lower);
};

PrimitiveStatus check_height(Plane<const uint8_t> src, Plane<uint8_t> dst, int least) {
    if (const auto status = image::check(dst, src); failed(status)) return status;
    return dst.height < least ? PrimitiveStatus::kBadSize : PrimitiveStatus::kOk;
}

void copy_row(Plane<const uint8_t> src, Plane<uint8_t> dst, int y) {
    std::copy_n(src.row(y), dst.width, dst.row(y));
}

}  // namespace

PrimitiveStatus median3_planes_u8(const std::array<Plane<const uint8_t>, 3>& sources, Plane<uint8_t> dst) {
    return image::map(dst, kMedian, sources[0], sources[1], sources[2]);
}

PrimitiveStatus deinterlace_filter_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, uint16_t threshold) {
    if (const auto status = image::check(dst, src); failed(status)) return status;
    if (dst.height < 8 || dst.height % 2 != 0) return PrimitiveStatus::kBadSize;

    // rebuild_row takes its width and its last rows from src, so src must have exactly the size of
    // dst here.
    src = src.window(0, 0, dst.width, dst.height);
    for (int y = 0; y < dst.height; y += 2) {
        copy_row(src, dst, y);
        // Saturating keeps a threshold above 32767 from turning negative; as the detail is at most
        // 2040, such a threshold makes every sample smooth.
        rebuild_row(src, y + 1, vec::saturate<int16_t>(int{threshold}), dst.row(y + 1));
    }
    return PrimitiveStatus::kOk;
}

PrimitiveStatus deinterlace_plane_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, unsigned center_weight,
                                     StripPosition position) {
    if (const auto status = check_height(src, dst, 3); failed(status)) return status;
    // Both tests exclude positions, so a value outside the enumeration is handled as the whole
    // plane.
    const bool at_top = position != StripPosition::kMiddle && position != StripPosition::kLower;
    const bool at_bottom = position != StripPosition::kMiddle && position != StripPosition::kUpper;
    const auto center = static_cast<uint16_t>(std::min(center_weight, 256u));
    // The weights total at most 256, so the sum is at most 65280 and fits 16 bits. A center of 128
    // gives sides of 64: 10, 50, 30 become 8960 >> 8 = 35.
    const auto blend = [center, side = static_cast<uint16_t>((256 - center) / 2)](uint8_t above, uint8_t own,
                                                                                  uint8_t below) {
        return static_cast<uint16_t>((above + below) * side + own * center) >> 8;
    };

    if (at_top) copy_row(src, dst, 0);
    // A strip's last row needs the row below it, so the next strip computes it as its row -1. With
    // strips of 8 rows, the upper one ends at row 6 and the next starts at row 7 of the plane.
    for (int y = at_top ? 1 : -1; y < dst.height - 1; ++y)
        vec::map(dst.row(y), dst.width, blend, src.row(y - 1), src.row(y), src.row(y + 1));
    if (at_bottom) copy_row(src, dst, dst.height - 1);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus deinterlace_median_threshold_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int threshold,
                                                KeptField field, bool copy_border) {
    if (const auto status = check_height(src, dst, 2); failed(status)) return status;
    // A sample that is its own median may as well be kept, so the greatest tolerated distance fits a byte.
    const auto tolerance = static_cast<uint8_t>(std::clamp(threshold, 1, 256) - 1);
    // For a threshold of 10 the tolerance is 9: between 100 and 104, a sample of 110 is 6 from the
    // median 104 and stays, while 120 is 16 away and becomes 104.
    const auto rebuild = [tolerance](uint8_t above, uint8_t own, uint8_t below) {
        const uint8_t median = kMedian(above, own, below);
        return distance(median, own) <= tolerance ? own : median;
    };

    const int kept_parity = field == KeptField::kTop ? 0 : 1;
    for (int y = 0; y < dst.height; ++y) {
        if (y % 2 == kept_parity || (copy_border && (y == 0 || y == dst.height - 1))) {
            copy_row(src, dst, y);
        } else {
            vec::map(dst.row(y), dst.width, rebuild, src.row(y - 1), src.row(y), src.row(y + 1));
        }
    }
    return PrimitiveStatus::kOk;
}

PrimitiveStatus deinterlace_edge_directed_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, KeptField field,
                                             bool copy_border, int channels) {
    if (const auto status = check_height(src, dst, 2); failed(status)) return status;
    if (channels < 1) return PrimitiveStatus::kBadChannelCount;
    const int inner_width = dst.width - 2 * channels;
    for (int y = 0; y < dst.height; ++y) {
        // The copy comes first because the blend below overwrites just the inner samples; the
        // outermost pixels, and rows skipped by `continue`, keep it.
        copy_row(src, dst, y);
        const int upper_y = field == KeptField::kTop ? y : y - 1;
        if (inner_width < 1 || (copy_border && (upper_y < 0 || upper_y == dst.height - 1))) continue;
        const uint8_t* upper = src.row(upper_y) + channels;
        const uint8_t* lower = src.row(upper_y + 1) + channels;
        // Offsets of `channels` compare samples of the same channel in adjacent pixels, and each
        // channel picks its direction by itself.
        vec::map(dst.row(y) + channels, inner_width, kMeanAlongEdge, upper - channels, upper, upper + channels,
                 lower - channels, lower, lower + channels);
    }
    return PrimitiveStatus::kOk;
}

}  // namespace kvx
