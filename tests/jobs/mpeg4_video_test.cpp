// MPEG-4 Visual, H.263 and H.261 in whole jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/support/job.h"
#include "jobs/support/transport_packets.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

class Mpeg4VideoJobs : public testing::Test {
protected:
    std::vector<Packet> pull_pictures(const std::string& path, int type = StreamType::Unknown) {
        Job job(file_socket(path, {}, type), host_socket({raw_video(clip_.width, clip_.height, 0)}));
        EXPECT_TRUE(job->open()) << job.outcome();
        return job.pull_all();
    }

    const Clip clip_ = moving_clip(176, 144, 14);
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", clip_.bytes);
    const std::string judge_input_ = "-f rawvideo -s 176x144 -r 25 -i " + input_;
};

// An encoder that packs B-VOPs writes an empty chunk for each picture that it holds back before its first packed
// chunk, which had left the first picture shown for three periods and the others two periods late.
TEST_F(Mpeg4VideoJobs, PicturesAroundBVopsHaveEvenTimesInAnyContainer) {
    for (const auto& [name, coding] : {std::pair{"b.mp4", "-q:v 3 -c:v mpeg4"},
                                       {"b.avi", "-q:v 3 -c:v mpeg4"},
                                       {"packed.avi", "-b:v 300k -c:v libxvid"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ / name;
        ffmpeg(judge_input_ + " -bf 2 " + coding + " " + path);
        const std::vector<Packet> pictures = pull_pictures(path);
        const Bytes expected = ffmpeg("-i " + path + " -vsync 0 -f rawvideo -");
        EXPECT_GE(worst_frame_psnr(expected, joined(pictures), clip_.frame_size()), 52);
        for (size_t n = 1; n < pictures.size(); ++n)
            EXPECT_NEAR(pictures[n].start_time - pictures[n - 1].start_time, 0.04, 1e-4) << n;
    }
}

// MPEG-4 Visual is 4:2:0 in every container, so raw pictures that leave their format open take U before V, as the
// judge's yuv420p has them.
TEST_F(Mpeg4VideoJobs, RawPicturesOfAnyContainerKeepTheirPlanesInOrder) {
    for (const std::string name : {"in.ts", "in.mpg", "in.m4v", "in.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ / name, raw = path + ".yuv";
        ffmpeg(judge_input_ + " -q:v 3 -c:v mpeg4 " + (name == "in.mpg" ? "-f vob " : "") + path);
        ASSERT_TRUE(transcode("--video raw --output-type raw " + path + " " + raw).silent_success());
        EXPECT_THAT(probe(path).text(), testing::HasSubstr("format=yuv420 "));
        const Bytes expected = ffmpeg("-i " + path + " -vsync 0 -pix_fmt yuv420p -f rawvideo -");
        EXPECT_GE(worst_frame_psnr(expected, read_file(raw), clip_.frame_size()), 52);
    }
}

// Cameras and tools name bare MPEG-4 Visual ".m4v", as MP4 files are named: an input so named whose bytes open with the
// start code of a visual object sequence, not with boxes, is probed and read as that stream, where it needed
// --input-type mpeg4. An MP4 file of that name is read as MP4.
TEST_F(Mpeg4VideoJobs, AnM4vFileOfBareMpeg4VisualIsKnownByItsStartCodes) {
    for (const auto& [format, container] : {std::pair{"m4v", "container: mpeg4\n"}, {"mp4", "container: mp4\n"}}) {
        SCOPED_TRACE(format);
        const std::string in = dir_ / "in.m4v", out = dir_ / "out.mp4";
        ffmpeg(judge_input_ + " -c:v mpeg4 -q:v 3 -f " + format + " " + in);
        EXPECT_THAT(probe(in).text(), testing::HasSubstr(container));
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode("--video copy " + in + " " + out).silent_success());
        EXPECT_TRUE(ffmpeg_decode_video(out) == ffmpeg_decode_video(in));
    }
}

// A writer that starts the pictures behind the sound puts the first VOP in the first chunk and an empty chunk behind it
// for each period that it waits. Where B-VOPs follow, the first VOP belongs at the end of the wait: shown in the first
// period, it would stand for the whole wait, and every later one a period early; without them, the judge too shows it
// from the first period on. An encoder that packs B-VOPs adds its own delay to the wait, which the judge leaves in and
// which goes here, so that the pictures keep step with the sound.
TEST_F(Mpeg4VideoJobs, PicturesOfAviThatStartBehindTheSoundAreShownWhenTheyStart) {
    constexpr double kStart = 0.5, kPeriod = 0.04;
    struct Case {
        const char* coding;
        bool shown_as_the_judge_shows;
    };
    for (const Case& test : {Case{"-c:v mpeg4 -q:v 3 -bf 2", true}, Case{"-c:v mpeg4 -q:v 3 -bf 0", true},
                             Case{"-c:v libxvid -b:v 300k -bf 2", false}}) {
        SCOPED_TRACE(test.coding);
        const std::string in = dir_ / "late.avi", copy = dir_ / "late.mp4";
        ffmpeg("-itsoffset " + std::to_string(kStart) +
               " -f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -f lavfi -i sine=r=8000:d=1.2 -c:a pcm_s16le " +
               test.coding + " " + in);
        ASSERT_TRUE(transcode("--force --video copy --audio aac " + in + " " + copy).silent_success());
        const auto listing = [](const std::string& path) {
            return ffmpeg_frame_listing("-copyts -i " + path + " -map 0:v -vsync passthrough");
        };
        const FrameListing theirs = listing(in), ours = listing(copy);
        ASSERT_EQ(ours.rows.size(), theirs.rows.size());
        for (size_t n = 0; n < ours.rows.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(ours.rows[n].hash, theirs.rows[n].hash);
            const double shown = ours.seconds(ours.rows[n].presented);
            EXPECT_NEAR(shown,
                        test.shown_as_the_judge_shows ? theirs.seconds(theirs.rows[n].presented)
                                                      : kStart + kPeriod * static_cast<double>(n),
                        kPeriod + 1e-3);
        }
    }
}

// A writer that drops pictures leaves their chunks empty. Unpacked B-VOPs are shown a period after the chunk whose
// arrival lets them go, so the gap in the times shown lies where the judge puts it, not one picture later, in a copy
// and in what the decoder gives an encoder.
TEST_F(Mpeg4VideoJobs, PicturesDroppedFromAviWithBVopsLeaveTheirGapWhereTheyWere) {
    const std::string in = dir_ / "dropped.avi";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -q:v 4 -vf \"select='not(between(n,20,22))'\" -vsync vfr "
        "-c:v mpeg4 -bf 2 " +
        in);
    const auto listing = [](const std::string& path) {
        return ffmpeg_frame_listing("-copyts -i " + path + " -map 0:v -vsync passthrough");
    };
    const FrameListing theirs = listing(in);
    const struct {
        std::string options, output;
        bool copies;
    } jobs[] = {
        {"--video copy", "copy.ts", true}, {"--video copy", "copy.mp4", true}, {"--video h264", "h264.mp4", false}};
    for (const auto& [options, output, copies] : jobs) {
        SCOPED_TRACE(options + " " + output);
        const std::string out = dir_ / output;
        ASSERT_TRUE(transcode("--force " + options + " " + in + " " + out).silent_success());
        const FrameListing ours = listing(out);
        ASSERT_EQ(ours.rows.size(), theirs.rows.size());
        for (size_t n = 0; n < ours.rows.size(); ++n) {
            SCOPED_TRACE(n);
            if (copies) {
                EXPECT_EQ(ours.rows[n].hash, theirs.rows[n].hash);
            }
            EXPECT_NEAR(ours.seconds(ours.rows[n].presented - ours.rows[0].presented),
                        theirs.seconds(theirs.rows[n].presented - theirs.rows[0].presented), 1e-3);
        }
    }
}

/// The judge's hash of each picture, in the order shown.
std::vector<std::string> picture_hashes(const std::string& path) {
    std::vector<std::string> hashes;
    for (FrameListing::Row& row : ffmpeg_frame_listing("-i " + path + " -map 0:v -vsync passthrough").rows)
        hashes.push_back(std::move(row.hash));
    return hashes;
}

// An AVI file times its chunks in the order of decoding; a copy shows each B-VOP before the reference that it was
// decoded after. Packed B-VOPs share the chunk of the reference before them, and a VOP that is not coded marks the
// reference's time: the copy holds one VOP to a sample. Where the chunks end before the last reference's time is
// marked, the chunks' times leave none for one picture: the last B-VOP goes, as it does where the judge decodes the
// file, in a copy as in a decode. An MP4 file into which the chunks were copied as they stand, without composition
// offsets, is copied and decoded as the AVI file is.
TEST_F(Mpeg4VideoJobs, BVopsCopiedOutOfAviArePresentedBeforeTheirLaterReference) {
    const std::string in = dir_ / "b.avi", remuxed = dir_ / "b.mp4";
    for (const auto& [encoding, cut_last] : {std::pair{"-bf 2 -c:v mpeg4 -q:v 3", false},
                                             {"-bf 2 -c:v libxvid -b:v 300k", false},
                                             {"-bf 1 -c:v libxvid -b:v 300k", true}}) {
        ffmpeg(judge_input_ + " " + encoding + " " + in);
        if (cut_last) {
            // The last chunk, a VOP that is not coded, marks the time of the reference packed before it.
            std::istringstream listed(ffprobe("-show_entries packet=size -of default=nw=1:nk=1 " + in));
            const std::vector<size_t> sizes{std::istream_iterator<size_t>(listed), {}};
            ASSERT_LT(sizes.back(), 16u);
            const std::string whole = dir_ / "whole.avi";
            std::filesystem::rename(in, whole);
            ffmpeg("-i " + whole + " -c copy -frames:v " + std::to_string(sizes.size() - 1) + " " + in);
        }
        ffmpeg("-i " + in + " -c copy " + remuxed);
        const Bytes file = read_file(remuxed);
        EXPECT_TRUE(std::ranges::search(file, std::string_view("ctts")).empty());
        const std::vector<std::string> expected = picture_hashes(in);
        for (const std::string& source : {in, remuxed}) {
            SCOPED_TRACE(std::string(encoding) + ": " + source);
            const Bytes judged = ffmpeg("-i " + source + " -vsync 0 -f rawvideo -");
            const std::vector<Packet> pictures = pull_pictures(source);
            EXPECT_GE(worst_frame_psnr(judged, joined(pictures), clip_.frame_size()), 52);
            EXPECT_EQ(std::ranges::adjacent_find(pictures, std::greater_equal{}, &Packet::start_time), pictures.end());
        }
        for (const auto& [source, out] : {std::pair{in, dir_ / "out.mp4"},
                                          {in, dir_ / "out.ts"},
                                          {remuxed, dir_ / "out.mp4"},
                                          {remuxed, dir_ / "out.ts"}}) {
            SCOPED_TRACE(std::string(encoding) + ": " + source + " into " + out);
            ASSERT_TRUE(transcode("--force --video copy " + source + " " + out).silent_success());
            const CommandResult played = run_ffmpeg("-v warning -i " + out + " -f null -");
            EXPECT_TRUE(played.messages.find("non monotonically") == std::string::npos) << played.messages;
            EXPECT_EQ(picture_hashes(out), expected);

            std::istringstream times(ffprobe("-select_streams v -show_entries frame=pts -of default=nw=1:nk=1 " + out));
            const std::vector<int64_t> shown{std::istream_iterator<int64_t>(times), {}};
            EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal{}), shown.end());
            std::istringstream sent(ffprobe("-select_streams v -show_entries packet=pts -of default=nw=1:nk=1 " + out));
            const std::vector<int64_t> samples{std::istream_iterator<int64_t>(sent), {}};
            EXPECT_FALSE(std::ranges::is_sorted(samples));
            EXPECT_EQ(samples.size(), shown.size());
        }
    }
}

// A copy that seeks starts at an I-VOP, and the B-VOPs decoded after it but shown before it predict from the VOP before
// it, which the copy doesn't hold: they stay behind with it, and aren't crowded in front of it.
TEST_F(Mpeg4VideoJobs, ACopyThatSeeksLeavesOutTheBVopsThatPredictFromBeforeItsStart) {
    for (const std::string& in : {dir_ / "open.mp4", dir_ / "open.avi"}) {
        ffmpeg(judge_input_ + " -bf 2 -g 6 -q:v 3 -c:v mpeg4 " + in);
        for (const std::string& out : {dir_ / "out.mp4", dir_ / "out.ts"}) {
            SCOPED_TRACE(in + " into " + out);
            ASSERT_TRUE(transcode("--force --seek 0.3 --video copy " + in + " " + out).silent_success());
            if (out.ends_with(".mp4")) {
                EXPECT_EQ(run_ffmpeg("-v warning -i " + out + " -f null -").messages, "");
            }
            // An MP4 file presents from the picture shown at the seek time: the VOPs before, at times below 0, are
            // only decoded.
            std::istringstream sent(
                ffprobe("-select_streams v -show_entries packet=pts_time -of default=nw=1:nk=1 " + out));
            std::vector<double> samples{std::istream_iterator<double>(sent), {}};
            std::erase_if(samples, [](double time) { return time < -1e-6; });
            EXPECT_EQ(samples.size(), picture_hashes(out).size());
            // Of 14 VOPs, from the I-VOP at 0.24 s on, or in MP4 from the VOP shown at 0.3 s.
            EXPECT_GE(samples.size(), out.ends_with(".mp4") ? 7u : 8u);
            std::ranges::sort(samples);
            EXPECT_EQ(std::ranges::adjacent_find(samples, [](double a, double b) { return b - a < 0.039; }),
                      samples.end());
        }
    }
}

// An AVI file, and an MP4 file of packed B-VOPs, time the VOPs in the order of decoding, so an I-VOP is shown after
// the B-VOPs decoded behind it: a copy that seeks starts at the last one shown by the seek time, not at the last
// decoded by then. A packed file may flag the uncoded VOP that marks an I-VOP's time as a key; it has no picture to
// start from. An MP4 copy presents from the picture shown at the seek time, a transport stream from its key picture.
// The judge shows the pictures of an AVI file a period later than a copy from its start does.
TEST_F(Mpeg4VideoJobs, ACopyThatSeeksStartsAtTheLastKeyVopShownByTheSeekTime) {
    const std::string unpacked = dir_ / "unpacked.avi", packed = dir_ / "packed.avi", remuxed = dir_ / "packed.mp4";
    ffmpeg(judge_input_ + " -bf 2 -g 6 -q:v 3 -c:v mpeg4 " + unpacked);
    ffmpeg(judge_input_ + " -bf 2 -g 6 -b:v 300k -c:v libxvid " + packed);
    ffmpeg("-i " + packed + " -c copy " + remuxed);
    for (const std::string& in : {unpacked, packed, remuxed}) {
        const std::string whole = dir_ / "whole.mp4";
        ASSERT_TRUE(transcode("--force --video copy " + in + " " + whole).silent_success());
        const std::vector<std::string> shown = ffmpeg_picture_hashes_from(whole, 0);
        for (const double seek : {0.21, 0.3}) {
            for (const std::string& out : {dir_ / "out.mp4", dir_ / "out.ts"}) {
                SCOPED_TRACE(in + " from " + std::to_string(seek) + " into " + out);
                ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --video copy " + in + " " + out)
                                .silent_success());
                const std::vector<std::string> from_seek = ffmpeg_picture_hashes_from(whole, seek);
                const std::vector<std::string> copied = picture_hashes(out);
                if (out.ends_with(".mp4")) {
                    EXPECT_EQ(copied, from_seek);
                } else {
                    EXPECT_GE(copied.size(), from_seek.size());
                    EXPECT_TRUE(copied.size() <= shown.size() &&
                                std::ranges::equal(std::span(shown).last(copied.size()), copied));
                }
            }
        }
    }
}

// A file cut within an open group begins with B-VOPs that predict from a VOP before the cut: they are not shown, but
// they keep the times of the samples that they were decoded from, and the pictures after them keep theirs, where the
// first had taken the earliest time and left a gap behind it.
TEST_F(Mpeg4VideoJobs, BVopsLeftWithoutTheirPastReferenceByACutKeepTheirPlaces) {
    const std::string whole = dir_ / "open.avi", cut = dir_ / "cut.avi";
    ffmpeg(judge_input_ + " -bf 2 -g 6 -q:v 3 -c:v mpeg4 " + whole);
    ffmpeg("-ss 0.3 -i " + whole + " -c copy " + cut);
    const std::vector<Packet> pictures = pull_pictures(cut);
    const std::vector<FrameListing::Row> judged = ffmpeg_frame_listing("-i " + cut + " -vsync passthrough").rows;
    ASSERT_EQ(pictures.size(), judged.size());
    ASSERT_GE(pictures.size(), 4u);
    for (size_t n = 1; n < pictures.size(); ++n)
        EXPECT_NEAR(pictures[n].start_time - pictures[n - 1].start_time, 0.04, 1e-4) << n;
    EXPECT_NEAR(pictures.front().start_time, 0.08, 1e-4);
}

// A P-VOP whose macroblocks all copy the reference is still coded as one: for a VOP that is not coded, decoders show
// no picture, and a still lost all of its pictures but the first.
TEST_F(Mpeg4VideoJobs, EveryPictureOfAStillIsShown) {
    const std::string still = dir_ / "still.mp4";
    ffmpeg("-f lavfi -i color=gray:s=176x144:r=25:d=1 -c:v libx264 " + still);
    for (const std::string& out : {dir_ / "out.mp4", dir_ / "out.ts"}) {
        SCOPED_TRACE(out);
        ASSERT_TRUE(transcode("--force --video mpeg4 " + still + " " + out).silent_success());
        EXPECT_EQ(picture_hashes(out).size(), 25u);
    }
}

TEST_F(Mpeg4VideoJobs, EachEncoderWritesAStreamThatBothDecodersPlay) {
    using namespace StreamType;
    for (const auto& [codec, type, name] :
         {std::tuple(Mpeg4Video, Mp4, "out.mp4"), {H263, H263, "out.h263"}, {H261, H261, "out.h261"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ / name;
        // At a rate that each of them codes, so that no picture is repeated.
        ASSERT_EQ(
            run(file_socket(input_, {raw_video(176, 144, 30000.0 / 1001)}), file_socket(path, {video_of(codec)}, type)),
            kSuccess);
        const Bytes judged = ffmpeg("-i " + path + " -vsync 0 -f rawvideo -");
        EXPECT_GT(psnr(clip_.bytes, judged), 33);
        EXPECT_GE(worst_frame_psnr(judged, joined(pull_pictures(path, type)), clip_.frame_size()), 52);
    }
}

// A refusal of H.263 names the annex that the decoder doesn't read, so that the host knows what to ask for.
TEST_F(Mpeg4VideoJobs, H263OfAnAnnexThatIsNotDecodedHereFailsNamingIt) {
    const std::string sliced = dir_ / "sliced.avi";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.2 -c:v h263p -structured_slices 1 " + sliced);
    const Bytes stream = read_file(sliced);
    // The first picture header; its optional modes (OPPTYPE, 5.1.4.2) begin 45 bits after its start code.
    const std::string_view movi = "movi";
    size_t at = std::search(stream.begin(), stream.end(), movi.begin(), movi.end()) - stream.begin();
    while (at + 2 < stream.size() && !(stream[at] == 0 && stream[at + 1] == 0 && (stream[at + 2] & 0xFC) == 0x80)) ++at;
    ASSERT_LT(at + 8, stream.size());
    enum Mode { kArithmetic = 1, kSlices = 5, kSegments = 7 };
    const auto mode_bit = [&](int mode) { return std::pair{at + (45 + mode) / 8, uint8_t(0x80 >> (45 + mode) % 8)}; };
    const auto is_set = [&](int mode) { return (stream[mode_bit(mode).first] & mode_bit(mode).second) != 0; };
    ASSERT_TRUE(is_set(kSlices) && !is_set(kArithmetic) && !is_set(kSegments));
    const auto toggled = [&](std::initializer_list<int> modes) {
        Bytes patched = stream;
        for (const int mode : modes) patched[mode_bit(mode).first] ^= mode_bit(mode).second;
        return patched;
    };
    for (const auto& [name, bytes, annex] :
         {std::tuple<std::string, Bytes, std::string>{"sliced.avi", stream, "the slice structured mode (Annex K)"},
          {"segments.avi", toggled({kSlices, kSegments}), "independent segment decoding (Annex R)"},
          {"arithmetic.avi", toggled({kSlices, kArithmetic}), "syntax-based arithmetic coding (Annex E)"}}) {
        SCOPED_TRACE(name);
        const std::string out = dir_ / "out.mp4";
        const std::string in = dir_.write(name, bytes);
        EXPECT_TRUE(refused(
            transcode("--force --video h264 " + in + " " + out),
            {"Unsupported format/operation (Input #0 (" + in +
             ") stream #0 (video H.263) can't be decoded. Pictures coded with " + annex + " are not decoded here.)"},
            out));
    }
}

// A receiver that checks the level before it decodes takes it from the visual object sequence.
TEST_F(Mpeg4VideoJobs, ProbeReadsTheLevelThatTheStreamKeeps) {
    for (const auto& [scan, pin, expected] :
         {std::tuple{"progressive", "mpeg4", "Simple Profile,2"},
          {"progressive", "mpeg4,size=352x288,rate=30,bitrate=600000", "Simple Profile,4"},
          {"progressive", "mpeg4,size=1280x720,bitrate=3000000", "Simple Profile,6"},
          {"tff", "mpeg4", "Advanced Simple Profile,1"}}) {
        SCOPED_TRACE(pin);
        const std::string out = dir_ / "out.m4v";
        const auto result = transcode("--force --input-video raw,size=176x144,rate=25,scan=" + std::string(scan) +
                                      " --output-type mpeg4 --video " + pin + " " + input_ + " " + out);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe("-show_entries stream=profile,level -of csv=p=0 " + out), expected);
    }
}

TEST_F(Mpeg4VideoJobs, InterlacedInputIsAdvancedSimpleOrRefused) {
    const std::string input = "--input-video raw,size=176x144,rate=25,scan=bff,aspect=16:9 " + input_;
    ASSERT_TRUE(transcode("--video mpeg4 " + input + " " + dir_ / "out.mp4").silent_success());
    EXPECT_EQ(ffprobe("-show_entries stream=profile,display_aspect_ratio -of csv=p=0 " + dir_ / "out.mp4"),
              "Advanced Simple Profile,16:9");
    for (const char* scan : {"bff", "progressive"}) {
        const auto result = transcode("--force --output-type h263 --video h263,scan=" + std::string(scan) + " " +
                                      input + " " + dir_ / "out.h263");
        EXPECT_EQ(result.silent_success(), scan[0] == 'p') << result.messages;
    }
}

// Only a VOP tells which field comes first; a transport stream's layer header alone had made every interlaced stream
// top field first, so that bottom-first pictures coded anew were shown with their fields swapped.
TEST_F(Mpeg4VideoJobs, TheFieldOrderOfAStreamIsThatOfItsPlanesInEveryContainer) {
    for (const std::string scan : {"tff", "bff"}) {
        for (const char* container : {"ts", "mp4"}) {
            SCOPED_TRACE(scan + " in " + container);
            const std::string coded = dir_ / (scan + "." + container),
                              recoded = dir_ / (scan + "-" + container + ".m2v");
            ASSERT_TRUE(transcode("--input-video raw,size=176x144,rate=25,scan=" + scan +
                                  " --video mpeg4,scan=" + scan + " " + input_ + " " + coded)
                            .silent_success());
            EXPECT_NE(probe(coded).text().find("scan=" + scan), std::string::npos) << probe(coded).text();
            ASSERT_TRUE(transcode("--video mpeg2 " + coded + " " + recoded).silent_success());
            EXPECT_EQ(ffprobe("-show_entries stream=field_order -of csv=p=0 " + recoded),
                      scan.substr(0, 1) + scan[0] + ",");
        }
    }
}

// Where a copy begins in a later part of a joined stream, as a seek makes it, that part's own layer header describes
// its pictures (here another size), and the first part's, which the container keeps apart, must not go in front of it.
TEST_F(Mpeg4VideoJobs, ACopyThatBeginsInALaterPartKeepsThatPartsOwnLayerHeader) {
    const Bytes first = ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v mpeg4 -g 100 -f m4v -");
    const Bytes second = ffmpeg("-f lavfi -i testsrc=s=128x96:r=25:d=1 -c:v mpeg4 -g 12 -f m4v -");
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    const std::string joined = dir_.write("joined.m4v", whole), later = dir_.write("later.m4v", second);
    for (const char* container : {"mp4", "avi"}) {
        const std::string in = dir_ / ("in." + std::string(container));
        ffmpeg("-r 25 -f m4v -i " + joined + " -c:v copy " + in);
        for (const auto& [seek, expected] : {std::pair{"0", joined}, {"1.1", later}}) {
            for (const std::string output : {"ts", "mp4"}) {
                const std::string out = in + "-" + seek + "." + output;
                SCOPED_TRACE(out);
                ASSERT_TRUE(
                    transcode("--seek " + std::string(seek) + " --video copy " + in + " " + out).silent_success());
                // The copy starts at the key picture at 1 s; an MP4 file presents it from the one shown at 1.1 s.
                const Bytes pictures = ffmpeg_decode_video(expected, "-f m4v");
                const size_t left_out = output == "mp4" && seek == std::string("1.1") ? 2 * 128 * 96 * 3 / 2 : 0;
                EXPECT_TRUE(ffmpeg_decode_video(out) == Bytes(pictures.begin() + left_out, pictures.end()));
                // A transport stream carries the headers among the pictures, as they came.
                if (output == "ts") {
                    EXPECT_TRUE(ffmpeg("-i " + out + " -c:v copy -f m4v -") == read_file(expected));
                }
            }
        }
    }
}

// Encoders repeat their headers before key pictures; damage to a repeated one had failed the whole job, whether it
// broke the header or made it read as tools that aren't decoded here. The pictures after it decode by the header
// before, the same as without the damage (the judge loses the picture after it).
TEST_F(Mpeg4VideoJobs, ARepeatedLayerHeaderThatDamageBrokeCostsNoPicture) {
    const Bytes part = ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v mpeg4 -g 12 -f m4v -");
    Bytes joined = part;
    joined.insert(joined.end(), part.begin(), part.end());
    const std::string clean = dir_.write("clean.m4v", joined);
    ASSERT_TRUE(transcode("--input-type mpeg4 --video raw " + clean + " " + clean + ".yuv").silent_success());
    const uint8_t layer_code[] = {0, 0, 1, 0x20};
    const auto at = std::search(joined.begin() + static_cast<ptrdiff_t>(part.size()), joined.end(),
                                std::begin(layer_code), std::end(layer_code)) -
                    joined.begin();
    ASSERT_LT(at, std::ssize(joined));
    using Spoil = void (*)(uint8_t * layer);
    // Its marker bits among others (ISO/IEC 14496-2 6.2.3); its chroma_format, 1 for 4:2:0, made 0, which is
    // reserved (6.3.3; ffmpeg writes the layer's control parameters).
    for (const Spoil spoil : {Spoil{[](uint8_t* layer) { std::fill(layer + 6, layer + 12, uint8_t{0}); }},
                              Spoil{[](uint8_t* layer) { layer[6] ^= 0x01; }}}) {
        Bytes bytes = joined;
        spoil(&bytes[static_cast<size_t>(at)]);
        const std::string spoilt = dir_.write("spoilt.m4v", bytes);
        ASSERT_TRUE(
            transcode("--force --input-type mpeg4 --video raw " + spoilt + " " + spoilt + ".yuv").silent_success());
        EXPECT_EQ(read_file(spoilt + ".yuv").size(), 50u * 96 * 64 * 3 / 2);
        EXPECT_TRUE(read_file(spoilt + ".yuv") == read_file(clean + ".yuv"));
    }
}

// The first layer header of an elementary stream, which damage changed in one bit, stands in front of the planes up to
// the repeat in front of the next group, which decode by that repeat where the first can't be read whole, or where it
// reads as another layer that both repeats behind it contradict. Those planes had been lost with success, 13 of 25, or
// the job failed; every plane now decodes as from the clean stream, and each copy carries the repeat in its place.
TEST_F(Mpeg4VideoJobs, AFirstLayerHeaderThatDamageChangedDecodesByItsRepeat) {
    const Bytes clean_bytes = ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v mpeg4 -bf 2 -g 12 -f m4v -");
    const std::string clean = dir_.write("clean.m4v", clean_bytes);
    ASSERT_TRUE(transcode("--input-type mpeg4 --video raw " + clean + " " + clean + ".yuv").silent_success());
    const Bytes judged = ffmpeg_decode_video(clean);
    const uint8_t layer_code[] = {0, 0, 1, 0x20};
    const auto layer = static_cast<size_t>(
        std::search(clean_bytes.begin(), clean_bytes.end(), std::begin(layer_code), std::end(layer_code)) -
        clean_bytes.begin());
    ASSERT_LT(layer, clean_bytes.size());
    // Bits counted behind the start code (ISO/IEC 14496-2 6.2.3), in the layer that the judge writes: it has an
    // identifier and control parameters without vbv_parameters, and a rate of no fixed increment.
    const struct {
        const char* name;
        int bit;
    } kDamages[] = {{"is_object_layer_identifier cleared", 9},
                    {"vol_control_parameters cleared", 21},
                    {"vbv_parameters set", 25},
                    {"marker behind the shape", 28},
                    {"a bit of the width", 55},
                    {"a bit of the height", 70},
                    {"marker behind the height", 75}};
    for (const auto& [name, bit] : kDamages) {
        SCOPED_TRACE(name);
        Bytes bytes = clean_bytes;
        bytes.at(layer + 4 + bit / 8) ^= static_cast<uint8_t>(0x80 >> bit % 8);
        const std::string spoilt = dir_.write("spoilt.m4v", bytes);
        ASSERT_TRUE(
            transcode("--force --input-type mpeg4 --video raw " + spoilt + " " + spoilt + ".yuv").silent_success());
        EXPECT_TRUE(read_file(spoilt + ".yuv") == read_file(clean + ".yuv"));
        for (const std::string copy : {"copy.m4v", "copy.ts", "copy.mp4"}) {
            ASSERT_TRUE(
                transcode("--force --input-type mpeg4 --video copy " + spoilt + " " + dir_ / copy).silent_success())
                << copy;
            EXPECT_TRUE(ffmpeg_decode_video(dir_ / copy) == judged) << copy;
        }
    }
    // A repeat may clear random_accessible_vol (6.3.3): a first header that sets it, and reads whole, stays.
    Bytes random_access = clean_bytes;
    random_access.at(layer + 4) |= 0x80;
    const std::string first = dir_.write("random-access.m4v", random_access), copy = dir_ / "copy.m4v";
    ASSERT_TRUE(transcode("--force --input-type mpeg4 --output-type mpeg4 --video copy " + first + " " + copy)
                    .silent_success());
    EXPECT_TRUE(read_file(copy) == random_access);
}

// A visual object header whose visual_object_type damage changed from video hid the layer behind it, and the pictures
// up to the next repeated layer header were lost with success: 13 of 25. The layer's own start code says that the
// object is video (ISO/IEC 14496-2 6.2.2): the pictures decode as from the clean stream, as the judge decodes them.
TEST_F(Mpeg4VideoJobs, AVisualObjectHeaderThatDamageBrokeHidesNoLayer) {
    const Bytes clean_bytes = ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v mpeg4 -g 12 -f m4v -");
    const std::string clean = dir_.write("clean.m4v", clean_bytes);
    ASSERT_TRUE(transcode("--input-type mpeg4 --video raw " + clean + " " + clean + ".yuv").silent_success());
    const uint8_t object_code[] = {0, 0, 1, 0xB5};
    const auto at = static_cast<size_t>(
        std::search(clean_bytes.begin(), clean_bytes.end(), std::begin(object_code), std::end(object_code)) -
        clean_bytes.begin());
    ASSERT_LT(at + 6, clean_bytes.size());
    // Behind is_visual_object_identifier, and the version and priority that it announces, stands the type's nibble;
    // 2 is still texture.
    Bytes bytes = clean_bytes;
    if (bytes[at + 4] & 0x80)
        bytes[at + 5] = static_cast<uint8_t>((bytes[at + 5] & 0x0F) | 0x20);
    else
        bytes[at + 4] = static_cast<uint8_t>((bytes[at + 4] & 0x87) | 0x10);
    const std::string spoilt = dir_.write("spoilt.m4v", bytes);
    ASSERT_TRUE(transcode("--input-type mpeg4 --video raw " + spoilt + " " + spoilt + ".yuv").silent_success());
    EXPECT_EQ(read_file(spoilt + ".yuv").size(), 25u * 96 * 64 * 3 / 2);
    EXPECT_TRUE(read_file(spoilt + ".yuv") == read_file(clean + ".yuv"));
}

// A receiver joins a transport stream where it tunes in, and decodes from the next key picture on. Its stream's
// configuration has to stand in front of each, in MPEG-4 Visual as in H.264, also where the input keeps it apart or
// has it only in front of its first picture, as our encoder writes it (an I-VOP every 300 pictures).
TEST_F(Mpeg4VideoJobs, ATransportStreamJoinedHalfwayDecodesFromTheNextKeyPicture) {
    for (const auto& [coding, name] : {std::pair{"-c:v libx264 -g 25", "h264.mp4"},
                                       {"-c:v mpeg4 -g 25 -bf 2", "mpeg4.mp4"},
                                       {"-c:v mpeg4 -g 25 -flags +global_header", "mpeg4.avi"},
                                       {"-c:v libx264", "raw.mp4"}}) {
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=100:d=4 " + std::string(coding) + " " + dir_ / name);
    }
    ASSERT_TRUE(
        transcode("--video mpeg4 --output-type mpeg4 " + dir_ / "raw.mp4" + " " + dir_ / "ours.m4v").silent_success());
    for (const auto& [input, options] : {std::pair{"h264.mp4", "--video copy"},
                                         {"mpeg4.mp4", "--video copy"},
                                         {"mpeg4.avi", "--video copy"},
                                         {"raw.mp4", "--video mpeg4"},
                                         {"ours.m4v", "--input-type mpeg4 --video copy"}}) {
        const std::string in = dir_ / input, out = in + ".ts";
        SCOPED_TRACE(out);
        ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + out).silent_success());

        const Bytes whole = read_file(out);
        const size_t cut = whole.size() / 2 / kTransportPacketSize * kTransportPacketSize;
        const std::string joined = dir_.write(std::string(input) + "-joined.ts", std::span(whole).subspan(cut));
        // The pictures shown from the first key picture whose packets begin behind the cut.
        std::istringstream frames(
            ffprobe("-select_streams v -show_entries frame=key_frame,pkt_pos -of csv=p=0 " + out));
        size_t first = 0;
        for (std::string line; std::getline(frames, line);) {
            size_t key = 0, position = 0;
            if (std::sscanf(line.c_str(), "%zu,%zu", &key, &position) != 2) continue;  // Side data of a frame
            if (key && position >= cut) break;
            ++first;
        }
        const std::vector<std::string> shown = picture_hashes(out);
        ASSERT_LT(first, shown.size());
        const std::vector<std::string> expected(shown.begin() + static_cast<ptrdiff_t>(first), shown.end());
        const std::vector<std::string> decoded = picture_hashes(joined);
        ASSERT_GE(decoded.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.end() - std::ssize(expected)));
    }
}

// The headers of a sequence, an object, a layer and a group of VOPs belong to the VOP behind them (ISO/IEC 14496-2
// 6.2.1), so a sample that a player seeks to begins with them, and no sample ends with the headers of the next. Our
// encoder writes a group header in front of each I-VOP and the configuration in front of the first, and its
// transport stream repeats the configuration; the elementary and the transport stream readers cut the samples.
TEST_F(Mpeg4VideoJobs, AnMp4CopysSamplesBeginWithTheHeadersOfTheirVop) {
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=100:d=4 -c:v libx264 " + dir_ / "raw.mp4");
    const std::string m4v = dir_ / "ours.m4v", ts = dir_ / "ours.ts";
    ASSERT_TRUE(transcode("--video mpeg4 --output-type mpeg4 " + dir_ / "raw.mp4" + " " + m4v).silent_success());
    ASSERT_TRUE(transcode("--input-type mpeg4 --video copy " + m4v + " " + ts).silent_success());
    const auto is_header = [](uint8_t code) { return code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5; };
    for (const auto& [input, options] : {std::pair{m4v, "--input-type mpeg4"}, {ts, ""}}) {
        const std::string out = input + ".mp4";
        SCOPED_TRACE(out);
        ASSERT_TRUE(transcode(std::string(options) + " --video copy " + input + " " + out).silent_success());
        // ffprobe's dump of each sample: its flags, then lines of 16 bytes in groups of two, then the same as text.
        std::istringstream dump(ffprobe("-select_streams v -show_data -show_entries packet=flags,data " + out));
        std::vector<std::pair<bool, Bytes>> samples;
        for (std::string line; std::getline(dump, line);) {
            if (line.starts_with("flags=")) samples.push_back({line.find('K') != std::string::npos, {}});
            if (samples.empty() || line.size() < 10 || line[8] != ':') continue;
            std::string hex = line.substr(10, line.find("  ", 10) - 10);
            std::erase(hex, ' ');
            for (size_t at = 0; at + 2 <= hex.size(); at += 2)
                samples.back().second.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
        }
        // The start codes of the samples that begin with a VOP though they are sync samples, or that have a header
        // behind a VOP, as "sample: codes".
        std::vector<std::string> misplaced;
        int sync_samples = 0;
        for (size_t index = 0; index < samples.size(); ++index) {
            const auto& [sync, bytes] = samples[index];
            std::string codes;
            bool behind_vop = false, wrong = false;
            for (size_t at = 0; at + 3 < bytes.size(); ++at) {
                if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
                const uint8_t code = bytes[at + 3];
                wrong |= (codes.empty() && sync && code == 0xB6) || (behind_vop && is_header(code));
                behind_vop |= code == 0xB6;
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x ", code);
                codes += hex;
            }
            sync_samples += sync;
            if (wrong) misplaced.push_back(std::to_string(index) + ": " + codes);
        }
        EXPECT_EQ(sync_samples, 2);
        EXPECT_THAT(misplaced, testing::IsEmpty());
    }
}

/// `stream` with each run of bits equal to `from` that begins within a video object layer header made `to`, which has
/// as many bits; the runs are strings of '0' and '1'.
Bytes with_layer_bits(const Bytes& stream, const std::string& from, const std::string& to) {
    constexpr size_t kLayerBits = 160;
    std::string bits;
    for (const uint8_t byte : stream)
        for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit & 1) ? '1' : '0';
    for (size_t at = 0; at + 4 <= stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1 || (stream[at + 3] & 0xF0) != 0x20) continue;
        const size_t found = bits.find(from, 8 * (at + 4));
        if (found < 8 * (at + 4) + kLayerBits) bits.replace(found, from.size(), to);
    }
    Bytes patched(stream.size());
    for (size_t at = 0; at < patched.size(); ++at)
        patched[at] = static_cast<uint8_t>(std::stoi(bits.substr(8 * at, 8), nullptr, 2));
    return patched;
}

std::string bits_of(int value, int width) {
    std::string bits;
    for (int bit = width - 1; bit >= 0; --bit) bits += (value >> bit & 1) ? '1' : '0';
    return bits;
}

// A layer header that damage made declare 8190x8190 pixels over VOPs of 176x144 had its pictures made at that size,
// 1.2 GB with the decoder's threads, and "decoded" with success. Until a VOP has backed the size, one whose bytes
// can't code the layer's macroblocks is refused with both. A layer of another shape than rectangular is named by it.
/// The peak resident memory, in KiB, of the processes that `job` starts, measured in a process of its own so that
/// no job run before it counts. A process starts as a copy of the one that made it, so the figure is never below
/// this process's own size at the time: see `own_peak_kib`.
long own_peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long peak_kib_of_jobs_in(const std::function<void()>& job) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        job();
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const long kib = usage.ru_maxrss;
        _exit(write(ends[1], &kib, sizeof kib) == sizeof kib ? 0 : 1);
    }
    close(ends[1]);
    long kib = -1;
    if (pid < 0 || read(ends[0], &kib, sizeof kib) != sizeof kib) kib = -1;
    close(ends[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return kib;
}

TEST_F(Mpeg4VideoJobs, ALayerThatPromisesWhatItsVopsDontHoldIsRefusedByIt) {
    const std::string size = "1" + bits_of(176, 13) + "1" + bits_of(144, 13) + "1";
    const std::string huge = "1" + bits_of(8190, 13) + "1" + bits_of(8190, 13) + "1";
    // video_object_layer_shape, in front of a marker and vop_time_increment_resolution (ISO/IEC 14496-2 6.2.3).
    const std::string shape = "1" + bits_of(25, 16) + "1";
    const std::string huge_end =
        " can't code the 8190x8190 pixels (262144 macroblocks) that its video object layer declares: each macroblock "
        "takes at least ";
    struct Case {
        const char* containers;
        std::string from, to;
        bool begins_with_a_p_vop;  ///< As a cut stream does: its first VOP is left out.
        std::string message_start, message_end;
        bool is_decoding = true;  ///< The decoder refuses it, as the stream of the input's file.
    };
    const Case cases[] = {
        {"m4v avi", size, huge, false, "An intra VOP of ", huge_end + "4 bits.)"},
        {"m4v", size, huge, true, "A predicted VOP of ", huge_end + "1 bit.)"},
        // An elementary file of such a layer is MPEG-4 Visual still, refused by its shape as in a container.
        {"m4v avi", "00" + shape, "01" + shape, false, "Unsupported format/operation (",
         "The video object layer is of binary shape (video_object_layer_shape 1); only rectangular layers are decoded "
         "here.)",
         false},
    };
    for (const std::string container : {"m4v", "avi"}) {
        const std::string clean = dir_ / ("clean." + container);
        ffmpeg(judge_input_ + " -c:v mpeg4 -g 25 -q:v 3 -frames 4 -f " + container + " " + clean);
        for (const Case& test : cases) {
            if (std::string(test.containers).find(container) == std::string::npos) continue;
            Bytes patched = with_layer_bits(read_file(clean), test.from, test.to);
            if (test.begins_with_a_p_vop) {
                const uint8_t vop[] = {0, 0, 1, 0xB6};
                const auto first = std::search(patched.begin(), patched.end(), std::begin(vop), std::end(vop));
                patched.erase(first, std::search(first + 4, patched.end(), std::begin(vop), std::end(vop)));
            }
            const std::string in = dir_.write("in." + container, patched), out = dir_ / "out.yuv";
            SCOPED_TRACE(in + ": " + test.message_start);
            std::filesystem::remove(out);
            const CommandResult result =
                transcode("--force --input-type " + (container == "m4v" ? "mpeg4" : container) +
                          " --video raw,size=176x144 " + in + " " + out);
            const std::string start = test.is_decoding ? "Invalid stream (Input #0 (" + in +
                                                             ") stream #0 (video MPEG4_Video) can't be decoded. " +
                                                             test.message_start
                                                       : test.message_start;
            EXPECT_TRUE(refused(result, {start, test.message_end}, out));

            if (container == "avi" && test.to == huge && !test.begins_with_a_p_vop) {
                // Refused before any picture of the declared size is made: a few megabytes, where the pictures of
                // 8190x8190 took hundreds. A test process that has grown past the bound (as under the address
                // sanitizer) raises the floor of what can be told.
                const std::string job = "--force --input-type avi --video raw,size=176x144 " + in + " " + out;
                const long peak = peak_kib_of_jobs_in([&] { transcode(job); });
                EXPECT_GT(peak, 0);
                EXPECT_LE(peak, std::max(200'000L, own_peak_kib())) << "KiB";
            }
        }
    }
}

}  // namespace
}  // namespace jobs
