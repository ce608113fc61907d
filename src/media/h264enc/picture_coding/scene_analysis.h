// A coarse motion search of a new frame against an earlier one. It finds scene changes and frames too unlike their
// neighbours to be B pictures, and leaves its vectors as start candidates for the real search.
#pragma once

#include <cstdint>

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"

namespace kvx::h264::enc {

struct SceneMeasures {
    int macroblocks = 0;
    int intra_macroblocks = 0;  ///< Those whose intra estimate is below their inter cost.
    int64_t inter_cost = 0;
    int64_t intra_cost = 0;

    SceneMeasures& operator+=(const SceneMeasures& other);

    /// What a frame that was to be of type `planned` had better be.
    PictureType picture_type(PictureType planned) const;
};

/// Analyses one slice's macroblocks. `qp` weighs the bits of the vectors.
template <typename Sample>
SceneMeasures analyse_slice(const Sequence& sequence, SourcePicture& picture, const SourcePicture& earlier,
                            SliceRange slice, int qp);

}  // namespace kvx::h264::enc
