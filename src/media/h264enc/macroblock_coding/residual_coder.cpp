#include "media/h264enc/macroblock_coding/residual_coder.h"

#include "media/h264enc/macroblock_coding/decimation.h"
#include "primitives/video/h264enc/forward_transform.h"

namespace kvx::h264::enc {
namespace {

/// Levels as the kernels of a sample type take them.
template <typename Coeff, size_t Count>
class WidenedLevels {
public:
    explicit WidenedLevels(const Level* levels) { std::copy_n(levels, Count, values_.begin()); }
    operator const Coeff*() const { return values_.data(); }

private:
    std::array<Coeff, Count> values_;
};

template <size_t Count>
class WidenedLevels<Level, Count> {
public:
    explicit WidenedLevels(const Level* levels) : levels_(levels) {}
    operator const Level*() const { return levels_; }

private:
    const Level* levels_;
};

/// The first level of each block of a group.
constexpr LevelMask kDcLevels = 0x0001'0001'0001'0001;

/// Lossless DC levels are coded apart, but not transformed. Returns whether any is not zero.
bool copy_dc_levels(const int32_t* dc, int count, Level* levels) {
    std::transform(dc, dc + count, levels, [](int32_t value) { return static_cast<Level>(value); });
    return std::any_of(dc, dc + count, [](int32_t value) { return value != 0; });
}

int largest_magnitude(std::span<const Level> levels) {
    int largest = 0;
    for (const Level level : levels) largest = std::max(largest, std::abs(level));
    return largest;
}

}  // namespace

template <typename Sample>
ResidualCoder<Sample>::ResidualCoder(const MacroblockContext<Sample>& context, const CabacContexts& contexts)
    : context_(context),
      contexts_(contexts),
      scans_(context.header.field_pic_flag ? kFieldScans : kFrameScans),
      chroma_groups_(context.format.mb_height_chroma() / 8),
      quantization_(context.luma_qp_prime, context.chroma_qp_prime, context.job.sequence.sps.scaling_lists) {}

template <typename Sample>
void ResidualCoder<Sample>::update_quantization() {
    quantization_ = {context_.luma_qp_prime, context_.chroma_qp_prime, context_.job.sequence.sps.scaling_lists};
}

template <typename Sample>
void ResidualCoder<Sample>::start_luma(Macroblock& mb, bool with_trellis) {
    for (BlockGroup& group : residual_.luma) group.significant = 0;
    mb.qp = static_cast<int8_t>(context_.qp);
    mb.coded_dc &= ~1;
    keeps_small_blocks_ = with_trellis;
    trellis_.reset();
    if (!with_trellis || sizeof(Sample) > 1 || context_.lossless) return;
    const BlockCategory category = mb.type == MacroblockType::kIntra16x16 ? BlockCategory::kLumaAc
                                   : mb.transform_8x8                     ? BlockCategory::kLuma8x8
                                                                          : BlockCategory::kLuma4x4;
    trellis_.emplace(contexts_, category, context_.header.field_pic_flag, context_.luma_qp_prime,
                     mb.is_intra() ? dsp::kIntraRounding : dsp::kInterRounding);
}

/// Transform bypass: the residual is the levels, and the reconstruction the source.
template <typename Sample>
template <int Size>
LevelMask ResidualCoder<Sample>::bypass(SourceBlock source, dsp::Block<Sample> prediction, Level* levels) const {
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            levels[Size * y + x] = static_cast<Level>(source(x, y) - prediction(x, y));
            prediction(x, y) = source(x, y);
        }
    }
    return ScannedBlock::of(levels, Size == 8 ? scans_.scan_8x8() : scans_.scan_4x4()).significant;
}

template <typename Sample>
template <int Size>
LevelMask ResidualCoder<Sample>::quantize_block(int x, int y, dsp::Rounding rounding, Level* levels) {
    const SourceBlock source = context_.source_luma.at(x, y);
    const dsp::Block<Sample> prediction = context_.luma.at(x, y);
    if (context_.lossless) return bypass<Size>(source, prediction, levels);

    const dsp::Quantizer& quantizer = (Size == 8 ? quantization_.luma_8x8 : quantization_.luma_4x4)[rounding];
    if (trellis_) {
        const int32_t* scales =
            Size == 8 ? quantization_.luma_scales_8x8[rounding].data() : quantization_.luma_scales_4x4.data();
        return trellis_->quantize(dsp::forward_transform<Size, Sample>(source, prediction), quantizer, scales, levels);
    }
    const dsp::EncoderKernels<Sample>& kernels = context_.encoder_kernels;
    if constexpr (Size == 8)
        return scans_.order_8x8(kernels.transform_quant_8x8(source, prediction, quantizer, levels));
    return kernels.transform_quant_4x4(source, prediction, quantizer, scans_.order_4x4(), levels);
}

template <typename Sample>
LevelMask ResidualCoder<Sample>::quantize_group(SourceBlock source, dsp::Block<Sample> prediction,
                                                const dsp::Quantizer& quantizer, BlockGroup& group, int32_t* dc) {
    if (context_.lossless) [[unlikely]]
        return bypass_group(source, prediction, quantizer, group, dc);
    return context_.encoder_kernels.transform_quant_four_4x4(source, prediction, quantizer, scans_.order_4x4(),
                                                             group.levels.data(), dc);
}

template <typename Sample>
LevelMask ResidualCoder<Sample>::bypass_group(SourceBlock source, dsp::Block<Sample> prediction,
                                              const dsp::Quantizer& quantizer, BlockGroup& group, int32_t* dc) const {
    Level* const levels = group.levels.data();
    LevelMask significant = 0;
    for (int block = 0; block < 4; ++block) {
        const int x = dsp::luma4x4_x(block), y = dsp::luma4x4_y(block);
        significant |= bypass<4>(source.at(x, y), prediction.at(x, y), levels + 16 * block) << (16 * block);
        dc[block] = levels[16 * block];
    }
    return quantizer.multipliers[0] == 0 ? significant & ~kDcLevels : significant;
}

template <typename Sample>
LevelMask ResidualCoder<Sample>::quantize_luma_group(int quadrant, const dsp::Quantizer& quantizer, int32_t* dc) {
    const int x = 4 * kQuadrants[quadrant].x, y = 4 * kQuadrants[quadrant].y;
    const SourceBlock source = context_.source_luma.at(x, y);
    const dsp::Block<Sample> prediction = context_.luma.at(x, y);
    BlockGroup& group = residual_.luma[quadrant];
    if (trellis_) [[unlikely]]
        return trellis_group(source, prediction, quantizer, group, dc);
    return quantize_group(source, prediction, quantizer, group, dc);
}

template <typename Sample>
LevelMask ResidualCoder<Sample>::trellis_group(SourceBlock source, dsp::Block<Sample> prediction,
                                               const dsp::Quantizer& quantizer, BlockGroup& group, int32_t* dc) {
    LevelMask significant = 0;
    for (int block = 0; block < 4; ++block) {
        const int left = dsp::luma4x4_x(block), top = dsp::luma4x4_y(block);
        const auto coefficients = dsp::forward_transform<4, Sample>(source.at(left, top), prediction.at(left, top));
        dc[block] = coefficients[0];
        significant |= trellis_->quantize(coefficients, quantizer, quantization_.luma_scales_4x4.data(),
                                          group.levels.data() + 16 * block)
                       << (16 * block);
    }
    return significant;
}

/// Returns the group's coded blocks.
template <typename Sample>
unsigned ResidualCoder<Sample>::dequantize_group(const BlockGroup& group, const dsp::Scales4x4& scales,
                                                 Coeff* coefficients) const {
    const unsigned coded = group.coded_blocks();
    for (unsigned rest = coded; rest != 0; rest &= rest - 1) {
        const int first = 16 * std::countr_zero(rest);
        context_.kernels.residual.dequantise4x4(coefficients + first, WidenedLevels<Coeff, 16>(&group.levels[first]),
                                                scales);
    }
    return coded;
}

template <typename Sample>
void ResidualCoder<Sample>::reconstruct_8x8(int quadrant, dsp::Rounding rounding) {
    const BlockGroup& group = residual_.luma[quadrant];
    if (group.significant == 0) return;
    const dsp::ResidualKernels<Sample>& kernels = context_.kernels.residual;
    kernels.dequantise8x8(coefficients_.data(), WidenedLevels<Coeff, 64>(group.levels.data()),
                          quantization_.luma_scales_8x8[rounding]);
    kernels.add8x8(context_.luma.at(4 * kQuadrants[quadrant].x, 4 * kQuadrants[quadrant].y), coefficients_.data(),
                   context_.format.bit_depth_luma);
}

template <typename Sample>
void ResidualCoder<Sample>::record_luma(Macroblock& mb) const {
    unsigned pattern = 0;
    unsigned blocks = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const BlockGroup& group = residual_.luma[quadrant];
        const unsigned coded = mb.transform_8x8 ? (group.significant != 0) * 0b1111u : group.coded_blocks();
        pattern |= unsigned{coded != 0} << quadrant;
        blocks |= ((coded & 0b0011) | (coded & 0b1100) << 2) << kQuadrants[quadrant].first_block();
    }
    mb.luma_pattern = static_cast<uint8_t>(pattern);
    mb.coded_luma = static_cast<uint16_t>(blocks);
}

template <typename Sample>
void ResidualCoder<Sample>::decimate_inter_luma(bool transform_8x8) {
    const int negligible_luma = transform_8x8 ? kNegligibleLuma8x8 : kNegligibleLuma4x4;
    const int negligible_group = transform_8x8 ? kNegligibleBlock8x8 : kNegligibleQuadrant4x4;
    int total = 0;
    for (BlockGroup& group : residual_.luma) {
        if (group.significant == 0) continue;
        const int score = transform_8x8 ? decimation_score(scans_.block_8x8(group))
                                        : decimation_score(group, scans_, true, negligible_luma);
        total += score;
        if (score <= negligible_group && !keeps_small_blocks_) group.significant = 0;
    }
    if (total <= negligible_luma)
        for (BlockGroup& group : residual_.luma) group.significant = 0;
}

template <typename Sample>
void ResidualCoder<Sample>::code_inter_luma(Macroblock& mb) {
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        BlockGroup& group = residual_.luma[quadrant];
        const Partition& area = kQuadrants[quadrant];
        int32_t dc[4];
        group.significant = mb.transform_8x8
                                ? quantize_block<8>(4 * area.x, 4 * area.y, dsp::kInterRounding, group.levels.data())
                                : quantize_luma_group(quadrant, quantization_.luma_4x4[dsp::kInterRounding], dc);
    }
    if (!context_.lossless) decimate_inter_luma(mb.transform_8x8);
    record_luma(mb);
    if (mb.luma_pattern == 0) mb.transform_8x8 = false;  // The flag is then not coded.
    if (mb.luma_pattern == 0 || context_.lossless) return;

    if (mb.transform_8x8) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) reconstruct_8x8(quadrant, dsp::kInterRounding);
        return;
    }
    unsigned coded = 0;
    for (int q = 0; q < 4; ++q)
        coded |= dequantize_group(residual_.luma[q], quantization_.luma_scales_4x4, &coefficients_[64 * q]) << (4 * q);
    context_.kernels.residual.add_luma(context_.luma, coefficients_.data(), coded, context_.format.bit_depth_luma);
}

template <typename Sample>
void ResidualCoder<Sample>::code_intra_16x16_luma(Macroblock& mb) {
    std::array<int32_t, 16> dc;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        int32_t group_dc[4];
        residual_.luma[quadrant].significant = quantize_luma_group(quadrant, quantization_.luma_ac, group_dc);
        if (context_.job.intra_terms != IntraTerms::kAll) residual_.luma[quadrant].significant = 0;
        for (int block = 0; block < 4; ++block)
            dc[block_at_index(4 * quadrant + block).first_block()] = group_dc[block];
    }
    Level* const dc_levels = residual_.luma_dc.data();
    const bool has_dc =
        context_.lossless
            ? copy_dc_levels(dc.data(), 16, dc_levels)
            : keep_means(context_.encoder_kernels.quant_luma_dc(dc.data(), dc_levels, quantization_.luma_dc),
                         std::span(dc_levels, 16));
    mb.coded_dc |= has_dc;
    record_luma(mb);
    if (mb.luma_pattern != 0) mb.luma_pattern = 0b1111;
    if (context_.lossless) return;

    const dsp::ResidualKernels<Sample>& kernels = context_.kernels.residual;
    const dsp::Scales4x4& scales = quantization_.luma_scales_4x4;
    unsigned coded = 0;
    for (int q = 0; q < 4; ++q) coded |= dequantize_group(residual_.luma[q], scales, &coefficients_[64 * q]) << (4 * q);
    if (has_dc) kernels.luma_dc(coefficients_.data(), WidenedLevels<Coeff, 16>(dc_levels), scales[0]);
    kernels.add_luma_with_dc(context_.luma, coefficients_.data(), coded, context_.format.bit_depth_luma);
}

template <typename Sample>
void ResidualCoder<Sample>::code_intra_block(Macroblock& mb, int index) {
    const int x = dsp::luma4x4_x(index), y = dsp::luma4x4_y(index);
    const int quadrant = index / 4;
    BlockGroup& group = residual_.luma[quadrant];
    if (mb.transform_8x8) {
        group.significant = quantize_block<8>(x, y, dsp::kIntraRounding, group.levels.data());
        if (!context_.lossless) reconstruct_8x8(quadrant, dsp::kIntraRounding);
        return record_luma(mb);
    }

    const int first = 16 * (index % 4);
    const LevelMask significant = quantize_block<4>(x, y, dsp::kIntraRounding, &group.levels[first]);
    group.significant = (group.significant & ~(LevelMask{0xFFFF} << first)) | significant << first;
    const int block = block_at_index(index).first_block();
    mb.coded_luma = static_cast<uint16_t>((mb.coded_luma & ~(1 << block)) | (significant != 0) << block);
    mb.luma_pattern = static_cast<uint8_t>((mb.luma_pattern & ~(1 << quadrant)) | (group.significant != 0) << quadrant);
    if (significant == 0 || context_.lossless) return;

    const dsp::ResidualKernels<Sample>& kernels = context_.kernels.residual;
    kernels.dequantise4x4(coefficients_.data(), WidenedLevels<Coeff, 16>(&group.levels[first]),
                          quantization_.luma_scales_4x4);
    kernels.add4x4(context_.luma.at(x, y), coefficients_.data(), context_.format.bit_depth_luma);
}

/// Returns whether the plane has DC levels.
template <typename Sample>
bool ResidualCoder<Sample>::quantize_chroma(int plane, dsp::Rounding dc_rounding) {
    int32_t dc[8];
    for (int i = 0; i < chroma_groups_; ++i) {
        BlockGroup& group = residual_.chroma[plane][i];
        group.significant =
            quantize_group(context_.source_chroma.plane(plane).at(0, 8 * i), context_.chroma.plane(plane).at(0, 8 * i),
                           quantization_.chroma_ac, group, dc + 4 * i);
    }
    Level* const levels = residual_.chroma_dc[plane].data();
    if (context_.lossless) return copy_dc_levels(dc, 4 * chroma_groups_, levels);
    if (chroma_groups_ == 1)
        return keep_means(
            context_.encoder_kernels.quant_chroma420_dc(dc, levels, quantization_.chroma420_dc[dc_rounding]),
            std::span(levels, 4));
    return keep_means(dsp::quant_chroma422_dc_h264(dc, levels, quantization_.chroma422_dc[dc_rounding]),
                      std::span(levels, 8));
}

template <typename Sample>
bool ResidualCoder<Sample>::keep_means(bool any, std::span<Level> levels) const {
    if (context_.job.intra_terms != IntraTerms::kMeans) return any;
    std::fill(levels.begin() + 1, levels.end(), Level{0});
    return levels[0] != 0;
}

template <typename Sample>
int ResidualCoder<Sample>::chroma_score(int plane, int enough) const {
    int score = 0;
    for (int i = 0; i < chroma_groups_; ++i)
        score += decimation_score(residual_.chroma[plane][i], scans_, false, enough);
    return score;
}

template <typename Sample>
void ResidualCoder<Sample>::reconstruct_chroma(int plane, bool has_dc, unsigned coded) {
    const dsp::ResidualKernels<Sample>& kernels = context_.kernels.residual;
    const dsp::ChromaLayout layout = context_.format.chroma_layout();
    for (int i = 0; i < chroma_groups_; ++i)
        dequantize_group(residual_.chroma[plane][i], quantization_.chroma_scales, &coefficients_[64 * i]);
    if (has_dc) {
        const int32_t scale =
            layout == dsp::kChroma422 ? quantization_.chroma_422_dc_scale : quantization_.chroma_scales[0];
        kernels.chroma_dc[layout](coefficients_.data(), WidenedLevels<Coeff, 8>(residual_.chroma_dc[plane].data()),
                                  scale);
    }
    kernels.add_chroma[layout](context_.chroma.plane(plane), coefficients_.data(), coded,
                               context_.format.bit_depth_chroma);
}

template <typename Sample>
void ResidualCoder<Sample>::code_chroma(Macroblock& mb) {
    const dsp::Rounding dc_rounding =
        context_.header.slice_type == SliceType::kI ? dsp::kIntraRounding : dsp::kInterRounding;
    const int negligible = kNegligibleChromaGroup * chroma_groups_;
    mb.coded_dc &= 1;
    for (int plane = 0; plane < 2; ++plane) {
        auto& [upper, lower] = residual_.chroma[plane];
        const bool has_dc = quantize_chroma(plane, dc_rounding);
        if (!context_.lossless &&
            (chroma_score(plane, negligible) <= negligible || context_.job.intra_terms != IntraTerms::kAll))
            upper.significant = lower.significant = 0;
        const unsigned coded = upper.coded_blocks() | lower.coded_blocks() << 4;
        mb.coded_dc |= has_dc << (1 + plane);
        mb.coded_chroma[plane] = static_cast<uint8_t>(coded);
        if ((has_dc || coded != 0) && !context_.lossless) reconstruct_chroma(plane, has_dc, coded);
    }
    const bool has_ac = (mb.coded_chroma[0] | mb.coded_chroma[1]) != 0;
    mb.chroma_pattern = has_ac ? kChromaDcAndAc : mb.coded_dc > 1 ? kChromaDcOnly : kNoChroma;
}

template <typename Sample>
void ResidualCoder<Sample>::code_samples() {
    // Only the High profiles allow a sample of 0, and only lossless coding needs it.
    const Sample least = context_.lossless ? 0 : 1;
    uint16_t* next = residual_.pcm_samples.data();
    const auto take = [&](SourceBlock source, dsp::Block<Sample> reconstruction, int width, int height) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) *next++ = reconstruction(x, y) = std::max(source(x, y), least);
    };
    take(context_.source_luma, context_.luma, 16, 16);
    for (int plane = 0; context_.format.has_chroma() && plane < 2; ++plane)
        take(context_.source_chroma.plane(plane), context_.chroma.plane(plane), 8, context_.format.mb_height_chroma());
}

template <typename Sample>
bool ResidualCoder<Sample>::luma_is_negligible() {
    BlockGroup& group = residual_.luma[0];
    const dsp::Quantizer& quantizer = quantization_.luma_4x4[dsp::kIntraRounding];
    // Blocks that differ this little from their prediction have only zero levels, and need no transform to show it.
    std::array<int, 16> sads;
    context_.encoder_kernels.sads_4x4_of_16x16(context_.source_luma, context_.luma, sads.data());
    int score = 0;
    for (const Partition& quadrant : kQuadrants) {
        if (std::ranges::max(std::span(sads).subspan(4 * quadrant.quadrant(), 4)) <= quantizer.zero_sum_limit) {
            group.significant = 0;
            continue;
        }
        const int x = 4 * quadrant.x, y = 4 * quadrant.y;
        int32_t dc[4];
        group.significant = quantize_group(context_.source_luma.at(x, y), context_.luma.at(x, y), quantizer, group, dc);
        score += decimation_score(group, scans_, true, kSkippableLuma);
        if (score > kSkippableLuma) return false;
    }
    return true;
}

template <typename Sample>
bool ResidualCoder<Sample>::chroma_is_negligible() {
    const int height = context_.format.mb_height_chroma();
    const int limit =
        chroma_groups_ == 1 ? quantization_.chroma420_zero_sum_limit : quantization_.chroma422_zero_sum_limit;
    for (int plane = 0; plane < 2; ++plane) {
        // A plane that differs this little has only zero levels, and needs no transform to show it.
        const SourceBlock source = context_.source_chroma.plane(plane);
        const dsp::Block<Sample> prediction = context_.chroma.plane(plane);
        if (context_.metrics.of(8, height).sad(source.data, source.stride, prediction.data, prediction.stride) <= limit)
            continue;
        if (quantize_chroma(plane, dsp::kInterRounding) ||
            chroma_score(plane, kSkippableChromaPlane) > kSkippableChromaPlane)
            return false;
    }
    return true;
}

template <typename Sample>
int ResidualCoder<Sample>::largest_level(const Macroblock& mb) const {
    int largest = mb.type == MacroblockType::kIntra16x16 ? largest_magnitude(residual_.luma_dc) : 0;
    const auto include = [&](std::span<const Level> levels) { largest = std::max(largest, largest_magnitude(levels)); };
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        if (mb.luma_pattern >> quadrant & 1) include(residual_.luma[quadrant].levels);
    for (int plane = 0; plane < 2 && mb.chroma_pattern != kNoChroma; ++plane) {
        include(residual_.chroma_dc[plane]);
        for (const BlockGroup& group : residual_.chroma[plane]) include(group.levels);
    }
    return largest;
}

template class ResidualCoder<uint8_t>;
template class ResidualCoder<uint16_t>;

}  // namespace kvx::h264::enc
