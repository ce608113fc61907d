// Carries out the plans of a resize. It knows nothing of geometry, channels or edges: those are all in the plans.
#pragma once

#include <memory>

#include "primitives/resize/axis_plan.h"

namespace kvx::resize {

struct ResamplePlan {
    Interpolation kind;
    AxisPlan columns;  ///< Of samples, not pixels.
    AxisPlan rows;
    int source_width;    ///< In samples.
    double area_factor;  ///< The product of the two factors: it turns the sums of `kSuper` into means.
};

template <typename T>
class Resampler {
public:
    /// Allocates all that `run` needs.
    static std::unique_ptr<Resampler> create(const ResamplePlan& plan);
    virtual ~Resampler() = default;

    /// Writes one sample for each planned column and row, from `dst`'s top left corner on.
    void run(Plane<const T> src, Plane<T> dst, PixelLayout layout);

protected:
    explicit Resampler(const ResamplePlan& plan) : rows_(plan.rows), whole_row_(plan.columns.size()) {}

    size_t width() const { return whole_row_.size(); }

private:
    virtual void start_picture() {}
    virtual void make_row(Plane<const T> src, std::span<const Tap> source_rows, T* out) = 0;

    AxisPlan rows_;
    std::vector<T> whole_row_;  ///< For pixels with a sample that must be left alone.
};

}  // namespace kvx::resize
