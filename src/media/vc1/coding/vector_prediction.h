// How motion vectors follow from those of neighbouring and co-located macroblocks (SMPTE 421M 8.3.5, 8.4.5, 10).
#pragma once

#include "media/vc1/coding/frame.h"

namespace kvx::vc1 {

struct VectorPredictor {
    /// The predictor of a picture that sends HYBRIDPRED.
    Vector choose(bool hybridpred) const { return hybridpred ? above : left; }

    Vector vector;
    bool opposite = false;  ///< The vector refers to the field of the other parity.
    bool hybrid = false;    ///< HYBRIDPRED is sent, and `choose` takes the place of `vector`.
    Vector above{};
    Vector left{};
};

/// Works at the current macroblock of the grid, whose `four_vectors` is set. A single vector is that of block 0.
class VectorPrediction {
public:
    VectorPrediction(const Sequence& sequence, const PictureHeader& header, const MacroblockGrid& grid)
        : sequence_(sequence), header_(header), grid_(grid) {}

    VectorPredictor progressive(int direction, int block) const;
    /// `block` is negative for the single vector of the direction that a four-vector macroblock doesn't use.
    VectorPredictor field(int direction, int block, bool non_dominant) const;
    /// In an interlaced frame.
    Vector frame_vector(int direction, int block) const;
    Vector field_vector(int direction, int block) const;

    /// The sum, wrapped into the picture's range.
    Vector add(Vector predictor, Vector differential, bool opposite = false) const;

    Vector direct(int direction, Vector colocated) const;
    /// What B pictures will take from the current macroblock.
    ColocatedMotion colocated() const;

private:
    struct Candidate {
        const Macroblock* macroblock;
        int block;
    };

    std::array<Candidate, 3> candidates(int block) const;
    std::array<Candidate, 3> frame_candidates(int block, bool field_vector) const;
    Vector pull_back(Vector vector, int block, int macroblock_size) const;
    Vector scale_to_other_field(Vector vector, int direction, bool to_opposite) const;

    const Sequence& sequence_;
    const PictureHeader& header_;
    const MacroblockGrid& grid_;
};

/// The one vector that stands for those of a macroblock's inter blocks; in a field, for those of the parity that most
/// of them refer to. None when the macroblock is mostly intra.
struct DominantVector {
    Vector vector;
    bool opposite = false;
};
std::optional<DominantVector> dominant_vector(const Macroblock& macroblock, int direction);

}  // namespace kvx::vc1
