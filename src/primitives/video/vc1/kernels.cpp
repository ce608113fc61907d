/*
 * Gathers the VC-1 kernels into constant tables and hands one out by reference. Within a variant,
 * the choice between scalar and vector forms is made at compile time. Where AVX2 forms are built
 * in, `kernels` also asks the processor check at run time and may return a second table, which
 * differs in the two 8x8 transforms.
 */
#include "primitives/video/vc1/kernels.h"

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/vc1/definitions.h"
#include "primitives/video/vc1/filters_x86.h"
#include "primitives/video/vc1/transform_x86.h"

namespace kvx::vc1 {
KVX_VARIANT_BEGIN
namespace {

template <int Width, int Height, bool Forward>
constexpr Kernels::BlockTransform* kTransform =
    kVariant == Variant::kGeneric ? scalar::transform<Width, Height, Forward> : x86::transform<Width, Height, Forward>;

// The order must follow the `Transform` enumerators, because callers index the arrays with them.
template <bool Forward>
constexpr std::array kTransforms = {kTransform<8, 8, Forward>, kTransform<8, 4, Forward>, kTransform<4, 8, Forward>,
                                    kTransform<4, 4, Forward>};

constexpr bool kScalar = kVariant == Variant::kGeneric;

constexpr Kernels kKernels = {
    .inverse_transform = kTransforms<false>,
    .forward_transform = kTransforms<true>,
    .quantise = kScalar ? scalar::quantise : x86::quantise,
    .put_block = kScalar ? scalar::put_block : x86::put_block,
    .interpolate_bicubic = kScalar ? scalar::interpolate_bicubic : x86::interpolate_bicubic,
    .interpolate_bilinear = kScalar ? scalar::interpolate_bilinear : x86::interpolate_bilinear,
    .deblock_horizontal_edge = kScalar ? scalar::deblock_edge<false> : x86::deblock_horizontal_edge,
    .deblock_vertical_edge = kScalar ? scalar::deblock_edge<true> : x86::deblock_vertical_edge,
};

#if KVX_HAS_AVX2_FORMS
// Works on a copy, so `kKernels` keeps its own 8x8 transforms for processors that fail the check.
constexpr Kernels with_avx2_transforms(Kernels table) {
    table.inverse_transform[k8x8] = avx2::inverse_8x8;
    table.forward_transform[k8x8] = avx2::forward_8x8;
    return table;
}

constexpr Kernels kAvx2Kernels = with_avx2_transforms(kKernels);
#endif

}  // namespace

const Kernels& kernels() {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return kAvx2Kernels;
#endif
    return kKernels;
}

KVX_VARIANT_END
}  // namespace kvx::vc1
