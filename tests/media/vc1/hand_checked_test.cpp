// The cases that the judge can't decide, or decides otherwise than SMPTE 421M: each against a plain reference worked
// out in the test, or against a stream that the judge decodes as the standard does.
#include <gtest/gtest.h>

#include "media/vc1/coding/loop_filter.h"
#include "random_stream.h"

namespace kvx::vc1::random_syntax {
namespace {

// 7.1.1.20: the windows, one for each shown picture, are read and passed over.
TEST(Vc1HandChecked, PanScanWindowsChangeNoPicture) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes plain = RandomStream({"plain"}, seed).write(8);
        const Bytes hinted = RandomStream({.name = "pan-scan", .panscan = true}, seed).write(8);
        EXPECT_TRUE(decode_sound(hinted, 1) == decode_sound(plain, 1)) << "seed " << seed;
    }
}

// 6.2.15, 6.2.16: the shown samples are mapped, the references are not.
TEST(Vc1HandChecked, RangeMappingScalesTheShownPictures) {
    for (const auto& [mapy, mapuv] : {std::pair(0, kNoRangeMap), {kNoRangeMap, 7}, {3, 5}}) {
        SCOPED_TRACE(testing::Message() << mapy << ", " << mapuv);
        const Tools plain{.name = "plain", .overlap = true, .intensity = true};
        Tools mapped = plain;
        mapped.range_mapy = mapy;
        mapped.range_mapuv = mapuv;
        RandomStream writer(plain, 3);
        Bytes expected = decode_sound(writer.write(8), 2);
        const size_t luma = writer.sequence().width * writer.sequence().height, picture = luma * 3 / 2;
        for (size_t i = 0; i < expected.size(); ++i) {
            const int range_map = i % picture < luma ? mapy : mapuv;
            if (range_map != kNoRangeMap)
                expected[i] =
                    static_cast<uint8_t>(std::clamp((((expected[i] - 128) * (range_map + 9) + 4) >> 3) + 128, 0, 255));
        }
        EXPECT_TRUE(decode_sound(RandomStream(mapped, 3).write(8), 2) == expected);
    }
}

// 7.1.1.31.6: with DQUANT 2 the macroblocks of all four edges take ALTPQUANT, as with DQPROFILE "all four edges".
TEST(Vc1HandChecked, DquantTwoQuantisesTheFourEdges) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Bytes two = RandomStream({.name = "dquant 2", .dquant = 2, .vstransform = true}, seed).write(8);
        const Tools one{.name = "dquant 1", .dquant = 1, .vstransform = true, .four_edges_by_dquant_1 = true};
        EXPECT_TRUE(decode_sound(two, 1) == judge(RandomStream(one, seed).write(8))) << "seed " << seed;
    }
}

/// A plain in-loop deblocking filter over the 8x8 block edges of a picture (SMPTE 421M 8.6): all horizontal edges,
/// then all vertical ones, each in segments of four lines.
class PlainDeblocking {
public:
    PlainDeblocking(int width, int height, int pquant) : width_(width), height_(height), pquant_(pquant) {}

    /// `filtered(plane, column, row, vertical)` tells whether the edge above or left of that 8x8 block is filtered.
    template <typename Filtered>
    Bytes operator()(Bytes picture, const Filtered& filtered) const {
        uint8_t* plane = picture.data();
        for (int index = 0; index < 3; ++index) {
            const int width = index ? width_ / 2 : width_, height = index ? height_ / 2 : height_;
            for (const bool vertical : {false, true})
                for (int row = vertical ? 0 : 1; row < height / 8; ++row)
                    for (int column = vertical ? 1 : 0; column < width / 8; ++column) {
                        if (!filtered(index, column, row, vertical)) continue;
                        uint8_t* const edge = plane + 8 * row * width + 8 * column;
                        const ptrdiff_t across = vertical ? 1 : width, along = vertical ? width : 1;
                        for (int segment = 0; segment < 8; segment += 4)
                            if (filter_line(edge + (segment + 2) * along, across))
                                for (const int line : {0, 1, 3}) filter_line(edge + (segment + line) * along, across);
                    }
            plane += width * height;
        }
        return picture;
    }

private:
    /// 8.6.4.3: the pair of samples at either side of the edge, from the four on each side. The third line of a
    /// segment decides whether the other three are filtered.
    bool filter_line(uint8_t* edge, ptrdiff_t across) const {
        const auto p = [&](int i) { return static_cast<int>(edge[(i - 5) * across]); };
        const int a0 = (2 * (p(3) - p(6)) - 5 * (p(4) - p(5)) + 4) >> 3;
        if (std::abs(a0) >= pquant_) return false;
        const int a1 = (2 * (p(1) - p(4)) - 5 * (p(2) - p(3)) + 4) >> 3;
        const int a2 = (2 * (p(5) - p(8)) - 5 * (p(6) - p(7)) + 4) >> 3;
        const int a3 = std::min(std::abs(a1), std::abs(a2));
        const int clip = (p(4) - p(5)) / 2;
        if (a3 >= std::abs(a0) || clip == 0) return false;
        const int d = 5 * ((a0 > 0 ? a3 : -a3) - a0) / 8;
        const int change = clip > 0 ? std::clamp(d, 0, clip) : std::clamp(d, clip, 0);
        edge[-across] = static_cast<uint8_t>(p(4) - change);
        edge[0] = static_cast<uint8_t>(p(5) + change);
        return true;
    }

    int width_, height_, pquant_;
};

// 8.6.4.1: in the main profile, where a P picture's first macroblock is intra or has an intra block 0, every block
// edge is filtered, but those inside or before a four-vector macroblock, which follow the general rule. The picture
// before the filter is the judge's I picture, with the intra macroblock or block as the judge decodes it without
// the filter; the general rule is the judge's, which the plain filter must meet as well.
TEST(Vc1HandChecked, MainProfileFiltersEveryEdgeOfAPictureThatOpensIntra) {
    struct Case {
        LoneIntra lone;
        int column;
        bool is_exception;
    };
    for (const Case& test_case : {Case{LoneIntra::kMacroblock, 0, true},
                                  {LoneIntra::kBlock, 0, true},
                                  {LoneIntra::kMacroblock, 1, false},
                                  {LoneIntra::kBlock, 2, false}}) {
        const LoneIntra lone = test_case.lone;
        const int column = test_case.column;
        const bool is_exception = test_case.is_exception;
        SCOPED_TRACE(testing::Message() << static_cast<int>(lone) << " at " << column);
        Tools tools{
            .name = "lone intra", .loopfilter = true, .main_profile = true, .lone_intra = lone, .lone_column = column};
        RandomStream writer(tools, 5);
        const Bytes stream = writer.write(2);
        tools.loopfilter = false;
        const Bytes unfiltered = judge(RandomStream(tools, 5).write(2)), judged = judge(stream);
        const int width = writer.sequence().width, height = writer.sequence().height;
        const size_t luma = size_t(width) * height, frame = luma * 3 / 2;
        ASSERT_EQ(judged.size(), 2 * frame);
        ASSERT_EQ(unfiltered.size(), 2 * frame);

        // The intra samples, over the I picture that the skipped macroblocks copy.
        Bytes before(judged.begin(), judged.begin() + frame);
        const auto take = [&](size_t offset, int stride, int x, int y, int size) {
            for (int line = y; line < y + size; ++line)
                std::copy_n(&unfiltered[frame + offset + line * stride + x], size, &before[offset + line * stride + x]);
        };
        take(0, width, 16 * column, 0, lone == LoneIntra::kBlock ? 8 : 16);
        if (lone == LoneIntra::kMacroblock)
            for (const size_t offset : {luma, luma * 5 / 4}) take(offset, width / 2, 8 * column, 0, 8);

        const auto macroblock_of = [](int plane, int x, int y) {
            return plane ? std::pair(x, y) : std::pair(x / 2, y / 2);
        };
        const auto is_intra = [&](int plane, int x, int y) {
            if (lone == LoneIntra::kBlock) return plane == 0 && x == 2 * column && y == 0;
            return macroblock_of(plane, x, y) == std::pair(column, 0);
        };
        const auto general = [&](int plane, int x, int y, bool vertical) {
            return is_intra(plane, x, y) || is_intra(plane, x - vertical, y - !vertical);
        };
        const auto exceptional = [&](int plane, int x, int y, bool vertical) {
            const bool four_vectors = lone == LoneIntra::kBlock && macroblock_of(plane, x, y) == std::pair(column, 0);
            return general(plane, x, y, vertical) || (is_exception && !four_vectors);
        };
        const PlainDeblocking deblock(width, height, 31);
        const Bytes expected = deblock(before, exceptional);
        EXPECT_TRUE(deblock(before, general) == Bytes(judged.begin() + frame, judged.end()));
        EXPECT_EQ(expected != deblock(before, general), is_exception);
        const Bytes decoded = decode_sound(stream, 1);
        ASSERT_EQ(decoded.size(), 2 * frame);
        EXPECT_TRUE(Bytes(decoded.begin() + frame, decoded.end()) == expected);
        EXPECT_TRUE(Bytes(decoded.begin(), decoded.begin() + frame) == Bytes(judged.begin(), judged.begin() + frame));
    }
}

// 8.6.4.1: in the main profile a block of 4x4 transforms counts as coded in all its quarters where the filter decides
// on the edges around it, even where some are not coded. Here, in a P picture of two macroblocks with the same vector,
// whose blocks are flat, block 0 has 4x4 transforms and only its upper left one coded, and one 8x8 block is coded.
TEST(Vc1HandChecked, MainProfileFiltersTheEdgesAroundFourByFourTransforms) {
    constexpr int kWidth = 32, kHeight = 16, kPquant = 12;
    MacroblockGrid grid(2, 1);
    grid.at(0, 0).transform[0] = k4x4;
    grid.at(0, 0).coded_quarters[0] = 8;
    grid.at(1, 0).coded_quarters[3] = kAllQuarters;

    // The luma blocks by rows, then the chroma blocks of each macroblock.
    const int luma[2][4] = {{100, 120, 90, 110}, {115, 95, 125, 105}}, chroma[2][2] = {{100, 112}, {130, 118}};
    Bytes picture(kWidth * kHeight * 3 / 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) picture[y * kWidth + x] = static_cast<uint8_t>(luma[y / 8][x / 8]);
    for (int component = 0; component < 2; ++component)
        for (int i = 0; i < kWidth * kHeight / 4; ++i)
            picture[kWidth * kHeight * (4 + component) / 4 + i] = static_cast<uint8_t>(chroma[component][i % 16 / 8]);

    const PlainDeblocking deblock(kWidth, kHeight, kPquant);
    // The coded 8x8 block (3 of the second macroblock) by itself, and block 0 by the main profile's rule.
    const auto general = [](int plane, int column, int row, bool) { return plane == 0 && column == 3 && row == 1; };
    const auto main = [&](int plane, int column, int row, bool vertical) {
        return general(plane, column, row, vertical) ||
               (plane == 0 && (vertical ? column == 1 && row == 0 : column == 0 && row == 1));
    };
    ASSERT_TRUE(deblock(picture, main) != deblock(picture, general));

    for (const Profile profile : {Profile::kMain, Profile::kAdvanced}) {
        SCOPED_TRACE(static_cast<int>(profile));
        Sequence sequence;
        sequence.profile = profile;
        sequence.loopfilter = true;
        sequence.width = sequence.max_width = kWidth;
        sequence.height = sequence.max_height = kHeight;
        PictureHeader header;
        header.type = PictureType::kP;
        header.pquant = kPquant;

        // With margins, for kernels that read whole vectors.
        constexpr int kMargin = 32, kStride = kWidth + 2 * kMargin;
        Bytes storage(3 * kStride * (kHeight + 2 * kMargin));
        Planes planes;
        size_t offset = 0;
        for (int index = 0; index < 3; ++index) {
            const int width = index ? kWidth / 2 : kWidth, height = index ? kHeight / 2 : kHeight;
            planes[index] = {&storage[index * kStride * (kHeight + 2 * kMargin) + kMargin * kStride + kMargin], kStride,
                             width, height};
            for (int y = 0; y < height; ++y, offset += width)
                std::copy_n(&picture[offset], width, planes[index].row(y));
        }
        LoopFilter(sequence, header, grid, planes, 1).follow(0);
        Bytes filtered;
        for (const Plane<uint8_t>& plane : planes)
            for (int y = 0; y < plane.height; ++y)
                filtered.insert(filtered.end(), plane.row(y), plane.row(y) + plane.width);
        EXPECT_TRUE(filtered == (profile == Profile::kMain ? deblock(picture, main) : deblock(picture, general)));
    }
}

// SMPTE 421M: FASTUVMC moves an odd component of a chroma vector one step towards zero, in fields as in progressive
// pictures; the half line by which a vector to the field of the other parity moves comes after, on the chroma vector
// so derived. (The judge rounds after the move, and so differs where the rounded component was odd: the case
// {2, 2} from the other field.) Here every macroblock of a P field has the same vector, so its chroma is a plain
// bilinear prediction (RNDCTRL 0) from the judge's reference field.
TEST(Vc1HandChecked, FastChromaVectorsOfFieldsLieOnHalfSamples) {
    struct Case {
        bool fastuvmc;
        Vector luma;
        bool opposite;
    };
    for (const Case& test_case : {Case{false, {6, 2}, false},
                                  {true, {6, 2}, false},
                                  {false, {-6, -1}, true},
                                  {true, {-6, -1}, true},
                                  {false, {2, 2}, true},
                                  {true, {2, 2}, true},
                                  {true, {1, 6}, true}}) {
        const bool fastuvmc = test_case.fastuvmc, opposite = test_case.opposite;
        const Vector luma_vector = test_case.luma;
        SCOPED_TRACE(testing::Message() << "FASTUVMC " << fastuvmc << ", " << luma_vector.x << ", " << luma_vector.y
                                        << (opposite ? " from the other field" : ""));
        const Tools tools{.name = "shared vector",
                          .fastuvmc = fastuvmc,
                          .fields = true,
                          .shared_field_vector = luma_vector,
                          .shared_from_nearer = opposite};
        RandomStream writer(tools, 7);
        const Bytes stream = writer.write(2);
        const Bytes judged = judge(stream);
        const int width = writer.sequence().width / 2, height = writer.sequence().height / 2, lines = height / 2;
        const size_t luma = 4 * size_t(width) * height, frame = luma * 3 / 2;
        ASSERT_EQ(judged.size(), 2 * frame);

        const auto chroma = [&](int component) {
            const int rounded = (component + ((component & 3) == 3)) >> 1;
            return fastuvmc && rounded % 2 ? rounded - (rounded > 0 ? 1 : -1) : rounded;
        };
        // The top field reads the bottom one half a line lower.
        const int vector_x = chroma(luma_vector.x), vector_y = chroma(luma_vector.y) - (opposite ? 2 : 0);
        Bytes expected(judged.begin() + frame, judged.end());
        for (const size_t offset : {luma, luma * 5 / 4}) {
            // The lines of the first frame's field, repeated beyond its edges.
            const auto at = [&](int x, int line) {
                const int row = 2 * std::clamp(line, 0, lines - 1) + opposite;
                return int{judged[offset + row * width + std::clamp(x, 0, width - 1)]};
            };
            for (int line = 0; line < lines; ++line)
                for (int x = 0; x < width; ++x) {
                    const int qx = 4 * x + vector_x, qy = 4 * line + vector_y, fx = qx & 3, fy = qy & 3;
                    const int left = qx >> 2, top = qy >> 2;
                    const int sum = (4 - fx) * (4 - fy) * at(left, top) + fx * (4 - fy) * at(left + 1, top) +
                                    (4 - fx) * fy * at(left, top + 1) + fx * fy * at(left + 1, top + 1);
                    expected[offset + 2 * line * width + x] = static_cast<uint8_t>((sum + 8) >> 4);
                }
        }
        const Bytes decoded = decode_sound(stream, 1);
        ASSERT_EQ(decoded.size(), 2 * frame);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + frame, judged.begin()));
        EXPECT_TRUE(Bytes(decoded.begin() + frame, decoded.end()) == expected);
        EXPECT_TRUE(fastuvmc || Bytes(judged.begin() + frame, judged.end()) == expected);
    }
}

// SMPTE 421M 7.1.2: PIC_HEADER_FLAG repeats the picture header in a slice, for a decoder that lost the first one.
// The copy changes nothing: not the intensity compensation, which maps the reference once for the whole picture
// (8.3.8), nor the header of a second field, whose slices repeat the frame's start and that field's own header.
// The judge differs in both, as though a repeated header compensated the reference again or began another field.
TEST(Vc1HandChecked, RepeatedPictureHeadersChangeNoPicture) {
    for (Tools tools :
         {Tools{.name = "compensated", .intensity = true, .most_slices = 4},
          Tools{.name = "compensated_fields", .intensity = true, .most_slices = 3, .fields = true},
          Tools{.name = "field_slices", .loopfilter = true, .most_slices = 3, .b_pictures = true, .fields = true}}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << tools.name << ", seed " << seed);
            tools.repeats = Repeats::kNever;
            const Bytes expected = judge(RandomStream(tools, seed).write(8));
            tools.repeats = Repeats::kAlways;
            const Bytes repeated = RandomStream(tools, seed).write(8);
            for (const int threads : {1, 3}) EXPECT_TRUE(decode_sound(repeated, threads) == expected) << threads;
        }
    }
}

// SMPTE 421M 8.3.6: a reference repeats its edge samples without end. A reference coded interlaced repeats them by
// fields, also for a progressive picture, and at any distance (the judge does so only near the edge); where its height
// is 2 mod 4, its last chroma line belongs to neither field. Here every macroblock of a progressive P picture has the
// same whole-sample vector, so that it copies the judge's reference.
TEST(Vc1HandChecked, ProgressivePicturesReadAnInterlacedReferenceByItsFields) {
    struct Case {
        Vector vector;
        int shorter_by;
    };
    for (const Case& test_case :
         {Case{{0, 8}, 0}, {{8, -16}, 0}, {{0, 120}, 0}, {{-8, -120}, 0}, {{0, 8}, 2}, {{0, 120}, 6}}) {
        const Vector vector = test_case.vector;
        SCOPED_TRACE(testing::Message() << vector.x << ", " << vector.y << ", " << test_case.shorter_by
                                        << " lines short");
        const Tools tools{.name = "progressive over interlaced",
                          .interlaced_frames = true,
                          .shared_frame_vector = vector,
                          .shorter_by = test_case.shorter_by};
        RandomStream writer(tools, 3);
        const Bytes stream = writer.write(2);
        const Bytes judged = judge(stream);
        const int width = writer.sequence().width, height = writer.sequence().height;
        const size_t luma = size_t(width) * height, frame = luma * 3 / 2;
        ASSERT_EQ(judged.size(), 2 * frame);

        Bytes expected(frame);
        for (const auto& [offset, scale] : {std::pair(size_t{0}, 1), {luma, 2}, {luma * 5 / 4, 2}}) {
            // Both fields have height / 4 chroma lines.
            const int plane_width = width / scale, lines = scale == 1 ? height : height / 2 & ~1;
            const auto line_of = [&](int line) {
                return line < 0 ? line & 1 : line >= lines ? lines - 2 + ((line - lines) & 1) : line;
            };
            for (int y = 0; y < height / scale; ++y)
                for (int x = 0; x < plane_width; ++x)
                    expected[offset + y * plane_width + x] =
                        judged[offset + line_of(y + vector.y / 4 / scale) * plane_width +
                               std::clamp(x + vector.x / 4 / scale, 0, plane_width - 1)];
        }
        const Bytes decoded = decode_sound(stream, 1);
        ASSERT_EQ(decoded.size(), 2 * frame);
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + frame, judged.begin()));
        EXPECT_TRUE(Bytes(decoded.begin() + frame, decoded.end()) == expected);
        // Near the edge, the judge agrees.
        EXPECT_TRUE(std::abs(vector.y) > 64 || Bytes(judged.begin() + frame, judged.end()) == expected);
    }
}

}  // namespace
}  // namespace kvx::vc1::random_syntax
