// What is fixed while the slices of a picture are coded, and what is remembered of each macroblock.
#pragma once

#include <span>

#include "media/mpeg2/coding/motion_compensation.h"
#include "media/mpeg2/encoder/search_range.h"
#include "media/mpeg2/encoder/sequence_settings.h"
#include "media/mpeg2/encoder/slice_writer.h"
#include "media/video/forced_updates.h"

namespace kvx::mpeg2 {

struct MacroblockMode {
    Motion motion;  ///< Without directions for an intra macroblock.
    bool field_dct = false;

    bool is_intra() const { return motion.directions == 0; }
};

struct MacroblockInfo {
    /// What the vectors of `velocity` span.
    static constexpr int kVelocityFields = 512;

    MacroblockMode mode;
    bool searched = false;                 ///< If not, it was skipped unseen, and another pass has to decide it anew.
    PerVector<MotionVector> vectors;       ///< The predictors that it left, as candidates for the macroblock below.
    std::array<MotionVector, 2> velocity;  ///< The two forward vectors of the last P picture.
};

struct PicturePlan {
    const SequenceSettings& sequence;
    SliceSyntax syntax;
    Samples source;
    Samples reconstruction;
    MotionCompensator predictor;
    std::span<MacroblockInfo> macroblocks;
    const ForcedUpdates& forced_updates;  ///< Of a frame's macroblocks.

    std::array<SearchRange, 2> ranges{};
    std::array<int, 2> field_periods{};       ///< From each reference to this picture; negative for the later one.
    bool refers_to_first_field_only = false;  ///< The P field of an I frame.
    bool is_reconstructed = false;

    int quantiser_scale = 0;
    int quantiser_scale_code = 0;
    bool repeats_decisions = false;  ///< This pass differs from the last one only in its quantiser.
    /// Even the coarsest quantiser took too many bits, or there is no reference to code detail against: no detail is
    /// coded at all.
    bool is_starved = false;

    int parity() const { return parity_of(syntax.coding.picture_structure); }
    int mb_width() const { return sequence.format().mb_width; }
    int mb_rows() const { return sequence.format().mb_rows(syntax.coding.picture_structure); }
};

}  // namespace kvx::mpeg2
