// Turns a parsed macroblock into samples: intra prediction (8.3), and the residual on top of any prediction (8.5).
#pragma once

#include "media/h264dec/macroblocks/macroblock.h"
#include "media/h264dec/macroblocks/residual.h"
#include "media/h264dec/pictures/frame.h"
#include "primitives/video/h264/kernels.h"

namespace kvx::h264 {

/// Both functions leave the residual all zero.
template <typename Sample>
class Reconstructor {
public:
    using Coeff = dsp::Coefficient<Sample>;

    Reconstructor(const Sps& sps, Residual<Coeff>& residual);

    /// Predicts an intra macroblock from the unfiltered samples around `target`, and adds its residual.
    void reconstruct_intra(const Macroblock& mb, const SampleArrays<Sample>& target);

    /// Adds the residual of an inter macroblock to the prediction in `target`.
    void add_inter_residual(const Macroblock& mb, const SampleArrays<Sample>& target);

private:
    void copy_pcm(const SampleArrays<Sample>& target);
    template <int Size>
    void reconstruct_intra_nxn(const Macroblock& mb, dsp::Block<Sample> target);
    template <int Size>
    void add_luma_block(int index, dsp::Block<Sample> target, dsp::Accumulation accumulation);
    void add_inter_8x8_blocks(unsigned coded, dsp::Block<Sample> target);
    /// Whether the only coefficient of luma block `index` is its first.
    template <int Size>
    bool has_only_dc(int index) const;
    void add_16x16_with_dc(const Macroblock& mb, int component, dsp::Block<Sample> target,
                           dsp::Accumulation accumulation);
    void predict_chroma(const Macroblock& mb, const SampleArrays<Sample>& target);
    void add_chroma(const Macroblock& mb, const SampleArrays<Sample>& target, dsp::Accumulation accumulation);
    dsp::Accumulation accumulation(bool vertical, bool horizontal) const;

    int bit_depth(int component) const { return component == 0 ? layout_.bit_depth_luma : layout_.bit_depth_chroma; }
    dsp::ChromaLayout chroma_layout() const {
        return layout_.chroma_format == ChromaFormat::k420 ? dsp::kChroma420 : dsp::kChroma422;
    }

    const dsp::Kernels<Sample>& kernels_;
    const FrameLayout layout_;
    const bool accumulates_;
    Residual<Coeff>& residual_;
};

extern template class Reconstructor<uint8_t>;
extern template class Reconstructor<uint16_t>;

}  // namespace kvx::h264
