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

/// The arithmetic decoding engine as 9.3.1.2 and 9.3.3.2 write it: nine bits of offset, and one more bit read at each
/// step of renormalisation.
class StandardEngine {
public:
    explicit StandardEngine(BitReader& bits) : bits_(bits), offset_(bits.read(9)) {}

    int decision(uint8_t& state) {
        const int p_state = state >> 1, mps = state & 1;
        const uint32_t lps_range = h264::kRangeTabLps[p_state][range_ >> 6 & 3];
        range_ -= lps_range;
        int bin = mps;
        if (offset_ >= range_) {
            bin = 1 - mps;
            offset_ -= range_;
            range_ = lps_range;
        }
        state = h264::next_cabac_state(state, bin);
        renormalise();
        return bin;
    }

    int bypass() {
        offset_ = offset_ << 1 | bits_.read(1);
        if (offset_ < range_) return 0;
        offset_ -= range_;
        return 1;
    }

    bool terminate() {
        range_ -= 2;
        if (offset_ >= range_) return true;
        renormalise();
        return false;
    }

    size_t position() const { return bits_.position(); }

private:
    void renormalise() {
        for (; range_ < 256; range_ <<= 1) offset_ = offset_ << 1 | bits_.read(1);
    }

    BitReader& bits_;
    uint32_t range_ = 510;
    uint32_t offset_;
};

// Every kind of bin, in a random mix through every state, up to a terminating bin or beyond the end of the bytes: the
// bins and the position in the source after each are those of the standard's engine.
TEST(CabacEngine, BinsAndPositionsAreThoseOfTheStandardEngine) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const std::vector<uint8_t> bytes = noise(seed, 1 + seed * 700);
        BitReader bits(bytes), standard_bits(bytes);
        CabacEngine engine(bits);
        StandardEngine standard(standard_bits);
        std::mt19937 random(seed);
        std::array<CabacContext, 128> contexts{};
        std::array<uint8_t, 128> states{};
        for (int state = 0; state < 128; ++state) {
            states[state] = static_cast<uint8_t>(state);
            contexts[state] = h264::make_cabac_context(states[state]);
        }
        for (int bin = 0; bin < 60000; ++bin) {
            const unsigned kind = random() % 64;
            if (kind == 0) {
                const bool last = standard.terminate();
                ASSERT_EQ(engine.terminate(), last) << "seed " << seed << ", bin " << bin;
                if (last) break;
            } else if (kind < 12) {
                ASSERT_EQ(engine.bypass(), standard.bypass()) << "seed " << seed << ", bin " << bin;
            } else {
                const size_t index = random() % 128;
                ASSERT_EQ(engine.decision(contexts[index]), standard.decision(states[index]))
                    << "seed " << seed << ", bin " << bin;
                ASSERT_EQ(contexts[index], h264::make_cabac_context(states[index]));
            }
            ASSERT_EQ(engine.position(), standard.position()) << "seed " << seed << ", bin " << bin;
        }
    }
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
