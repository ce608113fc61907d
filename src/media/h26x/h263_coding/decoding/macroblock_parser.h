// The macroblock and block layers of all types of H.263 picture (5.3, 5.4, G.2, M.2, O.4).
#pragma once

#include "media/h26x/h263_coding/advanced_intra.h"
#include "media/h26x/h263_coding/picture_header.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "media/h26x/macroblock/motion_field.h"

namespace kvx::h263 {

/// In EI and EP pictures "backward" is upward, from the reference layer.
enum class Prediction { kIntra, kForward, kBackward, kBidirectional, kDirect };

/// Reconstructed coefficients.
struct Residual {
    int pattern = 0;
    h26x::MacroblockCoefficients blocks;
};

/// Its vectors are in the motion fields.
struct Macroblock {
    h26x::MacroblockPosition at;
    Prediction prediction = Prediction::kIntra;
    int quant = 0;
    Residual residual;

    // The B part of a PB frame
    Prediction b_prediction = Prediction::kDirect;
    MotionVector b_vector;  ///< The forward vector, or the delta of direct prediction.
    Residual b_residual;
};

class MacroblockParser {
public:
    /// `backward` is for B pictures.
    MacroblockParser(const PictureHeader& header, h26x::MotionField& forward, h26x::MotionField& backward,
                     h26x::BlockEdgeStore& edges);

    /// After a GOB header, nothing is predicted from the macroblocks before it.
    void start_gob(int first_macroblock, int quant);
    bool parse(BitReader& bits, h26x::MacroblockPosition at, Macroblock& macroblock);

private:
    struct Type {
        Prediction prediction;
        bool has_pattern = true;
        bool has_dquant = false;
        bool four_vectors = false;
        std::optional<int> cbpc = std::nullopt;  ///< Absent when a code of its own follows.
        bool is_stuffing = false;
    };

    std::optional<Type> parse_type(BitReader& bits) const;
    bool parse_modb(BitReader& bits, Macroblock& macroblock) const;
    bool parse_pattern(BitReader& bits, const Type& type, Macroblock& macroblock) const;
    bool parse_vectors(BitReader& bits, const Type& type, const Macroblock& macroblock);
    bool parse_vector(BitReader& bits, h26x::MotionField& field, h26x::MacroblockPosition at, int block) const;
    std::optional<MotionVector> parse_difference(BitReader& bits) const;
    bool parse_intra_blocks(BitReader& bits, IntraMode mode, Macroblock& macroblock);
    bool parse_inter_blocks(BitReader& bits, int quant, Residual& residual) const;
    void set_not_coded(Macroblock& macroblock);

    const PictureHeader& header_;
    h26x::MotionField& forward_;
    h26x::MotionField& backward_;
    h26x::BlockEdgeStore& edges_;
    const h26x::MacroblockReader& codes_ = h26x::MacroblockReader::instance();
    int quant_;
    int segment_start_ = 0;
    MotionVector b_predictor_;
};

/// Of the two vectors that a difference stands for, the one in the range that the header allows.
MotionVector wrap_vector(MotionVector vector, const PictureHeader& header);

}  // namespace kvx::h263
