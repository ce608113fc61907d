// The bit-reversal tables against their worked examples, and the permutation against its definition.
#include "primitives/signal/bit_reversal.h"

#include <gtest/gtest.h>

#include <complex>
#include <numeric>

namespace kvx {
namespace {

// Bit i moves to bit bits - 1 - i, so over 4 bits 3 (0011) becomes 12 (1100). With bits 0 the loop
// does not run and the result is 0, the place of the single element of order 0.
size_t reversed(size_t x, int bits) {
    size_t result = 0;
    for (int i = 0; i < bits; ++i)
        if (x & size_t{1} << i) result |= size_t{1} << (bits - 1 - i);
    return result;
}

TEST(BitReversalTable, HoldsTwiceTheReversedBlockAndEndsWithZero) {
    struct Row {
        int order;
        size_t index;
        int32_t entry;
    };
    // An index is reversed over order - 2 bits and doubled: in {6, 3, 24}, 0011 turns into 1100 =
    // 12, then 24. Rows with index 2^(order - 2) look at the closing zero.
    for (const Row row : {Row{6, 1, 16}, Row{6, 3, 24}, Row{6, 15, 30}, Row{6, 16, 0}, Row{7, 1, 32}, Row{7, 31, 62},
                          Row{17, 1, 1 << 15}, Row{17, 1 << 15, 0}, Row{3, 1, 2}}) {
        const auto table = fft_build_bitrev_table(row.order);
        ASSERT_EQ(table.size(), (size_t{1} << (row.order - 2)) + 1);
        EXPECT_EQ(table[row.index], row.entry) << row.order << " " << row.index;
    }
    EXPECT_TRUE(fft_build_bitrev_table(1).empty());
}

TEST(SwapTable, ListsPairsThenSelfReversedIndices) {
    using Table = std::vector<int32_t>;
    EXPECT_EQ(fft_build_swap_table(1), Table{});
    EXPECT_EQ(fft_build_swap_table(2), (Table{0, 0}));
    EXPECT_EQ(fft_build_swap_table(3), (Table{0, 4, 0}));
    EXPECT_EQ(fft_build_swap_table(4), (Table{4, 8, 0, 12, 0}));
    // Divided by four these are 3-bit numbers: 1 and 4, 3 and 6 trade places, then 0, 7, 5 and 2
    // are their own reversals. The 0 that heads the second list also ends the pairs, and one more
    // 0 ends the table.
    EXPECT_EQ(fft_build_swap_table(5), (Table{4, 16, 12, 24, 0, 28, 20, 8, 0}));
    EXPECT_EQ(fft_build_swap_table(6), (Table{4, 32, 8, 16, 12, 48, 20, 40, 28, 56, 44, 52, 0, 60, 36, 24, 0}));

    const Table blocked = fft_build_blocked_bitrev_table(14, 6);
    ASSERT_EQ(blocked.size(), 4u + 1025u);
    EXPECT_EQ(Table(blocked.begin(), blocked.begin() + 4), (Table{0, 128, 64, 192}));
    EXPECT_EQ(Table(blocked.begin() + 4, blocked.end()), fft_build_swap_table(12));
}

TEST(SwapTable, PermutesEveryElementToItsReversedPlace) {
    for (int order = 0; order <= 13; ++order) {
        const size_t n = size_t{1} << order;
        const auto table = fft_build_swap_table(order);
        std::vector<std::complex<float>> z(n);
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) z[i] = {static_cast<float>(i), -static_cast<float>(i)}, x[i] = i;
        fft_swap_reorder(z.data(), n, table.data());
        fft_swap_reorder(x.data(), n, table.data());
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(z[reversed(i, order)], std::complex<float>(i, -static_cast<float>(i))) << order << " " << i;
            ASSERT_EQ(x[reversed(i, order)], i) << order << " " << i;
        }
        // Reversal is its own inverse, so a second pass with the same table must restore the first
        // order.
        fft_swap_reorder(x.data(), n, table.data());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(x[i], i) << order;
    }
}

}  // namespace
}  // namespace kvx
