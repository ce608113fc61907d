// The record of a parsed macroblock: all that its reconstruction, its neighbours' parsing and deblocking read.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "media/h264dec/macroblocks/motion_vector.h"

namespace kvx::h264 {

/// The order lets one comparison answer each question that a neighbour asks.
enum class MacroblockKind : uint8_t { kIntraNxN, kIntra16x16, kPcm, kInter, kDirect, kSkipped, kUnavailable };

/// How a macroblock, or a quadrant of one, is cut for inter prediction. The values are sets of two cuts.
enum class Partitioning : uint8_t { kWhole = 0, kSideBySide = 1, kStacked = 2, kQuartered = 3 };

/// A value for each 4x4 block of a plane, at `x + 4 * y`. Chroma planes use the top left part.
template <typename T>
using BlockArray = std::array<T, 16>;

/// Sets the `Width` x `Height` blocks whose first is `first`.
template <int Width, int Height, typename T>
void fill_blocks(BlockArray<T>& blocks, int first, T value) {
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) blocks[first + 4 * y + x] = value;
}

/// The first block of each 8x8 quadrant, and all four as a set of bits.
constexpr int first_block_of(int quadrant) {
    return (quadrant & 1) * 2 + (quadrant & 2) * 4;
}
constexpr unsigned blocks_of(int quadrant) {
    return 0x33u << first_block_of(quadrant);
}
constexpr int quadrant_of(int block) {
    return (block >> 1 & 1) | (block >> 2 & 2);
}

/// Values of ref_idx besides the indices.
inline constexpr int8_t kUnusedList = -1;
inline constexpr int8_t kUnavailableReference = -2;

/// The magnitudes of a vector difference, limited to kLimit: CABAC only asks whether a sum of two exceeds 32.
struct alignas(2) DifferenceSize {
    static constexpr int kLimit = 70;
    uint8_t x;
    uint8_t y;
};

/// The use that a macroblock makes of one reference list. Blocks that don't use it have zero vectors.
struct ListMotion {
    alignas(16) BlockArray<MotionVector> mv;
    BlockArray<int8_t> ref_idx;
    BlockArray<DifferenceSize> mvd;

    void clear() {
        mv = {};
        ref_idx.fill(kUnusedList);
        mvd = {};
    }
};

struct alignas(64) Macroblock {
    /// Values of `slice` besides the indices.
    static constexpr uint16_t kNotDecoded = 0xFFFF;
    static constexpr uint16_t kConcealed = 0xFFFE;
    /// In `pictures`, for a list that is not used.
    static constexpr uint8_t kNoPicture = 0xFF;
    /// In `intra_modes`: the neighbour forces the DC mode as prediction.
    static constexpr int8_t kNoIntraMode = -1;
    /// In `total_coeff` of the unavailable macroblock. No real count has this bit.
    static constexpr uint8_t kUnavailableCount = 64;

    uint16_t slice = kNotDecoded;  ///< Its index in the picture.
    MacroblockKind kind = MacroblockKind::kUnavailable;
    bool field = false;  ///< A field macroblock of an MBAFF frame, or any macroblock of a field.
    bool transform_8x8 = false;
    int8_t qp = 0;  ///< QPY
    uint8_t coded_block_pattern = 0;
    uint8_t intra_16x16_mode = 0;
    uint8_t intra_chroma_mode = 0;
    uint8_t intra_neighbours = 0;  ///< dsp::Neighbours
    Partitioning partitioning = Partitioning::kWhole;
    /// The cuts that occur in any quadrant.
    Partitioning any_sub_partitioning = Partitioning::kWhole;
    std::array<Partitioning, 4> sub_partitioning{};
    uint16_t direct_blocks = 0;  ///< A bit for each block whose motion was inferred.
    uint16_t coded_blocks = 0;   ///< A bit for each luma block in whose transform block some level isn't zero.
    std::array<uint8_t, 3> dc_total_coeff{};
    /// ReferencePicture::id() by quadrant and list.
    alignas(8) std::array<std::array<uint8_t, 2>, 4> pictures{};

    std::array<ListMotion, 2> motion{};
    BlockArray<int8_t> intra_modes{};
    std::array<BlockArray<uint8_t>, 3> total_coeff{};

    bool is_intra() const { return kind <= MacroblockKind::kPcm; }
    bool is_available() const { return kind != MacroblockKind::kUnavailable; }
    int luma_pattern() const { return coded_block_pattern & 15; }
    int chroma_pattern() const { return coded_block_pattern >> 4; }

    /// Leaves a macroblock without motion and without coefficients.
    void clear() {
        transform_8x8 = false;
        coded_block_pattern = intra_chroma_mode = 0;
        partitioning = any_sub_partitioning = Partitioning::kWhole;
        direct_blocks = coded_blocks = 0;
        dc_total_coeff = {};
        motion[0].clear();
        motion[1].clear();
        total_coeff = {};
    }
};

/// Stands for every neighbour outside the picture or the slice, with values that make the contexts and predictions
/// come out as the standard wants them for an unavailable one.
inline constexpr Macroblock kUnavailableMacroblock = [] {
    Macroblock mb;
    mb.coded_block_pattern = 15;
    mb.dc_total_coeff.fill(Macroblock::kUnavailableCount);
    for (ListMotion& list : mb.motion) list.ref_idx.fill(kUnavailableReference);
    mb.intra_modes.fill(Macroblock::kNoIntraMode);
    for (auto& counts : mb.total_coeff) counts.fill(Macroblock::kUnavailableCount);
    return mb;
}();

/// Where a macroblock lies, in macroblocks of its picture. In an MBAFF frame the bottom one of a pair has an odd row.
struct MacroblockPosition {
    int x;
    int y;
};

}  // namespace kvx::h264
