#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "media/h264enc/entropy/cabac_coder.h"

namespace kvx::test {
namespace {

using h264::CabacState;
using h264::enc::CabacEncoder;

/// The arithmetic encoding engine as 9.3.4 writes it: codILow of ten bits, outstanding bits held back, and the first
/// bit never written.
class StandardEncoder {
public:
    // 9.3.4.2
    void decision(CabacState& state, int bin) {
        const int p_state = state >> 1, mps = state & 1;
        const uint32_t lps_range = h264::kRangeTabLps[p_state][range_ >> 6 & 3];
        range_ -= lps_range;
        if (bin != mps) {
            low_ += range_;
            range_ = lps_range;
        }
        state = h264::next_cabac_state(state, bin);
        renormalise();
    }

    // 9.3.4.4
    void bypass(int bin) {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            put_bit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put_bit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }

    // 9.3.4.5, with the flush of a terminating bin of 1 and the alignment to a byte after its last bit.
    void terminate(bool last) {
        range_ -= 2;
        if (!last) return renormalise();
        low_ += range_;
        range_ = 2;
        renormalise();
        put_bit(low_ >> 9 & 1);
        bits_.push_back(low_ >> 8 & 1);
        bits_.push_back(1);
        while (bits_.size() % 8 != 0) bits_.push_back(0);
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> bytes(bits_.size() / 8);
        for (size_t i = 0; i < bits_.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
        return bytes;
    }

private:
    // 9.3.4.3
    void renormalise() {
        for (; range_ < 256; range_ <<= 1, low_ <<= 1) {
            if (low_ < 256) {
                put_bit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put_bit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
        }
    }

    void put_bit(int bit) {
        if (!std::exchange(first_, false)) bits_.push_back(bit);
        for (; outstanding_ > 0; --outstanding_) bits_.push_back(1 - bit);
    }

    uint32_t low_ = 0;
    uint32_t range_ = 510;
    int outstanding_ = 0;
    bool first_ = true;
    std::vector<int> bits_;
};

// Decisions through every state with bins that follow and defy it, runs of bypass bins as the binarisations give them,
// and terminating bins of 0, in a random mix, long enough for carries into bytes already written: the bytes are those
// of the standard's engine, and so are the states the contexts end in.
TEST(CabacEncoder, BytesAndStatesAreThoseOfTheStandardEngine) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 random(seed);
        std::array<CabacState, 128> states{};
        for (int state = 0; state < 128; ++state) states[state] = static_cast<CabacState>(state);
        h264::CabacContexts contexts{};
        std::copy(states.begin(), states.end(), contexts.begin());
        std::vector<uint8_t> output(1 << 20);
        CabacEncoder encoder(contexts, output.data());
        StandardEncoder standard;

        for (int step = 0; step < 40000 + 5000 * static_cast<int>(seed); ++step) {
            const unsigned kind = random() % 64;
            if (kind == 0) {
                encoder.carry_on();
                standard.terminate(false);
            } else if (kind < 10) {
                // As the suffixes of UEGk and the signs give them: up to 16 bins at once, the highest first.
                const int count = 1 + static_cast<int>(random() % 16);
                const uint32_t bins = random() & ((1u << count) - 1);
                encoder.bypass(bins, count);
                for (int i = count - 1; i >= 0; --i) standard.bypass(bins >> i & 1);
            } else {
                const size_t index = random() % 128;
                // Mostly the more probable bin, as in real streams, so that the range also meets long runs without
                // a change.
                const int mps = states[index] & 1;
                const int bin = random() % 4 == 0 ? 1 - mps : mps;
                encoder.decision(static_cast<int>(index), bin != 0);
                standard.decision(states[index], bin);
            }
        }
        encoder.terminate();
        standard.terminate(true);

        const std::vector<uint8_t> expected = standard.bytes();
        ASSERT_EQ(std::vector<uint8_t>(output.data(), encoder.cursor()), expected) << "seed " << seed;
        EXPECT_TRUE(std::equal(states.begin(), states.end(), contexts.begin())) << "seed " << seed;
    }
}

}  // namespace
}  // namespace kvx::test
