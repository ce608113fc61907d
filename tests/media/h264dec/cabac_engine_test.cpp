#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/h264dec/entropy/cabac_engine.h"

namespace kvx::test {
namespace {

using h264::CabacContext;
using h264::CabacEngine;

/// Bytes as good as random, so that the engine meets every quarter of its range and renormalises by every amount.
std::vector<uint8_t> noise(unsigned seed, size_t size) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// A conditional bin that is present must be the decision itself, and one that is absent must leave the engine and its
// context as they were: the bins after it are those of an engine that never met it.
TEST(CabacEngine, AConditionalBinIsADecisionWherePresentAndNothingWhereAbsent) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::vector<uint8_t> bytes = noise(seed, 4096);
        BitReader plain_bits(bytes), conditional_bits(bytes);
        CabacEngine plain(plain_bits), conditional(conditional_bits);
        std::mt19937 random(seed);
        // Every state, each as most probable 0 and 1, in context pairs that the two engines keep apart.
        std::array<CabacContext, 128> plain_contexts{}, conditional_contexts{};
        for (int state = 0; state < 128; ++state)
            plain_contexts[state] = conditional_contexts[state] = h264::make_cabac_context(static_cast<uint8_t>(state));
        for (int bin = 0; bin < 20000; ++bin) {
            const size_t index = random() % 128;
            const int present = static_cast<int>(random() & 1);
            const CabacContext before = conditional_contexts[index];
            const int conditional_bin = conditional.decision_if(conditional_contexts[index], present);
            if (!present) {
                ASSERT_EQ(conditional_bin, 0);
                ASSERT_EQ(conditional_contexts[index], before);
                continue;
            }
            ASSERT_EQ(conditional_bin, plain.decision(plain_contexts[index])) << "seed " << seed << ", bin " << bin;
            ASSERT_EQ(conditional_contexts[index], plain_contexts[index]);
        }
        EXPECT_EQ(conditional.position(), plain.position());
    }
}

}  // namespace
}  // namespace kvx::test
