/*
 * Joins the intra, inter, residual and deblocking kernels into one table per sample type and hands
 * out references to it. Each table is a function-local static, built on first use and constant
 * afterwards, so callers may keep the reference.
 */
#include "primitives/video/h264/kernels.h"

#include "primitives/video/h264/families.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

template <typename Sample>
const Kernels<Sample>& table() {
    static const Kernels<Sample> instance{intra_kernels<Sample>(), inter_kernels<Sample>(), residual_kernels<Sample>(),
                                          deblocking_kernels<Sample>()};
    return instance;
}

}  // namespace

const Kernels<uint8_t>& kernels_u8() {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2) {
        static const Kernels<uint8_t> kWithAvx2 = [] {
            // Works on a copy, so the shared base table stays as it was.
            Kernels<uint8_t> kernels = table<uint8_t>();
            use_avx2_forms(kernels.inter);
            return kernels;
        }();
        static const Kernels<uint8_t> kSideBySide = [] {
            // Starts from the AVX2 table, so kernels without a side-by-side form keep what they
            // had there.
            Kernels<uint8_t> kernels = kWithAvx2;
            use_side_by_side_forms(kernels.inter);
            use_side_by_side_forms(kernels.residual);
            use_side_by_side_forms(kernels.deblocking);
            return kernels;
        }();
        return cpu_variant_avx2_side_by_side() ? kSideBySide : kWithAvx2;
    }
#endif
    return table<uint8_t>();
}

const Kernels<uint16_t>& kernels_u16() {
    return table<uint16_t>();
}

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
