// The H.264 sample kernels that the decoder and the encoder share. A codec fetches the table for its sample type once
// and calls through it:
//
//     const auto& dsp = dsp::kernels<uint8_t>();
//     dsp.intra.luma4x4[mode](block, block, kNeighbours4x4[available][index], bit_depth);
//     dsp.residual.add4x4(block, coefficients + 16 * index, bit_depth);
//
// Kernels check nothing: the caller validates modes and sizes where it parses them. No pointer needs alignment, and
// the 8-bit kernels ignore `bit_depth`.
#pragma once

#include "primitives/dispatch/primitive.h"
#include "primitives/video/h264/deblocking.h"
#include "primitives/video/h264/inter_prediction.h"
#include "primitives/video/h264/intra_prediction.h"
#include "primitives/video/h264/residual.h"

namespace kvx::h264::dsp {

template <typename Sample>
struct Kernels {
    IntraKernels<Sample> intra;
    InterKernels<Sample> inter;
    ResidualKernels<Sample> residual;
    DeblockingKernels<Sample> deblocking;
};

KVX_PRIMITIVE(kernels_u8, const Kernels<uint8_t>&());
KVX_PRIMITIVE(kernels_u16, const Kernels<uint16_t>&());

/// The table of the processor variant in use, for uint8_t or uint16_t. It lives as long as the process.
template <typename Sample>
const Kernels<Sample>& kernels() {
    if constexpr (sizeof(Sample) == 1) {
        return kernels_u8();
    } else {
        return kernels_u16();
    }
}

}  // namespace kvx::h264::dsp
