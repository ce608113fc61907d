// What the transport and program streams we write hold for readers stricter than ffmpeg: hardware demultiplexers and
// set-top boxes, which recover the clock from the clock references, and players that pace their reading of a program
// stream by its clock and rates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "jobs/support/job.h"
#include "jobs/support/program_rules.h"
#include "jobs/support/transport_rules.h"

namespace jobs {
namespace {

using testing::Each;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";

/// The program_mux_rate of every pack and the rate_bound of the first system header, in bits a second, of either
/// syntax.
struct Rates {
    std::set<int64_t> packs;
    int64_t bound = 0;
};
Rates read_rates(const std::vector<uint8_t>& stream) {
    Rates rates;
    for (size_t at = 0; at + 14 <= stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
        const uint8_t* rate = &stream[at + 6];
        if (stream[at + 3] == 0xBB && rates.bound == 0)
            rates.bound = (int64_t{rate[0] & 0x7F} << 15 | rate[1] << 7 | rate[2] >> 1) * 400;
        if (stream[at + 3] != 0xBA) continue;
        const bool is_mpeg2 = stream[at + 4] >> 6 == 1;
        rate = &stream[at + (is_mpeg2 ? 10 : 9)];
        rates.packs.insert((is_mpeg2 ? int64_t{rate[0]} << 14 | rate[1] << 6 | rate[2] >> 2
                                     : int64_t{rate[0] & 0x7F} << 15 | rate[1] << 7 | rate[2] >> 1) *
                           400);
    }
    return rates;
}

/// Makes `input_name` by the judge's `made_by`, runs the job of `options` on it into a transport stream, and expects
/// every rule and buffer of its receivers kept.
void expect_receivers_hold_transport_stream(const std::string& made_by, const std::string& input_name,
                                            const std::string& options) {
    const TempDir dir;
    const std::string input = dir / input_name, output = dir / "out.ts";
    ffmpeg(made_by + " " + input);
    ASSERT_TRUE(transcode(options + " " + input + " " + output).silent_success());
    const TransportReading written = read_strictly(read_file(output));
    EXPECT_THAT(written.faults, IsEmpty());
    EXPECT_THAT(written.buffer_faults, IsEmpty());
}

// Copies and codings anew, at an ordinary rate, at a high one, and at four pictures a second, whose pictures lie a
// quarter of a second apart: between them, packets of their own carry the clock. Those at four a second are of the
// lowest level, whose buffer takes longer to fill than the clock usually leads the time stamps. Sound coded anew into
// BDAV is PCM in the discs' form. MPEG-2 video of a fixed quantiser states a VBV buffer of 6 kB that its pictures
// outgrow: a receiver of its level holds them.
TEST(StrictReaders, TransportStreamsKeepTheRulesOfReceivers) {
    constexpr bool kCopy = true, kCoded = false;
    for (const auto& [codecs, to, is_copy] :
         {std::tuple{"-c:v libx264 -bf 2 -g 10 -c:a aac", "out.ts", kCopy},
          {"-c:v libx264 -bf 2 -c:a aac", "out.ts", kCoded},
          {"-c:v libx264 -b:v 8M -maxrate 8M -bufsize 8M -c:a aac", "out.ts", kCopy},
          {"-c:v mpeg2video -bf 2 -b:v 2M -maxrate 2M -bufsize 1835k -c:a mp2", "out.ts", kCopy},
          {"-c:v mpeg2video -q:v 2 -c:a mp2", "out.ts", kCopy},
          {"-c:v mpeg4 -bf 2 -c:a mp2", "out.ts", kCopy},
          {"-c:v libx264 -bf 2 -g 10 -c:a ac3", "out.m2ts", kCopy},
          {"-c:v libx264 -c:a aac", "out.m2ts", kCoded},
          {"-c:v libx264 -b:v 8M -maxrate 8M -bufsize 8M -c:a ac3", "out.m2ts", kCopy},
          {"-r 4 -c:v libx264 -an", "out.ts", kCopy},
          {"-r 4 -c:v libx264 -an", "out.ts", kCoded}}) {
        SCOPED_TRACE(std::string(codecs) + " into " + to + (is_copy ? " copied" : " coded anew"));
        const TempDir dir;
        const std::string input = dir / "in.ts", output = dir / to;
        ffmpeg(kInputs + codecs + " " + input);
        const bool has_sound = !std::string(codecs).ends_with("-an");
        Pins coded = {video_of(StreamType::H264)};
        if (has_sound) coded.push_back(audio_of(to == std::string("out.ts") ? StreamType::Aac : StreamType::Lpcm));
        const Pins copied = has_sound ? copies() : Pins{video_of(StreamType::Unknown)};
        ASSERT_EQ(run(file_socket(input), file_socket(output, is_copy ? copied : coded)), kSuccess);
        const TransportReading written = read_strictly(read_file(output), output.ends_with(".m2ts") ? 192 : 188);
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, IsEmpty());
    }
}

// A receiver places the packets between two clock references evenly between them, where the multiplexer sends them
// when each stream's buffers have room and its times call for them: packets that pause, and hurry on, would come early
// or late by as much as the pause. Sound that waits for room in its small buffer once the few pictures have ended, with
// the clock references 40 ms apart that fill the wait; sound half a second before the first picture, whose packets had
// come before any clock reference; pictures a second apart, whose bytes follow their times past their decoding; and
// pictures of a disc's rate that fill their buffer and wait for room there, with PCM in the discs' form between their
// packets, where the line had brought the packets after the wait early and runs of them closer than TB passes them on;
// and pictures of a disc's rate and GOPs whose runs of packets, each within what TB holds, fill it together where
// single packets of PCM break them.
TEST(StrictReaders, TransportStreamsKeepTheirReceiversBuffersWhereThePacketsPause) {
    for (const auto& [made_by, input_name, to] :
         {std::tuple{"-f lavfi -i testsrc2=s=640x360:r=30:d=0.1 -itsoffset 0.1 -f lavfi -i sine=r=44100:d=0.3 -ac 1 "
                     "-c:v libx264 -bf 2 -c:a mp2 -b:a 384k",
                     "in.ts", "out.ts"},
          {"-itsoffset 0.5 -f lavfi -i testsrc2=s=352x288:r=25:d=1 -f lavfi -i sine=r=48000:d=1.5 -ac 2 -c:v libx264 "
           "-c:a mp2",
           "in.ts", "out.ts"},
          {"-f lavfi -i testsrc2=s=176x144:r=1:d=5 -c:v libx264", "in.mp4", "out.ts"},
          {"-f lavfi -i testsrc2=s=720x480:r=30000/1001:d=2,noise=alls=30:allf=t -f lavfi -i sine=r=48000:d=2 -ac 2 "
           "-c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -c:a pcm_s16be -f vob",
           "in.vob", "out.ts"},
          {"-f lavfi -i testsrc2=s=720x576:r=25:d=2,noise=alls=60:allf=t -f lavfi -i sine=r=48000:d=2 -ac 2 "
           "-c:v mpeg2video -b:v 9M -maxrate 9.8M -bufsize 1835k -g 15 -c:a pcm_s16be -f vob",
           "in.vob", "out.ts"},
          {"-f lavfi -i testsrc2=s=176x144:r=1:d=5 -c:v libx264", "in.mp4", "out.m2ts"}}) {
        SCOPED_TRACE(std::string(made_by) + " into " + to);
        const TempDir dir;
        const std::string input = dir / input_name, output = dir / to;
        ffmpeg(std::string(made_by) + " " + input);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
        const TransportReading written = read_strictly(read_file(output), output.ends_with(".m2ts") ? 192 : 188);
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, IsEmpty());
    }
}

// Pictures far beyond their level's rate (some 11 Mbit/s of noise labelled level 1.2, of 384 kbit/s) fall behind at
// the pace of that level's receiver. Sent at it, their packets came at their latest, and then, where the next picture
// would have come after its decoding, all at once, through a TB that they overflow: the clock line ended at nearly
// every packet, 6981 clock references in 7816 packets. A receiver that plays them drains as fast as they need, and the
// clock goes at its usual interval, a reference with each picture or in the 40 ms that fill a gap.
TEST(StrictReaders, PicturesBeyondTheirLevelCarryTheClockAtTheUsualInterval) {
    const TempDir dir;
    const std::string input = dir / "in.mp4", output = dir / "out.ts";
    ffmpeg(
        "-f lavfi -i \"color=c=black:s=320x180:r=25:d=1,noise=alls=60:allf=t:enable='gte(t,0.2)'\" -f lavfi -i "
        "sine=r=48000:d=1 -c:v libx264 -qp 12 -c:a aac " +
        input);
    ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
    const TransportReading written = read_strictly(read_file(output));
    EXPECT_THAT(written.faults, IsEmpty());
    const std::vector<int64_t>& references = written.clock_references;
    ASSERT_GE(references.size(), 2u);
    const double seconds = static_cast<double>(references.back() - references.front()) / 27e6;
    EXPECT_LT(static_cast<double>(references.size() - 1), seconds / 0.02) << references.size() << " in " << seconds;
    EXPECT_EQ(ffprobe_picture_count(output), 25);
}

// A clip played three times over, as a looping writer joins it: at each join, the last frame of sound lasts a tick of
// its clock and the next begins behind it, so that two frames are decoded almost at once. A packet of sound sent early
// by more than that would pass both decodings, but only the packets whose clock lies shortly after them may: the
// clock went on with a reference in front of nearly every packet of sound from the first join to the end, some 1050 in
// 9.2 s, where the clip alone has 80 in 3.1 s, one with each picture.
TEST(StrictReaders, SoundFramesDecodedAlmostAtOnceAtAJoinLeaveTheClockAtTheUsualInterval) {
    const TempDir dir;
    const std::string clip = dir / "clip.mp4", input = dir / "in.mp4", output = dir / "out.ts";
    ffmpeg(kInputs + "-c:v libx264 -c:a aac " + clip);
    ffmpeg("-stream_loop 2 -i " + clip + " -c copy " + input);
    ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
    const TransportReading written = read_strictly(read_file(output));
    EXPECT_THAT(written.faults, IsEmpty());
    EXPECT_THAT(written.buffer_faults, IsEmpty());
    const std::vector<int64_t>& references = written.clock_references;
    ASSERT_GE(references.size(), 2u);
    const double seconds = static_cast<double>(references.back() - references.front()) / 27e6;
    EXPECT_LT(static_cast<double>(references.size() - 1), seconds / 0.03) << references.size() << " in " << seconds;
}

// Sound whose packets come at the pace at which its TB drains them, where the line of the clock would place them before
// it has room, goes where the line holds it, and so does that of the first frame, which no decoding before it holds
// back: each had a packet of the clock reference alone in front of it, 17 in 3 s, where the 5 that fill the interval
// once the pictures have ended are needed.
TEST(StrictReaders, SoundTakesNoClockReferenceOfItsOwnWhereItsBufferSetsItsPace) {
    const TempDir dir;
    const std::string input = dir / "in.ts", output = dir / "out.ts";
    ffmpeg(kInputs + "-c:v libx264 -c:a mp2 " + input);
    ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
    const TransportReading written = read_strictly(read_file(output));
    EXPECT_THAT(written.faults, IsEmpty());
    EXPECT_THAT(written.buffer_faults, IsEmpty());
    EXPECT_LE(written.lone_clock_references, 5);
}

// Pictures beyond their level (4 Mbit/s of noise labelled level 2.1) go one after another to catch up: each brought a
// clock reference a few milliseconds after the one before, 32 of 89 gaps under 5 ms, where the line of the clock goes
// on through them.
TEST(StrictReaders, PicturesThatCatchUpGoOnTheLineOfTheClock) {
    const TempDir dir;
    const std::string input = dir / "in.ts", output = dir / "out.ts";
    ffmpeg(
        "-f lavfi -i testsrc2=s=640x360:r=30:d=2,noise=alls=20:allf=t -f lavfi -i sine=r=44100:d=2 -c:v libx264 "
        "-b:v 4M -preset veryfast -level 2.1 -c:a mp2 " +
        input);
    ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
    const TransportReading written = read_strictly(read_file(output));
    EXPECT_THAT(written.faults, IsEmpty());
    const std::vector<int64_t>& references = written.clock_references;
    constexpr int64_t kClose = 27'000'000 / 200;
    int close = 0;
    for (size_t at = 1; at < references.size(); ++at) close += references[at] - references[at - 1] < kClose;
    EXPECT_LE(close, 1) << "of " << references.size() - 1;
}

// Silence with a tone: the bytes of the tone's frames come at many times the rate that the file states for the sound,
// which is no measure of how long a frame lasts. Copied, and coded anew, where the frames of silence that come first
// are a few bytes each: a packet may arrive up to the gap between two clock references before the multiplexer's
// clock for it, when the buffer still holds frames of the tone that leave in that time.
TEST(StrictReaders, SoundWhoseFramesOutgrowItsStatedRateArrivesBeforeItsTime) {
    struct Case {
        std::string input, pictures, codecs, options;
    };
    for (const auto& [input_name, pictures, codecs, options] :
         {Case{"in.mp4", "testsrc2=s=176x144:r=25:d=3", "-c:v libx264 -c:a aac", "--video copy --audio copy"},
          {"in.ts", "color=black:s=352x288:r=25:d=3,noise=alls=4:allf=t", "-c:v mpeg2video -b:v 2M -c:a mp2",
           "--video h264 --audio aac"}}) {
        SCOPED_TRACE(codecs + " " + options);
        const TempDir dir;
        const std::string input = dir / input_name, output = dir / "out.ts";
        ffmpeg("-f lavfi -i " + pictures + " -f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t,2,2.2)':s=48000:d=3\" " +
               "-ac 2 " + codecs + " " + input);
        ASSERT_TRUE(transcode(options + " " + input + " " + output).silent_success());
        const TransportReading written = read_strictly(read_file(output));
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, IsEmpty());
    }
}

// Sound that pauses for 1.5 s, as where a broadcast leaves it out for a while, copied: the frame in front of the pause
// lasted until the sound went on, so its bytes were spread over the pause, and its last packet arrived 1.3 s after its
// decoding, with the frames behind it overflowing B. AAC, MP2 and AC-3, and AC-3 in packets with arrival times.
TEST(StrictReaders, SoundInFrontOfAPauseArrivesByItsDecoding) {
    const std::string pausing =
        "-f lavfi -i testsrc2=s=320x240:r=25:d=6 -f lavfi -i sine=r=48000:d=6 "
        "-af \"aselect='not(between(t,2,3.5))',asetpts=PTS\" ";
    for (const auto& [codecs, to] : {std::pair{"-c:v libx264 -c:a aac", "out.ts"},
                                     {"-c:v mpeg2video -c:a mp2", "out.ts"},
                                     {"-c:v mpeg2video -c:a ac3", "out.ts"},
                                     {"-c:v mpeg2video -c:a ac3", "out.m2ts"}}) {
        SCOPED_TRACE(std::string(codecs) + " into " + to);
        const TempDir dir;
        const std::string input = dir / "in.ts", output = dir / to;
        ffmpeg(pausing + codecs + " " + input);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
        const TransportReading written = read_strictly(read_file(output), output.ends_with(".m2ts") ? 192 : 188);
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, IsEmpty());
    }
}

// PCM in the discs' form has a buffer of a few of its 5 ms frames, so its packets must keep coming while those of a
// large picture go at the pace that the picture's level drains: pictures of noise, coded anew or copied, and sound
// coded anew. Were the picture's packets to keep the turn to its end, the sound behind them would come up to 45 ms
// late.
TEST(StrictReaders, SoundOfBdavKeepsComingBesideLargePictures) {
    const std::string noise =
        "-f lavfi -i color=black:s=352x288:r=25:d=3,noise=alls=4:allf=t -f lavfi -i "
        "sine=r=48000:d=3 -ac 2 -c:v libx264 -bf 2 -b:v 1M -c:a aac ";
    for (const bool is_copy : {false, true}) {
        SCOPED_TRACE(is_copy ? "pictures copied" : "pictures coded anew");
        const TempDir dir;
        const std::string input = dir / "in.mp4", output = dir / "out.m2ts";
        ffmpeg(noise + input);
        const Pins pins = {video_of(is_copy ? StreamType::Unknown : StreamType::H264), audio_of(StreamType::Lpcm)};
        ASSERT_EQ(run(file_socket(input), file_socket(output, pins)), kSuccess);
        const TransportReading written = read_strictly(read_file(output), 192);
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, IsEmpty());
    }
}

// In packets of 188 bytes too, sound goes between the packets of pictures that come at their level's rate, which wait
// for their buffers to drain: a DVD's pictures at 9 Mbit/s with AC-3 copied, and pictures coded anew at the 2 Mbit/s
// of their level with MP2. Behind the pictures, the sound had come a quarter of a second after its decoding. AAC of
// 5.1 channels at 96 kHz, whose frames come at many times the rate of stereo, has the B of up to eight channels, and so
// has AAC of four whose frames name no channel_configuration and bring a program_config_element.
TEST(StrictReaders, SoundOfTransportStreamsKeepsComingBesidePicturesAtTheirLevelsRate) {
    for (const auto& [made_by, input_name, options] :
         {std::tuple{"-f lavfi -i testsrc2=s=720x576:r=25:d=1,noise=alls=20:allf=t -f lavfi -i sine=r=48000:d=1 -ac 2 "
                     "-c:v mpeg2video -b:v 9M -maxrate 9.8M -bufsize 1835k -g 15 -c:a ac3 -b:a 192k -f vob",
                     "in.vob", "--video copy --audio copy"},
          {"-f lavfi -i testsrc2=s=352x288:r=25:d=2,noise=alls=40:allf=t -f lavfi -i sine=r=48000:d=2 -ac 2 "
           "-c:v libx264 -crf 12 -preset ultrafast -c:a aac -b:a 256k",
           "in.mp4", "--video h264,bitrate=2000000 --audio mp2"},
          {"-f lavfi -i sine=r=96000:d=2 -ac 6 -c:a aac -b:a 384k", "in.m4a", "--audio copy"},
          {"-f lavfi -i sine=r=96000:d=2 -af aformat=channel_layouts=quad -c:a aac -b:a 384k", "in.m4a",
           "--audio copy"}}) {
        SCOPED_TRACE(std::string(made_by) + " with " + options);
        expect_receivers_hold_transport_stream(made_by, input_name, options);
    }
}

// Pictures that come at their level's rate. MPEG-2 coded anew at the 15 Mbit/s of Main Level, whose packets fell behind
// where they went at that rate in whole packets, as their payload drains from MB. The same of 720x576 noise, whose
// pictures fill their VBV buffer to within a hundred bytes: pictures arrived late where MB's pace was rounded to a tick
// a packet, kept no payload in hand, and began only after the decoding that made room, and overflowed MB where they
// hurried before the first decoding as if each picture behind took TB's time besides. A copy of H.264 at the rate of
// Level 1 whose pictures turn to noise after 4 s, where the buffer then fills from a lead that the first seconds don't
// call for and that ISO/IEC 14496 streams may take. And a copy of H.264 of Level 1.1 whose second of noise comes at
// nearly three times its level's rate, after quiet pictures that leave the multiplexer idle: the lead had been reckoned
// as if the packets had gone at the full rate from the first, and half the pictures arrived after their decoding.
TEST(StrictReaders, TransportStreamsKeepTheBuffersOfPicturesAtTheirLevelsRate) {
    for (const auto& [made_by, input_name, options] :
         {std::tuple{"-f lavfi -i color=black:s=352x288:r=25:d=8,noise=alls=4:allf=t -c:v libx264 -b:v 1M", "in.mp4",
                     "--video mpeg2,bitrate=15000000"},
          {"-f lavfi -i color=black:s=720x576:r=25:d=3,noise=alls=20:allf=t -c:v libx264 -crf 18 -preset ultrafast",
           "in.mp4", "--video mpeg2,bitrate=15000000"},
          {"-f lavfi -i \"color=gray:s=176x144:r=15:d=7,noise=alls=30:allf=t:enable='gte(t,4)'\" -c:v libx264 "
           "-profile:v baseline -level 1 -b:v 64k -maxrate 64k -bufsize 175k",
           "in.h264", "--video copy"},
          {"-f lavfi -i \"color=gray:s=176x144:r=15:d=4,noise=alls=4:allf=t,noise=alls=30:allf=t:enable='between(t,1.5,"
           "2.5)'\" -c:v libx264 -profile:v baseline -level 1.1 -crf 29 -g 30",
           "in.h264", "--video copy"}}) {
        SCOPED_TRACE(std::string(made_by) + " with " + options);
        expect_receivers_hold_transport_stream(made_by, input_name, options);
    }
}

// Pictures whose intra pictures are larger than their level's buffers, for which no schedule keeps the receiver's
// buffers: the packets of each burst still leave the next PES header, and those of other streams, time to arrive by
// their decoding, where a header came 23 ms after its DTS behind each intra picture of MPEG-2, and sound behind H.264
// of Level 1 up to 450 ms, and a receiver drops such a unit. The buffers' faults are those of the streams themselves.
TEST(StrictReaders, TransportStreamsBringEachHeaderByItsDecodingWhereNoScheduleHoldsTheBuffers) {
    for (const auto& [made_by, input_name, options] :
         {std::tuple{"-f lavfi -i color=black:s=720x576:r=25:d=3,noise=alls=60 -c:v mpeg2video -q:v 1 -qmin 1 -g 12",
                     "in.m2v", "--video copy"},
          {"-f lavfi -i color=black:s=352x288:r=25:d=3,noise=alls=60 -f lavfi -i sine=r=48000:d=3 -c:v libx264 "
           "-level 10 -qp 0 -g 25 -c:a aac",
           "in.mp4", "--video copy --audio copy"}}) {
        SCOPED_TRACE(made_by);
        const TempDir dir;
        const std::string input = dir / input_name, output = dir / "out.ts";
        ffmpeg(std::string(made_by) + " " + input);
        ASSERT_TRUE(transcode(std::string(options) + " " + input + " " + output).silent_success());
        const TransportReading written = read_strictly(read_file(output));
        EXPECT_THAT(written.faults, IsEmpty());
        EXPECT_THAT(written.buffer_faults, Not(IsEmpty()));
    }
}

// Copies, with and without a rate that the source states for its pictures, of which the one without comes at 8 Mbit/s,
// and codings anew, with each kind of sound that a program stream carries.
TEST(StrictReaders, ProgramStreamsKeepTheRulesOfTheirDecoder) {
    for (const auto& [source, options] :
         {std::pair{"-c:v mpeg2video -bf 2 -b:v 2M -c:a mp2 in.ts", "--video copy --audio copy"},
          {"-c:v mpeg2video -bf 2 -b:v 8M -c:a ac3 in.ts", "--video copy --audio copy"},
          {"-c:v mpeg2video -bf 2 -b:v 3M -maxrate 3M -bufsize 1835k -c:a ac3 -f vob in.mpg",
           "--video copy --audio copy"},
          {"-c:v libx264 -c:a aac in.mp4", "--video mpeg2 --audio mp2"},
          {"-c:v libx264 -c:a aac in.mp4", "--video mpeg2,bitrate=6000000 --audio pcm"},
          {"-c:v libx264 -c:a aac in.mp4", "--video mpeg1 --audio mp2"}}) {
        SCOPED_TRACE(std::string(source) + ", " + options);
        const TempDir dir;
        const std::string input = dir / std::string(source).substr(std::string(source).rfind(' ') + 1);
        ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=4,noise=alls=30:allf=t -f lavfi -i sine=r=48000:d=4 -ac 2 " +
               std::string(source).substr(0, std::string(source).rfind(' ')) + " " + input);
        const std::string output = dir / "out.mpg";
        ASSERT_TRUE(transcode(std::string(options) + " " + input + " " + output).silent_success());
        EXPECT_THAT(read_program_strictly(read_file(output)), IsEmpty());
    }
}

// A Video CD is read at a CD's rate, 75 sectors of 2352 bytes a second, and a player paces its reading by the SCRs:
// every pack states that rate, and the packs keep it.
TEST(StrictReaders, AVideoCdStatesTheRateOfACd) {
    const TempDir dir;
    const std::string input = dir / "in.mp4", output = dir / "out.mpg";
    ffmpeg(
        "-f lavfi -i testsrc2=s=720x576:r=25:d=4,noise=alls=30:allf=t -f lavfi -i sine=r=48000:d=4 -ac 2 "
        "-c:v libx264 -c:a aac " +
        input);
    ASSERT_TRUE(transcode("--preset vcd.pal " + input + " " + output).silent_success());
    const std::vector<uint8_t> stream = read_file(output);
    EXPECT_THAT(read_program_strictly(stream), IsEmpty());
    EXPECT_EQ(read_rates(stream).packs, std::set<int64_t>{1'411'200});
}

// A DVD player holds 232 KiB of pictures, a Video CD player 46 KiB: the VBV buffer of the main and the low level, and
// room for the packs that bring them. The system header states a second of the stream as its bound, which the packs
// would otherwise fill: some 300 kB of pictures of noise for a DVD.
TEST(StrictReaders, DiscPresetsKeepThePictureBufferOfTheirPlayers) {
    const TempDir dir;
    const std::string input = dir / "in.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=720x576:r=25:d=3,noise=alls=30:allf=t -f lavfi -i sine=r=48000:d=3 -ac 2 "
        "-c:v libx264 -c:a aac " +
        input);
    for (const auto& [preset, players_buffer] :
         {std::pair{"dvd.pal.4x3.mp2", int64_t{232} << 10}, {"vcd.pal", int64_t{46} << 10}}) {
        SCOPED_TRACE(preset);
        const std::string output = dir / (std::string(preset) + ".mpg");
        ASSERT_TRUE(transcode(std::string("--preset ") + preset + " " + input + " " + output).silent_success());
        EXPECT_THAT(read_program_strictly(read_file(output), {{0xE0, players_buffer}}), IsEmpty());
    }
}

// Pictures that bring far more than the rate of the packs: intra pictures of noise at the finest quantiser, which
// state no rate (140 Mbit/s, where the packs go at 100); a copy of our own coding at fixed quantisers, whose stated
// upper bound is made of the picture size; MPEG-2 of the main level that brings 16 Mbit/s for the 9 that it states;
// and copies into a Video CD of pictures that bring 4 Mbit/s for the 1.15 that they state, beside sound that takes the
// stream above a CD's rate or leaves it within. Packs hurry where their pictures would come late, so none arrives
// after its decoding time: at the packs' own rate the SCR would run ever further ahead of the pictures, seconds within
// a few. The system header's rate_bound holds the fastest pack (ISO/IEC 13818-1 2.5.3.6): it leaves room for what
// the level of the pictures' size allows, with their packs' headers, and for any rate where the pictures state none.
// A stream that goes at a disc's rate states the disc's rate as its bound, as the disc's players expect, and its packs
// keep to it, so that its pictures come late, still whole and in their time.
TEST(StrictReaders, PacksKeepUpWithPicturesThatBringMoreThanTheirRateWithinTheirBound) {
    struct Case {
        std::string made_by, input, options;
        size_t picture_bytes;
        int pictures;
        int64_t rate_bound;
    };
    const std::string noise = "-f lavfi -i testsrc2=s=352x288:r=25:d=2,noise=alls=100:allf=t ";
    const std::string pal_noise = "-f lavfi -i testsrc2=s=720x576:r=25:d=1,noise=alls=100:allf=t ";
    const std::string video_cd = noise +
                                 "-f lavfi -i sine=r=44100:d=2 -ac 2 -c:v mpeg1video -b:v 1150k -maxrate 1150k "
                                 "-bufsize 320k -c:a mp2 -b:a ";
    constexpr size_t kSif = 352 * 288 * 3 / 2, kPal = 720 * 576 * 3 / 2;
    constexpr int64_t kCd = 1'411'200;
    for (const auto& [made_by, input, options, picture_bytes, pictures, rate_bound] :
         {Case{pal_noise + "-c:v mpeg2video -q:v 1 -g 1", "in.m2v", "--video copy", kPal, 25, 1'677'721'200},
          {"--input-video raw,size=352x288,rate=25 --video mpeg2", "in.mpg", "--video copy", kSif, 50, 10'080'000},
          {pal_noise + "-c:v mpeg2video -b:v 9M -maxrate 9M -bufsize 1835k", "in.m2v", "--video copy", kPal, 25,
           18'750'000},
          {video_cd + "384k", "in.mpg", "--preset vcd.pal --video copy --audio copy", kSif, 50, 5'480'000},
          {video_cd + "224k", "in.mpg", "--preset vcd.pal --video copy --audio copy", kSif, 50, kCd}}) {
        SCOPED_TRACE(made_by + ", " + options);
        const TempDir dir;
        const std::string source = dir / input, output = dir / "out.mpg";
        if (made_by.starts_with("--")) {
            const std::string raw = dir / "in.yuv";
            ffmpeg(noise + "-pix_fmt yuv420p -f rawvideo " + raw);
            ASSERT_TRUE(transcode(made_by + " " + raw + " " + source).silent_success());
        } else {
            ffmpeg(made_by + " " + source);
        }
        ASSERT_TRUE(transcode(options + " " + source + " " + output).silent_success());
        const std::vector<uint8_t> stream = read_file(output);
        EXPECT_EQ(read_rates(stream).bound, rate_bound);
        const std::vector<std::string> faults = read_program_strictly(stream);
        if (rate_bound == kCd) {
            EXPECT_THAT(faults, Each(HasSubstr("arriving after their DTS")));
            EXPECT_EQ(read_rates(stream).packs, std::set<int64_t>{kCd});
        } else {
            EXPECT_THAT(faults, IsEmpty());
        }
        const double seconds = pictures / 25.0, picture = 1 / 25.0;
        EXPECT_NEAR(probed_duration(probe(output).text(), "v"), seconds, picture);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + output)), seconds,
                    picture);
        // The judge's strictest decode takes the sequence end code behind our own last picture for damage.
        EXPECT_EQ(ffmpeg("-err_detect explode -xerror -i " + output + " -vsync 0 -f rawvideo -").size(),
                  picture_bytes * pictures);
    }
}

// The same intra pictures of noise, beyond the buffers of any level, wait for room there: a transport stream of
// either packet size keeps its clock references within 0.1 s of each other across the wait, where a receiver would
// lose the clock, and keeps every picture.
TEST(StrictReaders, TransportStreamsKeepTheirClockAcrossPicturesThatOutgrowTheirBuffers) {
    for (const std::string to : {"out.ts", "out.m2ts"}) {
        SCOPED_TRACE(to);
        const TempDir dir;
        const std::string input = dir / "in.m2v", output = dir / to;
        ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=1,noise=alls=100:allf=t -c:v mpeg2video -q:v 1 -g 1 " + input);
        ASSERT_TRUE(transcode("--video copy " + input + " " + output).silent_success());
        EXPECT_THAT(read_strictly(read_file(output), to.ends_with(".m2ts") ? 192 : 188).faults, IsEmpty());
        EXPECT_EQ(ffprobe_picture_count(output), 25);
    }
}

}  // namespace
}  // namespace jobs
