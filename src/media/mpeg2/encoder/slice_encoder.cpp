#include "media/mpeg2/encoder/slice_encoder.h"

#include <cstdlib>
#include <optional>

#include "media/mpeg2/coding/block_reconstruction.h"
#include "media/mpeg2/coding/quantisation.h"
#include "media/mpeg2/encoder/mode_decision.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/video/metrics/block_activity.h"

namespace kvx::mpeg2 {
namespace {

constexpr int16_t kLargestMpeg1Level = 255;
constexpr int kLargestQuantiserCode = 31;
constexpr PerVector<MotionVector> kNoVectors{};
/// Luma rows of as many macroblocks fill a cache line.
constexpr int kMacroblocksALine = kCacheLine / 16;

/// Asks for the lines right of a macroblock of the picture with the right to write them, as a prediction into the
/// picture does: the cores that searched the picture as a reference hold them last, and the stores of the macroblocks
/// there would wait for those copies to be dropped.
void prefetch_following_for_writing(const Samples& target) {
    prefetch_next_lines_for_writing(target.planes[0], target.luma_stride, 16);
    for (int plane = 1; plane <= 2; ++plane)
        prefetch_next_lines_for_writing(target.planes[plane], target.chroma_stride, 16 >> target.shift_y);
}

/// Asks, at every fourth macroblock, for the lines of the source picture right of its luma rows, which the searches
/// of the next ones read, and for the lines of the chroma rows of it and the three after it. The chroma is read first
/// when a macroblock is coded, long after the picture arrived: asked for before the macroblock is decided, it has
/// arrived by then, where each row had waited for memory. The rows lie a picture apart, more streams than the
/// processor follows by itself.
void prefetch_source(const Samples& source) {
    prefetch_next_lines<16>(source.planes[0], source.luma_stride);
    const ptrdiff_t chroma_bytes = kMacroblocksALine * (16 >> source.shift_x);
    for (int plane = 1; plane <= 2; ++plane) {
        // The lines of the first and the last byte.
        for (const uint8_t* const end : {source.planes[plane], source.planes[plane] + chroma_bytes - 1}) {
            if (source.shift_y)
                prefetch_next_lines<8>(end - kCacheLine, source.chroma_stride);
            else
                prefetch_next_lines<16>(end - kCacheLine, source.chroma_stride);
        }
    }
}

/// The same for the record of a macroblock, which another core wrote last: the one that coded its band in the picture
/// before, or the one that took from that picture what serves the next. A record that starts late in a line reaches
/// into the two after it.
void prefetch_record_for_writing(const MacroblockInfo& info) {
    static_assert(sizeof info <= 2 * kCacheLine);
    const auto* const first = reinterpret_cast<const uint8_t*>(&info);
    prefetch_for_writing(first);
    prefetch_for_writing(first + kCacheLine);
    prefetch_for_writing(first + sizeof info - 1);
}

/// `whole` has one vector in each of its directions.
bool predicts_alike(const Motion& motion, const Motion& whole) {
    if (motion.type != MotionType::kWhole || motion.directions != whole.directions) return false;
    for (int s = 0; s < 2; ++s) {
        const bool same =
            motion.vectors[0][s] == whole.vectors[0][s] && motion.field_select[0][s] == whole.field_select[0][s];
        if (!same && (motion.directions & direction_flag(s))) return false;
    }
    return true;
}

class SliceEncoder {
public:
    SliceEncoder(const PicturePlan& plan, int row, BitWriter& bits)
        : plan_(plan), syntax_(plan.syntax), writer_(bits, plan.syntax, row, plan.quantiser_scale_code), y_(16 * row) {}

    /// `above` are the vectors of the macroblock above, if they are known.
    void encode_macroblock(int column, MacroblockInfo& info, const PerVector<MotionVector>& above) {
        x_ = 16 * column;
        if (column % kMacroblocksALine == 0) prefetch_source(plan_.source.at(x_, y_));
        const std::optional<Motion> skip_motion = motion_if_skipped(column);
        if (!plan_.repeats_decisions || !info.searched || plan_.is_starved) decide(info, above, skip_motion);

        if (info.mode.is_intra()) {
            encode_intra(info.mode.field_dct);
        } else if (info.searched) {
            if (!encode_predicted(info.mode, skip_motion && predicts_alike(info.mode.motion, *skip_motion))) {
                info.mode = {.field_dct = info.mode.field_dct};
                encode_intra(info.mode.field_dct);
            }
        } else {
            if (plan_.is_reconstructed) plan_.predictor.predict(*skip_motion, x_, y_, plan_.reconstruction.at(x_, y_));
            skip();
        }
        if (!info.mode.is_intra()) writer_.reset_dc_predictors();
        last_directions_ = info.mode.motion.directions;
        info.vectors = writer_.vector_predictors();
    }

private:
    using Block = std::array<int16_t, 64>;

    /// 7.6.6. Nothing where a macroblock can't be skipped.
    std::optional<Motion> motion_if_skipped(int column) const {
        if (column == 0 || column == plan_.mb_width() - 1) return std::nullopt;
        if (syntax_.type == PictureCodingType::kP && !plan_.refers_to_first_field_only) return still_motion();
        if (syntax_.type != PictureCodingType::kB || last_directions_ == 0) return std::nullopt;
        return Motion::whole(last_directions_, plan_.parity(), writer_.vector_predictors()[0]);
    }

    Motion still_motion() const { return Motion::whole(kForward, plan_.parity()); }
    int address() const { return y_ / 16 * plan_.mb_width() + x_ / 16; }

    void decide(MacroblockInfo& info, const PerVector<MotionVector>& above, const std::optional<Motion>& skip_motion) {
        ModeDecision decision(plan_, x_, y_);
        info.searched = true;
        if (syntax_.type == PictureCodingType::kI) {
            info.mode = decision.choose_intra();
        } else if (plan_.is_starved) {
            info.mode = {Motion::whole(kForward, plan_.parity() ^ plan_.refers_to_first_field_only)};
        } else if (syntax_.type == PictureCodingType::kP && plan_.forced_updates.is_due(address())) {
            info.mode = decision.choose_intra();
        } else if (skip_motion && decision.predicts_well(*skip_motion)) {
            info.mode = {*skip_motion};
            info.searched = false;
        } else {
            info.mode = decision.choose({writer_.vector_predictors(), above, info.velocity}, last_directions_ == 0);
        }
    }

    void skip() {
        ++increment_;
        if (syntax_.type == PictureCodingType::kP) writer_.reset_vector_predictors();
    }

    /// `quantiser_code` is that of the macroblock's levels; one without levels leaves the slice's quantiser as it is.
    void start_macroblock(int type, MotionType motion_type, bool field_dct, int quantiser_code) {
        if ((type & (kIntra | kPattern)) && quantiser_code != quantiser_code_) type |= kQuant;
        writer_.write_address_increment(std::exchange(increment_, 1));
        writer_.write_macroblock_modes(type, motion_type, field_dct);
        if (type & kQuant) writer_.write_quantiser_scale_code(quantiser_code_ = quantiser_code);
        if (!(type & kBothDirections)) writer_.reset_vector_predictors();
    }

    /// Where a level lies beyond those of MPEG-1, as at a sharp edge under a fine quantiser, the macroblock takes the
    /// finest quantiser at which its levels fit.
    void encode_intra(bool field_dct) {
        int code = plan_.quantiser_scale_code;
        while (!quantise_intra(field_dct, scale_of(code)) && code < kLargestQuantiserCode) ++code;
        start_macroblock(kIntra, MotionType::kWhole, field_dct, code);
        const Samples target = plan_.reconstruction.at(x_, y_);
        if (plan_.is_reconstructed) prefetch_following_for_writing(target);
        const int dc_shift = 3 - syntax_.coding.intra_dc_precision;
        for (int index = 0; index < syntax_.block_count; ++index) {
            Block& block = blocks_[index];
            writer_.write_intra_block(block.data(), component_of_block(index));
            if (!plan_.is_reconstructed) continue;

            block[0] = static_cast<int16_t>(block[0] << dc_shift);
            const auto& dequantize = syntax_.mpeg1 ? dequantize_intra_8x8_mpeg1_s16 : dequantize_intra_8x8_mpeg2_s16;
            dequantize(block.data(), scale_of(code), plan_.sequence.params().intraMatrix.data());
            reconstruct_block<true>(block.data(), counts_[index] == 0, target.block(index, field_dct));
        }
    }

    /// Leaves the levels in `blocks_`, with the DC terms at the precision that they are coded in. False where a level
    /// had to be cut.
    bool quantise_intra(bool field_dct, int scale) {
        const Samples source = plan_.source.at(x_, y_);
        const int dc_shift = 3 - syntax_.coding.intra_dc_precision;
        // The blocks go through the transform in pairs, which lie side by side in luma or at one place of Cb and Cr,
        // and so have the same stride.
        for (int index = 0; index < syntax_.block_count; index += 2) {
            const BlockSamples first = source.block(index, field_dct), second = source.block(index + 1, field_dct);
            const uint8_t* const from[] = {first.data, second.data};
            int16_t* const to[] = {blocks_[index].data(), blocks_[index + 1].data()};
            fdct8x8_u8_pair_to_s16(from, first.stride, to);
        }
        bool whole = true;
        for (int index = 0; index < syntax_.block_count; ++index) {
            Block& block = blocks_[index];
            const int dc = std::clamp((block[0] + (1 << dc_shift >> 1)) >> dc_shift, 0, 2047 >> dc_shift);
            if (plan_.is_starved) block = {};
            counts_[index] = quant_intra_mpeg2_s16(block.data(), scale, plan_.sequence.intra_reciprocals());
            block[0] = static_cast<int16_t>(dc);
            whole = limit_levels(block) && whole;
        }
        return whole;
    }

    /// False, with nothing written, for a residual that MPEG-1 has no levels for; the macroblock is then coded intra.
    bool encode_predicted(const MacroblockMode& mode, bool may_skip) {
        const Samples prediction =
            plan_.is_reconstructed ? plan_.reconstruction.at(x_, y_) : buffer_.samples(plan_.sequence.format());
        plan_.predictor.predict(mode.motion, x_, y_, prediction);
        const std::optional<unsigned> coded = plan_.is_starved ? 0 : quantise_residual(prediction, mode.field_dct);
        if (!coded) return false;
        const unsigned pattern = *coded;
        if (pattern == 0 && may_skip) {
            skip();
            return true;
        }

        // A P macroblock with coefficients needn't spell out a vector of zero.
        const bool implied =
            pattern != 0 && syntax_.type == PictureCodingType::kP && predicts_alike(mode.motion, still_motion());
        const int type = (implied ? 0 : mode.motion.directions) | (pattern != 0 ? kPattern : 0);
        start_macroblock(type, mode.motion.type, mode.field_dct, plan_.quantiser_scale_code);
        for (int s = 0; s < 2; ++s)
            if (type & direction_flag(s)) writer_.write_motion_vectors(mode.motion, s);
        if (pattern == 0) return true;

        writer_.write_coded_block_pattern(pattern);
        for (unsigned rest = pattern; rest != 0; rest -= std::bit_floor(rest)) {
            const int index = syntax_.block_count - static_cast<int>(std::bit_width(rest));
            writer_.write_non_intra_block(blocks_[index].data());
            if (plan_.is_reconstructed) reconstruct_residual(index, prediction.block(index, mode.field_dct));
        }
        return true;
    }

    /// Gives the coded block pattern; nothing where a level lies beyond those of MPEG-1, as where a prediction from
    /// the other side of a cut differs from the picture by a large mean, which costs the search nothing.
    std::optional<unsigned> quantise_residual(const Samples& prediction, bool field_dct) {
        const Samples source = plan_.source.at(x_, y_);
        unsigned pattern = 0;
        for (int index = 0; index < syntax_.block_count; ++index) {
            const BlockSamples a = source.block(index, field_dct), b = prediction.block(index, field_dct);
            int16_t* const block = blocks_[index].data();
            pattern <<= 1;
            if (index < kLumaBlocks) {
                const BlockStatistics residual =
                    compute_difference_sum_variance_8x8_u8(a.data, a.stride, b.data, b.stride, block);
                if (is_negligible(residual, plan_.quantiser_scale)) continue;
            } else {
                diff_block_8x8_u8(a.data, a.stride, b.data, b.stride, block, 8);
            }
            fdct8x8_s16_inplace(block);
            counts_[index] =
                quant_inter_mpeg2_s16(block, plan_.quantiser_scale, plan_.sequence.non_intra_reciprocals());
            if (!limit_levels(blocks_[index])) return std::nullopt;
            pattern |= counts_[index] != 0;
        }
        return pattern;
    }

    void reconstruct_residual(int index, BlockSamples target) {
        int16_t* const block = blocks_[index].data();
        const bool dc_only = counts_[index] == 1 && block[0] != 0;
        const auto& dequantize = syntax_.mpeg1 ? dequantize_inter_8x8_mpeg1_s16 : dequantize_inter_8x8_mpeg2_s16;
        dequantize(block, plan_.quantiser_scale, plan_.sequence.params().nonIntraMatrix.data());
        reconstruct_block<false>(block, dc_only, target);
    }

    int scale_of(int quantiser_code) const { return quantiser_scale_of(quantiser_code, syntax_.coding.q_scale_type); }

    /// False where a level had to be cut to those of MPEG-1.
    bool limit_levels(Block& block) const {
        if (!syntax_.mpeg1) return true;
        bool whole = true;
        for (int16_t& level : block) {
            whole = whole && std::abs(level) <= kLargestMpeg1Level;
            level = std::clamp<int16_t>(level, -kLargestMpeg1Level, kLargestMpeg1Level);
        }
        return whole;
    }

    const PicturePlan& plan_;
    const SliceSyntax& syntax_;
    SliceWriter writer_;
    int x_ = 0;
    const int y_;
    int increment_ = 1;
    int quantiser_code_ = plan_.quantiser_scale_code;  ///< The one that a decoder holds now.
    int last_directions_ = 0;

    MacroblockBuffer buffer_;
    alignas(32) std::array<Block, kMostBlocks> blocks_;
    std::array<int, kMostBlocks> counts_;
};

}  // namespace

void encode_band(const PicturePlan& plan, int first_row, int end_row, BitWriter& bits) {
    const int mb_width = plan.mb_width();
    for (int row = first_row; row < end_row; ++row) {
        SliceEncoder slice(plan, row, bits);
        for (int column = 0; column < mb_width; ++column) {
            const int address = row * mb_width + column;
            const auto& above = row > first_row ? plan.macroblocks[address - mb_width].vectors : kNoVectors;
            if (column + 1 < mb_width) prefetch_record_for_writing(plan.macroblocks[address + 1]);
            slice.encode_macroblock(column, plan.macroblocks[address], above);
        }
    }
    bits.align();
}

}  // namespace kvx::mpeg2
