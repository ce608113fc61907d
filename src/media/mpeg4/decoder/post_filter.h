// Deblocks and derings pictures on their way out of the decoder. References are not changed.
#pragma once

#include "media/h26x/macroblock/picture.h"
#include "primitives/video/mpeg4/post_filters.h"

namespace kvx::mpeg4 {

class PostFilter {
public:
    using PlaneSwitches = std::array<bool, PaddedPicture::kPlaneCount>;

    void set_deblocking(PlaneSwitches planes, DeblockThresholds thresholds) {
        deblocks_ = planes;
        thresholds_ = thresholds;
    }
    void set_deringing(PlaneSwitches planes) { derings_ = planes; }

    /// `picture` itself when all is off; else a picture that is valid until the next call.
    const h26x::Picture& apply(const h26x::Picture& picture);

private:
    PlaneSwitches deblocks_{};
    PlaneSwitches derings_{};
    DeblockThresholds thresholds_;
    std::optional<h26x::Picture> deblocked_;
    std::optional<h26x::Picture> deringed_;
};

}  // namespace kvx::mpeg4
