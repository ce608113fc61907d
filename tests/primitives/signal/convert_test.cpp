/*
 * Checks conversions between floats and integer samples, plus byte swapping and channel
 * interleaving, against results written out by hand. Float conversions go through `converted`,
 * which repeats one value across a short vector, demands one common output and returns it for
 * comparison with a table. `support::for_each_variant` runs that table, while
 * `support::expect_variants_agree` feeds the routines random arrays and needs no expected numbers.
 * The remaining tests call the routines directly on small buffers, with guard bytes, null pointers
 * or misaligned addresses where those matter.
 */
#include "primitives/signal/convert.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <numeric>

#include "primitives/signal/byte_swap.h"
#include "primitives/signal/interleave.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using enum RoundingMode;
using Bytes = std::vector<uint8_t>;

/// Converts a value often enough for both the vector and the scalar loop, and gives the common result.
template <typename T, typename Convert, typename... Options>
int64_t converted(Convert convert, float value, Options... options) {
    const std::vector<float> src(11, value);
    std::vector<T> dst(src.size());
    EXPECT_EQ(convert(src.data(), dst.data(), 11, options...), kOk);
    EXPECT_EQ(dst, std::vector<T>(dst.size(), dst[0]));
    return dst[0];
}

TEST(Convert, FloatsRoundAndSaturate) {
    // A value is multiplied by 2^-scale before rounding: 5 at scale 1 is 2.5 and goes to 2, 10000
    // at scale -2 becomes 40000. 0.99999994 at scale 1 lies just below one half, where adding 0.5
    // in float and truncating would give 1 instead of 0. Zero at scale INT32_MIN must stay 0, and
    // 0x3p-140 at scale -140 must reach 3 although 2^140 itself exceeds the float range.
    const struct {
        float value;
        RoundingMode mode;
        int scale;
        // The expected 32-bit result; narrower types clamp it to their own range, so 32767.6 is
        // listed as 32768 and becomes 32767 for int16_t.
        int64_t rounded;
    } cases[] = {
        {2.5, kNearestEven, 0, 2},
        {3.5, kNearestEven, 0, 4},
        {-2.5, kNearestEven, 0, -2},
        {-2.7, kTowardZero, 0, -2},
        {2.5, kNearestAway, 0, 3},
        {-2.5, RoundingMode{7}, 0, -3},
        {0.99999994, kNearestAway, 1, 0},
        {5, kNearestEven, 1, 2},
        {10000, kNearestEven, -2, 40000},
        {32767.6, kNearestEven, 0, 32768},
        {2147483520, kNearestEven, 0, 2147483520},
        {2147483648, kNearestEven, 0, INT32_MAX},
        {-INFINITY, kNearestEven, 0, INT32_MIN},
        {0, kNearestEven, INT32_MIN, 0},
        {0x3p-140, kNearestEven, -140, 3},
        {NAN, kNearestEven, 0, 0},
        {NAN, kNearestAway, 0, 0},
    };
    support::for_each_variant([&] {
        for (const auto& [value, mode, scale, rounded] : cases) {
            SCOPED_TRACE(value);
            const auto within = [exact = rounded](int64_t low, int64_t high) { return std::clamp(exact, low, high); };
            EXPECT_EQ(converted<uint8_t>(convert_f32_to_u8_scaled, value, mode, scale), within(0, 255));
            EXPECT_EQ(converted<int8_t>(convert_f32_to_s8_scaled, value, mode, scale), within(-128, 127));
            EXPECT_EQ(converted<uint16_t>(convert_f32_to_u16_scaled, value, mode, scale), within(0, 65535));
            EXPECT_EQ(converted<int16_t>(convert_f32_to_s16_scaled, value, mode, scale), within(-32768, 32767));
            EXPECT_EQ(converted<int32_t>(convert_f32_to_s32_scaled, value, mode, scale), rounded);
        }
        EXPECT_EQ(converted<int16_t>(mul_const_f32_to_s16_sat, 5, 0.5f), 2);
        // A NaN product gives -32768 here, unlike the scaled conversions above, which give 0;
        // infinity times zero is such a product.
        EXPECT_EQ(converted<int16_t>(mul_const_f32_to_s16_sat, NAN, 1.0f), -32768);
        EXPECT_EQ(converted<int16_t>(mul_const_f32_to_s16_sat, INFINITY, 0.0f), -32768);
        const float products[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 40000, -40000, 1e10f, INFINITY, 32767.6f};
        const int16_t samples[] = {0, 2, 2, 0, -2, 32767, -32768, 32767, 32767, 32767};
        for (size_t i = 0; i < std::size(products); ++i)
            EXPECT_EQ(converted<int16_t>(mul_const_f32_to_s16_sat, products[i], 1.0f), samples[i]) << products[i];

        // The requested mode must win over the floating-point environment: rounding 2.25 upward
        // would give 3. The environment is put back at the end, since the lambda may run again.
        std::fesetround(FE_UPWARD);
        EXPECT_EQ(converted<int16_t>(convert_f32_to_s16_scaled, 2.25, kNearestEven, 0), 2);
        std::fesetround(FE_TONEAREST);
    });
}

TEST(Convert, PackedSamplesAreLittleEndian) {
    const float src[] = {-1, 1.5, 1e9, NAN};
    Bytes packed(12);
    std::vector<float> back(4);
    // Scale -8 multiplies by 256: -1 becomes -256, or 0xFFFF00, stored low byte first as 00 FF FF,
    // and 1.5 becomes 384. 1e9 saturates at 0x7FFFFF.
    convert_f32_to_s24_scaled(src, packed.data(), 4, -8);
    EXPECT_EQ(packed, (Bytes{0, 0xFF, 0xFF, 0x80, 1, 0, 0xFF, 0xFF, 0x7F, 0, 0, 0}));
    convert_s24_to_f32(packed.data(), back.data(), 4);
    EXPECT_EQ(back, (std::vector<float>{-256, 384, 8388607, 0}));
    convert_f32_to_u24_scaled(src, packed.data(), 4, 0);
    convert_u24_to_f32(packed.data(), back.data(), 4);
    EXPECT_EQ(back, (std::vector<float>{0, 2, 16777215, 0}));
}

TEST(Convert, IntegerScalesAreLimitedToFiniteResults) {
    const int32_t wide = INT32_MIN;
    const int16_t narrow = INT16_MIN;
    // The result is x * 2^-scale, with the scale limited so that it stays finite. At -200 both
    // inputs stop at -2^127, from factors 2^96 and 2^112; at 200 the factor stops at 2^-126,
    // giving -2^-95 and -2^-111.
    for (const auto& [scale, from_wide, from_narrow] :
         {std::tuple{15, -65536.0f, -1.0f}, {-200, -0x1p127f, -0x1p127f}, {200, -0x1p-95f, -0x1p-111f}}) {
        float result = 0;
        convert_s32_to_f32_scaled(&wide, &result, 1, scale);
        EXPECT_EQ(result, from_wide);
        convert_s16_to_f32_scaled(&narrow, &result, 1, scale);
        EXPECT_EQ(result, from_narrow);
    }
}

TEST(Convert, PlanarFloatsInterleave) {
    const float left[] = {32767.6, 0.5, NAN}, right[] = {-32768.6, 1.5, -0.5};
    const float* channels[] = {left, right, nullptr};
    std::vector<int16_t> pcm(6);
    EXPECT_EQ(convert_f32_planar_to_s16_interleaved(channels, 3, 2, pcm.data()), kNullPointer);
    EXPECT_EQ(convert_f32_planar_to_s16_interleaved(channels, 0, 2, pcm.data()), kBadSize);
    EXPECT_EQ(convert_f32_planar_to_s16_interleaved(channels, 2, 3, pcm.data()), kOk);
    EXPECT_EQ(pcm, (std::vector<int16_t>{32767, -32768, 0, 2, 0, 0}));
}

TEST(Convert, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        const int n = trial.between(1, 70);
        const int scale = trial.between(-17, 9);
        const auto floats = [&] {
            const auto values = trial.array<float>(n, -40000, 40000);
            // Quarter steps make exact halves frequent, so ties get compared; one NaN is then
            // planted at a random index.
            for (float& value : values) value = std::round(value * 4) / 4;
            values[trial.between(0, n - 1)] = NAN;
            return values.data();
        };
        convert_f32_to_u8_scaled(floats(), trial.array<uint8_t>(n).data(), n, kNearestEven, 7);
        convert_f32_to_s16_scaled(floats(), trial.array<int16_t>(n).data(), n, kNearestEven, 1);
        convert_f32_to_s24_scaled(floats(), trial.array<uint8_t>(3 * n).data(), n, scale);
        convert_f32_to_s32_scaled(floats(), trial.array<int32_t>(n).data(), n, kNearestEven, scale);
        convert_s8_to_f32(trial.array<int8_t>(n).data(), floats(), n);
        convert_u16_to_f32(trial.array<uint16_t>(n).data(), floats(), n);
        int32_t* in_place = trial.array<int32_t>(n).data();
        convert_s32_to_f32_scaled(in_place, reinterpret_cast<float*>(in_place), n, scale);

        const float* channels[] = {floats(), floats(), floats()};
        for (int count : {1, 2, 3})
            convert_f32_planar_to_s16_interleaved(channels, count, n, trial.array<int16_t>(count * n).data());
    });
}

TEST(ByteSwap, ReversesEachElementAtAnyAddress) {
    for (const auto& [size, swap] :
         {std::pair{2, &swap_bytes_inplace_u16}, {3, &swap_bytes_inplace_u24}, {4, &swap_bytes_inplace_u32}}) {
        // One spare byte on each side of the 37 elements shows writes outside the run, and
        // starting at index 1 gives the swap an odd offset.
        Bytes bytes(37 * size + 2);
        std::iota(bytes.begin(), bytes.end(), 0);
        Bytes expected = bytes;
        for (int i = 0; i < 37; ++i) std::reverse(&expected[1 + i * size], &expected[1 + (i + 1) * size]);
        EXPECT_EQ(swap(&bytes[1], 37), kOk);
        EXPECT_EQ(bytes, expected);
    }
}

TEST(Interleave, SplitsAndMergesChannels) {
    for (int channels : {1, 2, 3}) {
        // Twelve ints per plane, not nine, make each row 48 bytes long, so the three planes all
        // keep the 16-byte alignment.
        alignas(16) int32_t frames[3 * 9], merged[3 * 9 + 1] = {}, planes[3][12];
        std::iota(std::begin(frames), std::end(frames), 0);
        int32_t* pointers[] = {planes[0], planes[1], planes[2], nullptr};
        EXPECT_EQ(deinterleave_s32(frames, channels, 9, pointers), kOk);
        EXPECT_EQ(planes[channels - 1][8], 9 * channels - 1);
        // Offset by one int, the output loses its 16-byte alignment. The status reports that, yet
        // the merge is still carried out, as the next check shows.
        EXPECT_EQ(interleave_s32(pointers, channels, 9, merged + 1), kMisaligned);
        EXPECT_TRUE(std::equal(frames, frames + 9 * channels, merged + 1));

        EXPECT_EQ(interleave_s32(pointers, 0, 0, merged), kBadChannelCount);
        EXPECT_EQ(deinterleave_s32(frames, 4, 1, pointers), kNullPointer);
    }
    const Complex32 z[] = {{1, 2}, {3, 4}};
    float parts[4];
    EXPECT_EQ(split_complex_f32(z, parts, parts + 2, 2), kOk);
    EXPECT_EQ(std::vector<float>(parts, parts + 4), (std::vector<float>{1, 3, 2, 4}));
}

}  // namespace
}  // namespace kvx
