#include "primitives/video/mpeg2/sparse_idct.h"

#include <algorithm>
#include <array>

#include "primitives/signal/fixed_point.h"

namespace kvx {
namespace {

using Line = std::array<int64_t, 8>;

/// cos(k * pi / 16) * 65536, rounded down
constexpr int64_t c1 = 64276, c2 = 60547, c3 = 54491, c4 = 46340, c5 = 36409, c6 = 25079, c7 = 12785;
constexpr int kLastInCorner = 9;

Line transform(const Line& x) {
    const int64_t a = c4 * (x[0] + x[4]), b = c4 * (x[0] - x[4]);
    const int64_t e = c2 * x[2] + c6 * x[6], o = c6 * x[2] - c2 * x[6];
    const int64_t even[4] = {a + e, b + o, b - o, a - e};
    const int64_t odd[4] = {
        c1 * x[1] + c3 * x[3] + c5 * x[5] + c7 * x[7],
        c3 * x[1] - c7 * x[3] - c1 * x[5] - c5 * x[7],
        c5 * x[1] - c1 * x[3] + c7 * x[5] + c3 * x[7],
        c7 * x[1] - c5 * x[3] + c3 * x[5] - c1 * x[7],
    };
    Line sums;
    for (int n = 0; n < 4; ++n) {
        sums[n] = even[n] + odd[n];
        sums[7 - n] = even[n] - odd[n];
    }
    return sums;
}

}  // namespace

void idct8x8_sparse_s16_to_u8(const int16_t* coefficients, uint8_t* dst, ptrdiff_t dst_step, int last) {
    if (last <= 0) {
        for (int y = 0; y < 8; ++y) std::fill_n(dst + y * dst_step, 8, vec::saturate<uint8_t>(coefficients[0] / 8));
        return;
    }
    const int extent = last <= kLastInCorner ? 4 : 8;
    std::array<Line, 8> columns{};
    for (int v = 0; v < extent; ++v) {
        Line row{};
        for (int u = 0; u < extent; ++u) row[u] = coefficients[8 * u + v];
        row = transform(row);
        for (int x = 0; x < 8; ++x) columns[x][v] = (row[x] + (1 << 15)) >> 16;
    }
    for (int x = 0; x < 8; ++x) {
        const Line column = transform(columns[x]);
        for (int y = 0; y < 8; ++y) dst[y * dst_step + x] = vec::saturate<uint8_t>((column[y] + (5 << 15)) >> 18);
    }
}

}  // namespace kvx
