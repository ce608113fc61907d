/*
 * Compares `RangeConversion` with a floating-point reference for all 256 samples, in both
 * directions and for each role used here. `defined_level` computes the reference for luma and
 * chroma, and other samples must come back unchanged. The whole-plane `convert` and the
 * single-sample call operator must give the same levels. A second test covers alternating roles,
 * conversion in place and row padding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "primitives/color/sample_range.h"

namespace kvx {
namespace {

/// ITU-R BT.601's scaling in double precision, to the nearest level, halves away from black and from the middle of
/// the colour differences.
int defined_level(SampleRole role, int sample, bool to_video_range) {
    // Any role but luma is treated as chroma, so the caller must handle `kOther` itself.
    const bool luma = role == SampleRole::kLuma;
    const double span = luma ? 219 : 224;
    const int middle = luma ? 0 : 128, black = luma ? 16 : 0;
    // Luma 255 becomes 16 + 219 = 235. Chroma 255 becomes 128 + 112 = 240, as 127 * 224 / 255 is
    // 111.56.
    const long level = to_video_range ? middle + black + std::lround((sample - middle) * span / 255)
                                      : middle + std::lround((sample - middle - black) * 255 / span);
    // Full range can be overshot: luma 0 gives -19, and chroma 240 gives 128 + 127.5, rounded to
    // 256.
    return static_cast<int>(std::clamp(level, 0L, 255L));
}

TEST(SampleRange, EverySampleGoesToTheNearestLevelOfTheOtherRange) {
    std::array<uint8_t, 256> every;
    for (int sample = 0; sample < 256; ++sample) every[sample] = static_cast<uint8_t>(sample);
    for (const bool to_video_range : {true, false}) {
        const RangeConversion conversion(to_video_range);
        for (const SampleRole role : {SampleRole::kLuma, SampleRole::kChroma, SampleRole::kOther}) {
            std::array<uint8_t, 256> converted{};
            // A single role applies to the entire row.
            const std::array<SampleRole, 1> roles = {role};
            conversion.convert({every.data(), 256, 256, 1}, {converted.data(), 256, 256, 1}, roles);
            for (int sample = 0; sample < 256; ++sample) {
                SCOPED_TRACE(testing::Message() << (to_video_range ? "to video range, " : "to full range, ") << "role "
                                                << static_cast<int>(role) << ", sample " << sample);
                const int expected = role == SampleRole::kOther ? sample : defined_level(role, sample, to_video_range);
                EXPECT_EQ(converted[sample], expected);
                EXPECT_EQ(conversion(role, static_cast<uint8_t>(sample)), expected);
            }
        }
    }
}

// Packed 4:2:2 rows alternate their roles, and the padding beyond a plane's width stays as it was.
TEST(SampleRange, RowsTakeTheirRolesInTurn) {
    constexpr int kWidth = 6, kStride = 8;
    std::vector<uint8_t> bytes(kStride * 2, 255);
    const std::array<SampleRole, 2> yuy2 = {SampleRole::kLuma, SampleRole::kChroma};
    const Plane<uint8_t> plane{bytes.data(), kStride, kWidth, 2};
    // Source and destination are the same plane, so this also requires that converting in place
    // works.
    RangeConversion(true).convert(plane, plane, yuy2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < kWidth; ++x) EXPECT_EQ(bytes[y * kStride + x], x % 2 == 0 ? 235 : 240) << x;
        EXPECT_EQ(bytes[y * kStride + kWidth], 255);
    }
}

}  // namespace
}  // namespace kvx
