// The syntax elements of slice data under CAVLC: Exp-Golomb codes (9.1) and the codes of residual blocks (9.2).
#pragma once

#include <span>

#include "media/h264dec/entropy/slice_data.h"
#include "media/h264dec/macroblocks/neighbourhood.h"
#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

struct CavlcTables;

/// The twin of CabacReader, where the functions are described.
class CavlcReader {
public:
    static constexpr bool kIsCabac = false;

    CavlcReader(const Slice& slice, const Sps& sps);

    /// Hands out mb_skip_run one macroblock at a time.
    bool mb_skip_flag(const Neighbourhood&) {
        if (skip_run_ < 0) skip_run_ = bits_.read_ue();
        return skip_run_-- > 0;
    }

    bool mb_field_decoding_flag(int) { return bits_.read_flag(); }

    bool end_of_slice() {
        if (bits_.position() > end_) reject_slice();
        return skip_run_ <= 0 && bits_.position() == end_;
    }

    unsigned mb_type(const Neighbourhood&) { return bits_.read_ue(); }
    unsigned sub_mb_type() { return bits_.read_ue(); }

    BitReader& begin_pcm() {
        bits_.align();
        return bits_;
    }
    void end_pcm() {}

    bool transform_size_8x8_flag(const Neighbourhood&) { return bits_.read_flag(); }

    void rem_intra_pred_modes(std::span<int8_t> modes) {
        for (int8_t& mode : modes) {
            const int flag_and_mode = bits_.peek(4);
            const bool predicted = flag_and_mode >= 8;
            bits_.skip(predicted ? 1 : 4);
            mode = static_cast<int8_t>(predicted ? -1 : flag_and_mode);
        }
    }

    unsigned intra_chroma_pred_mode(const Neighbourhood&) { return bits_.read_ue(); }

    unsigned ref_idx(const Macroblock&, const Neighbourhood&, int, int, int list_size) {
        return list_size == 2 ? !bits_.read_flag() : bits_.read_ue();
    }

    MotionVector mvd(const Macroblock&, const Neighbourhood&, int, int) {
        const int x = bits_.read_se();
        return MotionVector::of(x, bits_.read_se());
    }

    int coded_block_pattern(const Macroblock& mb, const Neighbourhood&);
    int mb_qp_delta(bool) { return bits_.read_se(); }

    void begin_residual(const Macroblock&) {}

    /// 8x8 blocks are coded as four blocks of 16 levels.
    template <BlockCategory Category, typename Coeff>
    int residual_block(NeighbourCounts counts, int size, CoefficientTarget<Coeff> target) {
        // nC (9.2.1): the mean of both counts, or the only one.
        const int sum = counts.left + counts.above;
        int nc = sum < Macroblock::kUnavailableCount ? (sum + 1) >> 1 : sum % Macroblock::kUnavailableCount;
        if constexpr (Category == BlockCategory::kChromaDc) nc = size == 16 ? 0 : -size / 4;
        return levels(nc, size, target.coefficients, target.scan, target.scales);
    }

private:
    template <typename Coeff>
    int levels(int nc, int size, Coeff* coefficients, const uint8_t* scan, const int32_t* scales);

    BitReader bits_;
    size_t end_;  ///< The position of the stop bit.
    const CavlcTables& tables_;
    bool has_chroma_;
    int64_t skip_run_ = -1;  ///< Negative when the next macroblock is preceded by a run.
};

}  // namespace kvx::h264
