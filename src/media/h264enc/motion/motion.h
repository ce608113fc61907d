// The motion of a macroblock: its partitions, their reference indices and their vectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "media/video/motion/vector.h"
#include "primitives/video/h264/block.h"
#include "primitives/video/median.h"

namespace kvx::h264::enc {

/// In quarter luma samples.
using MotionVector = motion::Vector;

/// Times `factor` / 256, rounded as temporal direct prediction does.
constexpr MotionVector scaled(MotionVector vector, int factor) {
    return {(factor * vector.x + 128) >> 8, (factor * vector.y + 128) >> 8};
}

/// Whether neither component is longer than a quarter sample.
inline bool is_tiny(MotionVector vector) {
    return std::abs(vector.x) <= 1 && std::abs(vector.y) <= 1;
}

constexpr MotionVector median(MotionVector a, MotionVector b, MotionVector c) {
    return {median_of_three(a.x, b.x, c.x), median_of_three(a.y, b.y, c.y)};
}

/// A rectangle of a macroblock, in 4x4 luma blocks.
struct Partition {
    int x;
    int y;
    int width;
    int height;

    /// The raster index of its first 4x4 block.
    constexpr int first_block() const { return 4 * y + x; }
    /// The raster index of the 8x8 block that it starts in.
    constexpr int quadrant() const { return (y & 2) + (x >> 1); }
    /// The raster index of the last 8x8 block that it reaches.
    constexpr int last_quadrant() const { return ((y + height - 1) & 2) + ((x + width - 1) >> 1); }
};

/// luma4x4BlkIdx of the 4x4 block in column `x` and row `y`, and the reverse.
constexpr int block_index(int x, int y) {
    return dsp::luma4x4_index(4 * x, 4 * y);
}
constexpr Partition block_at_index(int index) {
    return {dsp::luma4x4_x(index) / 4, dsp::luma4x4_y(index) / 4, 1, 1};
}

inline constexpr Partition kWholeMacroblock = {0, 0, 4, 4};
inline constexpr std::array<Partition, 4> kQuadrants = {{{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}};

/// In 4x4 blocks.
struct PartitionSize {
    int width;
    int height;
};

/// Calls `visit` for the pieces of `size` that tile `area`, in coding order.
template <typename Visit>
constexpr void for_each_piece(const Partition& area, PartitionSize size, Visit visit) {
    for (int y = area.y; y < area.y + area.height; y += size.height)
        for (int x = area.x; x < area.x + area.width; x += size.width) visit(Partition{x, y, size.width, size.height});
}

/// The reference index of a list that a block doesn't predict from. The block's vector in that list is zero.
inline constexpr int kUnusedList = -1;

/// Which lists a partition predicts from. The order is that of the B macroblock types.
enum class Direction : uint8_t { kList0, kList1, kBoth };

struct Motion {
    /// Vectors of H.264 lie within [-8192, 8191] quarter samples (Table A-1), so a macroblock keeps them in 16 bits a
    /// component: its record, copied at every decision and kept for every macroblock of a picture, stays small.
    struct StoredVector {
        constexpr StoredVector() = default;
        constexpr StoredVector(MotionVector vector)
            : x(static_cast<int16_t>(vector.x)), y(static_cast<int16_t>(vector.y)) {}
        constexpr operator MotionVector() const { return {x, y}; }
        constexpr bool operator==(const StoredVector&) const = default;

        int16_t x = 0;
        int16_t y = 0;
    };
    using Vectors = std::array<StoredVector, 16>;
    using References = std::array<int8_t, 4>;

    /// By list and 4x4 block in raster order.
    std::array<Vectors, 2> vectors{};
    /// By list and 8x8 block.
    std::array<References, 2> references = {References{kUnusedList, kUnusedList, kUnusedList, kUnusedList},
                                            References{kUnusedList, kUnusedList, kUnusedList, kUnusedList}};

    int reference(int list, const Partition& part) const { return references[list][part.quadrant()]; }
    MotionVector vector(int list, const Partition& part) const { return vectors[list][part.first_block()]; }
    bool uses(int list, const Partition& part) const { return reference(list, part) != kUnusedList; }

    Direction direction(const Partition& part) const {
        if (!uses(1, part)) return Direction::kList0;
        return uses(0, part) ? Direction::kBoth : Direction::kList1;
    }

    void set(int list, const Partition& part, int reference, MotionVector vector) {
        for (int y = part.y; y < part.y + part.height; ++y) {
            for (int x = part.x; x < part.x + part.width; ++x) {
                vectors[list][4 * y + x] = vector;
                references[list][(y & 2) + (x >> 1)] = static_cast<int8_t>(reference);
            }
        }
    }

    /// The same for the whole macroblock.
    void set(int list, int reference, MotionVector vector) {
        vectors[list].fill(StoredVector(vector));
        references[list].fill(static_cast<int8_t>(reference));
    }

    void clear(int list, const Partition& part) { set(list, part, kUnusedList, {}); }

    /// Takes over the motion that `other` has in `part`.
    void copy(const Motion& other, const Partition& part) {
        for (int list = 0; list < 2; ++list) {
            for_each_piece(part, {1, 1}, [&](const Partition& block) {
                set(list, block, other.reference(list, block), other.vector(list, block));
            });
        }
    }

    /// Whether all blocks of `part` move alike.
    bool is_uniform(const Partition& part) const {
        bool uniform = true;
        for (int list = 0; list < 2; ++list) {
            for (int y = part.y; y < part.y + part.height; ++y) {
                for (int x = part.x; x < part.x + part.width; ++x) {
                    uniform &= vectors[list][4 * y + x] == vectors[list][part.first_block()];
                    uniform &= references[list][(y & 2) + (x >> 1)] == reference(list, part);
                }
            }
        }
        return uniform;
    }
};

}  // namespace kvx::h264::enc
