// The coarse stages of the search over reduced planes: every whole-sample vector of a rectangle on the planes reduced
// by 4, then the neighbourhoods of the promising ones on the planes reduced by 2. The estimator searches around what
// survives in the full planes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/vc1/encoder/estimation/downsampled_picture.h"

namespace kvx::vc1 {

class ReducedSearch {
public:
    /// A vector of whole samples, in quarter samples, with its cost on the level where it was found.
    struct Point {
        int cost;
        int16_t x, y;
    };
    /// The block of luma samples being searched: its corner and side in samples of the full plane.
    struct Block {
        int x, y, size;
    };

    /// The points around which the full planes are worth searching. `rectangle` bounds the vectors: left, top, right
    /// and bottom, in quarter samples and multiples of 16, left below right and top below bottom.
    std::span<const Point> search(const DownsampledPicture& source, const DownsampledPicture& reference, Block block,
                                  std::array<int, 4> rectangle);

private:
    /// Costs every vector of the rectangle on the planes reduced by 4, row by row, into `reduced_costs_`.
    void cost_quarter_planes(Plane<const uint8_t> own, Plane<const uint8_t> other, Block block,
                             std::array<int, 4> rectangle);
    /// The 3 x 3 vectors of the planes reduced by 2 around each point that survives the quarter planes.
    void refine_half_planes(Plane<const uint8_t> own, Plane<const uint8_t> other, Block block,
                            std::array<int, 4> rectangle);
    /// Into `survivors_`: the points within a threshold of the least cost `least`, which halves toward it while more
    /// than a 32nd of the `total` points costed, plus 16, lie within; where it reaches the least, only the point with
    /// the least cost nearest the zero vector. The points keep their order, which breaks ties. `kStored` where
    /// `point_at` only reads a point, rather than working it out.
    template <bool kStored, typename PointAt>
    std::span<const Point> select(const uint16_t* costs, int count, int least, int total, PointAt point_at);

    /// A point is promising within this factor of the least cost.
    static constexpr int kSpread = 4;

    /// By level (2 the quarter planes, 1 the half planes): the least cost, and how many points were costed.
    std::array<int, 3> level_best_{};
    std::array<int, 3> level_total_{};
    std::vector<uint16_t> reduced_costs_;  ///< Of every point of the quarter planes, row by row.
    std::vector<Point> points_;            ///< Found on the half planes, and their costs alone.
    std::vector<uint16_t> points_costs_;
    std::vector<Point> survivors_;
    std::vector<Point> found_;  ///< The points of the half planes, before they replace the last search's.
    std::vector<uint16_t> found_costs_;
};

}  // namespace kvx::vc1
