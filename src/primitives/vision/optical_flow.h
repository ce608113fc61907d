// Pyramidal Lucas-Kanade tracking: finds where points of one picture have gone in another, from the coarsest level of
// their pyramids down to the pictures themselves.
#pragma once

#include <span>

#include "primitives/vision/pyramid.h"
#include "primitives/vision/window_sampler.h"

namespace kvx::vision {

/// Positions count the samples of level 0.
struct TrackedPoint {
    PointF from;
    PointF to;        ///< A guess on entry; `from` will do.
    int status = 0;   ///< 0 when the point was tracked, otherwise 1 + the level at which it was lost.
    float error = 0;  ///< The root mean square difference between the two windows, in grey levels.
};

struct OpticalFlowSettings {
    int top_level = 0;  ///< The coarsest level to use.
    int window_size = 11;
    int max_iterations = 20;  ///< At each level.
    float threshold = 0.1f;   ///< A step shorter than this ends a level's iterations.
    /// The gradients of a level smaller than this in both directions are computed once for all points, and those of
    /// the other levels for each window. Empty stands for the pictures' size.
    ImageSize gradient_region = {};
};

/// The pyramids are built, and have the same sizes. Losing points is no failure.
PrimitiveStatus optical_flow_pyramid_lk(const ImagePyramid& first, const ImagePyramid& second,
                                        std::span<TrackedPoint> points, const OpticalFlowSettings& settings);

}  // namespace kvx::vision
