// Decides the mode and the vectors of each macroblock of an H.263 P picture.
#pragma once

#include "media/h26x/encoding/motion_search.h"
#include "media/h26x/h263_coding/encoding/picture_coder.h"
#include "media/video/forced_updates.h"

namespace kvx::h263 {

struct EstimationSettings {
    h26x::SearchOptions search;
    int reach_x;  ///< From where the search starts, in whole samples.
    int reach_y;
    int most_intra_macroblocks;
    const ForcedUpdates* forced_updates = nullptr;  ///< The macroblocks that are due, unless skipped, are intra.
};

/// Fills the motion of `picture`, and gives each macroblock's cost; nothing if too many would be intra.
std::optional<std::vector<int>> estimate_motion(const PictureHeader& header, const CodingPlan& plan,
                                                const EstimationSettings& settings, h26x::Picture& picture,
                                                const h26x::Picture& reference);

}  // namespace kvx::h263
