#include <gtest/gtest.h>

#include <functional>

#include "decoding.h"
#include "stream_writer.h"

namespace kvx::test {
namespace {

using h264::NalUnitType;

constexpr SliceChoices kIdr = {NalUnitType::kIdrSlice};
constexpr uint8_t kGrey = 128;

using Values = std::vector<int>;

/// The sample at `offset` of each picture.
Values samples_at(const Decoding& decoding, size_t offset) {
    Values values;
    for (const Picture& picture : decoding.pictures) values.push_back(picture.samples.at(offset));
    return values;
}

TEST(H264RareSyntax, LoneFieldGetsAGreyPartnerThatIsNoReference) {
    StreamWriter stream({.fields = true});
    stream.add_flat_slice(kIdr, 10);
    // Another frame_num, so not its second field. With the partner in the list, entry 0 would be grey.
    stream.add_copy_slice({.frame_num = 1, .bottom_field = true}, 0);
    stream.add_flat_slice({.frame_num = 1}, 30);
    const Decoding decoding = decode(stream.bytes, with_threads(2));
    EXPECT_TRUE(decoding.is_sound());
    EXPECT_EQ(samples_at(decoding, 0), (Values{10, 30}));
    EXPECT_EQ(samples_at(decoding, 16), (Values{kGrey, 10}));
    EXPECT_EQ(decoding.pictures.at(1).structure, PictureStructure::kBottomFieldFirst);
}

TEST(H264RareSyntax, GapInFrameNumTakesAPlaceInTheListButGivesNoPicture) {
    StreamWriter stream({.allows_gaps = true});
    stream.add_flat_slice(kIdr, 10);
    stream.add_flat_slice({.frame_num = 1}, 20);
    stream.add_copy_slice({.frame_num = 3}, 1);
    stream.add_copy_slice({.frame_num = 4}, 1);  // The frame that isn't there.
    const Decoding decoding = decode(stream.bytes);
    EXPECT_EQ(samples_at(decoding, 0), (Values{10, 20, 20, 20}));
    EXPECT_EQ(decoding.pictures.at(2).status, Status::kOk);
    EXPECT_EQ(decoding.pictures.at(3).status, Status::kDamaged);
}

TEST(H264RareSyntax, PredictedSlicesWaitForARecoveryPointAndThenReferToGrey) {
    StreamWriter stream({});
    stream.add_copy_slice({.frame_num = 1}, 0);
    stream.add_unit(NalUnitType::kSei, {6, 1, 0x84, 0x80});
    stream.add_copy_slice({.frame_num = 2}, 0);
    const Decoding decoding = decode(stream.bytes);
    EXPECT_EQ(samples_at(decoding, 0), Values{kGrey});
    EXPECT_EQ(decoding.pictures.at(0).status, Status::kDamaged);
}

TEST(H264RareSyntax, UserDataComesWithTheNextPicture) {
    StreamWriter stream({});
    stream.add_unit(NalUnitType::kSei, {4, 0, 0x80});
    stream.add_flat_slice(kIdr, 10);
    stream.add_unit(NalUnitType::kSei, {4, 3, 0xB5, 'c', 'c', 0x80});
    stream.add_copy_slice({.frame_num = 1}, 0);
    const Decoding decoding = decode(stream.bytes);
    EXPECT_EQ(decoding.pictures.at(0).user_data, Bytes{});
    EXPECT_EQ(decoding.pictures.at(1).user_data, (Bytes{'c', 'c'}));
}

TEST(H264RareSyntax, AuxiliaryPicturesBecomeTheAlphaPlane) {
    StreamWriter stream({});
    stream.add_alpha_extension();
    stream.add_flat_slice(kIdr, 10);
    stream.add_flat_slice({.unit_type = NalUnitType::kAuxiliarySlice, .idr = true}, 200);
    stream.add_flat_slice({.frame_num = 1}, 20);
    stream.add_copy_slice({.unit_type = NalUnitType::kAuxiliarySlice, .frame_num = 1}, 0);
    const Decoding decoding = decode(stream.bytes, with_threads(3));
    EXPECT_TRUE(decoding.is_sound());
    EXPECT_EQ(decoding.pictures.at(1).format, ColorFormat::kYuv420a);
    EXPECT_EQ(samples_at(decoding, 0), (Values{10, 20}));
    EXPECT_EQ(samples_at(decoding, 384 + 255), (Values{200, 200}));
}

TEST(H264RareSyntax, WithdrawnProfileCodesFullChromaLikeSubsampledChroma) {
    StreamWriter stream({.profile_idc = h264::profile::kHigh444, .chroma_format = h264::ChromaFormat::k444});
    stream.add_flat_slice(kIdr, 10);
    stream.add_chroma_dc_slice({.frame_num = 1});
    stream.add_copy_slice({.frame_num = 2}, 1);
    const Decoding decoding = decode(stream.bytes);
    EXPECT_TRUE(decoding.is_sound());
    // At QPC 34 a DC level of 1 is scaled to 128, which adds 2 to each sample.
    EXPECT_EQ(samples_at(decoding, 255), (Values{10, kGrey, 10}));
    EXPECT_EQ(samples_at(decoding, 767), (Values{10, kGrey + 2, 10}));
}

// PCM samples have bit_depth bits (7.4.5). A chroma DC level of 1 at QP'C = 34 + 6 (depth - 8) scales to 256 << (depth
// - 8) with the 2x2 transform of 4:2:0 (8.5.11.2), to 176 << (depth - 8) with the 2x4 one of 4:2:2 at QP'C + 3, and
// to 128 << (depth - 8) with the luma-like 4x4 one of the withdrawn profile; each chroma sample then gains
// (scaled + 32) >> 6 (8.5.12.2) over the prediction 1 << (depth - 1).
TEST(H264RareSyntax, EveryBitDepthKeepsPcmSamplesAndScalesLevels) {
    using h264::ChromaFormat;
    const std::tuple<ChromaFormat, int, int> kCases[] = {
        {ChromaFormat::k420, h264::profile::kHigh444Predictive, 9},
        {ChromaFormat::k420, h264::profile::kHigh444Predictive, 12},
        {ChromaFormat::k420, h264::profile::kHigh444Predictive, 14},
        {ChromaFormat::k422, h264::profile::kHigh422, 9},
        {ChromaFormat::k422, h264::profile::kHigh444Predictive, 12},
        {ChromaFormat::k444, h264::profile::kHigh444, 9},
        {ChromaFormat::k444, h264::profile::kHigh444, 12},
    };
    for (const auto& [format, profile, depth] : kCases) {
        SCOPED_TRACE(testing::Message() << "depth " << depth << " format " << static_cast<int>(format));
        StreamWriter stream({.profile_idc = profile, .chroma_format = format, .bit_depth = depth});
        const int flat = (1 << depth) - 3, grey = 1 << (depth - 1);
        stream.add_flat_slice(kIdr, flat);
        stream.add_chroma_dc_slice({.frame_num = 1});
        stream.add_copy_slice({.frame_num = 2}, 1);
        const Decoding decoding = decode(stream.bytes);
        ASSERT_TRUE(decoding.is_sound());
        ASSERT_EQ(decoding.pictures.size(), 3u);

        constexpr int kScaled[] = {0, 256, 176, 128};
        constexpr size_t kLastChroma[] = {255, 383, 511, 767};
        const int scaled = kScaled[static_cast<int>(format)] << (depth - 8);
        const size_t last_chroma = kLastChroma[static_cast<int>(format)];
        const auto sample = [&](size_t picture, size_t index) {
            const Bytes& samples = decoding.pictures[picture].samples;
            EXPECT_EQ(samples.size(), (last_chroma + 1) * 2);
            return samples.at(2 * index) | samples.at(2 * index + 1) << 8;
        };
        for (const size_t index : {size_t{0}, size_t{255}, size_t{256}, last_chroma}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(sample(0, index), flat);
            EXPECT_EQ(sample(1, index), index < 256 ? grey : grey + ((scaled + 32) >> 6));
            EXPECT_EQ(sample(2, index), flat);
        }
    }
}

// The AC level of 1 at QP'C 34 is scaled by 20 << 1 << 4 = 640 (8.5.12.1) and enters the first row of the block
// beside its DC value of 128; the inverse transform (8.5.12.2) gives the columns 12, 7, -3 and -8 over the
// prediction of 128, and the other blocks gain 2 from their DC value alone. The inner edges of the intra macroblock
// then have bS 3; at indexA 34 (alpha 40, beta 10, tC 4 + 1) the chroma filter of 8.7.2.3 moves p0 and q0 of the
// vertical edge x = 4 by 4, and then those of the horizontal edge y = 4 by -4, -2, 2, 2 and 2.
TEST(H264RareSyntax, WithdrawnProfileAddsChromaAcLevelsAndFiltersTheirEdges) {
    StreamWriter stream({.profile_idc = h264::profile::kHigh444, .chroma_format = h264::ChromaFormat::k444});
    stream.add_chroma_dc_slice(kIdr, true);
    const Decoding decoding = decode(stream.bytes);
    ASSERT_TRUE(decoding.is_sound());
    ASSERT_EQ(decoding.pictures.size(), 1u);
    const Bytes& samples = decoding.pictures[0].samples;
    ASSERT_EQ(samples.size(), 768u);
    constexpr uint8_t kCorner[5][5] = {{140, 135, 125, 124, 126},
                                       {140, 135, 125, 124, 126},
                                       {140, 135, 125, 124, 126},
                                       {136, 133, 127, 126, 128},
                                       {134, 132, 128, 128, 128}};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int expected = plane == 0 ? kGrey : plane == 1 && x < 5 && y < 5 ? kCorner[y][x] : kGrey + 2;
                ASSERT_EQ(samples[plane * 256 + y * 16 + x], expected) << plane << " " << x << ", " << y;
            }
}

// The lower right of four macroblocks predicts its full chroma from three I_PCM neighbours in each mode of 8.3.4,
// the DC of each 4x4 block from its own stretch of the edges, the plane with xCF = yCF = 4. The neighbours are
// chosen so that at the thresholds of indexA 17 (PCM beside QP'C 34) and 34 no edge passes the filter's tests
// (8.7.2.2): the left one is flat, and the top one either flat and 100 away or rising by 11 a column and at least 5
// away from the left.
TEST(H264RareSyntax, WithdrawnProfilePredictsFullChromaFromItsNeighbours) {
    constexpr int kSize = 16, kWidth = 2 * kSize;
    struct Neighbours {
        bool rising;
        std::array<int, 2> left;  ///< Of Cb and Cr, and also the corner
        int top(int plane, int x) const {
            if (!rising) return left[plane - 1] + (plane == 1 ? 100 : -100);
            return plane == 1 ? 20 + 11 * x : 200 - 11 * x;
        }
        /// p[x, y] of 8.3.4 with x or y -1: the corner, the row above, the column on the left.
        int at(int plane, int x, int y) const { return y < 0 && x >= 0 ? top(plane, x) : left[plane - 1]; }
    };
    const auto dc = [](const Neighbours& p, int plane, int x, int y) {
        const int x0 = x & ~3, y0 = y & ~3;
        int above = 0, left = 0;
        for (int i = 0; i < 4; ++i) {
            above += p.at(plane, x0 + i, -1);
            left += p.at(plane, -1, y0 + i);
        }
        // 8.3.4.1 to 8.3.4.3: the corner block and the inner ones average both stretches, the other blocks of the
        // top row their top and those of the left column their left.
        if ((x0 == 0) == (y0 == 0)) return (above + left + 4) >> 3;
        return ((x0 > 0 ? above : left) + 2) >> 2;
    };
    const auto planar = [](const Neighbours& p, int plane, int x, int y) {
        int h = 0, v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (p.at(plane, 8 + i, -1) - p.at(plane, 6 - i, -1));
            v += (i + 1) * (p.at(plane, -1, 8 + i) - p.at(plane, -1, 6 - i));
        }
        const int a = 16 * (p.at(plane, -1, 15) + p.at(plane, 15, -1));
        const int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        return std::clamp((a + b * (x - 7) + c * (y - 7) + 16) >> 5, 0, 255);
    };
    using Prediction = std::function<int(const Neighbours&, int, int, int)>;
    const std::tuple<int, Neighbours, Prediction> kCases[] = {
        {0, {false, {100, 160}}, dc},
        {1, {true, {25, 194}}, [](const Neighbours& p, int plane, int, int y) { return p.at(plane, -1, y); }},
        {2, {true, {25, 194}}, [](const Neighbours& p, int plane, int x, int) { return p.at(plane, x, -1); }},
        {3, {true, {25, 194}}, planar},
    };
    for (const auto& [mode, neighbours, expected] : kCases) {
        SCOPED_TRACE(mode);
        const auto pcm = [](const Neighbours& p, bool above) {
            Bytes samples(3 * kSize * kSize, 100);
            for (int plane = 1; plane < 3; ++plane)
                for (int i = 0; i < kSize * kSize; ++i)
                    samples[(plane * kSize * kSize) + i] = above ? p.top(plane, i % kSize) : p.left[plane - 1];
            return samples;
        };
        StreamWriter stream({.profile_idc = h264::profile::kHigh444,
                             .chroma_format = h264::ChromaFormat::k444,
                             .width_in_mbs = 2,
                             .height_in_mbs = 2});
        stream.add_predicted_slice(kIdr, {pcm(neighbours, false), pcm(neighbours, true), pcm(neighbours, false)}, mode);
        const Decoding decoding = decode(stream.bytes);
        ASSERT_TRUE(decoding.is_sound());
        ASSERT_EQ(decoding.pictures.size(), 1u);
        const Bytes& samples = decoding.pictures[0].samples;
        ASSERT_EQ(samples.size(), 3u * kWidth * kWidth);
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < kWidth; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const int in_x = x % kSize, in_y = y % kSize;
                    const int value = plane == 0                 ? 100
                                      : x >= kSize && y >= kSize ? expected(neighbours, plane, in_x, in_y)
                                      : x >= kSize               ? neighbours.top(plane, in_x)
                                                                 : neighbours.left[plane - 1];
                    ASSERT_EQ(samples[(plane * kWidth + y) * kWidth + x], value) << plane << " " << x << ", " << y;
                }
    }
}

// Under qpprime_y_zero_transform_bypass_flag a macroblock of QP'Y 0 is lossless. Beside it, one of QP 49 predicts 128
// and adds 11 from a DC level of 1 (scaled to 704, 8.5.10). Their edge has bS 4 and qPav 25 (alpha 13, beta 4), so
// the three-tap filter of 8.7.2.4 gives p0 131 and q0 136, except that a lossless p0 keeps its 128 (8.7.2).
TEST(H264RareSyntax, LosslessMacroblockKeepsItsSamplesBesideAFilteredOne) {
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless);
        StreamWriter stream(
            {.profile_idc = h264::profile::kHigh444Predictive, .width_in_mbs = 2, .lossless = lossless});
        // From QP 49, +3 wraps to 0 and -3 back to 49 (7.4.5).
        stream.add_intra_row_slice({.unit_type = NalUnitType::kIdrSlice, .qp_delta = 13}, {{3}, {-3, true}});
        const Decoding decoding = decode(stream.bytes);
        ASSERT_TRUE(decoding.is_sound());
        ASSERT_EQ(decoding.pictures.size(), 1u);
        const Bytes& samples = decoding.pictures[0].samples;
        ASSERT_EQ(samples.size(), 32u * 16 * 3 / 2);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                const int expected = x < 15 ? 128 : x == 15 ? (lossless ? 128 : 131) : x == 16 ? 136 : 139;
                ASSERT_EQ(samples[32 * y + x], expected) << x << ", " << y;
            }
        EXPECT_TRUE(std::all_of(samples.begin() + 512, samples.end(), [](uint8_t v) { return v == kGrey; }));
    }
}

TEST(H264RareSyntax, PictureParameterSetNeedsASequenceOfSomeLayer) {
    const Bytes pps_of_sequence_1 = {0b01001000, 0b11100011, 0b10001000};
    StreamWriter stream({});
    stream.add_unit(NalUnitType::kPps, pps_of_sequence_1);
    EXPECT_EQ(decode(stream.bytes).failures, std::vector{Status::kInvalidStream});

    StreamWriter layered({});
    layered.add_unit(NalUnitType::kSubsetSps, {118, 0, 30, 0b01001011, 0b00101101, 0b00111100, 0b10000000});
    layered.add_unit(NalUnitType::kPps, pps_of_sequence_1);
    EXPECT_TRUE(decode(layered.bytes).is_sound());
}

TEST(H264RareSyntax, SwitchingSlicesAndPartitionsAreUnsupported) {
    StreamWriter stream({.profile_idc = h264::profile::kExtended});
    stream.add_unit(NalUnitType::kSlice, {0b10010010, 0x80});
    stream.add_unit(NalUnitType::kPartitionA, {0xE0});
    EXPECT_EQ(decode(stream.bytes).failures, (std::vector{Status::kUnsupported, Status::kUnsupported}));
}

}  // namespace
}  // namespace kvx::test
