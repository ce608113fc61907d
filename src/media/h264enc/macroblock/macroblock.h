// One way to code a macroblock. Mode decision fills in the prediction, residual coding adds which blocks are coded,
// and the picture keeps the final record for the neighbours, the deblocking filter and later pictures.
#pragma once

#include <array>
#include <cstdint>

#include "media/h264enc/motion/motion.h"
#include "primitives/video/h264/intra_prediction.h"

namespace kvx::h264::enc {

/// The lists that an inter partition uses are not part of the type: they follow from the motion.
enum class MacroblockType : uint8_t { kIntraNxN, kIntra16x16, kPcm, kSkip, kDirect, k16x16, k16x8, k8x16, k8x8 };

/// How a quadrant of a k8x8 macroblock is divided. The first four are sub_mb_type of P slices.
enum class SubType : uint8_t { k8x8, k8x4, k4x8, k4x4, kDirect };

/// The chroma part of coded_block_pattern.
enum ChromaPattern : uint8_t { kNoChroma, kChromaDcOnly, kChromaDcAndAc };

constexpr PartitionSize partition_size(MacroblockType type) {
    switch (type) {
        case MacroblockType::k16x8: return {4, 2};
        case MacroblockType::k8x16: return {2, 4};
        case MacroblockType::k8x8: return {2, 2};
        default: return {4, 4};
    }
}

constexpr PartitionSize partition_size(SubType type) {
    switch (type) {
        case SubType::k8x4: return {2, 1};
        case SubType::k4x8: return {1, 2};
        case SubType::k4x4: return {1, 1};
        default: return {2, 2};
    }
}

struct Macroblock {
    Motion motion;

    MacroblockType type = MacroblockType::k16x16;
    std::array<SubType, 4> sub_types{};
    bool transform_8x8 = false;

    uint8_t intra_16x16_mode = 0;
    uint8_t intra_chroma_mode = dsp::kIntraChromaDc;
    std::array<uint8_t, 16> intra_modes{};  ///< Of kIntraNxN, by 4x4 block in raster order.

    int8_t qp = 0;             ///< QPY
    uint8_t luma_pattern = 0;  ///< Bit n: the 8x8 block n is coded.
    ChromaPattern chroma_pattern = kNoChroma;
    uint8_t coded_dc = 0;                   ///< Bit 0, 1, 2: the Y, Cb, Cr DC block has levels.
    uint16_t coded_luma = 0;                ///< Bit 4y + x: that 4x4 block, or the 8x8 block around it, has levels.
    std::array<uint8_t, 2> coded_chroma{};  ///< Bit 2y + x: that 4x4 block of Cb or Cr has AC levels.

    Macroblock() = default;
    explicit Macroblock(MacroblockType macroblock_type) : type(macroblock_type) {}

    bool is_intra() const { return type <= MacroblockType::kPcm; }
    bool is_skipped_or_direct() const { return type == MacroblockType::kSkip || type == MacroblockType::kDirect; }
    int coded_block_pattern() const { return luma_pattern | chroma_pattern << 4; }

    /// Whether mb_qp_delta and residual() follow the prediction syntax.
    bool has_residual() const { return type == MacroblockType::kIntra16x16 || coded_block_pattern() != 0; }

    /// Whether the quadrant's motion is derived rather than coded.
    bool infers_motion(int quadrant) const {
        return is_skipped_or_direct() || (type == MacroblockType::k8x8 && sub_types[quadrant] == SubType::kDirect);
    }

    /// Whether an inter macroblock has no motion finer than 8x8, as the 8x8 transform demands (7.3.5).
    bool permits_transform_8x8(bool direct_8x8_inference) const {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const bool divided = type == MacroblockType::k8x8 && sub_types[quadrant] != SubType::k8x8;
            if (infers_motion(quadrant) ? !direct_8x8_inference : divided) return false;
        }
        return true;
    }

    /// Calls `visit` for every partition that carries a reference index: quadrants are not divided.
    template <typename Visit>
    void for_each_partition(Visit visit) const {
        if (type == MacroblockType::k16x16) return visit(kWholeMacroblock);
        for_each_piece(kWholeMacroblock, partition_size(type), [&](const Partition& part) {
            if (!infers_motion(part.quadrant())) visit(part);
        });
    }

    /// Calls `visit` for every partition or sub-partition that carries a vector.
    template <typename Visit>
    void for_each_vector_partition(Visit visit) const {
        for_each_partition([&](const Partition& part) {
            if (type != MacroblockType::k8x8) return visit(part);
            for_each_piece(part, partition_size(sub_types[part.quadrant()]), visit);
        });
    }
};

/// The macroblocks A, B, C and D of 6.4.9; null outside the picture or the slice.
struct Neighbours {
    const Macroblock* left = nullptr;
    const Macroblock* above = nullptr;
    const Macroblock* above_right = nullptr;
    const Macroblock* above_left = nullptr;
};

/// predIntra4x4PredMode and predIntra8x8PredMode (8.3.1.1, 8.3.2.1) of the block that starts at 4x4 block (x, y).
inline int predicted_intra_mode(const Neighbours& neighbours, const Macroblock& mb, int x, int y) {
    const Macroblock* left = x > 0 ? &mb : neighbours.left;
    const Macroblock* above = y > 0 ? &mb : neighbours.above;
    if (!left || !above) return dsp::kIntraDc;
    const auto mode = [](const Macroblock* owner, int column, int row) -> int {
        if (owner->type != MacroblockType::kIntraNxN) return dsp::kIntraDc;
        return owner->intra_modes[4 * (row & 3) + (column & 3)];
    };
    return std::min(mode(left, x - 1, y), mode(above, x, y - 1));
}

}  // namespace kvx::h264::enc
