// From the samples of a macroblock to its coefficients, and the measures that decide whether that is worth doing.
#pragma once

#include <algorithm>
#include <array>

#include "media/h26x/macroblock/macroblock.h"
#include "primitives/video/metrics/block_activity.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::h26x {

/// The SAD of two 8x8 blocks, by the kernel that it finds once for the processor.
class BlockSad {
public:
    int operator()(MacroblockView::Block a, MacroblockView::Block b) const {
        return sad_(a.samples, a.step, b.samples, b.step);
    }

private:
    BlockDistance<uint8_t>* sad_ = block_metric_table_u8().of(8, 8).sad;
};

inline int luma_sad(const MacroblockView& a, const MacroblockView& b) {
    return block_metric_table_u8().of(16, 16).sad(a.luma, a.luma_step, b.luma, b.luma_step);
}

inline int chroma_sad(const MacroblockView& a, const MacroblockView& b) {
    const BlockSad block_sad;
    return block_sad(a.block(4), b.block(4)) + block_sad(a.block(5), b.block(5));
}

/// The sums of squared differences in Y, Cb and Cr.
inline std::array<int64_t, 3> squared_errors(const MacroblockView& a, const MacroblockView& b) {
    const auto& metrics = block_metric_table_u8();
    return {metrics.of(16, 16).ssd(a.luma, a.luma_step, b.luma, b.luma_step),
            metrics.of(8, 8).ssd(a.chroma[0], a.chroma_step, b.chroma[0], b.chroma_step),
            metrics.of(8, 8).ssd(a.chroma[1], a.chroma_step, b.chroma[1], b.chroma_step)};
}

/// The SADs of luma blocks `first` and `first` + 1 (0 or 2), which lie side by side.
inline std::array<int, 2> luma_pair_sads(const MacroblockView& a, const MacroblockView& b, int first,
                                         bool field_dct = false) {
    const MacroblockView::Block left = a.block(first, field_dct), predicted = b.block(first, field_dct);
    std::array<int, 2> sads;
    compute_sad_8x8_pair_u8(left.samples, left.step, predicted.samples, predicted.step, sads.data());
    return sads;
}

/// Whether `prediction` is so close that the macroblock needs neither a search nor a residual.
inline bool is_skippable(const MacroblockView& source, const MacroblockView& prediction, int quant) {
    for (const int first : {0, 2}) {
        const auto [left, right] = luma_pair_sads(source, prediction, first);
        if (std::max(left, right) >= 10 * quant) return false;
    }
    const BlockSad block_sad;
    for (int block = kLumaBlockCount; block < kBlockCount; ++block)
        if (block_sad(source.block(block), prediction.block(block)) >= 20 * quant) return false;
    return true;
}

/// The two blocks of a row of luma, and Cb with Cr, go through the transform together.
inline void transform_intra(const MacroblockView& source, MacroblockCoefficients& blocks, bool field_dct = false) {
    for (int first = 0; first < kBlockCount; first += 2) {
        const auto left = source.block(first, field_dct), right = source.block(first + 1, field_dct);
        const uint8_t* const from[] = {left.samples, right.samples};
        int16_t* const to[] = {blocks[first].data(), blocks[first + 1].data()};
        fdct8x8_u8_pair_to_s16(from, left.step, to);
    }
}

/// The blocks of `pattern` for which `keeps(block)` holds.
template <typename Keeps>
int filter_pattern(int pattern, Keeps keeps) {
    int kept = 0;
    for_each_block(pattern, [&](int block) { kept |= keeps(block) ? pattern_bit(block) : 0; });
    return kept;
}

/// Transforms the residual of those blocks of `candidates` whose SAD reaches `threshold`, and gives their pattern.
inline int transform_residual(const MacroblockView& source, const MacroblockView& prediction, int candidates,
                              int threshold, MacroblockCoefficients& blocks, bool field_dct = false) {
    const BlockSad block_sad;
    std::array<int, kBlockCount> sads;
    for (const int first : {0, 2})
        std::ranges::copy(luma_pair_sads(source, prediction, first, field_dct), sads.begin() + first);
    for (int block = kLumaBlockCount; block < kBlockCount; ++block)
        sads[block] = block_sad(source.block(block), prediction.block(block));
    const int pattern = filter_pattern(candidates, [&](int block) { return sads[block] >= threshold; });
    const auto transform = [&](int block) {
        const auto from = source.block(block, field_dct), predicted = prediction.block(block, field_dct);
        fdct8x8_u8_difference_to_s16(from.samples, from.step, predicted.samples, predicted.step, blocks[block].data());
    };
    // The two blocks of a row of luma, and Cb with Cr, go through the transform together where both are coded.
    for (int first = 0; first < kBlockCount; first += 2) {
        const int both = pattern_bit(first) | pattern_bit(first + 1);
        if ((pattern & both) != both) {
            for_each_block(pattern & both, transform);
            continue;
        }
        const auto left = source.block(first, field_dct), right = source.block(first + 1, field_dct);
        const auto left_predicted = prediction.block(first, field_dct);
        const auto right_predicted = prediction.block(first + 1, field_dct);
        const uint8_t* const from[] = {left.samples, right.samples};
        const uint8_t* const predicted[] = {left_predicted.samples, right_predicted.samples};
        int16_t* const to[] = {blocks[first].data(), blocks[first + 1].data()};
        fdct8x8_u8_difference_pair_to_s16(from, left.step, predicted, left_predicted.step, to);
    }
    return pattern;
}

}  // namespace kvx::h26x
