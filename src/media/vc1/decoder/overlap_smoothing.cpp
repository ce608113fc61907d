/*
 * Gathers the signed samples of a macroblock row's intra blocks, smooths the edges between
 * neighbours that both use overlap, and clips the result into the picture. `keep` has to store the
 * row's blocks before `finish_row` runs, and the grid must still stand on that row then. The last
 * two lines of each plane are carried over, so that the next row can smooth its top edge.
 */
#include "media/vc1/decoder/overlap_smoothing.h"

#include "primitives/video/vc1/overlap.h"

namespace kvx::vc1 {
namespace {

void put_samples(Plane<const int16_t> source, Plane<uint8_t> target) {
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < 8; ++x)
            target.at(x, y) = static_cast<uint8_t>(std::clamp<int16_t>(source.at(x, y), -128, 127) + 128);
}

}  // namespace

OverlapSmoothing::OverlapSmoothing(const PictureHeader& header, const MacroblockGrid& grid, const Planes& picture)
    : grid_(grid),
      picture_(picture),
      smooths_horizontal_edges_(header.fcm != FrameCoding::kInterlacedFrame),
      storage_(3 * 16 * grid.width * (16 + kKeptLines)) {
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane ? 8 : 16, width = size * grid.width;
        // Each plane has a third of the storage, enough for luma. The offset leaves room for the
        // kept lines at rows -2 and -1.
        row_[plane] = {storage_.data() + plane * storage_.size() / 3 + kKeptLines * width, width, width, size};
    }
}

void OverlapSmoothing::keep(int block, const int16_t* samples) {
    const Plane<int16_t> target = block_samples(row_, grid_.x, 0, block, grid_.current().fieldtx);
    for (int y = 0; y < 8; ++y) std::copy_n(samples + 8 * y, 8, target.row(y));
}

/// For a block by its column and row in the picture.
bool OverlapSmoothing::is_smoothed(int plane, int column, int row) const {
    const int shift = plane == 0;
    if (column < 0 || row < grid_.slice_top << shift) return false;
    const Macroblock& macroblock = grid_.at(column >> shift, row >> shift);
    // Luma column 5, row 3 is block 1 + 2 * 1 = 3 of macroblock (2, 1).
    return macroblock.overlap && macroblock.is_intra(plane ? 3 + plane : (column & 1) + 2 * (row & 1));
}

void OverlapSmoothing::finish_plane(int plane) {
    const Plane<int16_t> samples = row_[plane];
    const int columns = samples.width / 8, rows = samples.height / 8;
    for (int y = 0; y < rows; ++y) {
        const int row = rows * grid_.y + y;
        // Vertical edges come first across the whole row of blocks, because the next loop filters
        // their results and writes each block out.
        for (int x = 1; x < columns; ++x)
            if (is_smoothed(plane, x, row) && is_smoothed(plane, x - 1, row))
                smooth_overlap(&samples.at(8 * x, 8 * y), 1, samples.stride);
        for (int x = 0; x < columns; ++x) {
            if (!is_smoothed(plane, x, row)) continue;
            const int above = smooths_horizontal_edges_ && is_smoothed(plane, x, row - 1) ? kKeptLines : 0;
            if (above) smooth_overlap(&samples.at(8 * x, 8 * y), samples.stride, 1);
            // Smoothing also changed the two lines above the edge, which the picture already
            // holds, so they are written again.
            put_samples(samples.window(8 * x, 8 * y - above, 8, 8 + above),
                        picture_[plane].window(8 * x, 8 * row - above, 8, 8 + above));
        }
    }
    // These lines stay unclipped, with their vertical edges already smoothed, as the next row's
    // filter needs them.
    std::copy_n(samples.row(samples.height - kKeptLines), kKeptLines * samples.width, samples.row(-kKeptLines));
}

void OverlapSmoothing::finish_row() {
    for (int plane = 0; plane < 3; ++plane) finish_plane(plane);
}

}  // namespace kvx::vc1
