/*
 * Quantises VC-1 coefficient blocks in place, multiplying by a tabulated reciprocal instead of
 * dividing. The four public functions select a dead zone and intra handling through template
 * arguments and share `quantize_block`, which checks its arguments before it writes, so a rejected
 * call leaves the block unchanged.
 */
#include "primitives/video/vc1/quantizer.h"

#include <array>
#include <cstdlib>

#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// floor(2^32 / step) + 1: the product with a magnitude of 16 bits, shifted by 32, is the exact quotient, since the
/// reciprocal is too large by less than step / 2^32.
constexpr std::array<uint64_t, kLargestVc1QuantizerStep + 1> kReciprocals = [] {
    // Entries below the least step stay 0; `quantize_block` rejects those steps before it looks
    // one up.
    std::array<uint64_t, kLargestVc1QuantizerStep + 1> reciprocals{};
    for (int step = kLeastVc1QuantizerStep; step <= kLargestVc1QuantizerStep; ++step)
        reciprocals[step] = (uint64_t{1} << 32) / step + 1;
    return reciprocals;
}();

/// The dead zone takes half a step off the magnitude; what crosses zero becomes 0.
template <bool DeadZone>
int16_t quantize(int16_t coefficient, int step, uint64_t reciprocal) {
    // Computed as an `int`, so -32768 gives 32768 without overflow.
    int magnitude = std::abs(coefficient);
    // An odd step halves downward: with a step of 5, -11 becomes -((11 - 2) / 5) = -1, where the
    // uniform form gives -2.
    if constexpr (DeadZone) magnitude = std::max(magnitude - (step >> 1), 0);
    const auto level = static_cast<int>(magnitude * reciprocal >> 32);
    return static_cast<int16_t>(coefficient < 0 ? -level : level);
}

template <bool DeadZone, bool Intra>
PrimitiveStatus quantize_block(int16_t* block, int row_step, int step, QuantizerBlockSize size) {
    if (!block) return PrimitiveStatus::kNullPointer;
    if (step < kLeastVc1QuantizerStep || step > kLargestVc1QuantizerStep) return PrimitiveStatus::kBadQuantiser;
    if ((size.width != 4 && size.width != 8) || (size.height != 4 && size.height != 8))
        return PrimitiveStatus::kBadSize;
    const uint64_t reciprocal = kReciprocals[step];
    // Intra blocks keep their first coefficient as it came. The loop quantises it along with the
    // rest, and the saved value is put back afterwards.
    const int16_t first = block[0];
    for (int y = 0; y < size.height; ++y) {
        // `row_step` counts bytes, not coefficients, hence the detour through a byte pointer.
        int16_t* const row = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(block) + ptrdiff_t{y} * row_step);
        for (int x = 0; x < size.width; ++x) row[x] = quantize<DeadZone>(row[x], step, reciprocal);
    }
    if constexpr (Intra) block[0] = first;
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus quantize_uniform_intra_8x8_vc1_s16(int16_t* block, int row_step, int step) {
    return quantize_block<false, true>(block, row_step, step, {8, 8});
}

PrimitiveStatus quantize_nonuniform_intra_8x8_vc1_s16(int16_t* block, int row_step, int step) {
    return quantize_block<true, true>(block, row_step, step, {8, 8});
}

PrimitiveStatus quantize_uniform_vc1_s16(int16_t* block, int row_step, int step, QuantizerBlockSize size) {
    return quantize_block<false, false>(block, row_step, step, size);
}

PrimitiveStatus quantize_nonuniform_vc1_s16(int16_t* block, int row_step, int step, QuantizerBlockSize size) {
    return quantize_block<true, false>(block, row_step, step, size);
}

KVX_VARIANT_END
}  // namespace kvx
