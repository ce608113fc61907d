// The filters, band maps and quantisation grids of parametric stereo (ISO/IEC 14496-3, 8.6.4).
#pragma once

#include <array>
#include <cstdint>

namespace kvx::aac::ps {

/// The first seven of the 13 symmetric taps of a hybrid filter.
using Prototype = std::array<double, 7>;

/// A part of one of the lowest QMF bands.
struct SubBand {
    int qmf_band;
    int q;         ///< the output of that band's filter
    int second_q;  ///< another output that is added to it, or -1
    int stereo_band;
    double centre;  ///< in QMF bands; negative frequencies take the conjugate of the mixing matrix
};

// clang-format off
inline constexpr Prototype kSplitIn8Of20 = {
    0.00746082949812, 0.02270420949825, 0.04546865930473, 0.07266113929591,
    0.09885108575264, 0.11793710567217, 0.12500000000000,
};
inline constexpr Prototype kSplitIn2Of20 = {
    0.00000000000000, 0.01899487526049, 0.00000000000000, -0.07293139167538,
    0.00000000000000, 0.30596630545168, 0.50000000000000,
};
inline constexpr Prototype kSplitIn12Of34 = {
    0.04081179924692, 0.03812810994926, 0.05144908135699, 0.06399831151592,
    0.07428313801106, 0.08100347892914, 0.08333333333333,
};
inline constexpr Prototype kSplitIn8Of34 = {
    0.01565675600122, 0.03752716391991, 0.05417891378782, 0.08417044116767,
    0.10307344158036, 0.12222452249753, 0.12500000000000,
};
inline constexpr Prototype kSplitIn4Of34 = {
    -0.05908211155639, -0.04871498374946, 0.00000000000000, 0.07778723915851,
    0.16486303567403, 0.23279856662996, 0.25000000000000,
};

inline constexpr SubBand kSubBandsOf20[] = {
    {0,  6, -1,  1,       -0.375}, {0,  7, -1,  0,       -0.125}, {0,  0, -1,  0,        0.125},
    {0,  1, -1,  1,        0.375}, {0,  2,  5,  2,        0.625}, {0,  3,  4,  3,        0.875},
    {1,  1, -1,  4,         1.25}, {1,  0, -1,  5,         1.75}, {2,  0, -1,  6,         2.25},
    {2,  1, -1,  7,         2.75},
};
/// The stereo band of each QMF band that is not split.
inline constexpr uint8_t kUpperStereoBandsOf20[] = {
     8,  9, 10, 11, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18,
    18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
    19, 19, 19, 19, 19,
};

inline constexpr SubBand kSubBandsOf34[] = {
    {0,  0, -1,  0, 0.0833333333}, {0,  1, -1,  1,         0.25}, {0,  2, -1,  2,  0.416666667},
    {0,  3, -1,  3,  0.583333333}, {0,  4, -1,  4,         0.75}, {0,  5, -1,  5,  0.916666667},
    {0,  6, -1,  6,   1.08333333}, {0,  7, -1,  6,         1.25}, {0,  8, -1,  7,   1.41666667},
    {0,  9, -1,  2, -0.416666667}, {0, 10, -1,  1,        -0.25}, {0, 11, -1,  0, -0.0833333333},
    {1,  0, -1, 10,        2.125}, {1,  1, -1, 10,        2.375}, {1,  2, -1,  4,        0.625},
    {1,  3, -1,  5,        0.875}, {1,  4, -1,  6,        1.125}, {1,  5, -1,  7,        1.375},
    {1,  6, -1,  8,        1.625}, {1,  7, -1,  9,        1.875}, {2,  0, -1, 10,         2.25},
    {2,  1, -1, 11,         2.75}, {2,  2, -1, 12,         3.25}, {2,  3, -1,  9,         1.75},
    {3,  0, -1, 14,         4.25}, {3,  1, -1, 11,         2.75}, {3,  2, -1, 12,         3.25},
    {3,  3, -1, 13,         3.75}, {4,  0, -1, 14,         4.25}, {4,  1, -1, 15,         4.75},
    {4,  2, -1, 16,         5.25}, {4,  3, -1, 13,         3.75},
};
/// The stereo band of each QMF band that is not split.
inline constexpr uint8_t kUpperStereoBandsOf34[] = {
    16, 17, 18, 19, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 27, 28, 28, 28, 29, 29, 29, 30, 30, 30,
    31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33,
    33, 33, 33,
};

/// Intensity differences in dB, from the most negative index upwards.
inline constexpr int8_t kIidDefaultDecibels[] = {
    -25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25,
};
inline constexpr int8_t kIidFineDecibels[] = {
    -50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
    2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50,
};
inline constexpr double kCoherences[] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};

/// Each of the 34 stereo bands is the mean of two of the 20.
inline constexpr uint8_t kSourcesOf34[34][2] = {
    { 0,  0}, { 0,  1}, { 1,  1}, { 2,  2}, { 2,  3}, { 3,  3}, { 4,  4}, { 4,  4}, { 5,  5}, { 5,  5},
    { 6,  6}, { 7,  7}, { 8,  8}, { 8,  8}, { 9,  9}, { 9,  9}, {10, 10}, {11, 11}, {12, 12}, {13, 13},
    {14, 14}, {14, 14}, {15, 15}, {15, 15}, {16, 16}, {16, 16}, {17, 17}, {17, 17}, {18, 18}, {18, 18},
    {18, 18}, {18, 18}, {19, 19}, {19, 19},
};
// clang-format on

}  // namespace kvx::aac::ps
