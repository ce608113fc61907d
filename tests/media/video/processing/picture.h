// Pictures for the tests of video processing.
#pragma once

#include <gtest/gtest.h>

#include "media/core/video_data.h"

namespace kvx {

// A failed allocation is recorded as a test failure, but the constructor carries on.
struct Picture : VideoData {
    /// All zeros.
    Picture(int width, int height, ColorFormat format, int bit_depth = 0) {
        EXPECT_EQ(InitForColorFormat(width, height, format, bit_depth), Status::kOk);
        EXPECT_EQ(AllocImage(), Status::kOk);
        std::ranges::fill(Data(), 0);
    }

    // Coordinates count samples of the plane, not pixels, so packed formats see several per pixel.
    // Values are cut to the sample type: 4477 becomes 125 in eight bits.
    template <typename Sample = uint8_t>
    void paint(int index, auto sample_at) {
        const Plane<Sample> plane = GetPlane<Sample>(index);
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) plane.at(x, y) = static_cast<Sample>(sample_at(x, y));
    }

    std::vector<uint8_t> row(int index, int y) const {
        const std::span<uint8_t> samples = GetPlane(index).samples(y);
        return {samples.begin(), samples.end()};
    }
};

}  // namespace kvx
