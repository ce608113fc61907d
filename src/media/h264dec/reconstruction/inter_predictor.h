// Inter prediction of a macroblock (8.4.2): fetches each partition from its reference pictures and weights it.
#pragma once

#include "media/h264dec/macroblocks/macroblock.h"
#include "media/h264dec/pictures/active_references.h"
#include "primitives/video/h264/kernels.h"

namespace kvx::h264 {

template <typename Sample>
class InterPredictor {
public:
    InterPredictor(const CodedPicture& picture, const SliceHeader& header);

    /// Asks the caches for the luma samples that `predict` will read from the references, where they are final
    /// already. They lie in as many rows as the block has, each in other lines, and often in the cache of the
    /// processor that decoded the reference: fetched at once, they would stall the interpolation. The chroma of a
    /// block lies in half as many rows; asking for it too cost more than it saved, so it is interpolated first, and
    /// the luma interpolation runs while its rows arrive.
    void prefetch(const Macroblock& mb, MacroblockPosition at, ActiveReferences& references);

    /// Writes the prediction to `target`, after waiting until the reference samples are final.
    void predict(const Macroblock& mb, MacroblockPosition at, ActiveReferences& references,
                 const SampleArrays<Sample>& target);

private:
    /// A partition: its place in the frame or field, and its size, in luma samples.
    struct Area {
        int x, y, width, height;
    };

    /// Room for a block with the samples around it that interpolation reads.
    static constexpr int kWindowStride = 32;
    using WindowBuffer = std::array<Sample, kWindowStride*(16 + dsp::kLumaReachBefore + dsp::kLumaReachAfter)>;

    void select_structure(Structure structure);
    void predict_partition(const Macroblock& mb, int block, Area area, ActiveReferences& references,
                           const SampleArrays<Sample>& target);
    void interpolate(ActiveReference& reference, MotionVector mv, Area area, dsp::Store store,
                     const SampleArrays<Sample>& target);
    void interpolate_anywhere(const ActiveReference& reference, MotionVector mv, Area area, dsp::Store store,
                              const SampleArrays<Sample>& target);
    void wait_for(ActiveReference& reference, int lines);
    dsp::Block<const Sample> fetch(const ActiveReference& reference, int component, dsp::Window window);

    void weight(const PredictionWeights& weights, Area area, const SampleArrays<Sample>& target) const;
    void weight_both(const std::array<dsp::BiWeight, 3>& weights, Area area, const SampleArrays<Sample>& target,
                     const SampleArrays<Sample>& second) const;
    std::array<dsp::BiWeight, 3> explicit_weights(const ActiveReference& first, const ActiveReference& second) const;

    int bit_depth(int component) const { return component == 0 ? layout_.bit_depth_luma : layout_.bit_depth_chroma; }
    int log2_denom(int component) const {
        return component == 0 ? header_.luma_log2_weight_denom : header_.chroma_log2_weight_denom;
    }

    const dsp::InterKernels<Sample>& kernels_;
    const SliceHeader& header_;
    Frame& frame_;
    const FrameLayout layout_;
    const bool mbaff_;
    const int components_;
    const int chroma_shift_x_;
    const int chroma_shift_y_;

    // The geometry of the reference frames, or of their fields.
    Structure structure_;
    int width_;
    int height_;
    ptrdiff_t luma_stride_;
    ptrdiff_t chroma_stride_;

    std::array<WindowBuffer, 3> windows_;
    alignas(32) std::array<std::array<Sample, 256>, 3> second_prediction_;
};

extern template class InterPredictor<uint8_t>;
extern template class InterPredictor<uint16_t>;

}  // namespace kvx::h264
