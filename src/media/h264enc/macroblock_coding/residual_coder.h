// Codes the difference between the source and the prediction that stands in the reconstruction, and adds to that
// prediction what a decoder will add. Each operation fills its part of the Residual and of the Macroblock's record of
// coded blocks.
#pragma once

#include <optional>

#include "media/h264enc/macroblock/residual.h"
#include "media/h264enc/macroblock_coding/macroblock_context.h"
#include "media/h264enc/macroblock_coding/quantization.h"
#include "media/h264enc/macroblock_coding/trellis.h"

namespace kvx::h264::enc {

template <typename Sample>
class ResidualCoder {
public:
    /// The trellis prices its bits with `contexts`.
    ResidualCoder(const MacroblockContext<Sample>& context, const CabacContexts& contexts);

    /// Follows a change of the context's quantiser.
    void update_quantization();

    const Residual& residual() const { return residual_; }

    /// Comes before the luma of every coding of a macroblock, and says whether that is quantised by trellis.
    void start_luma(Macroblock& mb, bool with_trellis);

    void code_inter_luma(Macroblock& mb);
    void code_intra_16x16_luma(Macroblock& mb);
    /// The Intra_4x4 or Intra_8x8 block that starts with luma4x4BlkIdx `index`. It may be coded again.
    void code_intra_block(Macroblock& mb, int index);
    void code_chroma(Macroblock& mb);

    /// Takes the source samples as they are, for I_PCM.
    void code_samples();

    /// Whether so little would be coded that the macroblock may be skipped. They leave the prediction as it is.
    bool luma_is_negligible();
    bool chroma_is_negligible();

    /// Of the levels that `mb` codes.
    int largest_level(const Macroblock& mb) const;

private:
    using Coeff = dsp::Coefficient<Sample>;
    using SourceBlock = dsp::Block<const Sample>;

    // These return masks in scan order.
    template <int Size>
    LevelMask quantize_block(int x, int y, dsp::Rounding rounding, Level* levels);
    [[gnu::always_inline]] inline LevelMask quantize_luma_group(int quadrant, const dsp::Quantizer& quantizer,
                                                                int32_t* dc);
    LevelMask quantize_group(SourceBlock source, dsp::Block<Sample> prediction, const dsp::Quantizer& quantizer,
                             BlockGroup& group, int32_t* dc);
    // The rarer ways stay out of line, so that the common one saves no registers for them.
    [[gnu::noinline]] LevelMask bypass_group(SourceBlock source, dsp::Block<Sample> prediction,
                                             const dsp::Quantizer& quantizer, BlockGroup& group, int32_t* dc) const;
    [[gnu::noinline]] LevelMask trellis_group(SourceBlock source, dsp::Block<Sample> prediction,
                                              const dsp::Quantizer& quantizer, BlockGroup& group, int32_t* dc);
    template <int Size>
    LevelMask bypass(SourceBlock source, dsp::Block<Sample> prediction, Level* levels) const;

    void decimate_inter_luma(bool transform_8x8);
    [[gnu::always_inline]] inline bool quantize_chroma(int plane, dsp::Rounding dc_rounding);
    int chroma_score(int plane, int enough) const;
    /// Where the picture keeps its macroblocks' means, the first of `levels` of a DC transform alone. Whether any is
    /// left that isn't zero, of `any` otherwise.
    bool keep_means(bool any, std::span<Level> levels) const;
    void reconstruct_chroma(int plane, bool has_dc, unsigned coded);

    unsigned dequantize_group(const BlockGroup& group, const dsp::Scales4x4& scales, Coeff* coefficients) const;
    void reconstruct_8x8(int quadrant, dsp::Rounding rounding);
    void record_luma(Macroblock& mb) const;

    const MacroblockContext<Sample>& context_;
    const CabacContexts& contexts_;
    const Scans& scans_;
    const int chroma_groups_;
    Quantization quantization_;
    std::optional<Trellis> trellis_;
    bool keeps_small_blocks_ = false;
    Residual residual_{};
    alignas(16) std::array<Coeff, 256> coefficients_{};  ///< All zero between operations.
};

}  // namespace kvx::h264::enc
