/*
 * Supplies the tables that tell a reader how wide each allocation field is, which quantiser it
 * selects and what a scalefactor index is worth. The allocation tables are put together at compile
 * time from a few shared rows, and a frame's header decides among them. Callers get references to
 * static data, so they may keep them.
 */
#include "media/audio/mpeg/subband_coding.h"

#include <algorithm>
#include <cmath>

namespace kvx::mpa {
namespace {

/// The distinct rows of ISO/IEC 11172-3 Tables B.2a to B.2d and ISO/IEC 13818-3 Table B.1.
constexpr AllocationTable::Row kRows[] = {
    {4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {2, {0, 3, 5, 65535}},
    {4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {2, {0, 3, 5, 9}},
};

// The sblimit doubles as the write position, so it ends up as the number of subbands listed; rows
// behind it stay zero.
constexpr AllocationTable table_of(std::initializer_list<int> row_of_subband) {
    AllocationTable table;
    for (const int row : row_of_subband) table.rows[table.sblimit++] = kRows[row];
    return table;
}

constexpr AllocationTable kTableB2a =
    table_of({0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3});
constexpr AllocationTable kTableB2b =
    table_of({0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3});
constexpr AllocationTable kTableB2c = table_of({4, 4, 5, 5, 5, 5, 5, 5});
constexpr AllocationTable kTableB2d = table_of({4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
constexpr AllocationTable kTableLsf =
    table_of({6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});

// Row 0 holds 2^(a + 1) - 1 steps for each allocation a above 0: allocation 2 gives 7 steps and 3
// bits. Allocation 0 has no samples.
constexpr AllocationTable kLayer1Table = [] {
    AllocationTable table{.sblimit = kSubbands};
    table.rows.fill(kRows[0]);
    return table;
}();

}  // namespace

const AllocationTable& layer1_allocation_table() {
    return kLayer1Table;
}

const AllocationTable& high_rate_allocation_table(int sample_rate) {
    return sample_rate == 48000 ? kTableB2a : kTableB2b;
}

const AllocationTable& mpa_layer2_select_alloc_table(const FrameHeader& header) {
    if (header.is_lsf()) return kTableLsf;
    // Mono above 192 kbit/s is outside Table 3-B.2's list of allowed combinations, but written and played; the rule
    // by the rate of each channel gives it the table of the high rates.
    const int channel_rate = header.bit_rate() / header.channels();
    // Stereo at 192000 bit/s has 96000 for each channel and lands here; at 128000 it has 64000 and
    // takes the next case. Exactly 48000 falls through to the short tables. The free format ends
    // here whatever its computed rate.
    if (channel_rate > 80000 || header.is_free_format()) return high_rate_allocation_table(header.sample_rate());
    if (channel_rate > 48000) return kTableB2a;
    return header.sample_rate() == 32000 ? kTableB2d : kTableB2c;
}

// A mode_extension of 2 gives 12, but a table with 8 subbands caps that at 8, and then no subband
// is shared.
int stereo_bound(const FrameHeader& header, const AllocationTable& table) {
    return header.mode == Mode::kJointStereo ? std::min(4 * header.mode_extension + 4, table.sblimit) : table.sblimit;
}

float scalefactor_value(int index) {
    static const auto values = [] {
        std::array<float, kSilentScalefactor + 1> powers{};
        // Index 0 gives 2, 3 gives 1 and 6 gives 0.5. The loop stops before kSilentScalefactor,
        // whose entry keeps its initial 0. The 6-bit indices of the bitstream can't go past the
        // table.
        for (int i = 0; i < kSilentScalefactor; ++i) powers[i] = static_cast<float>(std::exp2(1 - i / 3.0));
        return powers;
    }();
    return values[index];
}

}  // namespace kvx::mpa
