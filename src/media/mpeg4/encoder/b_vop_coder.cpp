/*
 * Codes one B-VOP, macroblock by macroblock, into video packets. `choose_mode` leaves the mode,
 * motion and prediction in the members, `textures_` codes the residual against that prediction,
 * and `write` puts the result into the packet at hand. The quantiser and the vector predictors run
 * on from one macroblock to the next and must follow what a decoder derives from the bits. The
 * predictors therefore take on a macroblock's vectors only after it has been written for the last
 * time.
 */
#include "media/h26x/encoding/transform.h"
#include "media/mpeg4/encoder/packet_writer.h"
#include "media/mpeg4/encoder/texture_coder.h"
#include "media/mpeg4/encoder/vop_coder.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

class BVopCoder {
public:
    BVopCoder(const VopContext& context, BitWriter& bits, bool is_all_direct)
        : context_(context),
          predictor_(context.layer, context.vop, context.references),
          textures_(context.layer, context.vop, context.picture, context.edges),
          packets_(context, bits),
          forward_options_(context.search_options(context.forward)),
          backward_options_(context.search_options(context.backward)),
          quant_(context.vop.vop_quant),
          is_all_direct_(is_all_direct) {}

    void encode(RateControl& rate_control) {
        const MotionField& field = context_.picture.motion;
        for (MacroblockPosition at; at.row < field.rows(); at = field.next(at)) {
            if (at.column == 0) predictors_ = {};
            const MacroblockView target = context_.picture.macroblock(at);
            // A skipped macroblock leaves no bit in the stream, so a decoder has to reach the same
            // answer from the references alone. The predictors, `quant_` and the waiting `dquant_`
            // stay as they are.
            if (predictor_.is_skipped(at)) {
                predictor_.past().copy(at, target);
                continue;
            }
            choose_mode(at);
            // Only a macroblock with vectors of its own and a residual can change the quantiser.
            const bool may_change_quant = mode_ != BMode::kDirect;
            if (is_all_direct_) {
                texture_.intra = false;
                texture_.pattern = 0;
            } else {
                textures_.code_inter(at, prediction_.view(), quant_ + (may_change_quant ? dquant_ : 0), texture_);
            }
            const int number = field.index_of(at);
            // Runs again when the macroblock is coarsened. The packet start is looked up at each
            // run, because a macroblock that opens a packet is predicted from zero and not from
            // its left neighbour.
            const auto write_macroblock = [&] {
                if (packets_.packet_start() == number) predictors_ = {};
                write(packets_.first());
            };
            packets_.write_macroblock(number, quant_, write_macroblock);
            // Taken before the coarsening overwrites both values. If `quant_` is 8 and the
            // residual was coded at 10, this is 10; should the macroblock then be coarsened to 14,
            // the next one still goes on from 10.
            const int wanted = texture_.pattern != 0 ? texture_.quant : quant_;
            const bool is_coarsened = packets_.coarsen_to_fit(number, texture_.quant, [&](int coarser) {
                quant_ = coarser;
                dquant_ = 0;
                textures_.code_inter(at, prediction_.view(), quant_, texture_);
                write_macroblock();
            });
            // Not earlier, as a rewrite above still needs the old predictors for its differences.
            // Direct mode changes neither, interpolated mode both.
            if (has_forward_vector(mode_)) predictors_.forward = motion_.forward.vectors[0];
            if (has_backward_vector(mode_)) predictors_.backward = motion_.backward.vectors[0];
            // Without a residual no quantiser change was written, so the old value must hold.
            if (texture_.pattern != 0) quant_ = texture_.quant;
            if (is_coarsened) quant_ = wanted;
            dquant_ = rate_control.next_dquant(packets_.position(), quant_);
            if (!context_.settings.AlwaysReconstruct) continue;
            // Until here the picture holds the source samples, which the mode choice reads, so
            // they may be overwritten only once the macroblock is final.
            copy_macroblock(prediction_.view(), target);
            textures_.reconstruct(texture_, target);
        }
        packets_.end_packet();
    }

private:
    /// Sets the mode, its motion and its prediction.
    void choose_mode(MacroblockPosition at) {
        const MacroblockView source = context_.picture.macroblock(at);
        const auto predict_and_measure = [&](BMode mode, const MotionPair& motion) {
            predictor_.predict(at, mode, motion, prediction_.view());
            return luma_sad(source, prediction_.view());
        };
        // `motion_` is set at once because both early returns below rely on it.
        const MotionPair direct = motion_ = predictor_.direct_motion(at, {});
        mode_ = BMode::kDirect;
        if (is_all_direct_) return predictor_.predict(at, mode_, direct, prediction_.view());
        // Direct mode gets a bonus that grows with the quantiser. At `quant_` 6 it is 18, so a SAD
        // of 18 or less brings the cost to 0 or below and saves both searches.
        const int direct_cost = predict_and_measure(mode_, direct) - 3 * quant_;
        if (direct_cost <= 0) return;

        const auto search = [&](const Picture& reference, const SearchOptions& options, const SearchReach& reach,
                                MotionVector predicted, const MacroblockMotion& candidate) {
            return MotionSearch(options, SearchBlock::whole(source, reference.macroblock(at)),
                                context_.search_range(at, reach), predicted)
                .run(std::span(candidate.vectors).first(1));
        };
        const Match forward =
            search(*context_.references.past, forward_options_, context_.forward, predictors_.forward, direct.forward);
        const Match backward = search(*context_.references.future, backward_options_, context_.backward,
                                      predictors_.backward, direct.backward);
        motion_ = {};
        motion_.forward.set_vector(forward.vector);
        motion_.backward.set_vector(backward.vector);
        const int interpolated_cost = predict_and_measure(BMode::kInterpolated, motion_) +
                                      forward_options_.vector_cost(forward.vector - predictors_.forward) +
                                      backward_options_.vector_cost(backward.vector - predictors_.backward);

        const int least = std::min({direct_cost, backward.cost, forward.cost, interpolated_cost});
        // The order settles ties: with direct at 500 and both backward and forward at 480,
        // backward is taken.
        mode_ = least == direct_cost     ? BMode::kDirect
                : least == backward.cost ? BMode::kBackward
                : least == forward.cost  ? BMode::kForward
                                         : BMode::kInterpolated;
        if (mode_ == BMode::kDirect) motion_ = direct;
        // The interpolated prediction was measured last and still fills `prediction_`; the other
        // modes have to be predicted again.
        if (mode_ != BMode::kInterpolated) predictor_.predict(at, mode_, motion_, prediction_.view());
    }

    void write(BitWriter& bits) const {
        const bool is_direct = mode_ == BMode::kDirect, has_residual = texture_.pattern != 0;
        bits.write_flag(is_direct && !has_residual);  // modb
        if (is_direct && !has_residual) return;
        bits.write_flag(!has_residual);
        // A unary code: as many zeros as the value of the mode, then a 1, so value 2 gives 001.
        // The numbering of `BMode` is thus part of the stream format.
        bits.write(1, static_cast<int>(mode_) + 1);
        if (has_residual) {
            bits.write(texture_.pattern, 6);
            // Only the sign is sent. The standard fixes the step at 2, so `dquant_` has to be -2,
            // 0 or 2.
            if (!is_direct)
                bits.write_code(dquant_ == 0 ? Codeword{0b0, 1} : dquant_ < 0 ? Codeword{0b10, 2} : Codeword{0b11, 2});
            if (context_.layer.interlaced) bits.write_flag(texture_.field_dct);
        }
        if (is_direct) {
            // The delta vector of direct mode has a fixed f_code of 1. It is zero here, to match
            // the `direct_motion(at, {})` that made the prediction.
            write_mvd({}, 1, bits);
        } else if (context_.layer.interlaced) {
            bits.write_flag(false);  // field_prediction
        }
        if (has_forward_vector(mode_))
            write_mvd(motion_.forward.vectors[0] - predictors_.forward, context_.forward.f_code, bits);
        if (has_backward_vector(mode_))
            write_mvd(motion_.backward.vectors[0] - predictors_.backward, context_.backward.f_code, bits);
        textures_.write(texture_, bits, bits);
    }

    const VopContext& context_;
    VopPredictor predictor_;
    TextureCoder textures_;
    PacketWriter packets_;
    SearchOptions forward_options_;
    SearchOptions backward_options_;
    int quant_;
    int dquant_ = 0;
    VectorPair predictors_;

    // The macroblock at hand
    BMode mode_ = BMode::kDirect;
    MotionPair motion_;
    MacroblockBuffer prediction_;
    Texture texture_;
    bool is_all_direct_;
};

}  // namespace

void encode_b_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits, bool is_all_direct) {
    BVopCoder(context, bits, is_all_direct).encode(rate_control);
}

}  // namespace kvx::mpeg4
