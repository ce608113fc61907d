/*
 * Offers lists of vectors to a CandidateList with room for four and checks which ones it keeps and
 * in what order, and that the results of add sum to its size.
 */
#include "media/video/motion/candidates.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvx::motion {
namespace {

TEST(CandidateList, KeepsTheOrderGivenAndDropsRepeatsAndWhatExceedsItsCapacity) {
    struct Case {
        const char* name;
        std::vector<Vector> offered;
        std::vector<Vector> kept;
    };
    const Case cases[] = {
        {"repeats, far apart too", {{0, 0}, {3, -2}, {0, 0}, {-5, 7}, {3, -2}}, {{0, 0}, {3, -2}, {-5, 7}}},
        // (8, 0) and (0, 8) share the slot of (0, 0), so the zero vector is forgotten and comes again.
        {"slot pushed out", {{0, 0}, {8, 0}, {8, 0}, {0, 0}, {0, 8}}, {{0, 0}, {8, 0}, {0, 0}, {0, 8}}},
        {"capacity", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {1, 0}}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    };
    for (const auto& [name, offered, kept] : cases) {
        SCOPED_TRACE(name);
        CandidateList<4> list;
        int taken = 0;
        // Each result counts towards the size, so a vector that is dropped must add nothing: the
        // first case offers five and keeps three.
        for (const Vector v : offered) taken += list.add(v);
        EXPECT_EQ(taken, list.size());
        EXPECT_EQ(std::vector<Vector>(list.points().begin(), list.points().end()), kept);
    }
}

}  // namespace
}  // namespace kvx::motion
