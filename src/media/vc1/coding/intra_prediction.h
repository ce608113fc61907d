// How the DC and the first row or column of an intra block, and the coded block pattern of an I picture, follow from
// the neighbouring blocks (SMPTE 421M 8.1.2 and 8.1.3). Also the scans, which depend on that.
#pragma once

#include "media/vc1/coding/macroblock.h"

namespace kvx::vc1 {

constexpr int dc_step_size(int quantiser) {
    return quantiser < 4 ? 1 << quantiser : quantiser / 2 + 6;
}

/// `step` is the double quantiser. The widening takes the level's sign by arithmetic, not by a branch: the signs of
/// coefficients are as good as random, and a branch on them is mispredicted half the time.
inline int16_t dequantise(int level, int step, bool uniform) {
    const int widening = uniform || level == 0 ? 0 : step >> 1, sign = level >> 31;
    return static_cast<int16_t>(level * step + ((widening ^ sign) - sign));
}

/// By `Transform`.
std::array<const uint8_t*, 4> inter_scans(const Sequence& sequence, const PictureHeader& header);

struct IntraPredictor {
    enum class Source { kNone, kLeft, kAbove };

    /// From one predicted AC level to the next, in an 8x8 array.
    int ac_step() const { return source == Source::kAbove ? 1 : 8; }

    Source source = Source::kNone;
    int dc = 0;
    std::array<int16_t, 8> ac{};  ///< Levels 1 to 7, at the block's own quantiser.
};

/// Works at the current macroblock of the grid, whose `intra` and `double_quantiser` are set.
class IntraPrediction {
public:
    IntraPrediction(const Sequence& sequence, const PictureHeader& header, const MacroblockGrid& grid);

    /// What is added to the samples of an intra block.
    int sample_offset() const { return sample_offset_; }

    IntraPredictor predict(int block) const;
    const uint8_t* scan(const IntraPredictor& predictor, bool acpred) const;
    /// Keeps a block's levels for its neighbours.
    void remember(int block, const int16_t* levels);

    /// Whether any intra block has one to predict from.
    bool has_intra_neighbour() const;
    /// The predicted flag of a luma block in an I picture. Those before it are in the macroblock's `coded`.
    bool predict_coded(int block) const;

private:
    struct BlockEdges {
        int16_t row[8];
        int16_t column[8];
    };
    struct Neighbour {
        const Macroblock* macroblock;
        int block;
        int slot;

        bool is_intra() const { return macroblock && macroblock->is_intra(block); }
    };

    Neighbour neighbour(int block, int dx, int dy) const;

    const PictureHeader& header_;
    const MacroblockGrid& grid_;
    const bool grey_competes_;  ///< In the I pictures of the simple and main profiles.
    const int sample_offset_;
    std::vector<BlockEdges> edges_;  ///< Of two rows of macroblocks.
};

}  // namespace kvx::vc1
