/*
 * Supplies samples outside a picture by repeating its nearest edge sample, either by writing them
 * into the memory around the plane or by clamping coordinates while one block is copied.
 */
#include "primitives/video/prediction/picture_edges.h"

#include <algorithm>
#include <cstring>

namespace kvx {

void extend_edges(Plane<uint8_t> plane, Margins margins) {
    // The plane must have at least the margins' room around it, and at least one row and column.
    for (int y = 0; y < plane.height && margins.left + margins.right > 0; ++y) {
        uint8_t* row = plane.row(y);
        std::memset(row - margins.left, row[0], margins.left);
        std::memset(row + plane.width, row[plane.width - 1], margins.right);
    }
    // The window takes in the side margins just filled, so copying its first and last rows fills
    // the corners too. The sides must therefore come first.
    const Plane<uint8_t> wide =
        plane.window(-margins.left, 0, margins.left + plane.width + margins.right, plane.height);
    const int last = wide.height - 1;
    for (int y = 1; y <= margins.top; ++y) std::memcpy(wide.row(-y), wide.row(0), wide.width);
    for (int y = 1; y <= margins.bottom; ++y) std::memcpy(wide.row(last + y), wide.row(last), wide.width);
}

void copy_block_clamped(Plane<const uint8_t> reference, int x, int y, Plane<uint8_t> block) {
    // The block's columns from `first` up to `end` lie within the reference.
    const int first = std::clamp(-x, 0, block.width);
    // With a reference 100 wide, x = 96 and a block 8 wide, `first` is 0 and `end` 4. A block
    // wholly outside gets first == end, and the fills alone cover it.
    const int end = std::clamp(reference.width - x, first, block.width);
    for (int row = 0; row < block.height; ++row) {
        const uint8_t* from = reference.row(std::clamp(y + row, 0, reference.height - 1));
        uint8_t* to = block.row(row);
        std::fill(to, to + first, from[0]);
        if (first < end) std::memcpy(to + first, from + (x + first), end - first);
        std::fill(to + end, to + block.width, from[reference.width - 1]);
    }
}

}  // namespace kvx
