// The deblocking filter (8.7) over a picture whose slices are all coded.
#pragma once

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
    void filter_edges(dsp::EdgeDirection direction, int column, int row, const Macroblock& mb,
                      const Macroblock* neighbour) const;
    dsp::MacroblockThresholds thresholds(int qp, int neighbour_qp) const;

    const Sequence& sequence_;
    CodedPicture& picture_;
    const dsp::DeblockingKernels<Sample>& kernels_ = dsp::kernels<Sample>().deblocking;
};

}  // namespace kvx::h264::enc
