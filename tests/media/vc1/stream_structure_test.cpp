// How the structure of a stream of start codes reaches the pictures: sequence headers and entry points that repeat or
// change, skipped anchors, coded sizes and a stream that opens with B pictures.
#include <gtest/gtest.h>

#include "random_stream.h"
#include "streams.h"

namespace kvx {
namespace {

using namespace vc1_test;

bool is_unit(const Bytes& unit, vc1::StartCode code) {
    return unit.size() > 4 && unit[3] == code;
}

/// PTYPE of a progressive frame (SMPTE 421M 7.1.1.4): the number of ones before its zero.
bool is_i_picture(const Bytes& frame) {
    return (frame[4] >> 5) == 0b110;
}

/// BROKEN_LINK and CLOSED_ENTRY, the first bits of an entry point.
void set_links(Bytes& entry_point, bool broken_link, bool closed_entry) {
    entry_point[4] = static_cast<uint8_t>((entry_point[4] & 0x3F) | broken_link << 7 | closed_entry << 6);
}

VC1EncoderParams open_group_settings() {
    VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8, true);
    params.GOPLength = 6;
    return params;
}

/// B pictures that are shown before an I picture are coded after it, and refer to the P picture before it too.
Encoded encode_open_groups(int width, int height, int frame_count, bool fields = false, bool wide_samples = false) {
    VC1EncoderParams params = open_group_settings();
    params.InterlaceField = fields;
    if (wide_samples) {  // Another pixel aspect in the display extension of the sequence header
        params.info.aspect_width = 16;
        params.info.aspect_height = 11;
    }
    Encoded encoded = encode(support::moving_clip(width, height, frame_count), std::move(params));
    EXPECT_NE(encoded.types.find("PBBI"), std::string::npos) << encoded.types;
    // The encoder's one entry point says that no B picture looks back before it, which repeats of it would make untrue.
    std::vector<Bytes> units = units_of(encoded.stream);
    for (Bytes& unit : units)
        if (is_unit(unit, vc1::kEntryPointCode)) set_links(unit, false, false);
    encoded.stream = joined(units);
    return encoded;
}

/// Each I picture but the first comes after a copy of the sequence header and the entry point, as a stream that can be
/// entered there has it. Our decoder used to restart there, and lost the references of the B pictures after the I.
TEST(Vc1Structure, RepeatedHeadersChangeNoPictureOfAnOpenGroup) {
    const Encoded encoded = encode_open_groups(48, 32, 20);
    std::vector<Bytes> units = units_of(encoded.stream), repeated;
    ASSERT_TRUE(is_unit(units.at(0), vc1::kSequenceCode) && is_unit(units.at(1), vc1::kEntryPointCode));
    int repeats = 0;
    for (int i_pictures = 0; const Bytes& unit : units) {
        if (is_unit(unit, vc1::kFrameCode) && is_i_picture(unit) && i_pictures++ > 0) {
            repeated.insert(repeated.end(), units.begin(), units.begin() + 2);
            ++repeats;
        }
        repeated.push_back(unit);
    }
    EXPECT_EQ(repeats, std::ranges::count(encoded.types, 'I') - 1) << encoded.types;
    const Bytes stream = joined(repeated);
    EXPECT_TRUE(judge(stream) == encoded.reconstruction);
    for (const int threads : {1, 3}) {
        const Decoded decoded = decode(stream, threads, true);
        EXPECT_TRUE(decoded.pictures == encoded.reconstruction) << threads << " threads";
        EXPECT_EQ(decoded.times.size(), 20u);
    }
}

/// A sequence header that changes starts a new sequence only once the pictures of the old one are all out, the B
/// pictures and the anchor that are still in flight included.
TEST(Vc1Structure, AChangedSequenceHeaderFollowsEveryPictureBeforeIt) {
    struct Case {
        int width, height;
        bool fields, wide_samples;
    };
    for (const auto [width, height, fields, wide_samples] :
         {Case{32, 48, false, false}, Case{48, 32, true, false}, Case{48, 32, false, true}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << (fields ? ", fields" : "")
                                        << (wide_samples ? ", wide samples" : ""));
        const Encoded first = encode_open_groups(48, 32, 10),
                      second = encode_open_groups(width, height, 9, fields, wide_samples);
        ASSERT_FALSE(units_of(first.stream).at(0) == units_of(second.stream).at(0));
        Bytes stream = first.stream, expected = first.reconstruction;
        stream.insert(stream.end(), second.stream.begin(), second.stream.end());
        expected.insert(expected.end(), second.reconstruction.begin(), second.reconstruction.end());
        // The judge scales pictures of another size to the first one's, and takes no fields after frames.
        if (wide_samples) {
            EXPECT_TRUE(judge(stream) == expected);
        }
        for (const int threads : {1, 3}) {
            const Decoded decoded = decode(stream, threads, true);
            EXPECT_TRUE(decoded.pictures == expected) << threads << " threads";
            EXPECT_EQ(decoded.times.size(), 19u);
        }
    }
}

/// The B pictures after a skipped anchor take zero vectors for direct prediction, not those of the anchor before it.
/// The judge decodes the P pictures of skipped macroblocks alone that stand in for the skipped pictures, which are the
/// same; it decodes a skipped picture itself so only where it follows a P picture.
TEST(Vc1Structure, ASkippedAnchorLeavesNoVectorsToTheBPictures) {
    using vc1::random_syntax::SkippedAnchors;
    vc1::random_syntax::Tools tools{.name = "skipped_anchors", .loopfilter = true, .b_pictures = true};
    int b_pictures_after_skipped = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        tools.skipped_anchors = SkippedAnchors::kPictures;
        vc1::random_syntax::RandomStream writer(tools, seed);
        const Bytes stream = writer.write(10);
        tools.skipped_anchors = SkippedAnchors::kMacroblocks;
        vc1::random_syntax::RandomStream stand_in_writer(tools, seed);
        const Bytes stand_in = stand_in_writer.write(10);
        if (HasFatalFailure()) return;
        b_pictures_after_skipped += writer.b_pictures_after_skipped();
        const Bytes judged = judge(stand_in);
        ASSERT_EQ(judged.size(), 10u * writer.sequence().width * writer.sequence().height * 3 / 2);
        for (const int threads : {1, 3}) {
            EXPECT_TRUE(vc1::random_syntax::decode_sound(stream, threads) == judged) << threads << " threads";
            EXPECT_TRUE(vc1::random_syntax::decode_sound(stand_in, threads) == judged) << threads << " threads";
        }
    }
    EXPECT_GE(b_pictures_after_skipped, 4);
}

/// CODED_WIDTH and CODED_HEIGHT of the entry point give the size of the pictures, at most the maximum of the sequence.
TEST(Vc1Structure, TheEntryPointSetsTheCodedSize) {
    const vc1::random_syntax::Tools tools{
        .name = "coded_size", .loopfilter = true, .b_pictures = true, .coded_size = true};
    int smaller = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        vc1::random_syntax::RandomStream writer(tools, seed);
        const Bytes stream = writer.write(6);
        if (HasFatalFailure()) return;
        const vc1::Sequence& sequence = writer.sequence();
        smaller += sequence.width < sequence.max_width || sequence.height < sequence.max_height;
        const Bytes judged = judge(stream);
        ASSERT_EQ(judged.size(), 6u * sequence.width * sequence.height * 3 / 2);
        for (const int threads : {1, 3})
            EXPECT_TRUE(vc1::random_syntax::decode_sound(stream, threads) == judged) << threads << " threads";
    }
    EXPECT_GE(smaller, 4);
}

/// A stream cut at an I picture of an open group opens with B pictures that lack their forward reference. Mid-grey
/// stands in for it, and they are said to be damaged; the I picture and all after it are as in the whole stream, each
/// shown once. The judge decodes the same B pictures behind an I picture of mid-grey.
TEST(Vc1Structure, AStreamThatOpensWithBPicturesConcealsThemAlone) {
    const Encoded encoded = encode_open_groups(48, 32, 20);
    std::vector<Bytes> units = units_of(encoded.stream), cut(units.begin(), units.begin() + 2);
    // A stream entered here: BROKEN_LINK says that the B pictures right after the I picture lack what they refer to.
    set_links(cut[1], true, false);
    for (int i_pictures = 0; const Bytes& unit : units) {
        i_pictures += is_unit(unit, vc1::kFrameCode) && is_i_picture(unit);
        if (i_pictures >= 2 && !is_unit(unit, vc1::kSequenceCode) && !is_unit(unit, vc1::kEntryPointCode))
            cut.push_back(unit);
    }
    const size_t second_i = encoded.types.find('I', 1), leading = 2;
    ASSERT_EQ(encoded.types.substr(second_i - leading, leading + 1), "BBI");
    const size_t picture_size = 48 * 32 * 3 / 2;
    const Bytes tail(encoded.reconstruction.begin() + static_cast<ptrdiff_t>(second_i * picture_size),
                     encoded.reconstruction.end());

    const Bytes grey_picture(picture_size, 128);
    const Encoded grey = encode(Clip{48, 32, grey_picture}, open_group_settings());
    ASSERT_TRUE(grey.reconstruction == grey_picture);
    std::vector<Bytes> behind_grey = units_of(grey.stream);
    ASSERT_EQ(behind_grey.size(), 3u);
    set_links(behind_grey[1], false, false);
    behind_grey.insert(behind_grey.end(), cut.begin() + 2, cut.end());
    const Bytes judged = judge(joined(behind_grey));
    ASSERT_EQ(judged.size(), picture_size + leading * picture_size + tail.size());
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), judged.end() - static_cast<ptrdiff_t>(tail.size())));
    const Bytes expected(judged.begin() + static_cast<ptrdiff_t>(picture_size), judged.end());

    const Bytes stream = joined(cut);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Decoded decoded = decode(stream, threads);
        EXPECT_TRUE(decoded.pictures == expected);
        EXPECT_EQ(decoded.times.size(), expected.size() / picture_size);
        EXPECT_EQ(decoded.damaged, leading);
    }
}

}  // namespace
}  // namespace kvx
