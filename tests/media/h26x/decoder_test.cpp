/*
 * Encodes test clips with the judge, runs them through the H.261 and H.263 decoders, and measures
 * the pictures against the judge's decode, the source, or a decode of the undamaged stream. A
 * `Case` ties a picture size, a format and the judge's options together, so one object both makes
 * a stream and picks the decoder for it. Several tests change the bytes between those two steps:
 * they zero a few, set a header flag, or append a stream of another size.
 */
#include "media/h26x/h261/decoding/h261_video_decoder.h"
#include "media/h26x/h263/decoding/h263_video_decoder.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "support/damage.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;

// `format` does two jobs: it is the judge's container name, and it picks the decoder, where
// anything but "h261" gets the H.263 one.
struct Case {
    int width, height;
    std::string format, options;

    Bytes stream(int frame_count = 26) const {
        return judge_encode(width, height, options + " -f " + format, frame_count);
    }
    DecodedVideo decode(const Bytes& bytes) const {
        return decode_stream(format == "h261" ? create_h261_video_decoder() : create_h263_video_decoder(), bytes);
    }
};

const Case kH261 = {176, 144, "h261", "-c:v h261 -b:v 100k -lumi_mask 0.2"};
// `-ps` limits how many bytes pass before the judge writes a resync point, which in H.263 is a GOB
// header. The damage test needs these headers to pick up again behind the spoilt bytes.
const Case kGobHeaders = {176, 144, "h263", "-c:v h263 -q:v 4 -ps 200"};
// 200x152 is 12.5 by 9.5 macroblocks, so the coded area reaches past the picture on the right and
// at the bottom.
const Case kManyAnnexes = {200, 152, "h263", "-c:v h263p -q:v 4 -umv 1 -aiv 1 -flags +aic+mv4+loop -ps 200"};
const Case kOverlapped = {352, 288, "h263", "-c:v h263 -q:v 4 -obmc 1 -flags +mv4"};

TEST(H26xDecoders, EveryToolDecodesAsTheJudgeDoes) {
    // The last size is about its height: above 400 lines an H.263 GOB spans two rows of
    // macroblocks in place of one.
    for (const Case& test : {kH261, Case{352, 288, "h261", "-c:v h261 -q:v 4 -flags +loop"}, kGobHeaders,
                             Case{200, 152, "h263", "-c:v h263p -b:v 300k -lumi_mask 0.2 -aiv 1 -flags +loop"},
                             kManyAnnexes, Case{64, 420, "h263", "-c:v h263p -q:v 1 -qmin 1 -flags +aic -ps 100"}}) {
        SCOPED_TRACE(test.options);
        const Bytes stream = test.stream();
        const DecodedVideo decoded = test.decode(stream);
        EXPECT_EQ(decoded.damaged_count, 0);
        expect_same_pictures(decoded.clip, judge_decode(stream, test.format));
    }
}

// The judge's decoder drifts from its own encoder here, so the source is the measure.
TEST(H26xDecoders, OverlappedPredictionComesCloserToTheSourceThanTheJudge) {
    // Both encodes take 12 pictures, as the PSNR compares the clips byte for byte.
    const Bytes stream = kOverlapped.stream(12), source = judge_encode(352, 288, "-f rawvideo", 12);
    const Bytes decoded = kOverlapped.decode(stream).clip.bytes, judged = judge_decode(stream, "h263");
    EXPECT_GE(psnr(source, decoded), psnr(source, judged));
    // The first bound alone would pass any decode that happens to beat the judge's; this one also
    // keeps the two decodes near each other.
    EXPECT_GT(psnr(judged, decoded), 46);
}

TEST(H26xDecoders, VariantStreamDecodesAsTheJudgeDoes) {
    const TempDir folder;
    const std::string file = folder.write("in.avi", judge_encode(100, 70, "-c:v flv -q:v 1 -qmin 1 -f avi", 3));
    const auto decoder = create_h263_video_decoder();
    ASSERT_EQ(init_decoder(*decoder, kH263VariantSubtype), Status::kOk);
    // Stream copy into image files puts each coded picture in a file of its own, numbered from 1,
    // without the container's framing.
    ffmpeg("-i " + file + " -c copy -f image2 " + folder / "%d.raw");
    Clip clip = {100, 70};
    // One decoder takes all three files in order, as later pictures may predict from earlier ones.
    for (const char* name : {"1.raw", "2.raw", "3.raw"}) {
        const Bytes picture = decode_all(*decoder, read_file(folder / name)).clip.bytes;
        clip.bytes.insert(clip.bytes.end(), picture.begin(), picture.end());
    }
    expect_same_pictures(clip, ffmpeg_decode_video(file));
}

TEST(H26xDecoders, ThirteenBitMcbpcCodesAreInter4vQAndNineZerosThenAZeroAreNoCode) {
    using enum h26x::MacroblockType;
    struct Row {
        uint8_t first, second;  // the code from the top bit on
        std::optional<std::pair<h26x::MacroblockType, int>> read;
    };
    // The first two rows differ in the thirteenth bit alone and both read as a cbpc of 1, while
    // `mcbpc_code` below gives the code that ends in 0. The last row has ten zeros before its
    // first one bit.
    for (const Row& row : {Row{0b00000000, 0b01100000, {{kInter4vQ, 1}}}, Row{0b00000000, 0b01101000, {{kInter4vQ, 1}}},
                           Row{0b00000000, 0b01110000, {{kInter4vQ, 2}}}, Row{0b00000000, 0b01111000, {{kInter4vQ, 3}}},
                           Row{0b00000000, 0b01000000, {{kInter4vQ, 0}}}, Row{0b00000000, 0b00111000, std::nullopt}}) {
        const uint8_t bytes[] = {row.first, row.second, 0, 0};
        BitReader bits(bytes);
        const std::optional<h26x::Mcbpc> mcbpc = h26x::MacroblockReader::instance().read_mcbpc(bits, false);
        // An assertion and not an expectation, as the comparison below dereferences both
        // optionals.
        ASSERT_EQ(mcbpc.has_value(), row.read.has_value()) << int{row.second};
        if (mcbpc) {
            EXPECT_EQ(std::pair(mcbpc->type, mcbpc->cbpc), *row.read) << int{row.second};
        }
    }
    EXPECT_EQ(h26x::mcbpc_code({kInter4vQ, 1}, false).code, 0b0000000001100u);
}

TEST(H26xDecoders, SlicesAreRefused) {
    const Case slices = {176, 144, "h263", "-c:v h263p -structured_slices 1"};
    const DecodedVideo decoded = slices.decode(slices.stream(2));
    EXPECT_EQ(decoded.failure, Status::kUnsupported);
    EXPECT_TRUE(decoded.clip.bytes.empty());
}

TEST(H26xDecoders, DamageCostsOneGobAndIsReported) {
    for (const Case& test : {kH261, kGobHeaders}) {
        Bytes stream = test.stream(1);
        const Clip sound = test.decode(stream).clip;
        // The zeros fall a quarter of the way into a single picture, well in front of its last
        // rows.
        std::fill_n(stream.begin() + stream.size() / 4, 4, 0);
        const DecodedVideo decoded = test.decode(stream);
        EXPECT_EQ(decoded.damaged_count, 1);
        EXPECT_TRUE(std::equal(&sound.bytes[176 * 128], &sound.bytes[176 * 144], &decoded.clip.bytes[176 * 128]));
    }
}

// Damage that sets a PTYPE flag of a tool not decoded here, such as syntax-based arithmetic coding (Annex E), loses
// that picture once the stream has shown its size: the one before stands in for it, and the stream goes on. Where the
// pictures that follow are marked so too, the stream uses the tool and is refused, as where its first picture is.
TEST(H26xDecoders, APictureThatDamageMarksWithAToolNotDecodedHereIsLost) {
    constexpr int kPictures = 12;
    const Bytes stream = kGobHeaders.stream(kPictures);
    const Clip whole = kGobHeaders.decode(stream).clip;
    std::vector<size_t> starts;
    // The picture start code is 16 zeros and then 100000, so the mask drops the low two bits of
    // the third byte, which belong to TR. A GOB header has a group number other than 0 in those
    // places and doesn't match.
    for (size_t at = 0; at + 3 <= stream.size(); ++at)
        if (stream[at] == 0 && stream[at + 1] == 0 && (stream[at + 2] & 0xFC) == 0x80) starts.push_back(at);
    ASSERT_EQ(starts.size(), size_t{kPictures});
    constexpr size_t kPicture = 176 * 144 * 3 / 2;
    for (const auto& [first, last, refused] : {std::tuple{3, 3, false}, {0, 0, true}, {2, kPictures - 1, true}}) {
        SCOPED_TRACE(testing::Message() << "pictures " << first << " to " << last);
        // In front of the flag stand 22 + 8 + 10 = 40 bits, which makes it the top bit of byte 5
        // of the picture.
        Bytes marked = stream;
        // PTYPE follows the 22 bits of PSC and the 8 of TR; its 11th bit marks Annex E.
        for (int picture = first; picture <= last; ++picture) marked[starts[picture] + 5] |= 0x80;
        const DecodedVideo decoded = kGobHeaders.decode(marked);
        EXPECT_EQ(decoded.failure, refused ? Status::kUnsupported : Status::kOk);
        if (refused) continue;
        ASSERT_EQ(decoded.clip.bytes.size(), whole.bytes.size());
        EXPECT_EQ(decoded.damaged_count, 1);
        EXPECT_TRUE(std::equal(&whole.bytes[0], &whole.bytes[first * kPicture], &decoded.clip.bytes[0]));
        EXPECT_TRUE(std::equal(&whole.bytes[(first - 1) * kPicture], &whole.bytes[first * kPicture],
                               &decoded.clip.bytes[first * kPicture]));
    }
}

TEST(H26xDecoders, FollowAChangeOfSize) {
    // A copy of each case, since its size changes halfway.
    for (Case test : {kH261, kGobHeaders}) {
        // `expected` is decoded before the larger stream is appended, and each half gets a fresh
        // decoder, so the joined decode must show nothing carried over from the smaller pictures.
        Bytes stream = test.stream(3), expected = test.decode(stream).clip.bytes;
        test.width = 352;
        test.height = 288;
        const Bytes larger = test.stream(3), more = test.decode(larger).clip.bytes;
        stream.insert(stream.end(), larger.begin(), larger.end());
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_EQ(test.decode(stream).clip.bytes, expected);
    }
}

TEST(H26xDecoders, SurviveDamagedStreams) {
    // The results are dropped: damaged input may give any pictures or status, as long as each
    // decode returns.
    for (const Case& test : {kH261, kGobHeaders, kManyAnnexes, Case{128, 96, "h263", kOverlapped.options}})
        for (const Bytes& copy : damaged_copies(test.stream(4), 80)) test.decode(copy);
}

}  // namespace
