#include "media/h264enc/macroblock_coding/macroblock_coder.h"

#include "media/h264enc/macroblock/vector_prediction.h"

namespace kvx::h264::enc {

template <typename Sample>
void MacroblockCoder<Sample>::code(Macroblock& mb, Pass pass, bool luma_is_coded) {
    if (!mb.is_intra()) return code_inter(mb, pass);
    if (mb.type == MacroblockType::kPcm) return residual_coder_.code_samples();
    const bool coded_as_wanted = luma_is_coded && mb.type == MacroblockType::kIntraNxN && !uses_trellis(mb, pass);
    if (!coded_as_wanted) code_intra_luma(mb, pass);
    if (context_.format.has_chroma()) code_intra_chroma(mb);
}

template <typename Sample>
bool MacroblockCoder<Sample>::uses_trellis(const Macroblock& mb, Pass pass) const {
    const int level = context_.job.sequence.params.trellis_level;
    if (pass == Pass::kTrial) return level >= 3 && !mb.is_intra();
    return level >= (mb.type == MacroblockType::kIntraNxN ? 2 : 1);
}

template <typename Sample>
void MacroblockCoder<Sample>::code_inter(Macroblock& mb, Pass pass) {
    predictor_.luma(context_.luma, mb);
    residual_coder_.start_luma(mb, uses_trellis(mb, pass));
    residual_coder_.code_inter_luma(mb);
    if (context_.format.has_chroma()) {
        predictor_.chroma(context_.chroma, mb);
        residual_coder_.code_chroma(mb);
    }
    if (!mb.has_residual() && is_implied_by_skip(mb)) mb.type = MacroblockType::kSkip;
}

template <typename Sample>
bool MacroblockCoder<Sample>::is_implied_by_skip(const Macroblock& mb) const {
    if (context_.header.slice_type == SliceType::kB) return mb.type == MacroblockType::kDirect;
    return mb.type == MacroblockType::k16x16 && mb.motion.reference(0, kWholeMacroblock) == 0 &&
           mb.motion.vector(0, kWholeMacroblock) ==
               VectorPredictor(context_.neighbours, mb.motion, 0, kWholeMacroblock).skip_vector();
}

template <typename Sample>
void MacroblockCoder<Sample>::code_intra_luma(Macroblock& mb, Pass pass) {
    residual_coder_.start_luma(mb, uses_trellis(mb, pass));
    if (mb.type == MacroblockType::kIntraNxN) {
        for (int index = 0; index < 16; index += mb.transform_8x8 ? 4 : 1) code_intra_block(mb, index);
        return;
    }
    context_.kernels.intra.luma16x16[mb.intra_16x16_mode](context_.luma, context_.luma, context_.available,
                                                          context_.format.bit_depth_luma);
    residual_coder_.code_intra_16x16_luma(mb);
}

template <typename Sample>
void MacroblockCoder<Sample>::code_intra_block(Macroblock& mb, int index) {
    const int x = dsp::luma4x4_x(index), y = dsp::luma4x4_y(index);
    const int mode = mb.intra_modes[block_at_index(index).first_block()];
    const dsp::Block<Sample> block = context_.luma.at(x, y);
    const dsp::IntraKernels<Sample>& intra = context_.kernels.intra;
    if (mb.transform_8x8)
        intra.luma8x8[mode](block, block, dsp::block_neighbours(context_.available, x, y, 8),
                            context_.format.bit_depth_luma);
    else
        intra.luma4x4[mode](block, block, dsp::kNeighbours4x4[context_.available][index],
                            context_.format.bit_depth_luma);
    residual_coder_.code_intra_block(mb, index);
}

template <typename Sample>
void MacroblockCoder<Sample>::code_intra_chroma(Macroblock& mb) {
    const auto predict = context_.kernels.intra.chroma[context_.format.chroma_layout()][mb.intra_chroma_mode];
    for (int plane = 0; plane < 2; ++plane) {
        const dsp::Block<Sample> block = context_.chroma.plane(plane);
        predict(block, block, context_.available, context_.format.bit_depth_chroma);
    }
    residual_coder_.code_chroma(mb);
}

template <typename Sample>
bool MacroblockCoder<Sample>::can_skip(const Macroblock& mb) {
    if (context_.lossless) return false;
    predictor_.luma(context_.luma, mb);
    if (!residual_coder_.luma_is_negligible()) return false;
    if (!context_.format.has_chroma()) return true;
    predictor_.chroma(context_.chroma, mb);
    return residual_coder_.chroma_is_negligible();
}

template <typename Sample>
void MacroblockCoder<Sample>::skip(const Macroblock& mb) {
    predictor_.luma(context_.luma, mb);
    if (context_.format.has_chroma()) predictor_.chroma(context_.chroma, mb);
}

template class MacroblockCoder<uint8_t>;
template class MacroblockCoder<uint16_t>;

}  // namespace kvx::h264::enc
