// Scans, weighting matrices and quantiser scales (ISO/IEC 13818-2 7.3, 7.4.2).
#pragma once

#include <array>
#include <cstdint>

#include "primitives/image/zigzag.h"
#include "primitives/video/mpeg2/quantizer.h"

namespace kvx::mpeg2 {

/// The row-major position of each coefficient, in the order of transmission.
using Scan = std::array<uint8_t, 64>;

// clang-format off
/// Figure 7-3
inline constexpr Scan kAlternateScan = {
     0,  8, 16, 24,  1,  9,  2, 10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18,  3, 11,  4, 12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28,  5, 13,  6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30,  7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

/// Table 7-6, for q_scale_type 1
inline constexpr std::array<uint8_t, 32> kNonLinearQuantiserScales = {
     0,  1,  2,  3,  4,  5,  6,  7,  8, 10, 12, 14, 16, 18, 20, 22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};
// clang-format on

constexpr const Scan& scan_of(bool alternate_scan) {
    return alternate_scan ? kAlternateScan : kZigzag8x8;
}

/// MPEG-1 counts as linear: its formulas are those of MPEG-2 with twice the code.
constexpr int quantiser_scale_of(int quantiser_scale_code, bool q_scale_type) {
    return q_scale_type ? kNonLinearQuantiserScales[quantiser_scale_code] : 2 * quantiser_scale_code;
}

/// What the DC predictors start from (Table 7-2).
constexpr int dc_reset_value(int intra_dc_precision) {
    return 128 << intra_dc_precision;
}

/// intra_dc_mult (Table 7-4)
constexpr int dc_multiplier(int intra_dc_precision) {
    return 8 >> intra_dc_precision;
}

}  // namespace kvx::mpeg2
