// The deblocking filter (8.7) over a picture whose slices are all coded.
#pragma once

#include <array>

#include "media/h264/quantisation.h"
#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"
#include "primitives/video/h264/kernels.h"

namespace kvx::h264::enc {

template <typename Sample>
class Deblocker {
public:
    Deblocker(const Sequence& sequence, CodedPicture& picture);

    /// Rows are filtered from the top. The last four rows of samples may still change with the next one.
    void filter_row(int row) const;

private:
    /// A 4:2:0 macroblock's strengths and thresholds of both directions are known before any of its samples change, so
    /// one kernel call filters the vertical edges and then the horizontal ones, in each plane.
    void filter_both_directions(int column, int row, const Macroblock& mb, const Macroblock* left,
                                const Macroblock* upper) const;
    void prefetch_next(int column, int row) const;
    void filter_edges(dsp::EdgeDirection direction, int column, int row, const Macroblock& mb,
                      const Macroblock* neighbour) const;
    dsp::MacroblockThresholds thresholds(int qp, int neighbour_qp) const {
        return {edge_thresholds_[((qp + neighbour_qp + 1) >> 1) + kQpBias], edge_thresholds_[qp + kQpBias]};
    }
    int chroma_qp_of(int qp) const { return chroma_qps_[qp + kQpBias]; }

    /// Quantisers reach down to -QpBdOffset: -24 at the 12 bits that the encoder takes at most.
    static constexpr int kQpBias = qp_bit_depth_offset(12);
    static constexpr int kQps = kQpBias + kMaxQp + 1;

    const Sequence& sequence_;
    CodedPicture& picture_;
    bool in_one_pass_;
    const dsp::DeblockingKernels<Sample>& kernels_ = dsp::kernels<Sample>().deblocking;
    /// Looked up once for every quantiser, as the filter offsets hold for the whole sequence: each edge looks up two.
    std::array<dsp::EdgeThresholds, kQps> edge_thresholds_;  ///< By qPav.
    std::array<int8_t, kQps> chroma_qps_;                    ///< QPC by QPY.
};

}  // namespace kvx::h264::enc
