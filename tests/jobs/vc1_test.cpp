#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

/// Codes the 64x48 pictures of `clip` at `rate` a second into `coded`, a VC-1 stream of start codes.
void code_vc1(const TempDir& folder, const Clip& clip, int rate, const std::string& coded) {
    ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=" + std::to_string(rate) +
                          " --output-type vc1 --video vc1 " + folder.write("clip.yuv", clip.bytes) + " " + coded)
                    .silent_success());
}

/// The first start code of `code` (SMPTE 421M Annex E) from `from` on; `end` for none.
template <typename Iterator>
Iterator find_start_code(Iterator from, Iterator end, uint8_t code) {
    const uint8_t start_code[] = {0, 0, 1, code};
    return std::search(from, end, std::begin(start_code), std::end(start_code));
}

/// `stream` with the first unit of `code` cut to its first `kept` bytes behind its start code.
Bytes cut_first_unit(Bytes stream, uint8_t code, ptrdiff_t kept) {
    const auto begin = find_start_code(stream.begin(), stream.end(), code) + 4;
    const Bytes any_start = {0, 0, 1};
    stream.erase(begin + kept, std::search(begin, stream.end(), any_start.begin(), any_start.end()));
    return stream;
}

/// Damages the sequence header at `header` to declare 8192x8192 pixels: MAX_CODED_WIDTH and MAX_CODED_HEIGHT, 12
/// bits each from the header's 17th bit, give half the size less 1.
void enlarge_sequence(Bytes::iterator header) {
    std::fill_n(header + 6, 3, uint8_t{0xFF});
}

TEST(Vc1Job, EncodesAtTheInputsRateAndDecodesAgain) {
    const TempDir folder;
    const Clip clip = moving_clip(64, 48, 13);
    const std::string coded = folder / "coded.vc1", decoded = folder / "decoded.yuv";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, clip, 50, coded));
    // The judge states the rate of a VC-1 stream in fields.
    EXPECT_EQ(ffprobe("-f vc1 -show_entries stream=r_frame_rate -of csv=p=0 " + coded), "100/1");
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + coded + " " + decoded).silent_success());
    EXPECT_GT(psnr(clip.bytes, read_file(decoded)), 35);
}

// On a stream that can't seek, as a pipe, whose size the reader can't tell and whose frames it can't count before
// it reads them, the duration is not known, where it was the 3 hours that stand in for a file's that nothing tells;
// the pictures are those of the file.
TEST(Vc1Job, OnAStreamThatCantSeekTheDurationIsNotKnownAndThePicturesAreTheFiles) {
    const TempDir folder;
    const std::string coded = folder / "coded.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 13), 50, coded));
    const Bytes stream = read_file(coded);
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "file" : "pipe");
        FallibleStream in(stream);
        in.seekable = seekable;
        const auto info = adopt(crv_create_media_info());
        ASSERT_TRUE(info->setInputStream(&in) && info->setInputStreamType(StreamType::Vc1));
        ASSERT_TRUE(info->open()) << toUtf8(info->error()->hint());
        ASSERT_EQ(info->streams()->count(), 1);
        EXPECT_NEAR(info->streams()->at(0)->duration(), seekable ? 13.0 / 50 : kNoTime, 1e-9);
    }
    const auto decoded = [&](bool seekable) {
        FallibleStream in(stream), out;
        in.seekable = seekable;
        EXPECT_EQ(run(stream_socket(in, StreamType::Vc1, {video_of(StreamType::Vc1)}),
                      stream_socket(out, StreamType::UncompressedVideo, {video_of(StreamType::UncompressedVideo)})),
                  kSuccess);
        return out.bytes;
    };
    const Bytes piped = decoded(false);
    EXPECT_EQ(piped.size(), size_t{64} * 48 * 3 / 2 * 13);
    EXPECT_EQ(piped, decoded(true));
}

/// Files of VC-1 are named after its two forms, ".vc1" for start codes and ".rcv" for the frames of the simple and main
/// profiles, in either case; a host names no type for them.
TEST(Vc1Job, FilesNamedAfterEitherFormAreReadWithoutAType) {
    const TempDir folder;
    constexpr int kPictures = 6;
    const std::string coded = folder / "coded.vc1";
    ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=25 --output-type vc1 --video vc1 " +
                          folder.write("clip.yuv", moving_clip(64, 48, kPictures).bytes) + " " + coded)
                    .silent_success());
    std::vector<std::string> inputs = {coded, folder.write("CODED.VC1", read_file(coded))};
    if (const auto main_profile = corpus_file("vc1/SMM0005.rcv"))
        inputs.push_back(folder.write("main.rcv", read_file(*main_profile)));
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string decoded = folder / "decoded.yuv";
        ASSERT_TRUE(transcode("--force --video raw " + input + " " + decoded).silent_success());
        EXPECT_EQ(read_file(decoded), ffmpeg("-i " + input + " -vsync 0 -f rawvideo -pix_fmt yuv420p -"));
        EXPECT_THAT(probe(input).text(), testing::HasSubstr("video vc1"));
    }
}

/// Thirty pictures at ten a second in a stream of start codes, which has neither times nor an index, and the pictures
/// that it decodes to from its start.
class Vc1Seek : public testing::Test {
protected:
    static constexpr size_t kPictureSize = 64 * 48 * 3 / 2;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(code_vc1(folder_, moving_clip(64, 48, 30), 10, coded_));
        const std::string whole = folder_ / "whole.yuv";
        ASSERT_TRUE(transcode("--input-type vc1 --video raw " + coded_ + " " + whole).silent_success());
        pictures_ = read_file(whole);
        ASSERT_EQ(pictures_.size(), 30 * kPictureSize);
    }

    /// Of the pictures decoded from the start, `count` from the `first` on.
    Bytes pictures(size_t first, size_t count) const {
        const auto start = pictures_.begin() + first * kPictureSize;
        return {start, start + count * kPictureSize};
    }

    const TempDir folder_;
    const std::string coded_ = folder_ / "coded.vc1";
    Bytes pictures_;
};

/// A seek decodes from the start and drops the pictures before the seek time: those after it are the same as decoded
/// from the start.
TEST_F(Vc1Seek, DecodesFromTheStartAndKeepsThePicturesFromTheSeekTime) {
    const std::string part = folder_ / "part.yuv";
    ASSERT_TRUE(transcode("--seek 1.2 --input-type vc1 --video raw " + coded_ + " " + part).silent_success());
    EXPECT_EQ(read_file(part), pictures(12, 18));
}

/// Pictures counted from the start of a stream without times are on screen for a period each, so a seek between two
/// starts the output with the one on screen then, for its whole period, as a stream with times does.
TEST_F(Vc1Seek, BetweenPicturesStartsWithTheWholePictureOnScreen) {
    const std::string part = folder_ / "part.mp4";
    ASSERT_TRUE(transcode("--seek 1.25 --input-type vc1 --video h264 " + coded_ + " " + part).silent_success());
    const std::string packets = ffprobe("-select_streams v -show_entries packet=duration_time -of csv=p=0 " + part);
    EXPECT_EQ(packets.substr(0, packets.find('\n')), "0.100000");
    EXPECT_EQ(std::ranges::count(packets, '\n') + (packets.ends_with('\n') ? 0 : 1), 18);
    EXPECT_GT(psnr(pictures(12, 1), ffmpeg("-i " + part + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -")), 35);
}

/// A copy that seeks starts at the last entry point at or before the seek time, counting frames from the start, and
/// an entry point without a sequence header before it gets the one in force. Three streams of a second each are
/// joined, the last without its sequence header.
TEST(Vc1Job, ACopyThatSeeksStartsAtTheLastEntryPointBeforeTheSeekTime) {
    const TempDir folder;
    const std::string coded = folder / "part.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 10), 10, coded));
    const std::vector<Bytes> parts(3, read_file(coded));
    const auto entry_point_of = [](const Bytes& part) {
        return static_cast<size_t>(find_start_code(part.begin(), part.end(), 0x0E) - part.begin());
    };
    const Bytes sequence_header(parts[0].begin(), parts[0].begin() + entry_point_of(parts[0]));
    const Bytes third(parts[2].begin() + entry_point_of(parts[2]), parts[2].end());
    ASSERT_TRUE(Bytes(parts[1].begin(), parts[1].begin() + entry_point_of(parts[1])) == sequence_header);
    Bytes joined = parts[0];
    joined.insert(joined.end(), parts[1].begin(), parts[1].end());
    joined.insert(joined.end(), third.begin(), third.end());
    const std::string in = folder.write("joined.vc1", joined), out = folder / "out.vc1";

    const auto join = [](std::initializer_list<Bytes> pieces) {
        Bytes bytes;
        for (const Bytes& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
        return bytes;
    };
    const struct {
        double seek;
        Bytes expected;
    } cases[] = {
        {0.95, joined},
        {1.0, join({parts[1], third})},
        {1.5, join({parts[1], third})},
        {2.5, join({sequence_header, third})},
    };
    for (const auto& [seek, expected] : cases) {
        SCOPED_TRACE(seek);
        ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --input-type vc1 --output-type vc1 " +
                              "--video copy " + in + " " + out)
                        .silent_success());
        EXPECT_TRUE(read_file(out) == expected);
        EXPECT_EQ(ffprobe("-f vc1 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                  std::to_string(expected.size() == joined.size() ? 30
                                 : seek < 2                       ? 20
                                                                  : 10));
    }
    EXPECT_TRUE(
        refused(transcode("--force --seek 3.05 --input-type vc1 --output-type vc1 --video copy " + in + " " + out),
                {"The seek time lies beyond the end of the input."}));
}

/// A sequence header whose size damage enlarged to 8192x8192 in front of frames coded at 64x48, which can't code
/// that many macroblocks, is refused with both, before pictures of that size are made: each one took 330 MB and a
/// third of a second of CPU time from a frame of a few bytes. Where the size is the one coded, the frames decode.
TEST(Vc1Job, AnIntraFrameTooSmallForTheSizeItsSequenceDeclaresIsRefusedWithBoth) {
    const TempDir folder;
    const std::string coded = folder / "coded.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 3), 10, coded));
    Bytes stream = read_file(coded);
    const auto header = find_start_code(stream.begin(), stream.end(), 0x0F);
    ASSERT_NE(header, stream.end());
    enlarge_sequence(header);
    const std::string damaged = folder.write("damaged.vc1", stream), output = folder / "out.mp4";
    EXPECT_TRUE(refused(transcode("--input-type vc1 --video h264,size=64x48 " + damaged + " " + output),
                        {"An intra frame of ",
                         "bytes can't code the 8192x8192 pixels (262144 macroblocks) that its "
                         "sequence header declares"},
                        output));
    EXPECT_TRUE(transcode("--input-type vc1 --video h264 " + coded + " " + output).silent_success());
}

/// Decoding starts at an intra frame: the predicted frames of a stream cut behind its first one have nothing to
/// predict from and are left out, so the pictures are those of the stream that starts at its next intra frame. Where
/// no intra frame comes, as behind a sequence header that damage enlarged to 8192x8192, nothing is decoded and the job
/// says so: each predicted frame had been decoded over mid-grey into a picture of that size, 346 MB and 4 s of CPU
/// time for 300 frames of 4 KB.
TEST(Vc1Job, PredictedFramesBeforeTheFirstIntraFrameAreLeftOut) {
    const TempDir folder;
    const std::string coded = folder / "coded.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 30), 10, coded));
    const Bytes stream = read_file(coded);
    const auto find = [&](uint8_t code, Bytes::const_iterator from) {
        return find_start_code(from, stream.end(), code);
    };
    const auto first_frame = find(0x0D, stream.begin()), second_frame = find(0x0D, first_frame + 4);
    // A progressive frame opens with its PTYPE, 110 for an intra frame (SMPTE 421M 7.1.1.4).
    auto second_intra = second_frame;
    while (second_intra != stream.end() && (second_intra[4] >> 5) != 0b110) second_intra = find(0x0D, second_intra + 4);
    ASSERT_NE(second_intra, stream.end());
    const auto join = [&](std::initializer_list<std::pair<Bytes::const_iterator, Bytes::const_iterator>> pieces) {
        Bytes bytes;
        for (const auto& [begin, end] : pieces) bytes.insert(bytes.end(), begin, end);
        return bytes;
    };
    const std::string cut =
        folder.write("cut.vc1", join({{stream.begin(), first_frame}, {second_frame, stream.end()}}));
    const std::string later =
        folder.write("later.vc1", join({{stream.begin(), first_frame}, {second_intra, stream.end()}}));
    const std::string from_cut = folder / "cut.yuv", from_later = folder / "later.yuv";
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + cut + " " + from_cut).silent_success());
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + later + " " + from_later).silent_success());
    EXPECT_FALSE(read_file(from_later).empty());
    EXPECT_TRUE(read_file(from_cut) == read_file(from_later));

    Bytes predicted = join({{stream.begin(), first_frame}, {second_frame, second_intra}});
    enlarge_sequence(find_start_code(predicted.begin(), predicted.end(), 0x0F));
    const std::string damaged = folder.write("damaged.vc1", predicted), output = folder / "out.yuv";
    EXPECT_TRUE(refused(transcode("--input-type vc1 --video raw,size=64x48 " + damaged + " " + output),
                        {"Nothing of input #0 (" + damaged + ") stream #0 (video VC1) could be decoded."}, output));
}

/// Damaged headers in a stream of start codes, before any frame, fail the job with what is damaged and the stream that
/// holds it, where the job had failed as an invalid stream of the decoder, with no cause and no stream: an entry point
/// cut to a byte.
TEST(Vc1Job, DamagedHeadersFailNamingTheStreamAndTheHeader) {
    const TempDir folder;
    const std::string coded = folder / "coded.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 3), 10, coded));
    const Bytes stream = read_file(coded);
    const struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"entry-point.vc1", cut_first_unit(stream, 0x0E, 1),
         "An entry-point header ends before the fields that it and its "
         "sequence header call for: one of the two is cut or damaged."},
    };
    for (const auto& [name, bytes, reason] : cases) {
        SCOPED_TRACE(name);
        const std::string output = folder / "out.mp4";
        const std::string in = folder.write(name, bytes);
        EXPECT_TRUE(refused(transcode("--input-type vc1 --video h264 " + in + " " + output),
                            {"Invalid stream (Input #0 (" + in + ") stream #0 (video VC1) can't be decoded. " + reason},
                            output));
    }
}

/// Behind frames that were decoded, a header that damage spoilt is passed over, and the one in force stays, as the
/// judge reads the stream, where the job failed: a second sequence header cut to two bytes, as where a stream is joined
/// from pieces, and a frame's start code that a flipped bit made a sequence header's, of which that frame alone is
/// lost.
TEST(Vc1Job, AHeaderThatDamageSpoiltBehindDecodedFramesIsPassedOver) {
    const TempDir folder;
    const std::string coded = folder / "coded.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 6), 10, coded));
    const Bytes stream = read_file(coded);
    Bytes joined = stream;
    const Bytes second = cut_first_unit(stream, 0x0F, 2);
    joined.insert(joined.end(), second.begin(), second.end());
    Bytes renamed = stream;
    auto last_frame = renamed.end();
    for (auto frame = renamed.begin(); (frame = find_start_code(frame, renamed.end(), 0x0D)) != renamed.end(); ++frame)
        last_frame = frame;
    ASSERT_NE(last_frame, renamed.end());
    last_frame[3] ^= 0x02;
    for (const auto& [name, bytes] : {std::pair{"joined.vc1", joined}, {"renamed.vc1", renamed}}) {
        SCOPED_TRACE(name);
        const std::string in = folder.write(name, bytes), output = folder / "out.yuv";
        const bool decoded = transcode("--force --input-type vc1 --video raw " + in + " " + output).silent_success();
        EXPECT_TRUE(decoded);
        if (!decoded) continue;
        EXPECT_TRUE(read_file(output) == ffmpeg("-i " + in + " -vsync 0 -f rawvideo -pix_fmt yuv420p -"));
    }
}

/// A stream that repeats its sequence header and entry point in front of later entry points, here three pieces joined,
/// whose first header damage changed in one bit, reads it as its repeat where it can't be read whole or both repeats
/// agree against it: its frames up to the repeat had been lost with success, or the job failed, where a flag set fields
/// that run past the header, or sizes declared more than the frames code. A copy carries the repeat in its place.
TEST(Vc1Job, AFirstHeaderThatDamageChangedInOneBitReadsAsItsRepeat) {
    const TempDir folder;
    const std::string piece = folder / "piece.vc1";
    ASSERT_NO_FATAL_FAILURE(code_vc1(folder, moving_clip(64, 48, 10), 25, piece));
    Bytes clean_bytes;
    for (int copy = 0; copy < 3; ++copy) {
        const Bytes bytes = read_file(piece);
        clean_bytes.insert(clean_bytes.end(), bytes.begin(), bytes.end());
    }
    const std::string clean = folder.write("clean.vc1", clean_bytes);
    ASSERT_TRUE(transcode("--input-type vc1 --video raw " + clean + " " + folder / "clean.yuv").silent_success());
    const Bytes decoded = read_file(folder / "clean.yuv"), judged = ffmpeg_decode_video(clean);
    ASSERT_EQ(decoded.size(), 30u * 64 * 48 * 3 / 2);
    // Bits behind the start code (SMPTE 421M 6.1, 6.2), in the headers that the encoder writes: its sequence header
    // has a display extension and a rate of FRAMERATENR and FRAMERATEDR, behind which HRD_PARAM_FLAG ends it, and its
    // entry point codes no size.
    const struct {
        const char* name;
        uint8_t code;
        int bit;
    } kDamages[] = {{"the top bit of MAX_CODED_WIDTH", 0x0F, 16},
                    {"TFCNTRFLAG set", 0x0F, 42},
                    {"HRD_PARAM_FLAG set", 0x0F, 95},
                    {"CODED_SIZE_FLAG set", 0x0E, 13}};
    for (const auto& [name, code, bit] : kDamages) {
        SCOPED_TRACE(name);
        Bytes bytes = clean_bytes;
        uint8_t& byte = find_start_code(bytes.begin(), bytes.end(), code)[4 + bit / 8];
        const auto mask = static_cast<uint8_t>(0x80 >> bit % 8);
        ASSERT_EQ(byte & mask, 0);
        byte ^= mask;
        const std::string damaged = folder.write("damaged.vc1", bytes), copy = folder / "copy.vc1";
        const CommandResult result =
            transcode("--force --input-type vc1 --video raw " + damaged + " " + folder / "out.yuv");
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_TRUE(read_file(folder / "out.yuv") == decoded);
        ASSERT_TRUE(transcode("--force --input-type vc1 --output-type vc1 --video copy " + damaged + " " + copy)
                        .silent_success());
        EXPECT_TRUE(ffmpeg_decode_video(copy) == judged);
    }
    // Entry points may differ in CLOSED_ENTRY, the second of their fields: a first that reads whole stays, however the
    // repeats agree.
    Bytes open_entries = clean_bytes;
    const auto first_entry = find_start_code(open_entries.begin(), open_entries.end(), 0x0E);
    ASSERT_NE(first_entry[4] & 0x40, 0);
    for (auto entry = find_start_code(first_entry + 4, open_entries.end(), 0x0E); entry != open_entries.end();
         entry = find_start_code(entry + 4, open_entries.end(), 0x0E))
        entry[4] &= 0xBF;
    const std::string open = folder.write("open.vc1", open_entries), copy = folder / "copy.vc1";
    ASSERT_TRUE(
        transcode("--force --input-type vc1 --output-type vc1 --video copy " + open + " " + copy).silent_success());
    EXPECT_TRUE(read_file(copy) == open_entries);
}

/// The default encoder at 2 Mbit/s on the first 100 pictures of the corpus' CIF clip, enough for the rate control to
/// settle; and at 1 Mbit/s, which the host's default of about 2 doesn't give. At 25 pictures a second they have fewer
/// bits each than at the 15 that the clip states.
TEST(Vc1Job, KeepsToTheBitRateOnARealClip) {
    const auto path = corpus_file("clips/foreman-cif.h264");
    if (!path) GTEST_SKIP() << "needs the corpus";
    constexpr int kPictures = 100, kRate = 25;
    const TempDir folder;
    const Bytes source = ffmpeg("-i " + *path + " -frames:v " + std::to_string(kPictures) + " -f rawvideo -");
    const std::string raw = folder.write("clip.yuv", source);
    for (const int wanted : {2'000'000, 1'000'000}) {
        SCOPED_TRACE(wanted);
        const std::string coded = folder / ("coded-" + std::to_string(wanted) + ".vc1");
        ASSERT_TRUE(transcode("--input-video raw,size=352x288,rate=" + std::to_string(kRate) +
                              " --output-type vc1 --video vc1,bitrate=" + std::to_string(wanted) + " " + raw + " " +
                              coded)
                        .silent_success());
        const double bit_rate = 8.0 * static_cast<double>(read_file(coded).size()) * kRate / kPictures;
        EXPECT_NEAR(bit_rate, wanted, 0.2 * wanted);
        EXPECT_GE(psnr(source, ffmpeg_decode_video(coded, "-f vc1")), 35);
        // The header's rate classes, which a reader takes where nothing else states the rate, are the nearest ones
        // (64 kbit/s apart), where zeros told 32 kbit/s and a re-encode took that.
        const std::string described = probe("--input-type vc1 " + coded).text();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(described, found, std::regex("video vc1 .*bitrate=(\\d+)"))) << described;
        EXPECT_NEAR(std::stod(found[1]), wanted, 32 * 1024) << described;
    }
}

}  // namespace
}  // namespace jobs
