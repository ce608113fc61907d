/*
 * Runs the channel templates on tiny interleaved images whose results can be worked out by hand.
 * `in` and `out` wrap a vector as a read-only or writable plane without copying, so one vector can
 * be source and destination at once. Several tests chain calls on the same `dst`, so each expected
 * value builds on the steps before it.
 */
#include "primitives/image/channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kvx::image {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
Plane<T> out(std::vector<T>& samples, int rows = 1) {
    // The width counts samples, not pixels, and rows follow each other without padding. The
    // vector's size should be a multiple of `rows`.
    const int width = static_cast<int>(samples.size()) / rows;
    return {samples.data(), width, width, rows};
}

template <typename T>
Plane<const T> in(std::vector<T>& samples, int rows = 1) {
    return out(samples, rows);
}

TEST(Channels, TheFourthCanBeKept) {
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 254.5 gives 254. NaN becomes
    // 255, and -3 and 300 are clamped. The 9s show that the fourth channel is not written.
    std::vector<float> real = {2.5f, 3.5f, NAN, 1, -3, 300, 254.5f, 1};
    Bytes dst(8, 9);
    convert_channels<4, 3>(in(real), out(dst));
    EXPECT_EQ(dst, (Bytes{2, 4, 255, 9, 0, 255, 254, 9}));
    bitwise_const<std::bit_xor<>, 4>(std::array<uint8_t, 3>{1, 2, 255}, in(dst), out(dst));
    EXPECT_EQ(dst, (Bytes{3, 6, 0, 9, 1, 253, 1, 9}));
    bitwise_planes<std::bit_xor<>, 4, 3>(in(dst), in(dst), out(dst));
    EXPECT_EQ(dst, (Bytes{0, 0, 0, 9, 0, 0, 0, 9}));
}

TEST(Channels, MasksAndChannelsSelect) {
    // A mask byte of 128 selects just as 255 would, so only pixel 1 is copied.
    Bytes src = {1, 2, 3, 4, 5, 6}, dst(6), mask = {0, 128}, a(2), b(2), c(2);
    copy_masked<3>(in(src), out(dst), in(mask));
    EXPECT_EQ(dst, (Bytes{0, 0, 0, 4, 5, 6}));
    deinterleave(in(src), std::array{out(a), out(b), out(c)});
    set_masked(std::array<uint8_t, 3>{7, 8, 9}, out(dst), in(mask));
    // `c` holds the third channel, 3 and 6, which now replaces the second: 0 0 0 7 8 9 becomes 0 3
    // 0 7 6 9.
    insert_channel<3>(in(c), 1, out(dst));
    EXPECT_EQ(dst, (Bytes{0, 3, 0, 7, 6, 9}));
    // Six samples are one and a half pixels of four channels, which cannot fill the two of `a`.
    EXPECT_EQ(extract_channel<4>(in(src), 0, out(a)), PrimitiveStatus::kBadSize);
}

TEST(Channels, ExtremesAreTheFirstInRasterOrder) {
    // Two rows of two pixels, with ties: -1 occurs at (1, 0) and (0, 1), and the earlier row wins.
    std::vector<int16_t> samples = {5, 0, 1, -1, 0, 1, -1, -7, 1, 9, -7, 1};
    std::array<Extreme<int16_t>, 3> lowest;
    find_extremes<std::less<>, 3>(in(samples, 2), lowest);
    EXPECT_EQ(lowest, (decltype(lowest){{{-1, 1, 0}, {-7, 0, 1}, {1, 0, 0}}}));
    // Only the first channel, 5 -1 -1 9, is searched. -7 occurs in the second alone, so the result
    // is the pixel count, 4.
    EXPECT_EQ(find_first_equal_row<3>(samples.data(), 4, int16_t{9}), 3);
    EXPECT_EQ(find_first_equal_row<3>(samples.data(), 4, int16_t{-7}), 4);
}

TEST(Channels, RowExtremesOfNoPixelsAreTheLimitsAndTheFourthChannelMayBeLeftOut) {
    const std::vector<int16_t> row = {0, 0, 0, -32768, 5, -3, 7, 32767};
    // With no pixels a minimum starts at the largest value and a maximum at the smallest, so any
    // sample would replace it.
    EXPECT_EQ((row_extremes<std::less<>, 3, int16_t, 3>(row.data(), 0)), (std::array<int16_t, 3>{32767, 32767, 32767}));
    EXPECT_EQ((row_extremes<std::greater<>, 4, int16_t, 4>(row.data(), 0)),
              (std::array<int16_t, 4>{-32768, -32768, -32768, -32768}));
    EXPECT_EQ((row_extremes<std::less<>, 4, int16_t, 3>(row.data(), 2)), (std::array<int16_t, 3>{0, -3, 0}));
    EXPECT_EQ((row_extremes<std::less<>, 4, int16_t, 4>(row.data(), 2)), (std::array<int16_t, 4>{0, -3, 0, -32768}));
    // Read in threes, the second pixel is -32768 5 -3.
    EXPECT_EQ((row_extremes<std::greater<>, 3, int16_t, 3>(row.data(), 2)), (std::array<int16_t, 3>{0, 5, 0}));
}

TEST(Channels, LevelShiftAddsTheLow16BitsAndWraps) {
    Bytes block(8 * 11);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 5);
    block[0] = 255;
    // Only the low 16 bits count: 65536 + 5 adds 5 and INT32_MIN adds 0. With 32767 the first
    // sample, 255, wraps to -32514.
    for (const int32_t value : {-128, 0, 32767, 65536 + 5, -1, INT32_MIN, 0x7FFF8000}) {
        std::array<int16_t, 64> shifted;
        add_const_8x8_u8_to_s16(block.data(), 11, shifted.data(), value);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The 64-bit sum cannot overflow, so the wrap comes from the mask alone. Source
                // rows are 11 bytes apart, result rows 8 samples.
                const auto sum = static_cast<uint16_t>((int64_t{block[11 * y + x]} + value) & 0xFFFF);
                ASSERT_EQ(shifted[8 * y + x], static_cast<int16_t>(sum)) << value << " at " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace kvx::image
