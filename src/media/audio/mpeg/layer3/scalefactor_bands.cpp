/*
 * Lays out the scalefactor bands for nine sample rates and decodes how the scalefactors are
 * packed. `BandTables::of` builds the long, short and mixed layouts from the edge tables on its
 * first call and hands out references to them afterwards. `region_edges` splits the big values
 * along those bands, while `scalefactor_format` turns scalefac_compress into field counts and
 * lengths in the same band order.
 */
#include "media/audio/mpeg/layer3/scalefactor_bands.h"

#include <algorithm>

namespace kvx::mpa {
namespace {

constexpr int kSampleRateCount = 9;

// ISO/IEC 11172-3 Table B.8, by version and sampling_frequency.
constexpr int16_t kLongEdges[kSampleRateCount][kLongBands + 1] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
// Edges within one window, so they end at 192, a third of the granule; `make_bands` multiplies
// them by three to get line numbers.
constexpr int16_t kShortEdges[kSampleRateCount][kShortBands + 1] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};

/// The first short band of a mixed block.
constexpr int kMixedShortBand = 3;

// By long, short and mixed blocks.
constexpr std::array<int, 4> kMpeg1Counts[3] = {{6, 5, 5, 5}, {9, 9, 9, 9}, {8, 9, 9, 9}};
/// nr_of_sfb of ISO/IEC 13818-3, for the three ranges of scalefac_compress and those of intensity positions.
constexpr std::array<int, 4> kLsfCounts[6][3] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr int kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr int kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

/// Long bands as far as the short band `first_short` begins, then short ones.
Bands make_bands(int rate, int first_short) {
    const int16_t *long_edges = kLongEdges[rate], *short_edges = kShortEdges[rate];
    Bands bands;
    // The long bands stop where three windows of short bands take over. In row 0, `first_short` 3
    // gives 3 * 12 = 36 and thus 8 long bands; 0 gives none, and 13 gives 3 * 192 = 576, all 22.
    for (int b = 0; long_edges[b] < kShortWindows * short_edges[first_short]; ++b)
        bands.push_back({long_edges[b], long_edges[b + 1] - long_edges[b], Band::kLong});
    for (int b = first_short; b < kShortBands; ++b) {
        const int width = short_edges[b + 1] - short_edges[b];
        for (int window = 0; window < kShortWindows; ++window)
            bands.push_back({kShortWindows * short_edges[b] + window * width, width, window});
    }
    return bands;
}

}  // namespace

const BandTables& BandTables::of(const FrameHeader& header) {
    static const auto tables = [] {
        std::array<BandTables, kSampleRateCount> all;
        for (int rate = 0; rate < kSampleRateCount; ++rate)
            all[rate] = {make_bands(rate, kShortBands), make_bands(rate, 0), make_bands(rate, kMixedShortBand),
                         kShortWindows * kShortEdges[rate][kMixedShortBand]};
        return all;
    }();
    // Three rows for each version, so sampling_frequency must be 0 to 2: a 3 would land in the
    // next version's rows or behind the table.
    return tables[3 * static_cast<int>(header.version) + header.sampling_frequency];
}

std::array<int, 4> BandTables::region_edges(const GranuleInfo& granule) const {
    // big_values counts pairs, and its 9 bits can tell up to 1022 lines, hence the limit. The
    // edges below are held to `end` too, so regions past it come out empty.
    const int end = std::min(2 * granule.big_values, kGranuleLines);
    // The bitstream has no region counts here, so the first border is fixed and the third region
    // is empty.
    if (granule.window_switching_flag)
        return {0, std::min(granule.is_short() ? mixed_long_lines : long_edge(8), end), end, end};
    // In row 0, big_values 20, region0_count 5 and region1_count 2 give {0, 24, 40, 40}: the
    // second border would be 44, but the big values end at 40. Counts may add up to 15 + 7 + 2 =
    // 24, which `long_edge` turns into the end of the granule.
    return {0, std::min(long_edge(granule.region0_count + 1), end),
            std::min(long_edge(granule.region0_count + granule.region1_count + 2), end), end};
}

ScalefactorFormat scalefactor_format(const GranuleInfo& granule, bool lsf, bool carries_positions) {
    // Column of the count tables: 0 for long blocks, 1 for short and 2 for mixed ones.
    const int kind = granule.is_short() ? 1 + granule.mixed_block_flag : 0;
    int v = granule.scalefac_compress;
    // A code of 8 gives lengths 2, 2, 1, 1, so a long block takes 11 * 2 + 10 * 1 = 32 bits.
    if (!lsf) return {kMpeg1Counts[kind], {kSlen1[v], kSlen1[v], kSlen2[v], kSlen2[v]}};
    if (carries_positions) {
        // The lowest bit is no part of the lengths. A code of 401 becomes 200, and 200 - 180 = 20
        // gives lengths 1, 1 and 0.
        v /= 2;
        if (v < 180) return {kLsfCounts[3][kind], {v / 36, v % 36 / 6, v % 6, 0}};
        if (v < 244) return {kLsfCounts[4][kind], {(v - 180) / 16, (v - 180) % 16 / 4, v % 4, 0}};
        return {kLsfCounts[5][kind], {(v - 244) / 3, (v - 244) % 3, 0, 0}};
    }
    // The lengths are digits of one number, with bases 5, 5, 4 and 4: 399 gives 4, 4, 3, 3.
    if (v < 400) return {kLsfCounts[0][kind], {v / 80, v / 16 % 5, v % 16 / 4, v % 4}};
    if (v < 500) return {kLsfCounts[1][kind], {(v - 400) / 20, (v - 400) / 4 % 5, v % 4, 0}};
    // Preflag isn't transmitted in this syntax; codes from 500 up switch it on instead.
    return {kLsfCounts[2][kind], {(v - 500) / 3, (v - 500) % 3, 0, 0}, true};
}

}  // namespace kvx::mpa
