/*
 * Codes the macroblocks of a VOP in order, each one predicted, quantised, written to its packet
 * and reconstructed before the next. The context's picture is both source and result: the decoded
 * samples overwrite the source, so whatever reads the source has to run before that. The quantiser
 * and its pending change pass from one macroblock to the next, with the rate control choosing the
 * change after each. A whole VOP goes through encode, while RowCoder hands over single
 * macroblocks.
 */
#include "media/mpeg4/encoder/vop_coder.h"

#include "media/mpeg4/encoder/packet_writer.h"
#include "media/mpeg4/encoder/texture_coder.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;
using enum VopCodingType;

}  // namespace

// Holds a reference to the context, which has to outlive the coder.
class VopCoder {
public:
    /// With `skips_all`, no macroblock is coded: the VOP becomes a copy of its reference.
    VopCoder(const VopContext& context, BitWriter& bits, bool skips_all = false)
        : context_(context),
          type_(context.vop.coding_type),
          field_(context.picture.motion),
          predictor_(context.layer, context.vop, context.references),
          textures_(context.layer, context.vop, context.picture, context.edges, context.intra_dc_only),
          packets_(context, bits),
          quant_(context.vop.vop_quant),
          skips_all_(skips_all) {}

    bool encode(RateControl& rate_control, const RowStart& row_start) {
        for (MacroblockPosition at; at.row < field_.rows(); at = field_.next(at)) {
            // An empty row_start lets every row through. One that returns false abandons the VOP
            // with its last packet not ended.
            if (at.column == 0 && row_start && !row_start(at.row)) return false;
            code(at, rate_control);
        }
        packets_.end_packet();
        return true;
    }

    void code(MacroblockPosition at, RateControl& rate_control) {
        prefetch_following(context_.picture.macroblock(at));
        const bool is_intra = field_[at].intra;
        bool is_skipped = !is_intra && code_inter(at);
        const int number = field_.index_of(at);
        // May run more than once for a macroblock, so it reads quant_, dquant_ and is_skipped
        // afresh each time.
        const auto write_macroblock = [&] {
            // Its prediction depends on the packet.
            if (is_intra) textures_.code_intra(at, quant_ + dquant_, texture_);
            is_skipped ? packets_.first().write_flag(true) : write(at);
        };
        packets_.write_macroblock(number, quant_, write_macroblock);
        const int wanted = quant_ + dquant_;
        // A retry makes the coarser quantiser the current one with no change pending, so the
        // macroblock writes no dquant. Inter texture is quantised again and may now come out
        // skipped, which is possible because the picture still holds the source.
        const bool is_coarsened = packets_.coarsen_to_fit(number, wanted, [&](int coarser) {
            quant_ = coarser;
            dquant_ = 0;
            is_skipped = !is_intra && code_inter(at);
            write_macroblock();
        });
        const MacroblockView target = context_.picture.macroblock(at);
        // From here on the source of this macroblock is gone. An inter residual is added to the
        // copied prediction, and a skipped macroblock stays a plain copy of it.
        if (!is_intra) copy_macroblock(prediction_.view(), target);
        textures_.reconstruct(texture_, target);
        // The borders beside a row are filled while its samples are still in the cache.
        if (at.column + 1 == field_.columns())
            context_.picture.samples.extend_borders_of_lines(16 * at.row, 16 * (at.row + 1));
        quant_ += dquant_;
        // The coarser quantiser was for this macroblock alone: with quant_ 8 and dquant_ 2, one
        // coarsened to 14 still leaves 10 for the rate control to go on from.
        if (is_coarsened) quant_ = wanted;
        if (!skips_all_) dquant_ = rate_control.next_dquant(packets_.position(), quant_);
    }

private:
    /// Tells whether the macroblock is skipped.
    bool code_inter(MacroblockPosition at) {
        MacroblockMotion& motion = field_[at];
        const int quant = quant_ + dquant_;
        predictor_.predict(at, field_, prediction_.view());
        // On entry not_coded proposes to drop the residual, which is accepted only at a quantiser
        // no finer than the VOP's: with vop_quant 6, a quant of 5 codes the texture after all and
        // 6 or 8 leaves it out.
        if (motion.not_coded && quant >= context_.vop.vop_quant) {
            texture_.intra = false;
            texture_.pattern = 0;
        } else {
            textures_.code_inter(at, prediction_.view(), quant, texture_);
        }
        // A skipped macroblock is a single flag with no room for a dquant, so a pending change
        // forces it to be coded; otherwise the decoder's quantiser would drift from quant_.
        const bool is_skipped = texture_.pattern == 0 && dquant_ == 0 && has_skipped_motion(motion);
        motion.not_coded = is_skipped && type_ == kP;
        // Drops whatever else the motion search left, so that later readers of the field see a
        // plain skipped macroblock.
        if (motion.not_coded) motion = {.not_coded = true};
        return is_skipped;
    }

    /// Whether a decoder predicts a skipped macroblock in the same way.
    bool has_skipped_motion(const MacroblockMotion& motion) const {
        // Where the VOP copies its reference, the B-VOPs before it copy that reference as well.
        if (skips_all_) return true;
        if (type_ == kS) return motion.global;
        // In MPEG-4 a B-VOP macroblock is skipped, with nothing coded, where the one at its place
        // in the following reference is. With B-VOPs in use, P macroblocks are therefore written
        // out even when empty.
        if (context_.settings.BVOPdist > 0 || motion.vectors != BlockVectors{}) return false;
        return !motion.field_prediction ||
               (context_.layer.obmc_disable && motion.fields.vectors == FieldVectors{}.vectors);
    }

    void write(MacroblockPosition at) {
        const MacroblockMotion& motion = field_[at];
        BitWriter &first = packets_.first(), &second = packets_.second();
        // With data partitioning, an I-VOP has dquant and DC in its first partition, and the other
        // VOPs have them in the second, behind the motion.
        BitWriter& quant_and_dc = type_ == kI ? first : second;
        if (type_ != kI) first.write_flag(false);  // not_coded
        first.write_code(
            mcbpc_code(Mcbpc::of(motion.intra, motion.four_vectors, dquant_ != 0, texture_.pattern), type_ == kI));
        if (type_ == kS && !motion.intra && !motion.four_vectors) first.write_flag(motion.global);
        if (motion.intra) second.write_flag(texture_.ac_pred_flag);
        second.write_code(cbpy_code(texture_.pattern, motion.intra));
        if (dquant_ != 0) quant_and_dc.write_code(dquant_code(dquant_));
        // Without texture there is no transform to choose, and the syntax has no flag there.
        if (context_.layer.interlaced && (motion.intra || texture_.pattern != 0)) first.write_flag(texture_.field_dct);
        if (!motion.intra && !motion.global) write_motion(at, first);
        textures_.write(texture_, quant_and_dc, packets_.texture());
    }

    void write_motion(MacroblockPosition at, BitWriter& bits) const {
        const MacroblockMotion& motion = field_[at];
        const int f_code = context_.vop.vop_fcode_forward;
        if (context_.layer.interlaced && !motion.four_vectors) bits.write_flag(motion.field_prediction);
        if (motion.field_prediction) {
            // Both field vectors share one predictor, its vertical part halved because a field has
            // half the lines: 6 becomes 3, and -5 becomes -2, as the division rounds towards zero.
            const MotionVector predicted = field_.predict(at, 0, packets_.packet_start());
            for (const uint8_t field : motion.fields.reference_fields) bits.write(field, 1);
            for (const MotionVector vector : motion.fields.vectors)
                write_mvd(vector - MotionVector(predicted.x, predicted.y / 2), f_code, bits);
            return;
        }
        for (int block = 0; block < (motion.four_vectors ? kLumaBlockCount : 1); ++block)
            write_mvd(motion.vectors[block] - field_.predict(at, block, packets_.packet_start()), f_code, bits);
    }

    const VopContext& context_;
    VopCodingType type_;
    MotionField& field_;
    VopPredictor predictor_;
    TextureCoder textures_;
    PacketWriter packets_;
    int quant_;  ///< The one that a decoder holds before the macroblock.
    // The change that the next macroblock will signal; zero at the start, so the first one uses
    // vop_quant.
    int dquant_ = 0;
    // Kept apart from the picture, which holds the source until the macroblock is written.
    MacroblockBuffer prediction_;
    Texture texture_;
    bool skips_all_;
};

// A coder made for a row starts at vop_quant with no knowledge of the rows above, so the quantiser
// must not change on the way, and no packet may depend on the bits written before.
bool codes_rows_apart(const VideoObjectLayer& layer, const RateControl& rate_control) {
    return layer.resync_marker_disable && !layer.data_partitioned && layer.obmc_disable &&
           !rate_control.changes_quant();
}

RowCoder::RowCoder(const VopContext& context, BitWriter& bits) : coder_(std::make_unique<VopCoder>(context, bits)) {}

// Defined here because unique_ptr needs the complete VopCoder to destroy it.
RowCoder::~RowCoder() = default;

void RowCoder::code(MacroblockPosition at, RateControl& rate_control) {
    coder_->code(at, rate_control);
}

bool encode_reference_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits,
                          const RowStart& row_start) {
    return VopCoder(context, bits).encode(rate_control, row_start);
}

void encode_skipped_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits) {
    // Sends each macroblock down the path without texture in code_inter, so that it costs one
    // flag: 99 bits for the 99 macroblocks of a 176x144 picture, besides headers and stuffing.
    context.picture.motion.fill({.not_coded = true});
    VopCoder(context, bits, true).encode(rate_control, {});
}

}  // namespace kvx::mpeg4
