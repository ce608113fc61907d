#include "primitives/audio/mpeg/long_blocks.h"

#include <algorithm>
#include <utility>

#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

constexpr int kLines = 18, kSubbands = 32, kQuarter = kLines / 2;

using Vector = Lanes<kLanes>;

/// The nine outputs from `first` on, of kLanes subbands side by side, each summed over the lines in the matrix's order.
void sum_quarter(const Vector (&lines)[kLines], const TransformMatrix& inverse, int first, Vector (&sums)[kQuarter]) {
    for (Vector& sum : sums) sum = Vector{};
    for (int k = 0; k < kLines; ++k) {
        const float* weights = inverse.row(k) + first;
        for (int o = 0; o < kQuarter; ++o) sums[o] += lines[k] * weights[o];
    }
}

/// Line k of kLanes subbands side by side, put together in registers: lanes stored one by one and loaded as a vector
/// would wait for the stores to drain.
template <int... Lane>
Vector column(const float* line, std::integer_sequence<int, Lane...>) {
    return Vector{line[Lane * kLines]...};
}

}  // namespace

void mpa_synthesize_long_blocks_f32(const float* lines, int subbands, const TransformMatrix& inverse,
                                    const float* window, float* overlap, float* slots) {
    for (int sb = 0; sb < subbands; sb += kLanes) {
        const int count = std::min(kLanes, subbands - sb);
        Vector columns[kLines] = {};
        if (count == kLanes) {
            for (int k = 0; k < kLines; ++k)
                columns[k] = column(lines + sb * kLines + k, std::make_integer_sequence<int, kLanes>());
        } else {
            for (int lane = 0; lane < count; ++lane)
                for (int k = 0; k < kLines; ++k) columns[k][lane] = lines[(sb + lane) * kLines + k];
        }

        // y[17 - n] = -y[n] and y[53 - n] = y[n]. A sum from +0 is never -0, so 0 - y gives the bits of the
        // negated column's own sum, +0 included.
        Vector rising[kQuarter], falling[kQuarter];
        Vector block[2 * kLines];
        sum_quarter(columns, inverse, 0, rising);
        sum_quarter(columns, inverse, kLines, falling);
        for (int n = 0; n < kQuarter; ++n) {
            block[n] = rising[n];
            block[kLines - 1 - n] = Vector{} - rising[n];
            block[kLines + n] = falling[n];
            block[2 * kLines - 1 - n] = falling[n];
        }
        for (int i = 0; i < 2 * kLines; ++i) block[i] *= window[i];

        for (int i = 0; i < kLines; ++i) {
            float* slot = slots + i * kSubbands + sb;
            float* kept = overlap + i * kSubbands + sb;
            if (count == kLanes) {
                store_lanes(slot, load_lanes<kLanes>(kept) + block[i]);
                store_lanes(kept, block[kLines + i]);
            } else {
                for (int lane = 0; lane < count; ++lane) {
                    slot[lane] = kept[lane] + block[i][lane];
                    kept[lane] = block[kLines + i][lane];
                }
            }
        }
    }
}

KVX_VARIANT_END
}  // namespace kvx
