/*
 * Makes one plane progressive by the chosen method. `deinterlace` checks the two planes against
 * each other and then dispatches, mostly to a primitive for the whole plane. Field doubling is
 * done here by copying rows, and also completes the adaptive filter when the number of rows is
 * odd.
 */
#include "media/video/processing/plane_deinterlacing.h"

#include <algorithm>

#include "primitives/image/planes.h"

namespace kvx {
namespace {

using enum DeinterlaceMethod;

constexpr unsigned kBlendCenterWeight = 128;

/// The row of the kept field that belongs to the same pair as row `y`, or else the one before.
int kept_row(int y, KeptField field, int height) {
    // Row 4 or 5 gives 4 for the top field and 5 for the bottom one. In a plane of 5 rows, row 4
    // has no bottom partner and takes row 3 instead. A single row gives 0 for either field.
    const int row = y / 2 * 2 + (field == KeptField::kTop ? 0 : 1);
    return row < height ? row : std::max(row - 2, 0);
}

void double_field(Plane<const uint8_t> src, Plane<uint8_t> dst, KeptField field, int first_row) {
    for (int y = first_row; y < dst.height; ++y)
        std::copy_n(src.row(kept_row(y, field, dst.height)), dst.width, dst.row(y));
}

/// The filter takes whole pairs of rows and keeps the first of each.
PrimitiveStatus filter_adaptively(Plane<const uint8_t> src, Plane<uint8_t> dst, const DeinterlaceSettings& settings) {
    const int paired_rows = dst.height / 2 * 2;
    if (paired_rows == 0) return PrimitiveStatus::kBadSize;
    const auto oriented = [&](auto plane) {
        const auto pairs = plane.window(0, 0, dst.width, paired_rows);
        // The filter keeps the first row of each pair, so the bottom field is brought there by
        // turning both planes upside down: 4 rows are read as 3, 2, 1, 0. As source and target are
        // flipped alike, the result stays upright.
        return settings.kept_field == KeptField::kTop ? pairs : pairs.flipped();
    };
    const auto status = deinterlace_filter_u8(oriented(src), oriented(dst), static_cast<uint16_t>(settings.threshold));
    // Fills the one row that is left over when the height is odd, such as row 4 of 5.
    if (!failed(status)) double_field(src, dst, settings.kept_field, paired_rows);
    return status;
}

}  // namespace

int default_threshold(DeinterlaceMethod method) {
    return method == kMedianThreshold ? 6 : method == kAdaptive ? 17 : 0;
}

bool can_deinterlace(DeinterlaceMethod method, int sample_size, int elements) {
    // Field doubling moves whole rows of bytes, so the sample size does not matter to it. Blending
    // takes cells of several 8-bit samples, the other methods only single ones.
    return method == kFieldDoubling || (sample_size == 1 && (method == kBlend || elements == 1));
}

PrimitiveStatus deinterlace(Plane<const uint8_t> src, Plane<uint8_t> dst, const DeinterlaceSettings& settings,
                            bool interleaved_chroma) {
    // `double_field` takes its row count and width from the target alone, so the planes have to be
    // compared before it runs.
    if (const auto status = image::check(dst, src); failed(status)) return status;
    const KeptField field = settings.kept_field;
    switch (settings.method) {
        case kBlend: return deinterlace_plane_u8(src, dst, kBlendCenterWeight, StripPosition::kWholePlane);
        case kMedian:
            // A single row has no second field to compare with and is copied.
            return dst.height == 1 ? copy_plane_u8(src, dst)
                                   : deinterlace_median_threshold_u8(src, dst, 0, field, true);
        // In interleaved chroma the next sample of the same component is 2 bytes away, not 1.
        case kEdgeDirected: return deinterlace_edge_directed_u8(src, dst, field, true, interleaved_chroma ? 2 : 1);
        case kMedianThreshold: return deinterlace_median_threshold_u8(src, dst, settings.threshold, field, true);
        case kAdaptive: return filter_adaptively(src, dst, settings);
        default: double_field(src, dst, field, 0); return PrimitiveStatus::kOk;
    }
}

}  // namespace kvx
