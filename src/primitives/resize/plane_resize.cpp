/*
 * Checks a resize request, turns it into sampling plans for columns and rows, and hands these to a
 * `Resampler`. Both entry points clip the region to the source, derive the result's size from
 * factor and room, and weaken the filter if the image is too small for it. They differ in the
 * column plan: one repeats a pixel's plan for each of its samples, the other weaves separate luma
 * and chroma plans together. All checks come before the first write.
 */
#include "primitives/resize/plane_resize.h"

#include <new>

#include "primitives/resize/resampler.h"

namespace kvx {
namespace {

using enum Interpolation;
using resize::CornerMapping;

// `step` defaults to `channels`, so both are 2: a pixel is a luma sample and one chroma sample,
// and a pair is four samples.
constexpr PixelLayout kPacked422{2};

// The first test that fails decides the status, so their order is part of the behaviour. The three
// cubics other than `kCubic` are refused here.
PrimitiveStatus check(ImageSize source_size, bool destination_fits, const PlaneResize& request) {
    if (source_size.empty() || !request.source_region.valid()) return PrimitiveStatus::kBadSize;
    if (!request.source_region.starts_inside(source_size)) return PrimitiveStatus::kRegionOutsideImage;
    if (!destination_fits) return PrimitiveStatus::kBadSize;
    if (!is_resize_factor(request.x_factor) || !is_resize_factor(request.y_factor))
        return PrimitiveStatus::kBadResizeFactor;
    const Interpolation kind = request.interpolation;
    const bool known = kind == kNearest || kind == kLinear || kind == kCubic || kind == kSuper || kind == kLanczos;
    return known ? PrimitiveStatus::kOk : PrimitiveStatus::kBadInterpolation;
}

bool enlarges_by_averaging(const PlaneResize& request) {
    return enlarges_by_averaging(request.interpolation, request.x_factor, request.y_factor);
}

/// A result that is at most half a pixel short of `minimum` is raised to it; a smaller one is empty.
int result_length(int length, double factor, int room, int minimum = 1) {
    // The tolerance keeps a product that rounding left a hair below a whole number from being
    // truncated to the one before.
    const double exact = length * factor + resize::kPositionTolerance;
    // Comparing as `double` first means that a huge product is never converted to `int`.
    if (exact >= room) return room;
    // With a minimum of 1, 5 pixels at 0.1 give 0.5 and are raised to 1, while 4 pixels give 0.4
    // and an empty result.
    return exact < minimum - 0.5 ? 0 : std::max(static_cast<int>(exact), minimum);
}

// The order lets one step feed the next: Lanczos on an image whose shorter side is 3 becomes cubic
// and then linear. The whole image is measured, not the region.
Interpolation filter_that_fits(Interpolation kind, ImageSize source_size) {
    if (kind == kLanczos && source_size.shorter_side() < 8) kind = kCubic;
    if (kind == kCubic && source_size.shorter_side() < 4) kind = kLinear;
    if (kind == kLinear && source_size.shorter_side() < 2) kind = kNearest;
    return kind;
}

CornerMapping map_rows(ImageSize source_size, int room, const PlaneResize& request) {
    const ImageRect region = request.source_region.clipped_to(source_size);
    return {source_size.height, region.y, region.height, request.y_factor,
            result_length(region.height, request.y_factor, room)};
}

}  // namespace

template <typename T>
PrimitiveStatus resize_plane(Plane<const T> src, Plane<T> dst, const PlaneResize& request, PixelLayout layout) try {
    if (!src.data || !dst.data) return PrimitiveStatus::kNullPointer;
    // This must precede `size_of`, which divides by the step.
    if (!layout.valid()) return PrimitiveStatus::kBadChannelCount;
    const ImageSize size = layout.size_of(src), room = layout.size_of(dst);
    if (const auto status = check(size, !room.empty(), request); status != PrimitiveStatus::kOk) return status;
    if (enlarges_by_averaging(request)) return PrimitiveStatus::kBadInterpolation;

    const ImageRect region = request.source_region.clipped_to(size);
    const CornerMapping rows = map_rows(size, room.height, request);
    const CornerMapping columns{size.width, region.x, region.width, request.x_factor,
                                result_length(region.width, request.x_factor, room.width)};
    if (columns.count == 0 || rows.count == 0) return PrimitiveStatus::kEmptyResult;

    const Interpolation kind = filter_that_fits(request.interpolation, size);
    // Columns are planned in pixels and then spread to samples, while rows need no such step.
    // Halving both axes gives an area factor of 0.25, which turns the sum of a 2 by 2 box into its
    // mean.
    const resize::ResamplePlan plan{kind, plan_samples(plan_axis(columns, kind), layout.step), plan_axis(rows, kind),
                                    src.width, request.x_factor * request.y_factor};
    // Planning and `create` do the allocating before `run` writes its first row, so running out of
    // memory leaves `dst` as it was.
    resize::Resampler<T>::create(plan)->run(src, dst, layout);
    return PrimitiveStatus::kOk;
} catch (const std::bad_alloc&) {
    return PrimitiveStatus::kOutOfMemory;
}

template PrimitiveStatus resize_plane(Plane<const uint8_t>, Plane<uint8_t>, const PlaneResize&, PixelLayout);
template PrimitiveStatus resize_plane(Plane<const uint16_t>, Plane<uint16_t>, const PlaneResize&, PixelLayout);
template PrimitiveStatus resize_plane(Plane<const int16_t>, Plane<int16_t>, const PlaneResize&, PixelLayout);
template PrimitiveStatus resize_plane(Plane<const float>, Plane<float>, const PlaneResize&, PixelLayout);

PrimitiveStatus resize_packed422_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, const PlaneResize& request) try {
    if (!src.data || !dst.data) return PrimitiveStatus::kNullPointer;
    const ImageSize size = kPacked422.size_of(src), room = kPacked422.size_of(dst);
    // The lowest bit of the combined value is set if one of the three is odd. With all of them
    // even, the clipped region is even too.
    const bool whole_pairs = (size.width | request.source_region.x | request.source_region.width) % 2 == 0;
    const bool fits = whole_pairs && room.width >= 2 && room.height > 0;
    if (const auto status = check(size, fits, request); status != PrimitiveStatus::kOk) return status;
    if (request.interpolation == kLanczos) return PrimitiveStatus::kBadInterpolation;

    const ImageRect region = request.source_region.clipped_to(size);
    const CornerMapping rows = map_rows(size, room.height, request);
    // The minimum of 2 pixels is one whole pair: 1.6 pixels are raised to 2, and 7 are cut to 3
    // pairs.
    const int pairs = result_length(region.width, request.x_factor, room.width, 2) / 2;
    if (pairs == 0 || rows.count == 0) return PrimitiveStatus::kEmptyResult;
    // Tested after the empty result, so a request that is both reports `kEmptyResult`.
    if (enlarges_by_averaging(request)) return PrimitiveStatus::kBadResizeFactor;

    // Chroma has half as many columns and must fit the filter as well: at a width of 6 it has 3,
    // so cubic becomes linear for both.
    const Interpolation kind = filter_that_fits(request.interpolation, {size.width / 2, size.height});
    const CornerMapping luma{size.width, region.x, region.width, request.x_factor, 2 * pairs};
    // Origin, length and count are all halved under the same factor, so that chroma stays in step
    // with luma.
    const CornerMapping chroma{size.width / 2, region.x / 2, region.width / 2, request.x_factor, pairs};
    const resize::ResamplePlan plan{kind, plan_packed422_samples(plan_axis(luma, kind), plan_axis(chroma, kind)),
                                    plan_axis(rows, kind), src.width, request.x_factor * request.y_factor};
    resize::Resampler<uint8_t>::create(plan)->run(src, dst, kPacked422);
    return PrimitiveStatus::kOk;
} catch (const std::bad_alloc&) {
    return PrimitiveStatus::kOutOfMemory;
}

}  // namespace kvx
