/*
 * Tests the decoder on streams that ffmpeg encodes, on random streams and on one written bit by
 * bit, whole or with chosen bytes changed. Sound streams are mostly judged against ffmpeg;
 * damaged, joined or cut ones are compared with the decoder's own output for the sound stream, or
 * with a run on one thread. Many tests share one short stream of seven frames, shown as IBBPBBP
 * and coded as IPBBPBB, and rely on that order when they pick a picture by its start code.
 */
#include <gtest/gtest.h>

#include "codec_runs.h"
#include "media/mpeg2/encoder/header_writer.h"
#include "random_stream.h"
#include "support/damage.h"
#include "support/judge.h"

namespace kvx::mpeg2 {
namespace {

// The crop window wanders over a larger picture, so that there is motion to predict, and the noise
// changes with each frame. The window has to stay inside 1100x680: x reaches 350 and y 75, so
// 720x576 ends at 1070 and 651.
std::string noisy_source(const std::string& size, int frames) {
    return "-f lavfi -i \"testsrc2=s=1100x680:r=25,crop=" + size +
           ":'200+150*sin(n/9)':'40+35*cos(n/7)',noise=alls=6:allf=t\" -frames:v " + std::to_string(frames);
}

Bytes judge_encode(const std::string& size, int frames, const std::string& options) {
    return support::ffmpeg(noisy_source(size, frames) + " -threads 1 -bf 2 -g 12 " + options + " -f rawvideo -");
}

const Bytes& small_stream() {
    static const Bytes stream = judge_encode("96:64", 7, "-c:v mpeg2video -q:v 4 -sc_threshold 1000000000");
    return stream;
}

// Rises by 1 along a row and by 3 from row to row, so that rows and columns swapped would show:
// from 8, entry 1 is 9, entry 8 is 11 and entry 63 is 8 + 21 + 7 = 36.
std::string ramp_matrix(int first) {
    std::string weights = std::to_string(first);
    for (int i = 1; i < 64; ++i) weights += "," + std::to_string(first + i / 8 * 3 + i % 8);
    return weights;
}

/// The offset of the nth start code that ends in `code`.
size_t offset_of(ByteSpan stream, uint8_t code, int n = 0) {
    // n drops only at a matching code, since && tests the code first; n = 1 therefore passes over
    // one match and stops at the second. The offset is that of the start code's first byte, so the
    // payload begins 4 further on.
    UnitReader units(stream);
    while (!units.at_end() && !(units.is(code) && n-- == 0)) units.next();
    return units.position();
}

TEST(Mpeg2Decoder, DecodesTheJudgesStreams) {
    expect_decodes_like_the_judge(judge_encode("352:288", 26, "-c:v mpeg1video -q:v 2"));
    // Ends within a row of macroblocks.
    expect_decodes_like_the_judge(judge_encode("128:72", 10, "-c:v mpeg2video -q:v 3"));
    // Interlaced coding, with the alternate scan, the second intra table, the non-linear quantiser
    // scale and 10-bit DC.
    expect_decodes_like_the_judge(judge_encode("720:576", 14,
                                               "-c:v mpeg2video -b:v 4M -lumi_mask 0.2 -flags +ildct+ilme -top 1 "
                                               "-alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -dc 10"));
    // 4:2:2 with both matrices custom; neither 200 nor 152 is a multiple of 16, so the last column
    // and row of macroblocks are cut.
    expect_decodes_like_the_judge(
        judge_encode("200:152", 26,
                     "-c:v mpeg2video -pix_fmt yuv422p -q:v 1 -qmin 1 -ps 200 -intra_matrix " + ramp_matrix(8) +
                         " -inter_matrix " + ramp_matrix(12)));
}

TEST(Mpeg2Decoder, DecodesRandomLegalSyntax) {
    const std::optional<ChromaFormat> formats[] = {ChromaFormat::k420, ChromaFormat::k422, std::nullopt};
    for (unsigned seed = 0; seed < 12 && !HasFailure(); ++seed) {
        // The trace shows the loop's seed, one less than the seed that random_stream gets.
        SCOPED_TRACE(seed);
        expect_decodes_like_the_judge(random_stream(seed + 1, formats[seed % 3]));
    }
}

TEST(Mpeg2Decoder, DecodesDcPictures) {
    // Without a sequence extension this is MPEG-1, the only one of the two standards with D
    // pictures.
    Sequence sequence{{}, std::nullopt};
    sequence.header.horizontal_size_value = sequence.header.vertical_size_value = 16;
    sequence.header.aspect_ratio_information = 8;
    BitWriter bits;
    write_sequence_header(bits, sequence);
    write_picture_header(bits, {.picture_coding_type = PictureCodingType::kD});
    write_start_code(bits, start_code::kFirstSlice);
    // quantiser_scale_code 1, no extra information, address increment 1, macroblock type: the
    // single macroblock of a 16x16 picture.
    bits.write(0b00001'0'1'1, 8);
    // Luma: size 3 (101) and difference 6 (110), then three blocks of size 0 that keep the
    // predicted 134. Chroma: size 0 for Cb, size 1 with bit 0 for -1 in Cr. The last 1 ends the
    // macroblock.
    bits.write(0b101'110'100'100'100'00'01'0'1, 21);  // Luma 128 + 6, Cb 128, Cr 128 - 1

    // 256 luma samples, then 64 of Cb and 64 of Cr, 384 in all.
    Bytes expected(256, 134);
    expected.resize(320, 128);
    expected.resize(384, 127);
    MPEG2VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, bits.bytes()), Status::kOk);
    const Decoded decoded = decode_all(decoder, bits.bytes());
    EXPECT_EQ(decoded.frames, std::vector<Bytes>{expected});
    EXPECT_EQ(decoded.types, "I");

    VideoDecoderParams params;
    ASSERT_EQ(decoder.GetInfo(&params), Status::kOk);
    EXPECT_EQ(std::pair(params.info.aspect_width, params.info.aspect_height), std::pair(16, 15));
    EXPECT_EQ(params.info.frame_rate, 30);
}

TEST(Mpeg2Decoder, RefusesWhatItCannotDecode) {
    Bytes stream = small_stream();
    // The first extension is the sequence extension; chroma_format is in bits 2 and 1 of its
    // second payload byte, and the OR turns the 01 of 4:2:0 into 11.
    stream[offset_of(stream, start_code::kExtension) + 5] |= 0b110;  // chroma_format 4:4:4
    EXPECT_EQ(decode_all(stream).first_failure, Status::kUnsupported);

    stream = small_stream();
    stream[4] = stream[5] = stream[6] = 0xFF;  // 4095x4095, in a few kilobytes
    EXPECT_EQ(decode_all(stream).first_failure, Status::kInvalidStream);

    MPEG2VideoDecoder decoder;
    VideoDecoderParams params;
    EXPECT_EQ(decoder.Init(&params), Status::kOutOfRange);
    // Twenty bytes in, the sequence header's start code is gone. Nine bytes keep the code but only
    // 5 of the header's 8 bytes.
    EXPECT_EQ(open_decoder(decoder, ByteSpan(stream).subspan(20)), Status::kNoSync);
    EXPECT_EQ(open_decoder(decoder, ByteSpan(stream).first(9)), Status::kInvalidStream);
    // No Init has succeeded on this decoder, so there is nothing to reset.
    EXPECT_EQ(decoder.Reset(), Status::kNotInitialized);
}

TEST(Mpeg2Decoder, ABadSliceCostsOnlyItsRow) {
    Bytes stream = small_stream();
    // The scale code is the top five bits of the slice's first payload byte; zero is a forbidden
    // value.
    stream[offset_of(stream, 2) + 4] &= 0x07;  // quantiser_scale_code 0
    const Decoded sound = decode_all(small_stream()), damaged = decode_all(stream);
    ASSERT_EQ(damaged.types, "iBBPBBP");
    // Luma only: 96 * 64 samples, of which the second row of macroblocks, from 96 * 16 on, is
    // expected black.
    Bytes expected(sound.frames[0].begin(), sound.frames[0].begin() + 96 * 64);
    std::fill_n(expected.begin() + 96 * 16, 96 * 16, PaddedPicture::kBlackLuma);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), damaged.frames[0].begin()));
}

// A start code that damage made inside a slice reads as a picture header with neither a coding extension nor a slice
// at the top behind it: it adds no picture, where it was concealed as one, a picture more than the stream holds.
TEST(Mpeg2Decoder, APictureStartCodeThatDamageMadeInsideASliceAddsNoPicture) {
    const Decoded sound = decode_all(small_stream());
    ASSERT_EQ(sound.types, "IBBPBBP");
    // picture_coding_type 2, vbv_delay 0xFFFF, forward_f_code 7 (ISO/IEC 13818-2 6.2.3)
    const Bytes false_header = {0, 0, 1, start_code::kPicture, 0x01, 0x57, 0xFF, 0xFB, 0x80};
    // The picture has 64 / 16 = 4 slices: after the false header in slice 2 more slices follow,
    // after the one in slice 4 none.
    for (const int row : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "in slice " << row);
        Bytes stream = small_stream();
        // Of the first B picture, which no picture refers to.
        UnitReader units(ByteSpan(stream).subspan(offset_of(stream, start_code::kPicture, 2)));
        while (!units.is(static_cast<uint8_t>(row))) units.next();
        // units counts from the start of the B picture, so that offset is added back; 8 skips the
        // slice's start code and four bytes of its data.
        const size_t at = offset_of(stream, start_code::kPicture, 2) + units.position() + 8;
        stream.insert(stream.begin() + static_cast<ptrdiff_t>(at), false_header.begin(), false_header.end());
        const Decoded damaged = decode_all(stream);
        ASSERT_EQ(damaged.frames.size(), sound.frames.size());
        for (size_t frame = 0; frame < sound.frames.size(); ++frame) {
            // Frame 1 is the B picture that was hit, third in coded order but second in display
            // order.
            if (frame == 1) continue;
            EXPECT_TRUE(damaged.frames[frame] == sound.frames[frame]) << frame;
        }
    }
}

// A repeated sequence header holds the values of the first (ISO/IEC 13818-2 6.1.1.6): one whose extension's start
// code damage changed, and whose fields damage may have changed too, is passed over, as is one that reads as MPEG-1.
TEST(Mpeg2Decoder, ARepeatedSequenceHeaderWhoseExtensionDamageHidIsPassedOver) {
    // The second copy's sequence header serves as the repeated one.
    Bytes twice = small_stream();
    twice.insert(twice.end(), small_stream().begin(), small_stream().end());
    const Decoded sound = decode_all(twice);
    Bytes damaged = twice;
    const size_t repeat = offset_of(damaged, start_code::kSequenceHeader, 1);
    ASSERT_EQ(repeat, small_stream().size());
    // The width's upper eight bits are in this byte: 0x060 becomes 0x070.
    damaged[repeat + kStartCodeSize] ^= 0x01;  // horizontal_size_value, from 96 to 112
    const size_t extension = find_start_code(damaged, repeat + kStartCodeSize);
    ASSERT_EQ(damaged[extension + kStartCodePrefixSize], start_code::kExtension);
    // Breaks the 00 00 01 prefix, so the extension is no longer found and the header before it
    // reads as MPEG-1.
    damaged[extension + 2] = 0x11;
    EXPECT_TRUE(decode_all(damaged) == sound);
}

TEST(Mpeg2Decoder, FollowsAChangeOfSize) {
    const Bytes larger = judge_encode("176:144", 4, "-c:v mpeg2video");
    Bytes joined = small_stream();
    joined.insert(joined.end(), larger.begin(), larger.end());
    // Each part decoded alone gives the expected frames, 7 small ones and then 4 large. The frames
    // differ in size, so judge_decode, which cuts its output by one size, would not do.
    std::vector<Bytes> expected = decode_all(small_stream()).frames;
    std::ranges::copy(decode_all(larger).frames, std::back_inserter(expected));
    EXPECT_TRUE(decode_all(joined).frames == expected);
}

TEST(Mpeg2Decoder, OrdersAndTimesItsFrames) {
    MPEG2VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, small_stream()), Status::kOk);
    const Decoded shown = decode_all(decoder, small_stream(), 10);
    // The same decoder is opened again, now with no flags, which gives the frames in coded order.
    ASSERT_EQ(open_decoder(decoder, small_stream(), 1, 0), Status::kOk);
    const Decoded coded = decode_all(decoder, small_stream(), 10);
    ASSERT_EQ(shown.types, "IBBPBBP");
    ASSERT_EQ(coded.types, "IPBBPBB");
    // The display position of each coded picture: the second one coded is the P shown fourth, at
    // 10 + 3 / 25 = 10.12.
    const int display_indices[] = {0, 3, 1, 2, 6, 4, 5};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(shown.times[i], 10 + i / 25.0, 1e-9);
        EXPECT_NEAR(coded.times[i], shown.times[display_indices[i]], 1e-9);
    }
}

TEST(Mpeg2Decoder, LeavesOutPicturesOnRequest) {
    MPEG2VideoDecoder decoder;
    VideoDecoderParams params;
    // Mode 3 leaves out the B pictures, mode 5 the P pictures too.
    for (const auto& [mode, types] : {std::pair(3, "IPP"), std::pair(5, "I")}) {
        ASSERT_EQ(open_decoder(decoder, small_stream()), Status::kOk);
        params.trick_mode = mode;
        ASSERT_EQ(decoder.SetParams(&params), Status::kOk);
        EXPECT_EQ(decode_all(decoder, small_stream()).types, types);
    }
    // Opening again also clears the trick mode, or no B picture would come out below.
    ASSERT_EQ(open_decoder(decoder, small_stream()), Status::kOk);
    decoder.SetSkipMode(3);
    // One B picture of each pair is left out, which makes the count of 2.
    EXPECT_EQ(decode_all(decoder, small_stream()).types, "IBPBP");
    EXPECT_EQ(decoder.SkippedFrameCount(), 2);
}

TEST(Mpeg2Decoder, ResumesAtAnIntraPictureWithoutItsLeadingBPictures) {
    const Bytes stream = random_stream(1, std::nullopt);
    MPEG2VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, stream), Status::kOk);
    const Decoded whole = decode_all(decoder, stream);
    ASSERT_EQ(decoder.Reset(), Status::kOk);
    // The data starts at the third picture's header, behind the sequence header at the stream's
    // start, so Reset has to keep what the decoder learned from that.
    const Decoded rest = decode_all(decoder, ByteSpan(stream).subspan(offset_of(stream, start_code::kPicture, 2)));
    EXPECT_TRUE(rest.frames == std::vector(whole.frames.end() - 4, whole.frames.end()));
}

// A reference keeps its border for prediction, so it goes out from the decoder's memory rather than copied into the
// lent; only a B picture is written there.
TEST(Mpeg2Decoder, WritesOnlyBPicturesIntoLentMemory) {
    const Bytes& stream = small_stream();
    for (const int thread_count : {1, 4}) {
        MPEG2VideoDecoder decoder;
        ASSERT_EQ(open_decoder(decoder, stream, thread_count, VideoDecoderParams::kReorder, true), Status::kOk);
        std::string types, lent;
        // Feeds and drains as decode_all does, but looks at each picture while it is at hand,
        // since Decoded keeps no trace of whose memory held it.
        const auto step = [&](MediaData* in) {
            VideoData picture;
            const Status status = decoder.ProcessFrame(in, &picture);
            if (status != Status::kOk) return false;
            types += " IPB"[static_cast<int>(picture.frame_type)];
            // The B here means lent memory, whatever the picture's type; the two strings are
            // compared place by place.
            lent += picture.GetLentImage() ? 'B' : '-';
            return true;
        };
        MediaData input(stream);
        for (size_t left = input.DataSize(); left > 0; left = input.DataSize())
            if (!step(&input) && input.DataSize() == left) break;
        while (step(nullptr)) {
        }
        EXPECT_EQ(types, "IBBPBBP") << thread_count;
        EXPECT_EQ(lent, "-BB-BB-") << thread_count;
    }
}

TEST(Mpeg2Decoder, SurvivesDamageWithTheSameFramesTimesAndMarksOnAnyNumberOfThreadsAndInLentMemory) {
    const Bytes streams[] = {random_stream(1, ChromaFormat::k420), random_stream(2, ChromaFormat::k422),
                             random_stream(3, std::nullopt),
                             judge_encode("512:256", 4, "-c:v mpeg1video -q:v 20 -slices 4")};
    for (const Bytes& stream : streams)
        for (const Bytes& damaged : support::damaged_copies(stream, 60)) {
            // The run on one thread is the measure, not ffmpeg, as decoders may conceal damage
            // differently. Failures are allowed, but the first one has to be the same in each run.
            const Decoded alone = decode_all(damaged, 1);
            ASSERT_TRUE(alone == decode_all(damaged, 4));
            ASSERT_TRUE(alone == decode_all(damaged, 4, true));
        }
}

}  // namespace
}  // namespace kvx::mpeg2
