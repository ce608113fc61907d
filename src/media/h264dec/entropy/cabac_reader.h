// The syntax elements of slice data under CABAC: their binarisations (9.3.2) and contexts (9.3.3.1).
#pragma once

#include <span>

#include "media/h264dec/entropy/cabac_engine.h"
#include "media/h264dec/entropy/slice_data.h"
#include "media/h264dec/macroblocks/neighbourhood.h"
#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

/// Every function may throw DamagedSlice. The caller checks the ranges of the values.
class CabacReader {
public:
    static constexpr bool kIsCabac = true;

    CabacReader(const Slice& slice, const Sps& sps);
    CabacReader(const CabacReader&) = delete;

    [[gnu::always_inline]] bool mb_skip_flag(const Neighbourhood& around) {
        const auto coded = [](const Macroblock* mb) { return mb->kind < MacroblockKind::kSkipped; };
        const int first = slice_type_ == SliceType::kB ? ctx::kMbSkipB : ctx::kMbSkipP;
        return engine_.decision(contexts_[first + coded(around.left) + coded(around.above)]);
    }

    /// `field_pairs` counts those among the pairs to the left and above.
    bool mb_field_decoding_flag(int field_pairs) {
        return engine_.decision(contexts_[ctx::kMbFieldDecodingFlag + field_pairs]);
    }

    bool end_of_slice() {
        if (engine_.position() > 8 * bits_.bytes().size()) reject_slice();
        return engine_.terminate();
    }

    unsigned mb_type(const Neighbourhood& around);
    unsigned sub_mb_type();

    /// The raw bits of an I_PCM macroblock, until end_pcm().
    BitReader& begin_pcm();
    void end_pcm() {
        engine_ = CabacEngine(bits_);
        if (!engine_.in_range()) reject_slice();
    }

    bool transform_size_8x8_flag(const Neighbourhood& around) {
        return engine_.decision(
            contexts_[ctx::kTransformSize8x8Flag + around.left->transform_8x8 + around.above->transform_8x8]);
    }

    /// prev_intra_pred_mode_flag and rem_intra_pred_mode of each block in turn: the latter, or -1 for the predicted
    /// mode.
    void rem_intra_pred_modes(std::span<int8_t> modes);
    unsigned intra_chroma_pred_mode(const Neighbourhood& around);

    /// Of the partition that starts at `block`; `list_size` is at least 2.
    unsigned ref_idx(const Macroblock& mb, const Neighbourhood& around, int list, int block, int list_size);
    MotionVector mvd(const Macroblock& mb, const Neighbourhood& around, int list, int block);

    int coded_block_pattern(const Macroblock& mb, const Neighbourhood& around);
    int mb_qp_delta(bool previous_was_nonzero);

    /// Announces the macroblock whose residual blocks follow.
    void begin_residual(const Macroblock& mb) {
        field_ = mb.field;
        // An unavailable block counts as coded for intra macroblocks only.
        count_mask_ = mb.is_intra() ? 0xFF : ~Macroblock::kUnavailableCount;
    }

    /// A block of at most `size` levels. Returns how many aren't zero.
    template <BlockCategory Category, typename Coeff>
    int residual_block(NeighbourCounts counts, int size, CoefficientTarget<Coeff> target) {
        if constexpr (Category != BlockCategory::kLuma8x8) {
            const int increment = ((counts.left & count_mask_) != 0) + 2 * ((counts.above & count_mask_) != 0);
            constexpr int kFirst = kResidualContexts[static_cast<int>(Category)].coded_block_flag;
            if (!engine_.decision(contexts_[kFirst + increment])) return 0;
        }
        return levels<Category>(size, target.coefficients, target.scan, target.scales);
    }

private:
    /// The bins of a syntax element are decided on a copy of the engine, which stays in registers between them: the
    /// engine in memory would make each bin wait for the stores of the one before.
    int decision(CabacEngine& engine, int context_index) { return engine.decision(contexts_[context_index]); }
    unsigned intra_mb_type(CabacEngine& engine, int first_bin_context, int base, bool in_intra_slice);
    unsigned p_mb_type(CabacEngine& engine);
    unsigned b_mb_type(CabacEngine& engine, const Neighbourhood& around);
    unsigned sub_mb_type(CabacEngine& engine);

    template <BlockCategory Category, typename Coeff>
    int levels(int size, Coeff* coefficients, const uint8_t* scan, const int32_t* scales);

    BitReader bits_;
    CabacEngine engine_;
    SliceType slice_type_;
    bool has_chroma_;
    bool field_ = false;
    int count_mask_ = 0;
    std::array<CabacContext, kCabacContextCount> contexts_;
};

/// The suffix of a large level or vector difference: an Exp-Golomb code of order `k` in bypass bins (9.3.2.3).
[[gnu::always_inline]] inline int read_escape_suffix(CabacEngine& engine, int k) {
    constexpr int kLargestOrder = 24;
    int value = 0;
    for (; engine.bypass(); ++k) {
        if (k == kLargestOrder) reject_slice();
        value += 1 << k;
    }
    while (k-- > 0) value += engine.bypass() << k;
    return value;
}

}  // namespace kvx::h264
