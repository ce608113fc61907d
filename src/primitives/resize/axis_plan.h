// A resize along one axis as data: the source samples and weights of every destination position. The indices are
// clamped to the picture, so that no routine has to know about edges.
#pragma once

#include <vector>

#include "primitives/resize/resize_types.h"

namespace kvx::resize {

/// A position or size this close to a whole number counts as that number.
inline constexpr double kPositionTolerance = 1e-7;

struct Tap {
    int index;
    double weight;
};

struct AxisPlan {
    int tap_count = 0;      ///< The same for every position.
    std::vector<Tap> taps;  ///< Position after position.

    int size() const { return static_cast<int>(taps.size() / tap_count); }
    std::span<const Tap> at(int position) const {
        return std::span(taps).subspan(static_cast<size_t>(position) * tap_count, tap_count);
    }
};

/// Destination coordinate d lies at source coordinate d * step + offset.
struct CentreMapping {
    int source_length;
    double step;
    double offset;
    int first;  ///< The destination pixels to plan.
    int count;
};

/// The region's first and last pixels land on the ends of `region_length * factor` destination pixels.
struct CornerMapping {
    int source_length;
    int region_start;
    int region_length;
    double factor;
    int count;
};

/// The weights of `kSuper` are the covered lengths, so they sum to the reduction ratio; all others sum to 1.
AxisPlan plan_axis(const CentreMapping& mapping, Interpolation kind);
/// The source has at least four pixels for `kCubic`.
AxisPlan plan_axis(const CornerMapping& mapping, Interpolation kind);

/// Turns a plan of pixels into one of their interleaved samples.
AxisPlan plan_samples(const AxisPlan& pixels, int pixel_step);
/// Likewise for Y Cb Y Cr, from the plans of the pixels and of the pairs.
AxisPlan plan_packed422_samples(const AxisPlan& luma, const AxisPlan& chroma);

}  // namespace kvx::resize
