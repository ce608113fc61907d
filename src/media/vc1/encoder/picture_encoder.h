// Codes the macroblocks of a progressive picture, with one vector for each direction and the 8x8 transform.
#pragma once

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/coding/vector_prediction.h"
#include "media/vc1/encoder/block_writer.h"
#include "media/vc1/encoder/motion_search.h"

namespace kvx::vc1 {

class PictureEncoder {
public:
    PictureEncoder(const Sequence& sequence, const PictureHeader& header, const PaddedPicture& source,
                   const MotionSearch::Pictures& pictures, Frame& reconstruction, BitWriter& bits);

    /// Leaves in the reconstruction what a decoder will show.
    void encode();

private:
    /// How the vectors of an inter macroblock are sent.
    struct Motion {
        bool direct = false;
        bool skip = false;  ///< Without coefficients.
        Vector differentials[2];
        std::optional<bool> hybridpred;
    };

    /// These give nothing where the macroblock is better coded as intra.
    std::optional<Motion> choose_p_motion(Macroblock& macroblock);
    std::optional<Motion> choose_b_motion(Macroblock& macroblock);

    void code_intra(Macroblock& macroblock);
    void write_intra_header(const Macroblock& macroblock);
    void code_inter(Macroblock& macroblock, const Motion& motion);
    void write_inter_header(const Macroblock& macroblock, const Motion& motion);
    void write_vector(Vector differential, bool more);
    /// Gives the set of levels that are not zero.
    uint64_t quantise(int16_t* block) const;

    const Kernels& kernels_ = kernels();
    const Sequence& sequence_;
    const PictureHeader& header_;
    const std::array<Plane<const uint8_t>, 3> source_;
    Frame& frame_;
    const Planes reconstruction_;
    BitWriter& bits_;
    MacroblockGrid grid_;
    VectorPrediction vectors_;
    IntraPrediction intra_;
    MotionCompensation motion_;
    MotionSearch search_;
    BlockWriter blocks_;
};

}  // namespace kvx::vc1
