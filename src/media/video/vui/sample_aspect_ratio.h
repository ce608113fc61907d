// The sample aspect ratios that the video usability information of ITU-T H.264 and H.265 both code in
// aspect_ratio_idc (Table E-1 of each).
#pragma once

#include <array>

namespace kvx::h26x {

struct SampleAspectRatio {
    int width = 1;
    int height = 1;
    bool operator==(const SampleAspectRatio&) const = default;
};

/// The aspect_ratio_idc that sar_width and sar_height follow.
inline constexpr int kExtendedSar = 255;

/// Table E-1, by aspect_ratio_idc - 1.
inline constexpr std::array<SampleAspectRatio, 16> kSampleAspectRatios = {{{1, 1},
                                                                           {12, 11},
                                                                           {10, 11},
                                                                           {16, 11},
                                                                           {40, 33},
                                                                           {24, 11},
                                                                           {20, 11},
                                                                           {32, 11},
                                                                           {80, 33},
                                                                           {18, 11},
                                                                           {15, 11},
                                                                           {64, 33},
                                                                           {160, 99},
                                                                           {4, 3},
                                                                           {3, 2},
                                                                           {2, 1}}};

}  // namespace kvx::h26x
