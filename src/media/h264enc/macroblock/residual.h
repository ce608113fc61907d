// The quantised residual of a macroblock. Levels stay in raster order; a mask in scan order tells the entropy coders
// and the cost rules which of them to visit, so nothing is ever reordered.
#pragma once

#include <array>
#include <bit>
#include <span>

#include "media/h264/scans.h"
#include "primitives/video/h264enc/encoder_kernels.h"

namespace kvx::h264::enc {

using dsp::Level;
using dsp::LevelMask;

/// A block as the entropy coder sees it.
struct ScannedBlock {
    const Level* levels;
    const uint8_t* scan;
    LevelMask significant;  ///< Bit i: level(i) is not zero.
    int size;               ///< maxNumCoeff

    /// Finds the significant levels itself.
    static ScannedBlock of(const Level* levels, std::span<const uint8_t> scan) {
        LevelMask significant = 0;
        for (size_t i = 0; i < scan.size(); ++i) significant |= LevelMask{levels[scan[i]] != 0} << i;
        return {levels, scan.data(), significant, static_cast<int>(scan.size())};
    }

    int level(int index) const { return levels[scan[index]]; }
    ScannedBlock without_dc() const { return {levels, scan + 1, significant >> 1, size - 1}; }
};

/// The levels of an 8x8 area: one 8x8 block, or four 4x4 blocks with sixteen levels and mask bits each.
struct BlockGroup {
    alignas(16) std::array<Level, 64> levels;
    LevelMask significant;  ///< In scan order. Levels count only if their block has a bit here.

    uint16_t significant_in(int block) const { return static_cast<uint16_t>(significant >> (16 * block)); }

    /// Bit n: the 4x4 block n has levels.
    unsigned coded_blocks() const {
        return (significant_in(0) != 0) | (significant_in(1) != 0) << 1 | (significant_in(2) != 0) << 2 |
               (significant_in(3) != 0) << 3;
    }
};

/// The scans of frames or those of fields.
class Scans {
public:
    constexpr Scans(const std::array<uint8_t, 16>& scan_4x4, const std::array<uint8_t, 64>& scan_8x8)
        : order_4x4_(scan_4x4), scan_8x8_(scan_8x8) {
        for (int i = 0; i < 64; ++i) index_8x8_[scan_8x8[i]] = static_cast<uint8_t>(i);
    }

    std::span<const uint8_t> scan_4x4() const { return order_4x4_.positions; }
    std::span<const uint8_t> scan_8x8() const { return scan_8x8_; }

    /// The kernels give the masks of 4x4 blocks in this order.
    const dsp::ScanOrder4x4& order_4x4() const { return order_4x4_; }

    /// Turn a mask in raster order into one in scan order, of an 8x8 block.
    LevelMask order_8x8(LevelMask raster) const {
        LevelMask ordered = 0;
        for (; raster != 0; raster &= raster - 1) ordered |= LevelMask{1} << index_8x8_[std::countr_zero(raster)];
        return ordered;
    }

    ScannedBlock block_4x4(const BlockGroup& group, int block) const {
        return {group.levels.data() + 16 * block, order_4x4_.positions.data(), group.significant_in(block), 16};
    }
    ScannedBlock block_8x8(const BlockGroup& group) const {
        return {group.levels.data(), scan_8x8_.data(), group.significant, 64};
    }

private:
    dsp::ScanOrder4x4 order_4x4_;
    std::array<uint8_t, 64> scan_8x8_;
    std::array<uint8_t, 64> index_8x8_{};
};

inline constexpr Scans kFrameScans(kZigzagScan4x4, kZigzagScan8x8);
inline constexpr Scans kFieldScans(kFieldScan4x4, kFieldScan8x8);

/// Only the parts that the Macroblock calls coded are meaningful.
struct Residual {
    std::array<BlockGroup, 4> luma;
    std::array<std::array<BlockGroup, 2>, 2> chroma;  ///< By plane; only 4:2:2 has a second, lower group.
    std::array<Level, 16> luma_dc;
    std::array<std::array<Level, 8>, 2> chroma_dc;
    std::array<uint16_t, 256 + 2 * 128> pcm_samples;
};

}  // namespace kvx::h264::enc
