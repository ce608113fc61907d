/*
 * Maps the cells of a plane from source to target and crops, scales and pads by that mapping. The
 * constructor turns each axis, given in pixels, into a factor, a shift and a run of target cells,
 * all kept in one request that the other methods share. scale writes just that run, by a plain
 * copy where cells only move and through the resizer otherwise. check has to take the same
 * branches as scale, or it would accept what scale refuses.
 */
#include "adapters/filters/plane_scaler.h"

#include <algorithm>
#include <cmath>

#include "primitives/image/planes.h"

namespace kovix::codecs {
namespace {

/// An axis in the cells of one plane: target = source * factor + shift.
struct CellMapping {
    CellMapping(const ResizeAxis& axis, int cell_pixels);

    int source_cells;
    int first;  ///< The target's cells whose centres lie in the picture, or else beyond an edge without a margin.
    int count;
    double factor;
    double shift;
};

CellMapping::CellMapping(const ResizeAxis& axis, int cell_pixels) {
    const auto in_cells = [cell_pixels](int pixels) { return static_cast<double>(pixels) / cell_pixels; };
    const double picture_end = in_cells(axis.target_length - axis.pad_after);
    // With cells of 2 pixels, a target of 100 and a bar of 3 after the picture, the picture ends
    // at 48.5 cells and floor(49.0) keeps cell 48, whose centre is at 48.5. Without a bar an
    // incomplete last cell still counts: 5 pixels are 2.5 cells and give 3.
    const auto end = static_cast<int>(axis.pad_after > 0 ? std::floor(picture_end + 0.5) : std::ceil(picture_end));
    source_cells = kvx::ceil_div(axis.source_length, cell_pixels);
    first = static_cast<int>(std::ceil(in_cells(axis.pad_before) - 0.5));
    count = end - first;

    // A target's last cell may be so incomplete that the frame's factor doesn't bring the source to its centre.
    const double cells_after_crop = source_cells - in_cells(axis.crop_before);
    // For cells of 4 pixels and 4 source pixels scaled to 5, the only source cell would end at
    // 1.25, short of the second target cell's centre at 1.5, so the factor rises from 1.25 to 1.5.
    const double factor_to_last_centre = (end - 0.5 - in_cells(axis.pad_before)) / cells_after_crop;
    factor = std::max(static_cast<double>(axis.scaled_length()) / axis.cropped_length(), factor_to_last_centre);
    shift = in_cells(axis.pad_before) - in_cells(axis.crop_before) * factor;
}

// The area's width is in bytes and must be a multiple of cell_bytes, or the last cell would run
// past it. The first row is built from cells and then copied to the others.
void fill(const uint8_t* cell, int cell_bytes, kvx::Plane<uint8_t> area) {
    if (area.width <= 0 || area.height <= 0) return;
    for (int x = 0; x < area.width; x += cell_bytes) std::copy_n(cell, cell_bytes, area.data + x);
    for (int y = 1; y < area.height; ++y) std::copy_n(area.data, area.width, area.row(y));
}

}  // namespace

PlaneScaler::PlaneScaler(const ResizeAxis& columns, const ResizeAxis& rows, Cell cell,
                         kvx::Interpolation interpolation) {
    const CellMapping x(columns, cell.width);
    const CellMapping y(rows, cell.height);
    // The crop is in the shifts. Limiting the target, not the source, keeps a cell that it halves out of the margins.
    request_ = {.source_region = {0, 0, x.source_cells, y.source_cells},
                .destination_region = {x.first, y.first, x.count, y.count},
                .x_factor = x.factor,
                .y_factor = y.factor,
                .x_shift = x.shift,
                .y_shift = y.shift,
                .interpolation = interpolation,
                .layout = {cell.bytes}};
}

kvx::PrimitiveStatus PlaneScaler::check() const {
    const auto [x, y, width, height] = request_.destination_region;
    // A picture thinner than a cell may hold no cell's centre, as pixel 3 alone in cells of 4.
    // There is then nothing to scale.
    if (width == 0 || height == 0 || only_moves_cells()) return kvx::PrimitiveStatus::kOk;
    kvx::ResizeGeometry geometry;
    const kvx::ImageRect& source = request_.source_region;
    return kvx::resize_setup({source.width, source.height}, request_, geometry);
}

kvx::PrimitiveStatus PlaneScaler::scale(kvx::Plane<const uint8_t> source, kvx::Plane<uint8_t> target) {
    const auto [x, y, width, height] = request_.destination_region;
    if (width == 0 || height == 0) return kvx::PrimitiveStatus::kOk;
    if (!only_moves_cells()) return resizer_.resize(source, target, request_);

    const int bytes = request_.layout.step;
    // At a factor of 1 the mapping is undone by a subtraction: with a shift of -2, target cell 2
    // comes from source cell 4. The cast loses nothing, as only_moves_cells demands whole shifts.
    const int source_x = x - static_cast<int>(request_.x_shift);
    const int source_y = y - static_cast<int>(request_.y_shift);
    return kvx::copy_plane_u8(source.window(source_x * bytes, source_y, width * bytes, height),
                              target.window(x * bytes, y, width * bytes, height));
}

// Cropping 1 pixel where cells are 2 wide shifts by half a cell, which no copy can do.
// Supersampling goes to the resizer even at a factor of 1.
bool PlaneScaler::only_moves_cells() const {
    const auto is_move = [](double factor, double shift) { return factor == 1 && shift == std::floor(shift); };
    return request_.interpolation != kvx::Interpolation::kSuper && is_move(request_.x_factor, request_.x_shift) &&
           is_move(request_.y_factor, request_.y_shift);
}

void PlaneScaler::fill_margins(const uint8_t* cell, kvx::Plane<uint8_t> target) const {
    const auto [x, y, width, height] = request_.destination_region;
    const int bytes = request_.layout.step;
    const int right = (x + width) * bytes;
    const int bottom = y + height;
    fill(cell, bytes, target.window(0, 0, target.width, y));
    fill(cell, bytes, target.window(0, y, x * bytes, height));
    fill(cell, bytes, target.window(right, y, target.width - right, height));
    fill(cell, bytes, target.window(0, bottom, target.width, target.height - bottom));
}

}  // namespace kovix::codecs
