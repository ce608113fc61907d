// The macroblock and block layers of MPEG-4 Visual (ISO/IEC 14496-2 6.2.6 to 6.2.8).
#pragma once

#include "media/h26x/macroblock/block_edges.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "media/mpeg4/tools/vop_predictor.h"

namespace kvx::mpeg4 {

/// All of a macroblock that precedes its coefficients, but for the motion, which goes into the picture's field.
struct MacroblockHeader {
    h26x::MacroblockPosition at;
    bool not_coded = false;
    h26x::Mcbpc mcbpc = {h26x::MacroblockType::kInter, 0};
    bool ac_pred_flag = false;
    bool field_dct = false;
    bool has_dc_codes = false;  ///< The intra DCs have a code of their own, and are not among the coefficients.
    int pattern = 0;
    int quant = 0;
    std::array<int16_t, h26x::kBlockCount> dc_differentials{};  ///< Only with data partitioning
};

struct BMacroblock {
    MacroblockHeader header;
    BMode mode = BMode::kDirect;
    h26x::MotionPair motion;
};

/// Every `parse` function returns false for bits that break the syntax.
class MacroblockParser {
public:
    MacroblockParser(const VideoObjectLayer& layer, const VopHeader& vop, const VopPredictor& predictor,
                     h26x::MotionField& motion, h26x::BlockEdgeStore& edges);

    /// Nothing is predicted from the macroblocks of an earlier video packet.
    void start_packet(int first_macroblock, int quant);
    int quant() const { return quant_; }

    /// not_coded and mcbpc, which may be stuffing; that is where every macroblock of an I-, P- or S-VOP begins.
    bool parse_type(BitReader& bits, MacroblockHeader& header);
    /// The rest of the header, without data partitioning.
    bool parse_combined(BitReader& bits, MacroblockHeader& header);
    /// The rest of the header, in two parts.
    bool parse_first_partition(BitReader& bits, MacroblockHeader& header);
    bool parse_second_partition(BitReader& bits, MacroblockHeader& header);

    /// The whole header of a macroblock of a B-VOP.
    bool parse_b(BitReader& bits, BMacroblock& macroblock);
    void reset_b_predictors() { b_predictors_ = {}; }

    /// Gives reconstructed coefficients: those of all blocks of an intra macroblock, else those of the pattern.
    bool parse_blocks(BitReader& bits, const MacroblockHeader& header, h26x::MacroblockCoefficients& blocks);

private:
    /// For frame and top field vectors, and for bottom field vectors; both count frame lines.
    using Predictors = std::array<MotionVector, 2>;

    bool parse_pattern(BitReader& bits, MacroblockHeader& header) const;
    void parse_quant(BitReader& bits, MacroblockHeader& header);
    bool parse_dc_differentials(BitReader& bits, MacroblockHeader& header) const;
    bool parse_motion(BitReader& bits, const MacroblockHeader& header, bool allows_fields);
    bool parse_vectors(BitReader& bits, int f_code, Predictors& predictors, h26x::MacroblockMotion& motion) const;
    bool parse_vector(BitReader& bits, int f_code, MotionVector& predictor_and_result) const;
    /// The levels of a block, its predicted DC and AC levels added, which the caller dequantises.
    bool parse_intra_block(BitReader& bits, const MacroblockHeader& header, int block, CoefficientBlock& levels);

    const VideoObjectLayer& layer_;
    const VopHeader& vop_;
    const VopPredictor& predictor_;
    h26x::MotionField& motion_;
    h26x::BlockEdgeStore& edges_;
    const h26x::MacroblockReader& codes_ = h26x::MacroblockReader::instance();
    Quantisers quantisers_;
    bool is_partitioned_;
    bool is_uniform_8_bit_;  ///< Inter levels are reconstructed as they are read.
    int packet_start_ = 0;
    int quant_;
    std::array<Predictors, 2> b_predictors_{};  ///< Forward, backward
};

}  // namespace kvx::mpeg4
