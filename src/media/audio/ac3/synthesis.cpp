#include "media/audio/ac3/synthesis.h"

#include <algorithm>

#include "media/audio/windows.h"
#include "primitives/signal/mdct.h"
#include "primitives/signal/overlap_add.h"

namespace kvx::ac3 {
namespace {

constexpr int kHalf = kBlockSamples / 2;
constexpr int kQuarter = kBlockSamples / 4;

struct Transforms {
    static const Transforms& shared() {
        static const Transforms transforms;
        return transforms;
    }

    Transforms() {
        // The standard's transform is -512 times that of the primitive; 32768 is the scale of the samples.
        constexpr float kScale = -512.0f * 32768;
        make_kbd_window(rising, 5);
        for (float& weight : rising) weight *= kScale;
        std::ranges::reverse_copy(rising, falling.begin());
    }

    MdctSpec long_mdct{2 * kBlockSamples};
    MdctSpec short_mdct{kBlockSamples};
    std::array<float, kBlockSamples> rising;
    std::array<float, kBlockSamples> falling;
};

}  // namespace

void Synthesis::transform(const Coefficients* long_block, const Coefficients* short_blocks) {
    if (long_block)
        mdct_inverse_f32(long_block->data(), block_.data(), Transforms::shared().long_mdct);
    else
        block_.fill(0);
    if (short_blocks) add_short_blocks(*short_blocks);
}

// The short transforms are MDCTs shifted by a quarter of their length, one each way, so that the first has the odd
// symmetry of a long block's first half and the second the even symmetry of its second half.
void Synthesis::add_short_blocks(const Coefficients& coefficients) {
    std::array<float, kBlockSamples> first, second;
    for (int k = 0; k < kHalf; ++k) {
        first[k] = 0.5f * coefficients[2 * k];
        second[k] = 0.5f * coefficients[2 * k + 1];
    }
    mdct_inverse_f32(first.data(), first.data(), Transforms::shared().short_mdct);
    mdct_inverse_f32(second.data(), second.data(), Transforms::shared().short_mdct);
    for (int n = 0; n < kHalf; ++n) {
        const float early = n < kQuarter ? -first[3 * kQuarter + n] : first[n - kQuarter];
        const float late = second[kQuarter + n];
        block_[n] += early;
        block_[kBlockSamples - 1 - n] -= early;
        block_[kBlockSamples + n] += late;
        block_[2 * kBlockSamples - 1 - n] += late;
    }
}

void Synthesis::emit(float* pcm) {
    const Transforms& transforms = Transforms::shared();
    window_overlap_add_f32(block_.data(), transforms.rising.data(), transforms.falling.data(), overlap_.data(), pcm,
                           kBlockSamples);
}

}  // namespace kvx::ac3
