// The headers that the MPEG video codecs, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/sequence_in_force.h"
#include "primitives/bitstream/start_code.h"
#include "support/judge.h"

namespace kvx {
namespace {

support::Bytes picture(const std::string& options) {
    return support::ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 1 " + options + " -");
}

TEST(Mpeg2Headers, TheExtensionTellsTheVersionsApart) {
    EXPECT_FALSE(mpeg2::find_sequence(picture("-f mpeg1video")).value().extension);

    const auto stream = picture("-r 15 -pix_fmt yuv422p -vf setfield=tff -flags +ildct -f mpeg2video");
    const auto sequence = mpeg2::find_sequence(stream).value();
    EXPECT_EQ(sequence.width(), 96);
    EXPECT_EQ(sequence.height(), 64);
    EXPECT_DOUBLE_EQ(sequence.frame_rate(), 15);
    EXPECT_EQ(sequence.extension.value().chroma_format, mpeg2::ChromaFormat::k422);
    EXPECT_TRUE(mpeg2::find_picture_coding_extension(stream).value().top_field_first);
    EXPECT_FALSE(mpeg2::find_sequence(ByteSpan(stream).first(18)));
}

// No weight of a quantiser matrix is zero: a load flag that a flipped bit set, behind which the next unit's start code
// stands, reads as clear, where the matrix took the sequence extension, and the stream was taken for MPEG-1. The two
// load flags are the last bits of the header's eighth byte behind its start code.
TEST(Mpeg2Headers, ALoadFlagBehindWhichNoMatrixStandsReadsAsClear) {
    const support::Bytes stream = picture("-f mpeg2video");
    ASSERT_EQ(stream[11] & 0x03, 0);
    for (const uint8_t flag : {0x02, 0x01}) {
        SCOPED_TRACE(int{flag});
        support::Bytes damaged = stream;
        damaged[11] |= flag;
        const auto sequence = mpeg2::find_sequence(damaged).value();
        EXPECT_TRUE(sequence.extension);
        EXPECT_FALSE(sequence.header.intra_quantiser_matrix);
        EXPECT_FALSE(sequence.header.non_intra_quantiser_matrix);
    }
}

// Nothing but zeros stands between the fields of a sequence header and the next start code (ISO/IEC 13818-2 5.3): a
// sequence extension behind one byte of its start code that damage changed is found there, where the stream was
// taken for MPEG-1 and its pictures refused, also where the headers come alone, as a container's configuration.
TEST(Mpeg2Headers, ASequenceExtensionWhoseStartCodeDamageHidIsFound) {
    const support::Bytes stream = picture("-pix_fmt yuv422p -f mpeg2video");
    const size_t extension = find_start_code(stream, kStartCodeSize);
    ASSERT_EQ(extension, 12u);
    for (const auto& [at, value] : {std::pair{0, 0x20}, {1, 0x08}, {2, 0x05}}) {
        support::Bytes damaged = stream;
        damaged[extension + at] = static_cast<uint8_t>(value);
        for (const size_t size : {damaged.size(), extension + 10}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " of " << size);
            const auto extension_found = mpeg2::find_sequence(ByteSpan(damaged).first(size)).value().extension;
            EXPECT_TRUE(extension_found && extension_found->chroma_format == mpeg2::ChromaFormat::k422);
            // A copy leaves the hidden extension, and the picture header behind it, as they stand.
            support::Bytes copy(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_FALSE(mpeg2::SequenceInForce().mend_repeat(copy));
            EXPECT_TRUE(std::ranges::equal(copy, ByteSpan(damaged).first(size)));
        }
    }
}

// A copy writes the sequence extension in force over a repeat that damage changed only within the repeat's own unit:
// one that the next start code cuts short had its fields read from the units behind it, which stay as they stand.
TEST(Mpeg2Headers, ASequenceExtensionCutShortByTheNextUnitIsLeftAsItStands) {
    const support::Bytes stream = picture("-f mpeg2video");
    const size_t extension = find_start_code(stream, kStartCodeSize), next = find_start_code(stream, extension + 1);
    ASSERT_EQ(stream[extension + kStartCodePrefixSize], 0xB5);
    mpeg2::SequenceInForce in_force;
    support::Bytes first = stream;
    in_force.mend_repeat(first);
    for (const size_t kept : {0, 1}) {
        SCOPED_TRACE(testing::Message() << kept << " bytes of fields");
        support::Bytes damaged(stream.begin(),
                               stream.begin() + static_cast<std::ptrdiff_t>(extension + kStartCodeSize + kept));
        damaged.insert(damaged.end(), stream.begin() + static_cast<std::ptrdiff_t>(next), stream.end());
        support::Bytes copy = damaged;
        in_force.mend_repeat(copy);
        EXPECT_TRUE(std::ranges::equal(ByteSpan(copy).subspan(extension + kStartCodeSize + kept),
                                       ByteSpan(damaged).subspan(extension + kStartCodeSize + kept)));
    }
}

// The fields of a sequence header that the next start code cuts short are read from the unit behind it: a copy that
// restates the rate in force writes nothing there, where it wrote the code over that unit's start code.
TEST(Mpeg2Headers, AHeaderCutShortByTheNextUnitHasNoRateRestated) {
    const support::Bytes stream = picture("-f mpeg2video");
    const size_t extension = find_start_code(stream, kStartCodeSize);
    for (const size_t fields : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << fields << " bytes of fields");
        support::Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kStartCodeSize + fields));
        cut.insert(cut.end(), stream.begin() + static_cast<std::ptrdiff_t>(extension), stream.end());
        support::Bytes copy = cut;
        mpeg2::SequenceInForce in_force;
        in_force.state_rate(25);
        EXPECT_FALSE(in_force.restate_rate(copy));
        EXPECT_EQ(copy, cut);
    }
}

// Table 8-13 bounds each level's rate, above Main profile's in the High and 4:2:2 profiles; a stream that states more
// is damaged, and its rate is no more than a bound. Bytes 4 and 5 of the sequence extension hold the indication.
TEST(Mpeg2Headers, ARateBeyondTheLevelsBoundIsCutToItAsAnEstimate) {
    const support::Bytes stream = picture("-f mpeg2video -b:v 1M");
    const size_t extension = find_start_code(stream, kStartCodeSize);
    ASSERT_EQ(stream[extension + kStartCodePrefixSize], 0xB5);
    const struct {
        int indication;
        int64_t stated, described;
        bool estimate;
    } cases[] = {{0x48, 12'000'000, 12'000'000, false},  {0x48, 53'428'800, 15'000'000, true},
                 {0x4A, 5'000'000, 4'000'000, true},     {0x18, 18'000'000, 18'000'000, false},
                 {0x14, 120'000'000, 100'000'000, true}, {0x85, 45'000'000, 45'000'000, false},
                 {0x4F, 400'000'000, 300'000'000, true}};
    for (const auto& [indication, stated, described, estimate] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << indication << std::dec << " stating " << stated);
        support::Bytes damaged = stream;
        const auto units = static_cast<uint32_t>(stated / mpeg2::kBitRateUnit);
        uint8_t* rate = &damaged[8];
        rate[0] = static_cast<uint8_t>(units >> 10);
        rate[1] = static_cast<uint8_t>(units >> 2);
        rate[2] = static_cast<uint8_t>((units & 3) << 6 | (rate[2] & 0x3F));
        uint8_t* fields = &damaged[extension + kStartCodeSize];
        fields[0] = static_cast<uint8_t>((fields[0] & 0xF0) | indication >> 4);
        fields[1] = static_cast<uint8_t>((fields[1] & 0x0F) | (indication & 0xF) << 4);
        const uint32_t high = units >> 18;
        fields[2] = static_cast<uint8_t>((fields[2] & 0xE0) | high >> 7);
        fields[3] = static_cast<uint8_t>((high & 0x7F) << 1 | (fields[3] & 1));
        VideoStreamRecord record;
        ASSERT_EQ(parse_mpeg2_sequence_header(damaged, record), Status::kOk);
        EXPECT_EQ(record.bit_rate, described);
        EXPECT_EQ(record.bit_rate_is_estimate, estimate);
    }
}

}  // namespace
}  // namespace kvx
