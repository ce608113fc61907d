// Motion that B slices infer instead of coding it (8.4.1.2), and the record of a picture's motion that this needs.
#pragma once

#include <span>

#include "media/h264dec/macroblocks/neighbourhood.h"
#include "media/h264dec/pictures/active_references.h"

namespace kvx::h264 {

class DirectPredictor {
public:
    static constexpr unsigned kAllQuadrants = 15;

    DirectPredictor(const CodedPicture& picture, const SliceHeader& header)
        : picture_structure_(picture.structure),
          spatial_(header.direct_spatial_mv_pred_flag),
          infers_8x8_(picture.sps->direct_8x8_inference_flag) {}

    /// Sets the motion and the sub-partitioning of the quadrants of `mb` whose bits are set in `quadrants`. With all
    /// four it also picks the coarsest partitioning that describes the result. May wait for the colocated picture.
    void predict(Macroblock& mb, const Neighbourhood& around, const ActiveReferences& references, MacroblockPosition at,
                 unsigned quadrants) const;

private:
    class Colocated;

    void predict_spatially(Macroblock& mb, const Neighbourhood& around, const ActiveReferences& references,
                           MacroblockPosition at, unsigned quadrants) const;
    void predict_temporally(Macroblock& mb, const ActiveReferences& references, MacroblockPosition at,
                            unsigned quadrants) const;
    template <typename Visit>
    void for_each_inferred_block(Macroblock& mb, unsigned quadrants, Visit visit) const;

    Structure picture_structure_;
    bool spatial_;
    bool infers_8x8_;
};

/// Keeps the motion of a row for the pictures that will refer to its frame. `blocks` is Frame::motion().
void store_colocated_motion(std::span<const Macroblock> row, bool corners_only, ColocatedBlock* blocks);

}  // namespace kvx::h264
