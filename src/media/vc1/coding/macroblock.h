// What is known of each macroblock of the picture being coded. Prediction and the loop filter work on these records,
// in the decoder and in the encoder.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "media/vc1/syntax/picture_header.h"
#include "primitives/memory/plane.h"

namespace kvx::vc1 {

/// In quarter samples; in a field, vertically in quarters of its own lines.
struct Vector {
    int16_t x = 0;
    int16_t y = 0;

    constexpr Vector() = default;
    constexpr Vector(int horizontal, int vertical)
        : x(static_cast<int16_t>(horizontal)), y(static_cast<int16_t>(vertical)) {}
    constexpr Vector operator+(Vector other) const { return {x + other.x, y + other.y}; }
    constexpr Vector operator-(Vector other) const { return {x - other.x, y - other.y}; }
    bool operator==(const Vector&) const = default;
};

enum Direction { kForward, kBackward };
/// A set of directions.
enum Prediction : uint8_t { kFromForward = 1, kFromBackward = 2, kInterpolated = 3 };

/// Blocks 0 to 3 are luma in raster order, 4 is Cb and 5 is Cr. In a set of blocks, as in CBPCY, block 0 is on top.
inline constexpr int kBlockCount = 6, kAllBlocks = 63, kLumaBlocks = 60, kChromaBlocks = 3;
constexpr int block_bit(int block) {
    return 32 >> block;
}

/// The coded 4x4 quarters of a block are a set too: 8 and 4 are the upper ones, 2 and 1 the lower ones.
inline constexpr int kAllQuarters = 15;

struct Macroblock {
    /// By direction and luma block; zero in intra blocks. With `field_vectors`, 0 and 1 belong to the top field.
    std::array<Vector, 4> vectors[2] = {};
    uint8_t opposite[2] = {};  ///< In a field: the blocks that refer to a field of the other parity.
    Vector chroma_vector;      ///< Of a P macroblock, before FASTUVMC rounds it.
    uint8_t intra = 0;         ///< A set of blocks, as is the next.
    uint8_t coded = 0;
    uint8_t double_quantiser = 0;  ///< 2 * MQUANT, plus the half step.
    Prediction prediction = kFromForward;
    bool four_vectors = false;
    bool field_vectors = false;
    bool mvsw = false;  ///< The bottom field is predicted from the other direction.
    bool fieldtx = false;
    bool acpred = false;
    bool overlap = false;
    Transform transform[kBlockCount] = {};
    uint8_t coded_quarters[kBlockCount] = {};

    bool is_intra(int block) const { return intra & block_bit(block); }
    bool is_coded(int block) const { return coded & block_bit(block); }
    bool is_opposite(int direction, int block) const { return opposite[direction] & block_bit(block); }
};

/// The macroblocks of a frame or field, and the place of the current one.
class MacroblockGrid {
public:
    MacroblockGrid(int columns, int rows) : width(columns), height(rows), records_(columns * rows) {}

    Macroblock& at(int column, int row) { return records_[row * width + column]; }
    const Macroblock& at(int column, int row) const { return records_[row * width + column]; }
    Macroblock& current() { return at(x, y); }
    const Macroblock& current() const { return at(x, y); }
    int index() const { return y * width + x; }

    /// Null outside the picture and the slice.
    const Macroblock* neighbour(int dx, int dy) const {
        return x + dx >= 0 && x + dx < width && y + dy >= slice_top ? &at(x + dx, y + dy) : nullptr;
    }

    const int width;
    const int height;
    int x = 0;
    int y = 0;
    int slice_top = 0;

private:
    std::vector<Macroblock> records_;
};

/// Y, Cb and Cr of a frame or of one field.
using Planes = std::array<Plane<uint8_t>, 3>;

/// The 8x8 samples of a block of the macroblock in column x and row y.
template <typename Sample>
[[gnu::always_inline]] inline Plane<Sample> block_samples(const std::array<Plane<Sample>, 3>& planes, int x, int y,
                                                          int block, bool fieldtx = false) {
    if (block >= 4) return planes[block - 3].window(8 * x, 8 * y, 8, 8);
    const Plane<Sample> half = planes[0].window(16 * x + 8 * (block & 1), 16 * y, 8, 16);
    return fieldtx ? half.field(block >> 1) : half.window(0, 8 * (block >> 1), 8, 8);
}

}  // namespace kvx::vc1
