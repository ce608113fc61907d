// Profiles and the limits of the levels (Annex A).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kvx::h264 {

/// Values of profile_idc.
namespace profile {
inline constexpr int kCavlc444Intra = 44;
inline constexpr int kBaseline = 66;
inline constexpr int kMain = 77;
inline constexpr int kExtended = 88;
inline constexpr int kHigh = 100;
inline constexpr int kHigh10 = 110;
inline constexpr int kHigh422 = 122;
inline constexpr int kHigh444 = 144;  ///< Withdrawn from the standard; codes its chroma as 4:2:0 and 4:2:2 do.
inline constexpr int kHigh444Predictive = 244;
}  // namespace profile

/// The name of a profile (A.2, and Annexes G to J for the layered ones); empty for a value that none has.
constexpr std::string_view profile_name(int profile_idc) {
    constexpr std::pair<int, std::string_view> kNames[] = {
        {profile::kCavlc444Intra, "CAVLC 4:4:4 Intra"},
        {profile::kBaseline, "Baseline"},
        {profile::kMain, "Main"},
        {profile::kExtended, "Extended"},
        {profile::kHigh, "High"},
        {profile::kHigh10, "High 10"},
        {profile::kHigh422, "High 4:2:2"},
        {profile::kHigh444, "High 4:4:4"},
        {profile::kHigh444Predictive, "High 4:4:4 Predictive"},
        {83, "Scalable Baseline"},
        {86, "Scalable High"},
        {118, "Multiview High"},
        {128, "Stereo High"},
        {134, "MFC High"},
        {135, "MFC Depth High"},
        {138, "Multiview Depth High"},
        {139, "Enhanced Multiview Depth High"},
    };
    for (const auto& [idc, name] : kNames)
        if (idc == profile_idc) return name;
    return {};
}

/// One row of Table A-1.
struct LevelLimits {
    int level_idc;        ///< 9 stands for level 1b.
    int max_mbps;         ///< Macroblocks per second.
    int max_fs;           ///< Macroblocks per frame.
    int max_dpb_mbs;      ///< Macroblocks in the decoded picture buffer.
    int max_br;           ///< In units of bit_rate_factor() bit/s.
    int max_cpb;          ///< In units of bit_rate_factor() bits.
    int max_vmv_range;    ///< Vertical vectors lie in [-range, range), in luma frame samples.
    int min_cr;           ///< Minimum compression ratio.
    int max_mvs_per_2mb;  ///< 0: no limit.
};

/// In ascending order of capability.
inline constexpr std::array<LevelLimits, 20> kLevels = {{
    {10, 1485, 99, 396, 64, 175, 64, 2, 0},
    {9, 1485, 99, 396, 128, 350, 64, 2, 0},
    {11, 3000, 396, 900, 192, 500, 128, 2, 0},
    {12, 6000, 396, 2376, 384, 1000, 128, 2, 0},
    {13, 11880, 396, 2376, 768, 2000, 128, 2, 0},
    {20, 11880, 396, 2376, 2000, 2000, 128, 2, 0},
    {21, 19800, 792, 4752, 4000, 4000, 256, 2, 0},
    {22, 20250, 1620, 8100, 4000, 4000, 256, 2, 0},
    {30, 40500, 1620, 8100, 10000, 10000, 256, 2, 32},
    {31, 108000, 3600, 18000, 14000, 14000, 512, 4, 16},
    {32, 216000, 5120, 20480, 20000, 20000, 512, 4, 16},
    {40, 245760, 8192, 32768, 20000, 25000, 512, 4, 16},
    {41, 245760, 8192, 32768, 50000, 62500, 512, 2, 16},
    {42, 522240, 8704, 34816, 50000, 62500, 512, 2, 16},
    {50, 589824, 22080, 110400, 135000, 135000, 512, 2, 16},
    {51, 983040, 36864, 184320, 240000, 240000, 512, 2, 16},
    {52, 2073600, 36864, 184320, 240000, 240000, 512, 2, 16},
    {60, 4177920, 139264, 696320, 240000, 240000, 8192, 2, 16},
    {61, 8355840, 139264, 696320, 480000, 480000, 8192, 2, 16},
    {62, 16711680, 139264, 696320, 800000, 800000, 8192, 2, 16},
}};

/// The levels that the encoder writes: 1 to 5.2, whose frame size and buffer are those of 5.1. The decoder takes the
/// higher ones too, for pictures and buffers no larger than 5.2's. The table holds them for their limits.
inline constexpr int kLowestLevel = 10;
inline constexpr int kHighestLevel = 52;

/// Whether a stream of the level may code fields (frame_mbs_only_flag 0): Table A-4 holds levels 1b to 2 and 4.2
/// and above to frames in the profiles from Main up, and Baseline takes frames alone at every level.
constexpr bool allows_fields(int level_idc) {
    return level_idc >= 21 && level_idc <= 41;
}
inline constexpr int kHighestFieldLevel = 41;

/// SliceRate of Table A-4, by which levels from 3 on bound the slices of a picture in the profiles from Main up; 0
/// where it sets no bound.
constexpr int slice_rate(int level_idc) {
    if (level_idc < 30) return 0;
    if (level_idc == 30) return 22;
    return level_idc <= 40 ? 60 : 24;
}

/// The limits of a level, or null when the standard defines no such level_idc.
constexpr const LevelLimits* find_level(int level_idc) {
    for (const LevelLimits& level : kLevels)
        if (level.level_idc == level_idc) return &level;
    return nullptr;
}

/// cpbBrVclFactor, or cpbBrNalFactor with `nal`: the unit of MaxBR and MaxCPB in a profile.
constexpr int bit_rate_factor(int profile_idc, bool nal) {
    int vcl_factor = 4000;
    switch (profile_idc) {
        case profile::kBaseline:
        case profile::kMain:
        case profile::kExtended: vcl_factor = 1000; break;
        case profile::kHigh: vcl_factor = 1250; break;
        case profile::kHigh10: vcl_factor = 3000; break;
    }
    return nal ? vcl_factor * 6 / 5 : vcl_factor;
}

}  // namespace kvx::h264
