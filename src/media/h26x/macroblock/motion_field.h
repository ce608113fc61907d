// The modes and vectors of a picture's macroblocks, from which later vectors are predicted.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "media/h26x/macroblock/macroblock.h"
#include "primitives/video/median.h"
#include "primitives/video/prediction/motion_vector.h"

namespace kvx::h26x {

using BlockVectors = std::array<MotionVector, kLumaBlockCount>;

/// Each field of a macroblock, top first, predicted from one field of the reference. Vectors count field lines.
struct FieldVectors {
    std::array<MotionVector, 2> vectors{};
    std::array<uint8_t, 2> reference_fields = {0, 1};
};

struct MacroblockMotion {
    void set_vector(MotionVector vector) { vectors.fill(vector); }
    /// To its neighbours a macroblock of two fields looks like one with their mean vector.
    void set_fields(const FieldVectors& both) {
        const MotionVector sum = both.vectors[0] + both.vectors[1];
        set_vector({sum.x >> 1 | (sum.x & 1), sum.y});
        field_prediction = true;
        fields = both;
    }

    BlockVectors vectors{};
    FieldVectors fields;
    bool intra = false;
    bool not_coded = false;
    bool four_vectors = false;
    bool field_prediction = false;
    bool global = false;  ///< Predicted by warping.
    /// Overlapped prediction uses the vectors of this neighbour; otherwise a block's own stands in.
    bool lends_vectors = true;
};

inline constexpr MacroblockMotion kIntraMotion = {.intra = true, .lends_vectors = false};

class MotionField {
public:
    MotionField() = default;
    MotionField(int columns, int rows) : columns_(columns), rows_(rows), macroblocks_(columns * rows) {}

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int count() const { return columns_ * rows_; }
    int index_of(MacroblockPosition at) const { return at.row * columns_ + at.column; }
    MacroblockPosition position_of(int index) const { return {index % columns_, index / columns_}; }
    MacroblockPosition next(MacroblockPosition at) const {
        return at.column + 1 < columns_ ? MacroblockPosition{at.column + 1, at.row} : MacroblockPosition{0, at.row + 1};
    }

    MacroblockMotion& operator[](MacroblockPosition at) { return macroblocks_[index_of(at)]; }
    const MacroblockMotion& operator[](MacroblockPosition at) const { return macroblocks_[index_of(at)]; }
    const std::vector<MacroblockMotion>& all() const { return macroblocks_; }
    void fill(const MacroblockMotion& motion) { std::ranges::fill(macroblocks_, motion); }

    /// How many of the macroblocks to the left and above are intra.
    int intra_neighbours(MacroblockPosition at) const {
        return (at.column > 0 && (*this)[{at.column - 1, at.row}].intra) +
               (at.row > 0 && (*this)[{at.column, at.row - 1}].intra);
    }

    /// The median of the vectors left of, above and above right of a block (H.263 6.1.1 and F.2, ISO/IEC 14496-2
    /// 7.6.5). Macroblocks before `segment_start`, the first of the GOB or video packet, don't count.
    MotionVector predict(MacroblockPosition at, int block, int segment_start) const {
        const int index = index_of(at);
        const MacroblockMotion* here = &macroblocks_[index];
        const BlockVectors& own = here->vectors;
        if (block == 3) return median(own[2], own[0], own[1]);

        const bool has_left = block == 1 || (at.column > 0 && index > segment_start);
        const MotionVector left = block == 1 ? own[0] : has_left ? here[-1].vectors[block + 1] : MotionVector{};
        if (block == 2) return median(left, own[0], own[1]);

        const bool has_above = index - columns_ >= segment_start;
        const bool has_above_right = at.column + 1 < columns_ && index - columns_ + 1 >= segment_start;
        const MotionVector above_right = has_above_right ? here[1 - columns_].vectors[2] : MotionVector{};
        if (has_above) return median(left, here[-columns_].vectors[block + 2], above_right);
        return has_left && has_above_right ? median(left, {}, above_right) : left + above_right;
    }

private:
    static MotionVector median(MotionVector a, MotionVector b, MotionVector c) {
        return {median_of_three(a.x, b.x, c.x), median_of_three(a.y, b.y, c.y)};
    }

    int columns_ = 0;
    int rows_ = 0;
    std::vector<MacroblockMotion> macroblocks_;
};

/// The two vectors of a direct or PB block.
struct VectorPair {
    MotionVector forward;
    MotionVector backward;
};

/// Splits the vector `colocated`, which spans the time `trd`, at the time `trb` (H.263 G.4, ISO/IEC 14496-2 7.6.9.5).
inline VectorPair scale_direct(MotionVector colocated, MotionVector delta, int64_t trb, int64_t trd) {
    const auto scale = [&](int component, int64_t span) {
        return component == 0 ? 0 : static_cast<int16_t>(span * component / trd);
    };
    const MotionVector forward = MotionVector(scale(colocated.x, trb), scale(colocated.y, trb)) + delta;
    return {forward,
            {delta.x != 0 ? forward.x - colocated.x : scale(colocated.x, trb - trd),
             delta.y != 0 ? forward.y - colocated.y : scale(colocated.y, trb - trd)}};
}

/// The motion towards both references of a bidirectional macroblock.
struct MotionPair {
    MacroblockMotion forward;
    MacroblockMotion backward;
};

inline MotionPair scale_direct(const MacroblockMotion& colocated, MotionVector delta, int64_t trb, int64_t trd) {
    MotionPair pair;
    VectorPair vectors;
    for (int block = 0; block < kLumaBlockCount; ++block) {
        if (block == 0 || colocated.four_vectors) vectors = scale_direct(colocated.vectors[block], delta, trb, trd);
        pair.forward.vectors[block] = vectors.forward;
        pair.backward.vectors[block] = vectors.backward;
    }
    pair.forward.four_vectors = pair.backward.four_vectors = colocated.four_vectors;
    return pair;
}

}  // namespace kvx::h26x
