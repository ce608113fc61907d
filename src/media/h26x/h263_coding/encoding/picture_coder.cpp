/*
 * Codes one H.263 picture into bits: the header first, then the macroblocks in the order of the
 * motion field, with optional group headers between them. Samples are read from the picture and
 * then overwritten there by their reconstruction, so a step that needs source samples has to run
 * before the step that stores. The quantiser, its pending change and the start of the segment pass
 * from one macroblock to the next. Unless the picture only repeats its reference, vectors and
 * intra choices must stand in its motion field beforehand.
 */
#include "media/h26x/h263_coding/encoding/picture_coder.h"

#include "media/h26x/encoding/transform.h"
#include "media/h26x/h263_coding/modified_quantisation.h"
#include "media/h26x/h263_coding/reversible_vectors.h"
#include "media/h26x/macroblock/macroblock_codes.h"

namespace kvx::h263 {
namespace {

using namespace h26x;

// PLUSPTYPE up to UUI. Only I pictures carry its optional part.
void write_extended_type(const PictureHeader& header, bool unlimited_vectors, BitWriter& bits) {
    const PictureFormat& format = header.format;
    const OptionalModes& modes = header.modes;
    const bool is_complete = header.type == PictureType::kI;
    const int aspect_code = code_of_pixel_aspect_ratio(format.pixel_aspect);
    const SourceFormat source_format =
        format.has_standard_aspect() ? source_format_of(format.width, format.height) : kCustom;
    bits.write(kExtendedType, 3);
    bits.write(is_complete, 3);
    if (is_complete) {
        bits.write(source_format, 3);
        for (const bool flag :
             {header.custom_clock, modes.unrestricted_vectors, false, modes.advanced_prediction, modes.advanced_intra,
              modes.deblocking, false, false, false, false, modes.modified_quantisation})
            bits.write_flag(flag);
        bits.write(0b1000, 4);
    }
    bits.write(static_cast<uint32_t>(header.type), 3);
    bits.write(header.rounding_type, 3);
    bits.write(0b001, 3);
    bits.write_flag(false);  // CPM
    if (is_complete && source_format == kCustom) {
        bits.write(aspect_code, 4);
        // The width is sent less one and the height is not: 352 by 288 gives 87 and 72. Both count
        // units of four samples, so other sizes would lose their remainder.
        bits.write(format.width / 4 - 1, 9);
        bits.write_flag(true);
        bits.write(format.height / 4, 9);
        if (aspect_code == kExtendedPar) bits.write(format.pixel_aspect.width << 8 | format.pixel_aspect.height, 16);
    }
    if (is_complete && header.custom_clock) {
        // A period with the factor 1001 leaves a remainder: 60060 % 1000 is 60, so the flag is 1
        // and the divisor 60060 / 1001 = 60. 60000 gives flag 0 and the same divisor.
        const bool is_1001 = format.clock_period % 1000 != 0;
        bits.write_flag(is_1001);
        bits.write(format.clock_period / (1000 + is_1001), 7);
    }
    if (header.custom_clock) bits.write(header.temporal_reference >> 8, 2);
    // The code is 1 for limited vectors and 01 for unlimited ones. HeaderParser refuses 00.
    if (is_complete && modes.unrestricted_vectors) bits.write(1, unlimited_vectors ? 2 : 1);
}

void write_picture_header(const PictureHeader& header, bool unlimited_vectors, BitWriter& bits) {
    bits.write_code(kPictureStartCode);
    bits.write(header.temporal_reference, 8);
    bits.write(0b10000, 5);
    if (header.extended) {
        write_extended_type(header, unlimited_vectors, bits);
    } else {
        bits.write(source_format_of(header.format.width, header.format.height), 3);
        for (const bool flag : {header.type == PictureType::kP, header.modes.unrestricted_vectors, false,
                                header.modes.advanced_prediction, false})
            bits.write_flag(flag);
    }
    bits.write(header.quant, 5);
    // The extended type has already carried CPM, so only PEI is left to write after it.
    bits.write(0, header.extended ? 1 : 2);  // CPM, PEI
}

class PictureCoder {
public:
    // Without a reference the compensator is bound to the picture itself, which code_intra never
    // predicts from.
    PictureCoder(const PictureHeader& header, const CodingPlan& plan, Picture& picture, const Picture* reference,
                 BitWriter& bits)
        : header_(header),
          plan_(plan),
          picture_(picture),
          reference_(reference ? *reference : picture, header.rounding_type),
          bits_(bits),
          max_level_(header.modes.modified_quantisation ? kMaxExtendedLevelH263 : kMaxLevelH263),
          quant_(header.quant) {
        if (!header.modes.advanced_intra) return;
        edges_.start_picture(picture.columns());
        source_edges_.start_picture(picture.columns());
    }

    void encode() {
        // Overlapped prediction takes the vectors of the macroblocks below and to the right too.
        if (plan_.repeats_reference)
            for (MacroblockPosition at; at.row < picture_.rows(); at = picture_.motion.next(at))
                picture_.motion[at] = MacroblockMotion{.not_coded = true};
        for (MacroblockPosition at; at.row < picture_.rows(); at = picture_.motion.next(at)) {
            segment_start_ = segment_start(picture_, header_.format, plan_.gob_headers, at);
            // Without group headers segment_start_ stays 0, which no macroblock below the first
            // row matches. The first group gets no header, as the picture header opens it.
            if (at.row > 0 && picture_.motion.index_of(at) == segment_start_) write_gob_header(at.row);
            // The change chosen after the last macroblock takes effect only now, after the group
            // header has sent the old quantiser. With 10 and a change of 2 the header says 10,
            // write_type sends 2 and the blocks use 12. Nothing clamps the sum, so next_dquant has
            // to keep it within 1 to 31.
            quant_ += dquant_;
            if (plan_.repeats_reference) {
                repeat(at);
            } else {
                header_.type == PictureType::kI || picture_.motion[at].intra ? code_intra(at) : code_inter(at);
            }
            if (plan_.next_dquant) dquant_ = plan_.next_dquant(bits_.position(), quant_);
        }
        bits_.align();
    }

private:
    void write_gob_header(int row) {
        if (plan_.gob_headers == GobHeaders::kAligned) bits_.align();
        bits_.write_code(kGobStartCode);
        bits_.write(row / header_.format.rows_per_gob(), 5);
        bits_.write(0, 2);  // GFID
        bits_.write(quant_, 5);
        // Intra prediction must not reach across the header, so both edge stores start afresh
        // together.
        edges_.start_segment();
        source_edges_.start_segment();
    }

    int quant_of(int block) const { return block_quant(quant_, block, header_.modes); }

    // MCBPC says whether the macroblock is intra and whether DQUANT follows, so it precedes the
    // fields that depend on it. Callers quantise first, because the pattern is needed for both
    // MCBPC and CBPY.
    void write_type(const MacroblockMotion& motion, int pattern, IntraMode mode = IntraMode::kDc) {
        const bool is_intra_picture = header_.type == PictureType::kI;
        if (!is_intra_picture) bits_.write_flag(false);  // COD
        bits_.write_code(
            mcbpc_code(Mcbpc::of(motion.intra, motion.four_vectors, dquant_ != 0, pattern), is_intra_picture));
        if (motion.intra && header_.modes.advanced_intra) bits_.write_code(kIntraModeCodes[static_cast<int>(mode)]);
        bits_.write_code(cbpy_code(pattern, motion.intra));
        if (dquant_ != 0) bits_.write_code(dquant_code(dquant_));
    }

    void code_intra(MacroblockPosition at) {
        const MacroblockView source = picture_.macroblock(at);
        picture_.motion[at] = kIntraMotion;
        MacroblockCoefficients blocks;
        transform_intra(source, blocks);
        if (header_.modes.advanced_intra) return code_advanced_intra(at, blocks);
        write_type(kIntraMotion, filter_pattern(kAllBlocks, [&](int block) {
                       const bool has_ac = quantize_8x8_h263_s16(blocks[block], quant_of(block), max_level_);
                       // With intra_dc_only the AC levels are cleared as well as reported absent,
                       // otherwise the reconstruction below would hold detail that the stream
                       // lacks.
                       if (!plan_.intra_dc_only) return has_ac;
                       std::fill(blocks[block].begin() + 1, blocks[block].end(), int16_t{0});
                       return false;
                   }));
        // All blocks are visited, not just those of the pattern, because the DC term is sent even
        // without AC terms. Levels are written before they are dequantised in place.
        for (int block = 0; block < kBlockCount; ++block) {
            encode_intra_block_h263_s16(blocks[block], bits_);
            dequantize_8x8_h263_s16(blocks[block], quant_of(block), coefficient_limit(header_.modes));
            put_block(blocks[block], source.block(block));
        }
    }

    /// By what remains of the luma's first rows and columns, before quantisation.
    IntraMode choose_intra_mode(MacroblockPosition at, const MacroblockCoefficients& blocks) {
        std::array<int, std::size(kIntraModeCodes)> costs{};
        for (int block = 0; block < kLumaBlockCount; ++block) {
            for (size_t mode = 0; mode < costs.size(); ++mode) {
                CoefficientBlock rest = blocks[block];
                apply_intra_prediction(rest, source_edges_.neighbours(at, block), static_cast<IntraMode>(mode), -1);
                costs[mode] += std::abs(rest[0]);
                // Prediction changes only the first row and column, so only they are compared. A
                // DC rest of 64 with AC rests of 2 and 1 costs 64 + 32 * 3 = 160.
                for (int i = 1; i < 8; ++i) costs[mode] += 32 * (std::abs(rest[i]) + std::abs(rest[8 * i]));
            }
            // Stored without prediction, and only after all modes are tried, for the blocks that
            // follow. These edges are unquantised, unlike those in edges_.
            source_edges_.keep(at, block, blocks[block]);
        }
        return static_cast<IntraMode>(std::ranges::min_element(costs) - costs.begin());
    }

    void code_advanced_intra(MacroblockPosition at, MacroblockCoefficients& blocks) {
        const IntraMode mode = choose_intra_mode(at, blocks);
        // Prediction, quantisation and reconstruction go block by block, since a later block
        // predicts from the reconstructed edges of an earlier one. The bits need the whole pattern
        // first, so the levels stay in blocks and a copy is reconstructed.
        const int pattern = filter_pattern(kAllBlocks, [&](int block) {
            apply_intra_prediction(blocks[block], edges_.neighbours(at, block), mode, -1);
            const bool is_coded = quantize_advanced_intra_8x8_h263_s16(blocks[block], quant_of(block), max_level_);
            CoefficientBlock coefficients = blocks[block];
            reconstruct_advanced_intra(coefficients, quant_of(block), mode, edges_, at, block);
            put_block(coefficients, picture_.macroblock(at).block(block));
            return is_coded;
        });
        write_type(kIntraMotion, pattern, mode);
        for_each_block(pattern, [&](int block) { encode_block_coeffs_h263_s16(blocks[block], bits_, scan_of(mode)); });
    }

    void repeat(MacroblockPosition at) {
        MacroblockBuffer prediction;
        header_.modes.advanced_prediction ? reference_.predict_overlapped(at, picture_.motion, prediction.view())
                                          : reference_.predict(at, picture_.motion[at], prediction.view());
        copy_macroblock(prediction.view(), picture_.macroblock(at));
        bits_.write_flag(true);  // COD
    }

    void code_inter(MacroblockPosition at) {
        MacroblockMotion& motion = picture_.motion[at];
        const MacroblockView source = picture_.macroblock(at);
        MacroblockBuffer prediction;
        header_.modes.advanced_prediction ? reference_.predict_overlapped(at, picture_.motion, prediction.view())
                                          : reference_.predict(at, motion, prediction.view());
        MacroblockCoefficients blocks;
        int pattern = 0;
        // A macroblock planned as not coded gets another chance of a residual once the quantiser
        // is finer than the one the picture started with.
        if (!motion.not_coded || quant_ < header_.quant) {
            // A good luma match tries chroma alone: at quantiser 10 a cost of 150 is below 200, so
            // the luma blocks are left out.
            const int candidates = plan_.costs[picture_.motion.index_of(at)] < 20 * quant_ ? kChromaBlocks : kAllBlocks;
            pattern = filter_pattern(
                transform_residual(source, prediction.view(), candidates, 16 * quant_, blocks),
                [&](int block) { return quantize_inter_8x8_h263_s16(blocks[block], quant_of(block), max_level_); });
        }
        // The residual had to be taken before this, as source is the picture itself. Without a
        // residual the prediction is already the reconstruction.
        copy_macroblock(prediction.view(), source);
        // The outcome replaces the plan's choice. COD 1 has no room for DQUANT or vectors, so a
        // pending change or a vector other than zero forces a coded macroblock even without a
        // residual.
        motion.not_coded = pattern == 0 && dquant_ == 0 && motion.vectors == BlockVectors{};
        if (motion.not_coded) return bits_.write_flag(true);

        write_type(motion, pattern);
        for (int block = 0; block < (motion.four_vectors ? kLumaBlockCount : 1); ++block) {
            // The predictor must not use macroblocks before the segment, as its header lets a
            // decoder start there.
            const MotionVector difference = motion.vectors[block] - picture_.motion.predict(at, block, segment_start_);
            header_.has_reversible_vectors() ? write_reversible_mvd(difference, bits_)
                                             : write_mvd(difference, 1, bits_);
        }
        for_each_block(pattern, [&](int block) {
            encode_inter_block_coeffs_h263_s16(blocks[block], bits_);
            dequantize_inter_8x8_h263_s16(blocks[block], quant_of(block), coefficient_limit(header_.modes));
        });
        add_residual(blocks, pattern, source);
    }

    const PictureHeader& header_;
    const CodingPlan& plan_;
    Picture& picture_;
    MotionCompensator reference_;
    BitWriter& bits_;
    BlockEdgeStore edges_;
    BlockEdgeStore source_edges_;
    int max_level_;
    int quant_;
    int dquant_ = 0;
    int segment_start_ = 0;
};

}  // namespace

void encode_picture(const PictureHeader& header, const CodingPlan& plan, Picture& picture, const Picture* reference,
                    BitWriter& bits) {
    write_picture_header(header, plan.unlimited_vectors, bits);
    PictureCoder(header, plan, picture, reference, bits).encode();
}

}  // namespace kvx::h263
