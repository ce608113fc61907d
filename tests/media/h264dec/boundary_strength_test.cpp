#include <gtest/gtest.h>

#include "media/h264dec/reconstruction/boundary_strength.h"

namespace kvx::test {
namespace {

using h264::Macroblock;
using h264::MotionVector;

constexpr uint8_t kNone = Macroblock::kNoPicture;

/// The motion of a whole macroblock without coefficients: a picture and a vector for each list.
struct Motion {
    uint8_t pictures[2];
    MotionVector vectors[2];
};

Macroblock inter_macroblock(const Motion& motion, bool field) {
    Macroblock mb;
    mb.clear();
    mb.kind = h264::MacroblockKind::kInter;
    mb.field = field;
    mb.pictures.fill({motion.pictures[0], motion.pictures[1]});
    for (int list = 0; list < 2; ++list) {
        mb.motion[list].mv.fill(motion.vectors[list]);
        if (motion.pictures[list] != kNone) mb.motion[list].ref_idx.fill(0);
    }
    return mb;
}

struct MotionCase {
    const char* name;
    Motion p, q;
    bool field;
    bool differs;
};

// 8.7.2.1: an edge between blocks without coefficients is filtered with bS 1 where the blocks use other pictures, or
// vectors four quarter samples apart horizontally or vertically in frame lines (two in field lines), whichever list
// each prediction came through.
constexpr MotionVector v(int x, int y) {
    return MotionVector::of(x, y);
}
const MotionCase kMotionCases[] = {
    {"SameVector", {{1, kNone}, {v(5, -7)}}, {{1, kNone}, {v(5, -7)}}, false, false},
    {"ThreeApartAcross", {{1, kNone}, {v(-3, 0)}}, {{1, kNone}, {v(0, 0)}}, false, false},
    {"FourApartAcross", {{1, kNone}, {v(4, 0)}}, {{1, kNone}, {v(0, 0)}}, false, true},
    {"ThreeFrameLinesApart", {{1, kNone}, {v(0, 3)}}, {{1, kNone}, {v(0, 0)}}, false, false},
    {"FourFrameLinesApart", {{1, kNone}, {v(0, -4)}}, {{1, kNone}, {v(0, 0)}}, false, true},
    {"OneFieldLineApart", {{1, kNone}, {v(0, -1)}}, {{1, kNone}, {v(0, 0)}}, true, false},
    {"TwoFieldLinesApart", {{1, kNone}, {v(0, 2)}}, {{1, kNone}, {v(0, 0)}}, true, true},
    {"OtherPicture", {{1, kNone}, {v(0, 0)}}, {{2, kNone}, {v(0, 0)}}, false, true},
    {"SamePictureThroughTheOtherList", {{kNone, 3}, {{}, v(8, 8)}}, {{3, kNone}, {v(8, 8)}}, false, false},
    {"OneListAgainstTwo", {{1, kNone}, {v(0, 0)}}, {{1, 2}, {v(0, 0), v(0, 0)}}, false, true},
    {"BothListsCrossed", {{1, 2}, {v(4, 0), v(-8, 1)}}, {{2, 1}, {v(-9, 2), v(6, -3)}}, false, false},
    {"BothListsCrossedOneFar", {{1, 2}, {v(4, 0), v(-8, 1)}}, {{2, 1}, {v(-9, 2), v(8, -3)}}, false, true},
    {"SamePictureTwiceEitherWay", {{1, 1}, {v(0, 0), v(20, 0)}}, {{1, 1}, {v(20, 2), v(1, 0)}}, false, false},
    {"SamePictureTwiceNeitherWay", {{1, 1}, {v(0, 0), v(20, 0)}}, {{1, 1}, {v(20, 4), v(1, 0)}}, false, true},
    // A difference beyond 16 bits mustn't wrap to a near one.
    {"FarEnoughToWrap", {{1, kNone}, {v(32767, 0)}}, {{1, kNone}, {v(-32767, 0)}}, false, true},
    {"FarEnoughToWrapVertically", {{1, kNone}, {v(0, -32768)}}, {{1, kNone}, {v(0, 32767)}}, true, true},
};

template <h264::dsp::EdgeDirection Direction>
void expect_motion_strengths(const MotionCase& test) {
    const Macroblock p = inter_macroblock(test.p, test.field), q = inter_macroblock(test.q, test.field);
    const uint8_t expected = test.differs ? 1 : 0;
    EXPECT_EQ(h264::BoundaryStrength<Direction>::of_outer_edge(p, q),
              h264::dsp::EdgeStrengths({expected, expected, expected, expected}))
        << test.name << (Direction == h264::dsp::kVerticalEdges ? ", left edge" : ", top edge");
}

TEST(H264BoundaryStrength, EdgesWithoutLevelsAreFilteredWhereTheMotionDiffers) {
    for (const MotionCase& test : kMotionCases) {
        expect_motion_strengths<h264::dsp::kVerticalEdges>(test);
        expect_motion_strengths<h264::dsp::kHorizontalEdges>(test);
    }
}

}  // namespace
}  // namespace kvx::test
