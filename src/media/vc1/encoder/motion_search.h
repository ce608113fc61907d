// Finds the vector of a macroblock: from its neighbours' vectors, and where those fail by a full search at a quarter
// of the size.
#pragma once

#include "media/vc1/coding/motion_compensation.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::vc1 {

/// The luma of a picture at a quarter of its width and height. An anchor keeps it for as long as it is a reference.
class CoarsePicture {
public:
    CoarsePicture() = default;
    explicit CoarsePicture(Plane<const uint8_t> luma);

    Plane<const uint8_t> plane() const { return {samples_.data(), width_, width_, height_}; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> samples_;
};

struct Match {
    Vector vector;
    int cost;  ///< The sum of absolute differences, and the vector's bits at the picture's price.
};

/// Works at the current macroblock of the grid. The references' borders are extended.
class MotionSearch {
public:
    struct Pictures {
        Plane<const uint8_t> source;
        const CoarsePicture& coarse_source;
        const PictureReferences& references;
        std::array<const CoarsePicture*, 2> coarse_references;  ///< By direction.
    };

    MotionSearch(const PictureHeader& header, const MacroblockGrid& grid, MotionCompensation& motion,
                 const Pictures& pictures)
        : header_(header), grid_(grid), motion_(motion), pictures_(pictures) {}

    Match search(int direction, Vector predictor);
    /// The sum of absolute differences from the mean of both predictions.
    int interpolated_cost(Vector forward, Vector backward);
    int vector_cost(Vector differential) const;
    /// What the macroblock costs without a prediction.
    int intra_cost() const;

private:
    const uint8_t* source() const { return &pictures_.source.at(16 * grid_.x, 16 * grid_.y); }
    bool is_allowed(Vector vector) const;
    int difference(int direction, Vector vector);
    Vector coarse_search(int direction) const;

    const BlockMetrics<uint8_t>& metrics_ = block_metric_table<uint8_t>().of(16, 16);
    const PictureHeader& header_;
    const MacroblockGrid& grid_;
    MotionCompensation& motion_;
    const Pictures pictures_;
};

}  // namespace kvx::vc1
