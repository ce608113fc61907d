// The deblocking process (8.7): which edges of a macroblock are filtered, and with which thresholds.
#pragma once

#include "media/h264dec/macroblocks/macroblock_grid.h"
#include "media/h264dec/reconstruction/picture_canvas.h"
#include "primitives/video/h264/kernels.h"

namespace kvx::h264 {

/// The filter thresholds of a slice for the three planes, by the quantisers QPY of the two macroblocks at an edge.
class DeblockingThresholds {
public:
    /// Cheap when the slice filters like the one before.
    void use(const Slice& slice, int chroma_bit_depth);

    const dsp::EdgeThresholds& of(int component, int qp_p, int qp_q) const {
        if (component != 0) {
            qp_p = chroma_qp_[component - 1][qp_p - kMinQp];
            qp_q = chroma_qp_[component - 1][qp_q - kMinQp];
        }
        return by_average_qp_[((qp_p + qp_q + 1) >> 1) - kMinQp];
    }
    /// `of(component, qp, qp)`: the edges inside a macroblock.
    const dsp::EdgeThresholds& within(int component, int qp) const { return within_[component][qp - kMinQp]; }

private:
    static constexpr int kMinQp = -qp_bit_depth_offset(14);
    static constexpr int kQpCount = kMaxQp - kMinQp + 1;

    std::array<int, 4> offsets_ = {INT_MAX};
    std::array<dsp::EdgeThresholds, kQpCount> by_average_qp_;
    std::array<std::array<int8_t, kQpCount>, 2> chroma_qp_;
    std::array<std::array<dsp::EdgeThresholds, kQpCount>, 3> within_;
};

template <typename Sample>
class Deblocker {
public:
    Deblocker(const CodedPicture& picture, const MacroblockGrid& grid);

    /// Filters a row of macroblocks, or of pairs. The rows above must be filtered already; this changes their last
    /// lines.
    void filter_row(int row);

private:
    void filter_row_in_one_pass(int row);
    [[gnu::always_inline]] bool uses_filter(const Macroblock& mb);
    [[gnu::always_inline]] void filter_macroblock(MacroblockPosition at);
    [[gnu::always_inline]] void filter_both_directions(const Macroblock& mb, const Macroblock* left,
                                                       const Macroblock* upper, const SampleArrays<Sample>& target);
    template <dsp::EdgeDirection Direction>
    void filter_direction(const Macroblock& mb, MacroblockPosition at, const SampleArrays<Sample>& target);
    template <dsp::EdgeDirection Direction>
    uint32_t strengths_of(const Macroblock& mb, const Macroblock* neighbour, dsp::MacroblockStrengths& strengths) const;
    /// Of the plane `component` at an edge between a macroblock of `qp` and one of `neighbour_qp`.
    dsp::MacroblockThresholds thresholds_of(int component, int qp, int neighbour_qp) const;
    template <dsp::EdgeDirection Direction>
    void set_thresholds(dsp::MacroblockFiltering& filtering, int qp, int neighbour_qp) const;
    template <dsp::EdgeDirection Direction>
    void filter_keeping_lossless(const Macroblock& mb, MacroblockPosition at, const SampleArrays<Sample>& target);

    const Macroblock* left_neighbour(const Macroblock& mb, MacroblockPosition at, const SampleArrays<Sample>& target);
    [[gnu::always_inline]] const Macroblock* upper_neighbour(const Macroblock& mb, MacroblockPosition at,
                                                             const SampleArrays<Sample>& target);
    [[gnu::noinline]] void filter_edge_below_field_pair(const Macroblock& mb, MacroblockPosition at,
                                                        const SampleArrays<Sample>& target);
    bool shares_edge(const Macroblock& mb, const Macroblock& neighbour) const;
    void filter_mixed_left_edge(const Macroblock& mb, MacroblockPosition at, const SampleArrays<Sample>& target);

    template <dsp::EdgeDirection Direction>
    void filter_edges(const SampleArrays<Sample>& target, const dsp::MacroblockStrengths& strengths, bool transform_8x8,
                      int qp, int neighbour_qp);
    template <dsp::EdgeDirection Direction>
    void filter_chroma_444(const dsp::ChromaBlocks<Sample>& target, const dsp::MacroblockStrengths& strengths,
                           dsp::MacroblockThresholds cb, dsp::MacroblockThresholds cr);

    const dsp::DeblockingKernels<Sample>& kernels_;
    const CodedPicture& picture_;
    const MacroblockGrid& grid_;
    const FrameLayout layout_;
    const PictureCanvas<Sample> canvas_;
    const bool mbaff_;
    const bool may_be_lossless_;
    const bool has_full_chroma_;  ///< Chroma planes as tall as the luma's (4:2:2) or as tall and wide (4:4:4).
    /// Both directions of a macroblock at once, along the row: 4:2:0 frames or fields, nothing kept lossless.
    const bool in_one_pass_;

    int slice_ = Macroblock::kConcealed;  ///< The slice that `mode_` and `thresholds_` belong to.
    Deblocking mode_ = Deblocking::kOff;
    DeblockingThresholds thresholds_;
};

extern template class Deblocker<uint8_t>;
extern template class Deblocker<uint16_t>;

}  // namespace kvx::h264
