// For the sources of the H.264 kernels: each fills its part of the table, once per processor variant.
#pragma once

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/kernels.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN

/// Whether a vector form that needs the instruction set `Needed` applies. There are such forms for 8-bit samples only.
template <Variant Needed, typename Sample>
inline constexpr bool kUses = kVariant >= Needed && sizeof(Sample) == 1;

template <typename Sample>
IntraKernels<Sample> intra_kernels();
template <typename Sample>
InterKernels<Sample> inter_kernels();
template <typename Sample>
ResidualKernels<Sample> residual_kernels();
template <typename Sample>
DeblockingKernels<Sample> deblocking_kernels();

#if KVX_HAS_AVX2_FORMS
/// Puts the AVX2 forms in place of the variant's own, for a processor that has AVX2.
void use_avx2_forms(InterKernels<uint8_t>& table);
/// The same for the AVX2 forms that lay two rows, blocks or edges of a 128-bit form side by side, for a processor that
/// doesn't halve its 256-bit operations.
void use_side_by_side_forms(InterKernels<uint8_t>& table);
void use_side_by_side_forms(ResidualKernels<uint8_t>& table);
void use_side_by_side_forms(DeblockingKernels<uint8_t>& table);
#endif

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
