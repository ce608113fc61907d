/*
 * Checks the decoder's inter-prediction kernels against slow formulas: luma at quarter samples,
 * chroma at eighths, weighting, copies that reach past the picture, and the splitting of
 * interleaved chroma. A trial draws the source and the old contents of the destination, the
 * expected samples are tabulated from them, and only then does the kernel run. That order matters,
 * because averaging and in-place kernels read what they overwrite.
 */
#include <cmath>

#include "blocks.h"

namespace kvx::h264::dsp {
namespace {

template <typename Sample>
class H264InterPrediction : public testing::Test {};
TYPED_TEST_SUITE(H264InterPrediction, SampleTypes);

/// Not a sample more than is asked for, so that the address sanitizer sees any read beyond a kernel's reach.
template <typename Sample>
std::vector<Sample> exact_window(Trial& trial, int width, int height) {
    const auto samples = trial.array<Sample>(width * height, 0, kWhite<Sample>);
    return {samples.begin(), samples.end()};
}

/// The sample at (x, y) in half samples, as a two-dimensional convolution.
template <typename Sample>
int half_sample(Block<const Sample> src, int x, int y) {
    // The whole-sample row holds a single tap of 32, which is also the sum of the six-tap row, so
    // both directions weigh alike. The products add up to 1024, hence the start at 512 and the
    // shift by 10.
    constexpr int kTaps[2][6] = {{0, 0, 32, 0, 0, 0}, {1, -5, 20, 20, -5, 1}};
    int sum = 512;
    // Products of zero are skipped without reading src, since a window has no margin in a
    // direction without a fraction.
    for (int i = 0; i < 36; ++i)
        if (const int tap = kTaps[x % 2][i % 6] * kTaps[y % 2][i / 6])
            sum += tap * src(x / 2 + i % 6 - 2, y / 2 + i / 6 - 2);
    return std::clamp(sum >> 10, 0, kWhite<Sample>);
}

/// The sample at (x, y) in quarter samples: the mean of its two nearest neighbours; of four, those on the diagonal
/// that avoids integer and centre samples.
template <typename Sample>
int quarter_sample(Block<const Sample> src, int x, int y) {
    // At (1, 1) the plain choice would be (0, 0) and (1, 1), the integer and the centre sample;
    // the swap gives (1, 0) and (0, 1). At (3, 1) the plain choice, (1, 0) and (2, 1), already
    // avoids them. Where x and y are both even, a sample is averaged with itself and stays as it
    // is.
    int x0 = x / 2, x1 = (x + 1) / 2;
    if (x % 2 == 1 && y % 2 == 1 && (x / 2 + y / 2) % 2 == 0) std::swap(x0, x1);
    return (half_sample(src, x0, y / 2) + half_sample(src, x1, (y + 1) / 2) + 1) >> 1;
}

int stored(Store how, int before, int value) {
    return how == kAverage ? (before + value + 1) >> 1 : value;
}

template <typename Sample>
void check_luma(Trial& trial, Store how, int width, int dx, int dy) {
    const int height = 4 << trial.between(0, 2);
    // Six taps reach two samples back and three ahead, so a fractional direction needs five more
    // samples and a whole one none.
    const int stride = width + (dx ? 5 : 0);
    const auto window = exact_window<Sample>(trial, stride, height + (dy ? 5 : 0));
    const auto src = Block<const Sample>{window.data(), stride}.at(dx ? 2 : 0, dy ? 2 : 0);
    const auto dst = random_block<Sample>(trial, width, height);
    const auto expected = tabulate(width, height, [&](int x, int y) {
        return stored(how, dst(x, y), quarter_sample(src, 4 * x + dx, 4 * y + dy));
    });
    kernels<Sample>().inter.luma[how][width_index(width)][luma_position(dx, dy)](dst, src, height, kDepth<Sample>);
    ASSERT_EQ(samples_of(dst, width, height), expected) << width << " wide at " << dx << "," << dy;
}

TYPED_TEST(H264InterPrediction, LumaEqualsTheDefiningSums) {
    expect_variants_agree(
        [](Trial& trial) {
            for (const Store how : {kPut, kAverage})
                for (const int width : {4, 8, 16})
                    for (int i = 0; i < 16; ++i) check_luma<TypeParam>(trial, how, width, i % 4, i / 4);
        },
        4);
}

TEST(H264CentreSample, SurvivesTheLargestSums) {
    // These are the signs of the six taps. Putting white where the product of two signs matches
    // the polarity gives the extreme sums: 1864 * 255 = 475320 from the positive products and -840
    // * 255 = -214200 from the negative ones. Both lie far outside 16 bits, so an intermediate
    // that wraps could miss the clipped 255 or 0.
    constexpr int kSigns[6] = {1, -1, 1, 1, -1, 1};
    for (const int width : {4, 16}) {
        const int stride = width + 5;
        for (const int polarity : {1, -1}) {
            std::vector<uint8_t> window(stride * 9);
            // Only the 6x6 samples around the first output are set, so dst[0] is the one sample
            // with a known extreme.
            for (int i = 0; i < 36; ++i)
                window[i / 6 * stride + i % 6] = kSigns[i % 6] * kSigns[i / 6] == polarity ? 255 : 0;
            for_each_variant([&] {
                uint8_t dst[16 * 4];
                kernels<uint8_t>().inter.luma[kPut][width_index(width)][luma_position(2, 2)](
                    {dst, width}, {window.data() + 2 * stride + 2, stride}, 4, 8);
                EXPECT_EQ(dst[0], polarity > 0 ? 255 : 0) << width << " wide";
            });
        }
    }
}

template <typename Sample>
void check_chroma(Trial& trial, Store how, int width, int dx, int dy) {
    const int height = 2 << trial.between(0, 3);
    const int stride = width + (dx != 0);
    const auto cb = exact_window<Sample>(trial, stride, height + (dy != 0));
    const auto cr = exact_window<Sample>(trial, stride, height + (dy != 0));
    const ChromaBlocks<const Sample> src{cb.data(), cr.data(), stride};
    // Cb and Cr go to the upper and lower half of one block, so one table covers both: y / height
    // picks the plane and y % height the row.
    const auto both = random_block<Sample>(trial, width, 2 * height);
    const auto expected = tabulate(width, 2 * height, [&](int x, int y) {
        // The four weights add up to 64. With dx 2 and dy 0 they are 48, 16, 0 and 0, so samples
        // 10 and 20 give (32 + 480 + 320) >> 6 = 13. Zero weights are skipped because their column
        // or row may not exist.
        int sum = 32;
        for (int i = 0; i < 4; ++i)
            if (const int weight = (i % 2 ? dx : 8 - dx) * (i / 2 ? dy : 8 - dy))
                sum += weight * src.plane(y / height)(x + i % 2, y % height + i / 2);
        return stored(how, both(x, y), sum >> 6);
    });
    kernels<Sample>().inter.chroma[how][width_index(width)]({both.data, both.row(height), both.stride}, src, height, dx,
                                                            dy);
    ASSERT_EQ(samples_of(both, width, 2 * height), expected) << width << " wide at " << dx << "," << dy;
}

TYPED_TEST(H264InterPrediction, ChromaIsBilinear) {
    expect_variants_agree(
        [](Trial& trial) {
            for (const Store how : {kPut, kAverage})
                for (const int width : {2, 4, 8})
                    for (int i = 0; i < 64; ++i) check_chroma<TypeParam>(trial, how, width, i % 8, i / 8);
        },
        4);
}

TYPED_TEST(H264InterPrediction, WeightsRoundAndClip) {
    expect_variants_agree(
        [](Trial& trial) {
            const auto& inter = kernels<TypeParam>().inter;
            const int width = 2 << trial.between(0, 3), height = 2 << trial.between(0, 3);
            const auto a = random_block<TypeParam>(trial, width, height);
            const auto b = random_block<TypeParam>(trial, width, height);
            const int log_wd = trial.between(0, 7), offset = trial.between(-128, 127);
            // Drawing past the range and clamping gives each extreme of w0 13 of the 281 values,
            // so that -128 and 128 come up often.
            const int w0 = std::clamp(trial.between(-140, 140), -128, 128), w1 = trial.between(-128, 128);
            // Rounds half up, for negative values too (-2.5 becomes -2), and adds the offset after
            // rounding but before the clip.
            const auto clipped = [&](double value) {
                return std::clamp(static_cast<int>(std::floor(value + 0.5)) + offset, 0, kWhite<TypeParam>);
            };

            auto expected = tabulate(width, height, [&](int x, int y) {
                return clipped(std::ldexp(a(x, y) * w0 + b(x, y) * w1, -log_wd - 1));
            });
            inter.weight_bi[width_index(width)](a, b, height, {log_wd, w0, w1, offset}, kDepth<TypeParam>);
            EXPECT_EQ(samples_of(a, width, height), expected);

            expected =
                tabulate(width, height, [&](int x, int y) { return clipped(std::ldexp(b(x, y) * w0, -log_wd)); });
            inter.weight[width_index(width)](b, height, {log_wd, w0, offset}, kDepth<TypeParam>);
            EXPECT_EQ(samples_of(b, width, height), expected);

            expected = tabulate(width, height, [&](int x, int y) { return (a(x, y) + b(x, y) + 1) / 2; });
            // Here b is the destination and the second source at once, so the kernel has to work
            // in place.
            inter.average[width_index(width)](b, a, b, height);
            EXPECT_EQ(samples_of(b, width, height), expected);
        },
        400);
}

TYPED_TEST(H264InterPrediction, WindowsBeyondAnyEdgeRepeatIt) {
    expect_variants_agree(
        [](Trial& trial) {
            const int width = 8 * trial.between(1, 3);
            const auto samples = exact_window<TypeParam>(trial, width, 8);
            const Block<const TypeParam> plane{samples.data(), width};
            // A reach of 24 gives windows that overlap an edge or lie wholly outside; one draw in
            // eight goes much farther.
            const int reach = trial.between(0, 7) == 0 ? 9000 : 24;
            const Window window{trial.between(-reach, reach), trial.between(-reach, reach), trial.between(2, 21),
                                trial.between(2, 21)};
            const auto dst = random_block<TypeParam>(trial, window.width, window.height);
            kernels<TypeParam>().inter.copy_clamped(dst, plane, width, 8, window);
            // With window.x at -3, columns 0 to 3 all repeat column 0 of the plane, and column 4
            // is the first to show column 1.
            EXPECT_EQ(samples_of(dst, window.width, window.height),
                      tabulate(window.width, window.height, [&](int x, int y) {
                          return plane(std::clamp(window.x + x, 0, width - 1), std::clamp(window.y + y, 0, 7));
                      }));
        },
        300);
}

TYPED_TEST(H264InterPrediction, InterleavedChromaIsSplit) {
    // Two rows of two pairs start 6 samples apart; the 99s pad the first row and must reach
    // neither plane.
    const TypeParam src[] = {10, 200, 11, 201, 99, 99, 12, 202, 13, 203};
    std::vector<TypeParam> cb(4), cr(4);
    kernels<TypeParam>().inter.deinterleave_chroma({cb.data(), cr.data(), 2}, {src, 6}, 2, 2);
    EXPECT_EQ(cb, (std::vector<TypeParam>{10, 11, 12, 13}));
    EXPECT_EQ(cr, (std::vector<TypeParam>{200, 201, 202, 203}));
}

}  // namespace
}  // namespace kvx::h264::dsp
