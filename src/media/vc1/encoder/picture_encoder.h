// Codes the macroblocks of a progressive picture or of one field: one vector for each direction, or in progressive P
// pictures of mixed vectors four, one for each luma block, some of which may be intra (SMPTE 421M 8.3, 10). Inter
// blocks take the transform size and macroblocks the quantiser that the sequence allows and the picture chooses.
#pragma once

#include <climits>

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/coding/vector_prediction.h"
#include "media/vc1/encoder/bitplane_writer.h"
#include "media/vc1/encoder/block_layer/block_writer.h"
#include "media/vc1/encoder/motion_search.h"

namespace kvx::vc1 {

class PictureEncoder {
public:
    /// `source` holds the lines of the picture: those of a frame or of one field. The motion search looks into the
    /// references of `pictures`, and the prediction into `references`. A frame may come with its motion search done.
    PictureEncoder(const Sequence& sequence, const PictureHeader& header,
                   const std::array<Plane<const uint8_t>, 3>& source, const PictureReferences& references,
                   const MotionSearch::Pictures& pictures, Frame& reconstruction, BitWriter& bits,
                   const EstimatorSettings& estimation = {}, MotionSearch* estimated = nullptr);

    /// Leaves in the reconstruction what a decoder will show.
    void encode();
    /// Of a progressive P or B picture: every macroblock skipped, without a search. A P picture then repeats its
    /// reference, and a B picture shows what direct prediction between its anchors gives, or with `copies_forward`
    /// its earlier anchor.
    void encode_repeat(bool copies_forward = false);
    /// Of a progressive P picture: every macroblock skipped, as in a repeat, but the first that has a residual at
    /// the zero vector, which is coded. The picture costs a few bytes, and is no repeat.
    void encode_nearly_repeat();
    /// Of an I picture: every block keeps its DC term alone.
    void encode_dc_terms_only();
    /// What each macroblock took, as it was written, and a bit for each of its flags in the header's bitplanes: the
    /// cost models count those as raw ones.
    std::span<const CodedMacroblock> coded() const { return coded_; }
    /// The bitplanes that the header of a progressive picture codes, each in its cheapest mode, after `encode`; their
    /// raw flags are still to be put into the macroblocks.
    const PictureBitplanes& bitplanes() const { return bitplanes_; }

private:
    /// A vector, and the sum of absolute differences of its prediction with the vector's bits at the picture's price.
    struct Found {
        Vector vector;
        int cost = INT_MAX;
    };

    /// How the vectors of an inter macroblock are sent.
    struct Motion {
        bool direct = false;
        bool skip = false;  ///< Without coefficients.
        Vector differentials[2];
        std::optional<bool> hybridpred;
        /// Of a four-vector macroblock, by luma block. An intra block has neither.
        std::array<Vector, 4> block_differentials{};
        std::array<std::optional<bool>, 4> block_hybridpreds{};
        /// In a field: by direction, whether the vector refers to the field that its predictor doesn't favour.
        bool non_dominant[2] = {};
    };

    /// The vectors of a skipped macroblock of `encode_repeat`.
    Motion repeated_motion(Macroblock& macroblock);
    /// These give nothing where the macroblock is better coded as intra.
    std::optional<Motion> choose_p_motion(Macroblock& macroblock);
    std::optional<Motion> choose_b_motion(Macroblock& macroblock);
    void make_backward_chroma_exact(Macroblock& macroblock, Motion& motion);
    /// Whether decoders agree on the chroma vector of the backward vector of an averaged prediction.
    bool has_exact_backward_chroma(Vector backward) const;
    int averaged_cost(const Macroblock& macroblock);
    /// A direct macroblock becomes one that sends its vectors.
    void send_vectors(const Macroblock& macroblock, Motion& motion);
    /// Gives four vectors where they cost less than `limit`, leaving the macroblock's vectors as they were otherwise.
    std::optional<Motion> choose_four_vectors(Macroblock& macroblock, Vector start, int limit);
    /// The estimator's vectors, and its luma blocks better coded as intra.
    Motion take_four_vectors(Macroblock& macroblock, const std::array<Vector, 4>& vectors, uint8_t intra_blocks);
    bool is_allowed(Vector vector) const;
    /// Of a luma block, or with a negative `block` of the whole macroblock, in a progressive picture.
    Found search_area(int direction, int block, std::span<const Vector> starts, Vector predictor);
    int block_intra_cost(int block) const;
    int macroblock_intra_cost() const;

    /// In P and B fields, which have one vector a direction (SMPTE 421M 10).
    std::optional<Motion> choose_field_p_motion(Macroblock& macroblock);
    std::optional<Motion> choose_field_b_motion(Macroblock& macroblock);
    /// The estimator's vector of a direction, into the macroblock; in `motion` its differential and flag.
    void take_field_vector(Macroblock& macroblock, int direction, Vector vector, bool opposite, Motion& motion);
    void write_field_header(const Macroblock& macroblock, const Motion& motion);

    /// A flag of a bitplane for the current macroblock: kept for the header, or raw where the picture has no such
    /// bitplane.
    void put_flag(PictureBitplanes::Kind kind, bool flag);
    void code_intra(Macroblock& macroblock);
    void write_intra_header(const Macroblock& macroblock);
    void code_inter(Macroblock& macroblock, const Motion& motion);
    void write_inter_header(const Macroblock& macroblock, const Motion& motion);
    void write_four_vector_header(const Macroblock& macroblock, const Motion& motion);
    /// Transforms and quantises an intra block of the macroblock, and reconstructs it. Gives the DC predictor.
    IntraPredictor code_intra_block(const Macroblock& macroblock, int block, int16_t* levels);
    /// Decides ACPRED, takes the predicted AC levels out of `levels` and finds the coded blocks.
    void predict_ac(Macroblock& macroblock, const IntraPredictor* predictors, int16_t (*levels)[64]);
    void write_vector(Vector differential, bool more, bool intra = false);
    /// Gives the set of levels that are not zero. `step` is the double quantiser.
    uint64_t quantise(int16_t* block, int step) const;

    /// What a macroblock has without MQUANT, and what it is given.
    int default_quantiser() const;
    int choose_quantiser() const;
    void write_mquant(const Macroblock& macroblock);

    /// Transforms and quantises the residual of an inter block in `levels`, and gives its pattern of coded sub-blocks.
    int transform_residual(int16_t* levels, Transform transform, int step) const;
    /// Leaves the levels of the best transform in `levels`, and gives that and its pattern.
    std::pair<Transform, int> choose_transform(const int16_t* residual, int16_t* levels, int step) const;
    /// The residual that a decoder finds in the coded sub-blocks.
    void decode_residual(const int16_t* levels, Transform transform, int pattern, int step, int16_t* residual) const;
    /// Adds the decoded residual of the coded sub-blocks to `target`.
    void reconstruct_inter_block(const int16_t* levels, Transform transform, int pattern, int step,
                                 Plane<uint8_t> target) const;
    void write_blocks(const Macroblock& macroblock, const IntraPredictor* predictors, const int16_t (*levels)[64],
                      const uint8_t* patterns);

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
    const Reference backward_anchor_;
    MotionCompensation motion_;
    MotionCompensation search_motion_;
    std::optional<MotionSearch> own_search_;
    MotionSearch& search_;
    BlockWriter<BitWriter> blocks_;
    std::vector<CodedMacroblock> coded_;
    PictureBitplanes bitplanes_;
    int vector_bits_ = 0;  ///< Of the macroblock being written.
    int flag_bits_ = 0;    ///< Of the macroblock being written, kept for the bitplanes.
    const bool trellis_;   ///< Luma inter blocks take the levels that a trellis chooses.
    bool repeats_ = false;
    bool codes_one_residual_ = false;
    bool dc_terms_only_ = false;  ///< Until a macroblock of `encode_nearly_repeat` codes one.
    bool copies_forward_ = false;
};

/// Whether any of the first `macroblocks` of a progressive anchor has a vector for direct prediction to follow.
bool has_moving_macroblocks(const Reference& anchor, int macroblocks);

}  // namespace kvx::vc1
