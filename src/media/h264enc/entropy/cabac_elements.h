// The binarisations (9.3.2) and the context selection (9.3.3.1) of a macroblock's syntax elements, over a CabacEncoder
// or a CabacCounter.
#pragma once

#include "media/h264enc/entropy/cabac_coder.h"
#include "media/h264enc/entropy/cabac_writer.h"

namespace kvx::h264::enc {

/// residual_block_cabac() (7.3.5.3.3) after coded_block_flag, of a block that has levels.
template <typename Coder>
[[gnu::always_inline]] inline void write_levels(Coder& coder, const ScannedBlock& block, BlockCategory category,
                                                bool field) {
    const auto [levels, scan, significant, size] = block;
    const SignificanceContexts contexts(category, size, field);

    // `significant` must not be 0 here: `last` would be -1 and the shift by it undefined.
    // write_block() tests for that before it calls.
    const int last = static_cast<int>(std::bit_width(significant)) - 1;
    // Through copies of their own: clang captures structured bindings only from version 16.
    contexts.by_position([&, significant = significant, size = size](auto significant_context, auto last_context) {
        // From one level to the next, the positions between are a run of flags of 0 with no test of their own.
        int i = 0;
        // The level at `last` is taken out, as its second flag differs. With significant =
        // 0b10011, `last` is 4: the loop codes positions 0 and 1 as levels that are not the last,
        // then come the zeros at 2 and 3, then the level at 4 with its last flag of 1.
        for (LevelMask rest = significant ^ LevelMask{1} << last; rest != 0; rest &= rest - 1) {
            const int next = std::countr_zero(rest);
            for (; i < next; ++i) coder.decision(significant_context(i), false);
            coder.decision(significant_context(next), true);
            coder.decision(last_context(next), false);
            i = next + 1;
        }
        for (; i < last; ++i) coder.decision(significant_context(i), false);
        // A level in the final position gets no flags, since the decoder infers it when no earlier
        // level was marked as the last. For 4x4 blocks the context table has no entry for position
        // 15 either.
        if (last < size - 1) {
            coder.decision(significant_context(last), true);
            coder.decision(last_context(last), true);
        }
    });

    const int base = kResidualContexts[static_cast<int>(category)].coeff_abs_level_minus1;
    // After four larger levels LevelContexts would pick context 9; for chroma DC that is held at
    // 8.
    const int last_context = category == BlockCategory::kChromaDc ? 8 : 9;
    LevelContexts level_contexts;
    // From the highest position down, because the contexts of a level follow from the levels coded
    // before it and the decoder meets them in this order.
    for (LevelMask rest = significant; rest != 0;) {
        const int index = static_cast<int>(std::bit_width(rest)) - 1;
        rest ^= LevelMask{1} << index;
        const int level = levels[scan[index]];
        // The bins have no form for a magnitude of 0, so `significant` may mark nonzero levels
        // only.
        level_contexts.write_magnitude(coder, base, std::abs(level), last_context);
        coder.bypass(level < 0, 1);
    }
}

/// residual_block_cabac() from coded_block_flag on, with the flag in `flag_context`, or without the flag if that is
/// negative. The coder works on a copy: stores to contexts would otherwise force its state through memory.
template <typename Coder>
void write_block(Coder& shared_coder, int flag_context, const ScannedBlock& block, BlockCategory category, bool field) {
    // The copy points to the same contexts, so their adaptation is shared at once. The rest of its
    // state is its own and has to be stored back at the end; until then `shared_coder` is out of
    // date.
    Coder coder = shared_coder;
    if (flag_context >= 0) coder.decision(flag_context, block.significant != 0);
    if (block.significant != 0) write_levels(coder, block, category, field);
    shared_coder = coder;
}

// Serves one macroblock: the constructor works out which neighbouring blocks have levels, and each
// method then codes one syntax element. The order of calls is the order in the bitstream, and
// mvd() also depends on the partitions coded before it. The coder, slice, macroblock and history
// are held by reference and must outlive the object.
template <typename Coder>
class CabacElements {
public:
    static constexpr bool kHasP8x8Ref0 = false;

    // coded_luma must be final by now. In raster order a shift by 1 hands each block's bit to the
    // block on its right, and a shift by 4 to the one below; the masks drop what crosses an edge,
    // and the neighbour's column 3 or row 3 fills the gap. The initialisers of the two masks read
    // mb_, left_ and above_, so these must stay declared before them.
    CabacElements(Coder& coder, const SliceSyntax& slice, const PlacedMacroblock& placed, const CabacHistory& history)
        : coder_(coder),
          slice_(slice),
          mb_(placed.mb),
          left_(placed.neighbours.left),
          above_(placed.neighbours.above),
          history_(history),
          column_(placed.column),
          left_coded_(in_index_order((mb_.coded_luma << 1 & 0xEEEE) |
                                     (left_ ? left_->coded_luma >> 3 & 0x1111 : unavailable(0x1111)))),
          above_coded_(in_index_order((mb_.coded_luma << 4 & 0xFFF0) |
                                      (above_ ? above_->coded_luma >> 12 : unavailable(0x000F)))) {}

    // Complete only after the last call of mvd(). Blocks without a coded difference stay 0, which
    // is what later neighbours should see for them.
    const MvdMagnitudes& mvd_magnitudes() const { return mvds_; }

    void mb_skip_flag() {
        // The context grows with the number of neighbours that are present and not skipped, from 0
        // to 2.
        const int base = slice_.type == SliceType::kP ? ctx::kMbSkipP : ctx::kMbSkipB;
        coder_.decision(base + count_neighbours([](const Macroblock& n) { return n.type != MacroblockType::kSkip; }),
                        mb_.type == MacroblockType::kSkip);
    }

    /// Never I_PCM, which only CAVLC pictures use.
    void intra_mb_type(int type) {
        // ctxIdx of the bins that tell: not I_NxN; luma AC; chroma; chroma AC; the two bits of the prediction mode.
        std::array<int, 6> contexts;
        if (slice_.type == SliceType::kI) {
            const int increment =
                count_neighbours([](const Macroblock& n) { return n.type != MacroblockType::kIntraNxN; });
            const int base = ctx::kMbTypeI;
            contexts = {base + increment, base + 3, base + 4, base + 5, base + 6, base + 7};
        } else {
            if (slice_.type == SliceType::kP)
                coder_.decision(ctx::kMbTypeP, true);
            else
                b_mb_type_bins(kIntraPrefixB);
            const int base = slice_.type == SliceType::kP ? ctx::kMbTypePSuffix : ctx::kMbTypeBSuffix;
            // The suffix has fewer contexts: the two chroma bins share one, and so do the two bits
            // of the prediction mode.
            contexts = {base, base + 1, base + 2, base + 2, base + 3, base + 3};
        }
        coder_.decision(contexts[0], type != kMbTypeINxN);
        if (type == kMbTypeINxN) return;
        // The terminating bin tells Intra_16x16 (0) from I_PCM (1). The bins after it come from
        // the macroblock, not from `type`: with luma AC, chroma DC only and mode 2 they are 1, 1,
        // 0, 1, 0.
        coder_.carry_on();
        coder_.decision(contexts[1], mb_.luma_pattern != 0);
        coder_.decision(contexts[2], mb_.chroma_pattern != kNoChroma);
        if (mb_.chroma_pattern != kNoChroma) coder_.decision(contexts[3], mb_.chroma_pattern == kChromaDcAndAc);
        coder_.decision(contexts[4], mb_.intra_16x16_mode >> 1);
        coder_.decision(contexts[5], mb_.intra_16x16_mode & 1);
    }

    // Table 9-37
    void inter_mb_type(int type) {
        if (slice_.type == SliceType::kB) return b_mb_type_bins(b_mb_type_string(type));
        const bool halves = mb_.type == MacroblockType::k16x8 || mb_.type == MacroblockType::k8x16;
        // After the 0 for inter, types 0 to 3 give the bins 00, 11, 10 and 01. The last bin has a
        // context for halves and another for the rest.
        coder_.decision(ctx::kMbTypeP, false);
        coder_.decision(ctx::kMbTypeP + 1, halves);
        coder_.decision(ctx::kMbTypeP + 2 + halves, type & 1);
    }

    // Table 9-38, without the divided quadrants of B slices.
    void sub_mb_type(int type) {
        // Types 0 to 3 become 1, 00, 011 and 010 in P slices.
        if (slice_.type == SliceType::kP) {
            coder_.decision(ctx::kSubMbTypeP, type == 0);
            if (type > 0) coder_.decision(ctx::kSubMbTypeP + 1, type > 1);
            if (type > 1) coder_.decision(ctx::kSubMbTypeP + 2, type == 2);
            return;
        }
        // Types 0 to 3 become 0, 100, 101 and 11000 in B slices. For type 3 the final 0 comes from
        // the last line, which all types but 0 share.
        coder_.decision(ctx::kSubMbTypeB, type != 0);
        if (type == 0) return;
        coder_.decision(ctx::kSubMbTypeB + 1, type == 3);
        if (type == 3) {
            coder_.decision(ctx::kSubMbTypeB + 2, false);
            coder_.decision(ctx::kSubMbTypeB + 3, false);
        }
        coder_.decision(ctx::kSubMbTypeB + 3, type == 2);
    }

    void transform_size_8x8_flag() {
        const int increment = count_neighbours([](const Macroblock& n) { return n.transform_8x8; });
        coder_.decision(ctx::kTransformSize8x8Flag + increment, mb_.transform_8x8);
    }

    void intra_pred_mode(int remainder) {
        coder_.decision(ctx::kPrevIntraPredModeFlag, remainder == kPredictedIntraMode);
        if (remainder == kPredictedIntraMode) return;
        // The lowest bit goes first, and all three share a context: a remainder of 6 is coded as
        // 0, 1, 1.
        for (int bit = 0; bit < 3; ++bit) coder_.decision(ctx::kRemIntraPredMode, remainder >> bit & 1);
    }

    void intra_chroma_pred_mode() {
        const int increment = count_neighbours([](const Macroblock& n) { return n.intra_chroma_mode != 0; });
        const int mode = mb_.intra_chroma_mode;
        // Truncated unary: modes 0 to 3 become 0, 10, 110 and 111, as the largest needs no closing
        // 0.
        for (int bin = 0; bin <= std::min(mode, 2); ++bin)
            coder_.decision(ctx::kIntraChromaPredMode + (bin == 0 ? increment : 3), mode > bin);
    }

    void ref_idx(int list, const Partition& part) {
        // Skipped and direct blocks count as reference 0, whatever index they inferred. The masks
        // wrap a coordinate of -1 to 3, the neighbour's nearest column or row.
        const auto is_far = [&](const Macroblock* owner, int x, int y) {
            const Partition block = {x & 3, y & 3, 1, 1};
            return owner && owner->motion.reference(list, block) > 0 && !owner->infers_motion(block.quadrant());
        };
        const int increment = is_far(part.x > 0 ? &mb_ : left_, part.x - 1, part.y) +
                              2 * is_far(part.y > 0 ? &mb_ : above_, part.x, part.y - 1);
        unary(mb_.motion.reference(list, part), ctx::kRefIdx + increment, ctx::kRefIdx + 4);
    }

    void mvd(int list, const Partition& part, MotionVector difference) {
        const auto at = [&](const MvdMagnitudes& owner, int x, int y) { return owner[list][4 * (y & 3) + (x & 3)]; };
        // The left macroblock's entry has already been replaced by its values from this row.
        // Partitions of this macroblock are read from mvds_, so they must be coded in bitstream
        // order.
        const MvdMagnitude left = part.x > 0 ? at(mvds_, part.x - 1, part.y)
                                  : left_    ? at(history_.mvds[column_ - 1], 3, part.y)
                                             : MvdMagnitude{};
        // CabacWriter replaces the entry of this column only after the macroblock is written, so
        // until then it still belongs to the macroblock above.
        const MvdMagnitude above = part.y > 0 ? at(mvds_, part.x, part.y - 1)
                                   : above_   ? at(history_.mvds[column_], part.x, 3)
                                              : MvdMagnitude{};
        // On a copy of the coder, as in write_block(): its state stays in registers from one bin to the next.
        Coder coder = coder_;
        mvd_component(coder, ctx::kMvdX, difference.x, left.x + above.x);
        mvd_component(coder, ctx::kMvdY, difference.y, left.y + above.y);
        coder_ = coder;

        // The contexts only ask whether a sum exceeds 2 or 32, so holding a magnitude at 255 to
        // fit a byte changes no choice.
        const auto saturated = [](int component) { return static_cast<uint8_t>(std::min(std::abs(component), 255)); };
        const MvdMagnitude magnitude = {saturated(difference.x), saturated(difference.y)};
        if (mb_.type == MacroblockType::k16x16) return mvds_[list].fill(magnitude);
        for_each_piece(part, {1, 1}, [&](const Partition& block) { mvds_[list][block.first_block()] = magnitude; });
    }

    void coded_block_pattern() {
        // Missing neighbours count as coded.
        const unsigned own = mb_.luma_pattern;
        // Bit q of `to_left` tells whether the quadrant to the left of quadrant q is coded, and
        // `to_above` likewise. With no neighbours and own = 0b0001, both are 0b0111, so quadrants
        // 0 to 2 use increment 0 and quadrant 3 uses 1 + 2 = 3.
        const unsigned to_left = (own << 1 & 0b1010) | (left_ ? left_->luma_pattern >> 1 & 0b0101 : 0b0101);
        const unsigned to_above = (own << 2 & 0b1100) | (above_ ? above_->luma_pattern >> 2 : 0b0011);
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            // Here the neighbours without levels raise the context, hence the inversion; for
            // chroma below it is those with levels.
            const int increment = (~to_left >> quadrant & 1) + 2 * (~to_above >> quadrant & 1);
            coder_.decision(ctx::kCodedBlockPatternLuma + increment, own >> quadrant & 1);
        }
        if (!slice_.format.has_chroma()) return;
        // The first bin tells whether there is any chroma residual, the second whether it includes
        // AC. A missing neighbour adds nothing.
        for (int bin = 0; bin <= std::min<int>(mb_.chroma_pattern, 1); ++bin) {
            const int increment = (left_ && left_->chroma_pattern > bin) + 2 * (above_ && above_->chroma_pattern > bin);
            coder_.decision(ctx::kCodedBlockPatternChroma + 4 * bin + increment, mb_.chroma_pattern > bin);
        }
    }

    void mb_qp_delta(int delta) {
        // Signed values are folded into 0, 1, 2, 3, 4 for 0, 1, -1, 2, -2. The first context
        // depends on the macroblock coded before this one, not on a neighbour.
        unary(delta > 0 ? 2 * delta - 1 : -2 * delta, ctx::kMbQpDelta + history_.qp_changed, ctx::kMbQpDelta + 2);
    }

    void luma_dc(const ScannedBlock& block) { dc_block(block, BlockCategory::kLumaDc, 0); }
    // Bit 0 of coded_dc belongs to luma, and bits 1 and 2 to the two chroma planes.
    void chroma_dc(const ScannedBlock& block, int plane) { dc_block(block, BlockCategory::kChromaDc, 1 + plane); }

    /// The 4x4 block luma4x4BlkIdx `index`.
    void luma_block(const ScannedBlock& block, int index) {
        // A block of 15 has its DC level coded apart, through luma_dc().
        flagged_block(block, block.size == 15 ? BlockCategory::kLumaAc : BlockCategory::kLuma4x4,
                      (left_coded_ >> index & 1) != 0, (above_coded_ >> index & 1) != 0);
    }

    void luma_block_8x8(const ScannedBlock& block, int) {
        // Only coded_block_pattern tells the decoder of this block, so an empty one writes no
        // bins.
        write_block(coder_, kNoFlag, block, BlockCategory::kLuma8x8, slice_.field);
    }

    void chroma_block(const ScannedBlock& block, int plane, int x, int y) {
        const int last_row = slice_.format.mb_height_chroma() / 4 - 1;
        const auto coded = [&](const Macroblock* owner, int column, int row) {
            // Two blocks to a row: masking wraps -1 to column 1 or to the bottom row. At x = 0, y
            // = 0 of 4:2:0, `last_row` is 1, so the left neighbour gives bit 1 and the one above
            // bit 2.
            return owner ? (owner->coded_chroma[plane] >> (2 * (row & last_row) + (column & 1)) & 1) != 0
                         : mb_.is_intra();
        };
        flagged_block(block, BlockCategory::kChromaAc, coded(x > 0 ? &mb_ : left_, x - 1, y),
                      coded(y > 0 ? &mb_ : above_, x, y - 1));
    }

private:
    static constexpr Codeword kIntraPrefixB = {0b111101, 6};
    static constexpr int kNoFlag = -1;  ///< 8x8 blocks of CABAC pictures have no coded_block_flag.

    static Codeword b_mb_type_string(unsigned type) {
        if (type == 0) return {0b0, 1};
        if (type <= 2) return {0b100 + (type - 1), 3};
        if (type <= 10) return {0b110000 + (type - 3), 6};
        if (type == 11) return {0b111110, 6};
        if (type == kMbTypeB8x8) return {0b111111, 6};
        // Types 12 to 21 become 1110000 to 1111001. No string is the start of another, as 111101,
        // 111110 and 111111 are left to the intra prefix, type 11 and B_8x8.
        return {0b1110000 + (type - 12), 7};
    }

    void b_mb_type_bins(Codeword bins) {
        const auto bin = [&](int index) { return (bins.code >> (bins.length - 1 - index) & 1) != 0; };
        const int first = count_neighbours([](const Macroblock& n) { return !n.is_skipped_or_direct(); });
        // The third bin's context depends on the second bin: 110000 uses first, 3, 4, 5, 5, 5, but
        // 100 uses first, 3, 5.
        for (int i = 0; i < bins.length; ++i)
            coder_.decision(ctx::kMbTypeB + (i == 0 ? first : i == 1 ? 3 : i == 2 && bin(1) ? 4 : 5), bin(i));
    }

    /// Bits of 4x4 blocks in raster order (4 * y + x) put in the order of luma4x4BlkIdx, by table for each byte.
    static unsigned in_index_order(unsigned raster) {
        static constexpr auto kByByte = [] {
            std::array<std::array<uint16_t, 256>, 2> bits{};
            for (int half = 0; half < 2; ++half) {
                for (int byte = 0; byte < 256; ++byte) {
                    for (int bit = 0; bit < 8; ++bit) {
                        const int x = bit % 4, y = 2 * half + bit / 4;
                        // Quadrant first, then the place within it: raster bit 2 (x = 2, y = 0)
                        // becomes bit 4, and raster bit 4 (x = 0, y = 1) becomes bit 2.
                        const int index = 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
                        if (byte >> bit & 1) bits[half][byte] |= static_cast<uint16_t>(1u << index);
                    }
                }
            }
            return bits;
        }();
        return kByByte[0][raster & 0xff] | kByByte[1][raster >> 8 & 0xff];
    }

    /// The blocks of a missing neighbour count as coded in intra macroblocks only.
    unsigned unavailable(unsigned blocks) const { return mb_.is_intra() ? blocks : 0; }

    template <typename Condition>
    int count_neighbours(Condition condition) const {
        // A missing neighbour counts as 0 and is never passed to `condition`.
        return (left_ && condition(*left_)) + (above_ && condition(*above_));
    }

    /// The bins after the second share the context after `second_context`.
    void unary(int value, int first_context, int second_context) {
        coder_.decision(first_context, value > 0);
        // A value of 3 gives 1, 1, 1, 0, and 0 gives a lone 0. There is no upper limit, so the
        // closing 0 is always written.
        for (int bin = 1; bin <= value; ++bin) coder_.decision(second_context + (bin > 1), value > bin);
    }

    /// UEG3 with a prefix of nine bins at most.
    static void mvd_component(Coder& coder, int base, int value, int neighbour_sum) {
        constexpr int kPrefixLimit = 9;
        const int magnitude = std::abs(value);
        coder.decision(base + (neighbour_sum > 2) + (neighbour_sum > 32), magnitude > 0);
        if (magnitude == 0) return;
        // A magnitude of 8 gives eight ones and a 0. From 9 on there are nine ones and no closing
        // 0, and the remainder follows: 12 leaves 3, written as 0011 in bypass bins.
        for (int bin = 1; bin <= std::min(magnitude, kPrefixLimit - 1); ++bin)
            coder.decision(base + std::min(bin + 2, 6), magnitude > bin);
        if (magnitude >= kPrefixLimit) write_exp_golomb_bypass(coder, magnitude - kPrefixLimit, 3);
        coder.bypass(value < 0, 1);
    }

    void dc_block(const ScannedBlock& block, BlockCategory category, int plane) {
        const auto coded = [&](const Macroblock* owner) {
            // As with the 4x4 blocks, a missing neighbour counts as coded for an intra macroblock
            // only.
            return owner ? (owner->coded_dc >> plane & 1) != 0 : mb_.is_intra();
        };
        flagged_block(block, category, coded(left_), coded(above_));
    }

    void flagged_block(const ScannedBlock& block, BlockCategory category, bool left_coded, bool above_coded) {
        const int flag_context =
            kResidualContexts[static_cast<int>(category)].coded_block_flag + left_coded + 2 * above_coded;
        // Two blocks in five have no levels: their flag is coded here, without the call and the copies of the coder.
        if (block.significant == 0) return coder_.decision(flag_context, false);
        write_block(coder_, flag_context, block, category, slice_.field);
    }

    Coder& coder_;
    const SliceSyntax& slice_;
    const Macroblock& mb_;
    const Macroblock* left_;
    const Macroblock* above_;
    const CabacHistory& history_;
    int column_;
    /// By luma4x4BlkIdx, whether the block to its left and the block above have levels (9.3.3.1.1.9).
    unsigned left_coded_;
    unsigned above_coded_;
    // By list, then by 4x4 block in raster order.
    MvdMagnitudes mvds_{};
};

}  // namespace kvx::h264::enc
