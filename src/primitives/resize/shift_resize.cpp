/*
 * Turns a scale-and-shift request into a block of destination pixels and one sampling plan per
 * axis, then runs a resampler over that block. `resize` tests pointers, layout and destination
 * region, and leaves the rest of the checks to `resize_setup`, which maps the source region
 * forward to find the block. The plans go the other way, from destination pixels back to the
 * source. The resampler is kept between calls, together with the request and source size it was
 * built for; edge blending comes last, on pixels already written.
 */
#include "primitives/resize/shift_resize.h"

#include <limits>
#include <new>

namespace kvx {
namespace {

using enum Interpolation;
using resize::kEdgeTolerance;

bool is_known(Interpolation kind) {
    return kind == kNearest || kind == kLinear || is_cubic(kind) || kind == kSuper || kind == kLanczos;
}

PrimitiveStatus check(ImageSize source_size, const ShiftResize& request) {
    if (source_size.empty() || !request.source_region.valid() || !request.destination_region.valid())
        return PrimitiveStatus::kBadSize;
    // The quotient shift / factor is tested too, because `make_plan` uses it as an offset: a
    // finite shift of 1e300 over a factor of 1e-10 would be infinite.
    if (!is_resize_factor(request.x_factor) || !is_resize_factor(request.y_factor) ||
        !std::isfinite(request.x_shift / request.x_factor) || !std::isfinite(request.y_shift / request.y_factor))
        return PrimitiveStatus::kBadResizeFactor;
    if (!is_known(request.interpolation)) return PrimitiveStatus::kBadInterpolation;
    if (enlarges_by_averaging(request.interpolation, request.x_factor, request.y_factor))
        return PrimitiveStatus::kBadResizeFactor;
    if (!request.source_region.starts_inside(source_size)) return PrimitiveStatus::kRegionOutsideImage;
    return PrimitiveStatus::kOk;
}

// Lanczos reads six samples and the cubics four. The order of the tests lets a filter step down
// twice: with a shorter side of 5 Lanczos becomes cubic, with 3 it goes on to linear.
Interpolation filter_that_fits(Interpolation kind, ImageSize source_size) {
    if (kind == kLanczos && source_size.shorter_side() < 6) kind = kCubic;
    if (is_cubic(kind) && source_size.shorter_side() < 4) kind = kLinear;
    return kind;
}

RegionEdges map_region(ImageRect source, const ShiftResize& request) {
    const ImageRect& limit = request.destination_region;
    const auto map_x = [&](int x) { return x * request.x_factor + request.x_shift; };
    const auto map_y = [&](int y) { return y * request.y_factor + request.y_shift; };
    // The far limits are summed in 64 bits, since position plus size may exceed an int. Where the
    // mapped region misses the limit, right ends up below left, which `resize_setup` finds as a
    // size that is not positive.
    return {.left = std::max<double>(map_x(source.x), limit.x),
            .right = std::min<double>(map_x(source.x + source.width), int64_t{limit.x} + limit.width),
            .top = std::max<double>(map_y(source.y), limit.y),
            .bottom = std::min<double>(map_y(source.y + source.height), int64_t{limit.y} + limit.height)};
}

// Inverts d = s * factor + shift into s = d / factor - shift / factor. With factor 2 and shift 3,
// destination 7 comes from 7 * 0.5 - 1.5 = 2. Columns and source width are then counted in
// samples, `step` to a pixel, while rows stay rows.
resize::ResamplePlan make_plan(ImageSize source_size, const ShiftResize& request, const ResizeGeometry& geometry) {
    const ImageRect& block = geometry.block;
    const resize::CentreMapping columns{source_size.width, 1 / request.x_factor, -request.x_shift / request.x_factor,
                                        block.x, block.width};
    const resize::CentreMapping rows{source_size.height, 1 / request.y_factor, -request.y_shift / request.y_factor,
                                     block.y, block.height};
    return {.kind = geometry.interpolation,
            .columns = plan_samples(plan_axis(columns, geometry.interpolation), request.layout.step),
            .rows = plan_axis(rows, geometry.interpolation),
            .source_width = source_size.width * request.layout.step,
            .area_factor = request.x_factor * request.y_factor};
}

}  // namespace

// Writes `geometry` only on success; on any other status the caller's value is untouched.
PrimitiveStatus resize_setup(ImageSize source_size, const ShiftResize& request, ResizeGeometry& geometry) {
    if (const auto status = check(source_size, request); status != PrimitiveStatus::kOk) return status;
    const RegionEdges edges = map_region(request.source_region.clipped_to(source_size), request);

    // The block has the pixels whose centres are covered or, for edge blending, those that are covered whole.
    const double reach = (request.edge_blend == EdgeBlend::kNone ? 0.5 : 0) + kEdgeTolerance;
    // Edges 2.3 and 7.6, leaving the tolerance aside: without blending, ceil(1.8) = 2 and
    // floor(8.1) - 2 = 6, so pixels 2 to 7; with blending, 3 and 7 - 3 = 4, so pixels 3 to 6.
    const double x = std::ceil(edges.left - reach), width = std::floor(edges.right + reach) - x;
    const double y = std::ceil(edges.top - reach), height = std::floor(edges.bottom + reach) - y;
    if (!(width > 0 && height > 0)) return PrimitiveStatus::kNothingToDo;
    // Compared as doubles before the casts below, because converting a double that an int cannot
    // hold is undefined.
    if (std::max(x + width, y + height) > std::numeric_limits<int>::max()) return PrimitiveStatus::kBadSize;

    geometry = {{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)},
                edges,
                filter_that_fits(request.interpolation, source_size)};
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus ShiftResizer<T>::resize(Plane<const T> src, Plane<T> dst, const ShiftResize& request) try {
    const PixelLayout layout = request.layout;
    if (!src.data || !dst.data) return PrimitiveStatus::kNullPointer;
    if (!layout.valid()) return PrimitiveStatus::kBadChannelCount;
    const ImageRect& limit = request.destination_region;
    // Clipping must leave the region unchanged, so it has to lie wholly within `dst`.
    // `resize_setup` cannot test this, as it is not given the destination's size.
    if (!limit.valid() || limit.clipped_to(layout.size_of(dst)) != limit) return PrimitiveStatus::kBadSize;
    const ImageSize source_size = layout.size_of(src);
    ResizeGeometry geometry;
    if (const auto status = resize_setup(source_size, request, geometry); status != PrimitiveStatus::kOk) return status;

    // The key is stored after `create` returns. If that throws, the old resampler still stands
    // beside the request it was made for.
    if (!resampler_ || source_size != source_size_ || request != request_) {
        resampler_ = resize::Resampler<T>::create(make_plan(source_size, request, geometry));
        source_size_ = source_size;
        request_ = request;
    }
    const ImageRect& block = geometry.block;
    resampler_->run(src, dst.window(block.x * layout.step, block.y, block.width * layout.step, block.height), layout);
    if (request.edge_blend != EdgeBlend::kNone)
        resize::resize_edge_blend(dst, layout, block, geometry.edges, request.edge_blend);
    return PrimitiveStatus::kOk;
} catch (const std::bad_alloc&) {
    return PrimitiveStatus::kOutOfMemory;
}

// The member's body is in this source file, so a further element type needs its own line here to
// link.
template class ShiftResizer<uint8_t>;
template class ShiftResizer<uint16_t>;
template class ShiftResizer<int16_t>;
template class ShiftResizer<float>;

}  // namespace kvx
