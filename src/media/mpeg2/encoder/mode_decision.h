// Chooses how a macroblock is predicted and transformed: by the variance of the luma that is left to code.
#pragma once

#include <optional>

#include "media/mpeg2/encoder/motion_search.h"
#include "media/mpeg2/encoder/picture_plan.h"
#include "primitives/video/mpeg2/block_statistics.h"

namespace kvx::mpeg2 {

/// Whether a block of residuals is too faint to be worth coding at this quantiser.
inline bool is_negligible(BlockStatistics block, int quantiser_scale) {
    return block.variance <= quantiser_scale && std::abs(block.sum) < 8 * quantiser_scale;
}

/// Room for the prediction of one macroblock.
class MacroblockBuffer {
public:
    Samples samples(const FrameFormat& format) {
        return {{planes_[0], planes_[1], planes_[2]}, 16, 16, format.chroma_shift_x(), format.chroma_shift_y()};
    }

private:
    alignas(16) uint8_t planes_[3][256];
};

/// Where the search for a macroblock's vectors starts. Vertical components count the rows of the picture.
struct SearchHints {
    const PerVector<MotionVector>& predictors;
    const PerVector<MotionVector>& above;
    const std::array<MotionVector, 2>& velocity;
};

/// Serves one macroblock, at (x, y) in samples of the picture.
class ModeDecision {
public:
    ModeDecision(const PicturePlan& plan, int x, int y) : plan_(plan), x_(x), y_(y), source_(plan.source.at(x, y)) {}

    /// Whether `motion` is possible here and leaves nothing to code.
    bool predicts_well(const Motion& motion);

    MacroblockMode choose_intra() const;
    /// For P and B pictures.
    MacroblockMode choose(const SearchHints& hints, bool follows_intra);

private:
    using LumaStatistics = std::array<BlockStatistics, kLumaBlocks>;

    struct Candidate {
        MacroblockMode mode;
        LumaStatistics blocks;
        int cost;
    };

    struct Estimate {
        MotionVector vector;
        LumaStatistics blocks{};  ///< Only two for a half.
        int variance;
    };

    Candidate intra_candidate(bool field_dct, bool follows_intra) const;
    Candidate evaluate(const Motion& motion);
    Candidate search_whole(int s, const SearchHints& hints);
    Candidate search_split(int s, const SearchHints& hints);
    Estimate search_part(int s, int r, const SearchHints& hints, Motion& motion) const;
    Estimate search_reference(int s, int r, int parity, MotionType type, const SearchHints& hints) const;
    MotionVector run_search(const SearchBlock& block, std::span<const MotionVector> candidates) const;
    bool is_negligible(const LumaStatistics& blocks) const;
    std::optional<int> single_frame_direction(const Motion& motion) const;

    const PicturePlan& plan_;
    int x_;
    int y_;
    Samples source_;
    MacroblockBuffer buffer_;
};

}  // namespace kvx::mpeg2
