// The side information of a layer III frame (ISO/IEC 11172-3, 2.4.1.7; ISO/IEC 13818-3, 2.4.1.7).
#pragma once

#include <array>

#include "media/audio/mpeg/headers/frame_header.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpa {

inline constexpr int kGranuleLines = 576;
/// The lines of one subband, and the time slots of one granule.
inline constexpr int kSubbandLines = 18;
inline constexpr int kShortWindows = 3;
/// The global_gain of a quantiser step of one.
inline constexpr int kUnityGain = 210;

// The bits of mode_extension.
inline constexpr int kIntensityStereo = 1;
inline constexpr int kMidSideStereo = 2;

using Spectrum = std::array<float, kGranuleLines>;
using QuantizedSpectrum = std::array<int16_t, kGranuleLines>;

enum BlockType : int { kNormalBlock, kStartBlock, kShortBlock, kStopBlock };

/// Of one channel in one granule.
struct GranuleInfo {
    int part2_3_length = 0;
    int big_values = 0;
    int global_gain = 0;
    int scalefac_compress = 0;
    int window_switching_flag = 0;
    int block_type = kNormalBlock;
    int mixed_block_flag = 0;
    std::array<int, 3> table_select{};
    std::array<int, kShortWindows> subblock_gain{};
    int region0_count = 0;
    int region1_count = 0;
    int preflag = 0;
    int scalefac_scale = 0;
    int count1table_select = 0;

    bool is_short() const { return block_type == kShortBlock; }
    /// Quantiser steps of 2^(1/4) for each step of a scalefactor.
    int scalefactor_multiplier() const { return 2 << scalefac_scale; }
};

struct SideInfo {
    int main_data_begin = 0;
    std::array<int, 2> scfsi{};
    std::array<std::array<GranuleInfo, 2>, 2> granules{};  ///< by granule and channel
};

inline int granule_count(const FrameHeader& header) {
    return header.is_lsf() ? 1 : 2;
}

/// The largest main_data_begin.
inline int reservoir_capacity(const FrameHeader& header) {
    return header.is_lsf() ? 255 : 511;
}

SideInfo read_side_info(BitReader& bits, const FrameHeader& header);
void write_side_info(BitWriter& bits, const FrameHeader& header, SideInfo side_info);

}  // namespace kvx::mpa
