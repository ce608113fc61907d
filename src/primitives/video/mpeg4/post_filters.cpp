/*
 * Softens block edges in place and ringing from one buffer into another, on 8-bit samples. The two
 * deblocking entry points differ only in which step crosses the edge and which runs along it. For
 * eight lines, the shared routine copies ten samples to ints, counts near-equal neighbours to
 * choose a smoothing or a gentler filter, and writes the middle eight back. Deringing is a
 * separate pair of steps: one threshold for each block of a macroblock, then a 3x3 filter that
 * takes one of them.
 */
#include "primitives/video/mpeg4/post_filters.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "primitives/video/h263/rounded_division.h"

namespace kvx {
namespace {

/// Across an edge, which lies between samples 4 and 5.
using Line = std::array<int, 10>;

Line filter_smooth_line(const Line& line, int quant) {
    constexpr int kTaps[] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    const auto [lowest, highest] = std::ranges::minmax(std::span(line).subspan(1, 8));
    if (highest - lowest >= 2 * quant) return line;
    Line padded = line;
    // An outer sample that differs by `quant` or more is taken for other content and replaced by
    // its neighbour, so that it doesn't bleed into the line.
    if (std::abs(line[1] - line[0]) >= quant) padded[0] = line[1];
    if (std::abs(line[8] - line[9]) >= quant) padded[9] = line[8];
    Line result = line;
    for (int n = 1; n <= 8; ++n) {
        int sum = 8;
        // The taps add up to 16, hence the 8 for rounding and the shift by 4. Indices past the
        // ends repeat the end sample: for n = 1, indices -3 to 0 all read padded[0], which gets
        // 6/16 of the weight.
        for (int k = -4; k <= 4; ++k) sum += kTaps[k + 4] * padded[std::clamp(n + k, 0, 9)];
        result[n] = sum >> 4;
    }
    return result;
}

Line filter_textured_line(Line line, int quant) {
    const auto detail = [&](int at) {
        return divide_rounded(2 * line[at] - 5 * line[at + 1] + 5 * line[at + 2] - 2 * line[at + 3], 8);
    };
    const int across = detail(3);
    if (std::abs(across) >= quant) return line;
    const int least = std::min({std::abs(across), std::abs(detail(1)), std::abs(detail(5))});
    const int half_step = (line[4] - line[5]) / 2;
    // The clamp keeps the correction between 0 and half the step, so the two samples approach each
    // other but never cross. With samples 3 to 6 at 10, 10, 18, 18 and a `least` of 0, `across` is
    // 3 and the correction -2, giving 12 and 16.
    const int correction = std::clamp(divide_rounded(5 * ((across < 0 ? -least : least) - across), 8),
                                      std::min(half_step, 0), std::max(half_step, 0));
    line[4] -= correction;
    line[5] += correction;
    return line;
}

void deblock_edge(uint8_t* edge, ptrdiff_t across, ptrdiff_t along, int quant, DeblockThresholds thresholds) {
    for (int k = 0; k < 8; ++k, edge += along) {
        Line line;
        for (int i = 0; i < 10; ++i) line[i] = edge[(i - 5) * across];
        int equal_pairs = 0;
        for (int i = 0; i < 9; ++i) equal_pairs += std::abs(line[i] - line[i + 1]) <= thresholds.flat_step;
        line =
            equal_pairs >= thresholds.flat_count ? filter_smooth_line(line, quant) : filter_textured_line(line, quant);
        // No clamp is needed: one filter averages samples and the other moves two towards each
        // other, so values stay within 0..255.
        for (int i = 1; i <= 8; ++i) edge[(i - 5) * across] = static_cast<uint8_t>(line[i]);
    }
}

}  // namespace

void deblock_vertical_edge_mpeg4_u8(uint8_t* edge, ptrdiff_t step, int quant, DeblockThresholds thresholds) {
    deblock_edge(edge, 1, step, quant, thresholds);
}

void deblock_horizontal_edge_mpeg4_u8(uint8_t* edge, ptrdiff_t step, int quant, DeblockThresholds thresholds) {
    deblock_edge(edge, step, 1, quant, thresholds);
}

std::array<int, 6> compute_dering_thresholds_mpeg4_u8(Plane<const uint8_t> luma, Plane<const uint8_t> cb,
                                                      Plane<const uint8_t> cr) {
    std::array<int, 6> thresholds, ranges;
    for (int k = 0; k < 6; ++k) {
        const auto block = k < 4 ? luma.window(k % 2 * 8, k / 2 * 8, 8, 8) : (k == 4 ? cb : cr).window(0, 0, 8, 8);
        int lowest = 255, highest = 0;
        for (int y = 0; y < 8; ++y) {
            const auto [low, high] = std::ranges::minmax(block.samples(y));
            lowest = std::min<int>(lowest, low);
            highest = std::max<int>(highest, high);
        }
        thresholds[k] = (lowest + highest + 1) >> 1;
        ranges[k] = highest - lowest;
    }
    // Only the four luma blocks compete; the chroma thresholds stay at the middle of their own
    // range.
    const auto widest = std::max_element(ranges.begin(), ranges.begin() + 4) - ranges.begin();
    for (int k = 0; k < 4; ++k) {
        if (ranges[widest] >= 64 && ranges[k] < 32) thresholds[k] = thresholds[widest];
        // A threshold of 0 puts every sample on the bright side, so the deringing filter then
        // smooths the whole block.
        if (ranges[widest] < 16) thresholds[k] = 0;
    }
    return thresholds;
}

void dering_8x8_mpeg4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int quant,
                         int threshold) {
    for (int y = 0; y < 8; ++y, src += src_step, dst += dst_step) {
        for (int x = 0; x < 8; ++x) {
            int sum = 8, bright = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    const int sample = src[j * src_step + x + i];
                    sum += (2 - std::abs(i)) * (2 - std::abs(j)) * sample;
                    bright += sample >= threshold;
                }
            }
            // The weights 1 2 1, 2 4 2, 1 2 1 add up to 16. No sample changes by more than quant /
            // 2, so a `quant` of 1 leaves the block as it is.
            const int smoothed = std::clamp(sum >> 4, src[x] - quant / 2, src[x] + quant / 2);
            dst[x] = static_cast<uint8_t>(bright % 9 == 0 ? smoothed : src[x]);
        }
    }
}

}  // namespace kvx
