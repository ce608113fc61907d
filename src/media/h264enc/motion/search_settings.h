// What configures a motion search.
#pragma once

#include "media/video/motion/vector.h"

namespace kvx::h264::enc {

/// A position or a step of a search, in whole or in quarter samples.
using Point = motion::Vector;

/// The values are those of me_method.
enum class IntegerMethod {
    kFull = 0,
    kHalvingCross = 1,
    kHalvingSquare = 2,
    kLargeDiamond = 3,
    kAxisScan = 4,
    kSeparable = 5,
    kHexagonGrid = 8,
    kSquareDescent = 9,  ///< Also every value without a method of its own.
    kTriangle = 10,
    kDiamondDescent = 11,
};

constexpr IntegerMethod integer_method(int me_method) {
    return static_cast<IntegerMethod>(me_method & 15);
}

/// How a whole-sample vector is refined to quarter samples.
enum class Refinement { kFull, kHalfSampleRing, kSquareDescent, kRingThenSquareDescent, kDiamondDescent };

struct SearchSettings {
    IntegerMethod method = IntegerMethod::kSquareDescent;
    Point range = {8, 8};          ///< Whole samples to either side of the best start candidate.
    bool local_presearch = false;  ///< Look within three samples first, and stop there if the start holds.
    bool extend_window = false;    ///< Follow a best vector that lies near the window's edge.
    int good_enough = 0;           ///< A cost at which the search stops.
};

}  // namespace kvx::h264::enc
