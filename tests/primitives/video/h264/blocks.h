// Blocks of samples for the tests of the H.264 kernels.
#pragma once

#include <vector>

#include "primitives/video/h264/kernels.h"
#include "support/variants.h"

namespace kvx::h264::dsp {

using support::expect_variants_agree;
using support::for_each_variant;
using support::Trial;

/// The depth at which a sample type is tested, and its largest value.
template <typename Sample>
inline constexpr int kDepth = sizeof(Sample) == 1 ? 8 : 14;
template <typename Sample>
inline constexpr int kWhite = (1 << kDepth<Sample>)-1;

using SampleTypes = testing::Types<uint8_t, uint16_t>;

template <typename Sample>
Block<Sample> random_block(Trial& trial, int width, int height, int low = 0, int high = kWhite<Sample>) {
    const auto plane = trial.plane<Sample>(width, height, static_cast<Sample>(low), static_cast<Sample>(high));
    return {plane.data, plane.stride};
}

/// In raster order.
template <typename Sample>
std::vector<int> samples_of(Block<Sample> block, int width, int height) {
    std::vector<int> samples;
    for (int y = 0; y < height; ++y) samples.insert(samples.end(), block.row(y), block.row(y) + width);
    return samples;
}

/// formula(x, y) in raster order.
template <typename Formula>
std::vector<int> tabulate(int width, int height, Formula formula) {
    std::vector<int> samples;
    for (int i = 0; i < width * height; ++i) samples.push_back(formula(i % width, i / width));
    return samples;
}

}  // namespace kvx::h264::dsp
