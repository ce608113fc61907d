// What the demultiplexer reads from the judge's files, held against what the judge reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "fixtures.h"
#include "support/damage.h"

namespace kvx {
namespace {

using enum SystemStreamType;

constexpr double kWrap = 0x1p33 / 90000;

const std::string kH264AndAac = kVideo + kAudio + "-c:v libx264 -preset veryfast -g 25 -c:a aac -aac_coder fast ";
const std::string kMpeg2AndMp2 = kVideo + kAudio + "-c:v mpeg2video -bf 2 -c:a mp2 ";

struct Case {
    std::string name;
    std::string arguments;
    SystemStreamType type;
    double duration = 12;
    bool is_remux = false;  ///< Of the H.264 transport stream

    std::string path() const {
        return fixture(is_remux ? "-i " + fixture(kH264AndAac + "-f mpegts") + " -c copy " + arguments : arguments);
    }
};

const std::string kNoise = "-f lavfi -i testsrc2=s=1280x720:r=25:d=2,noise=alls=30:allf=t ";

const Case kCases[] = {
    {"Vob", kMpeg2AndMp2 + "-f vob", kMpeg2Program},
    {"Vcd", kVideo + kAudio + "-c:v mpeg1video -c:a mp2 -ar 44100 -f vcd", kMpeg1Program},
    {"DvdAc3", kVideo + kAudio + "-c:v mpeg2video -c:a ac3 -f dvd", kMpeg2Program},
    {"DvdLpcm", kVideo + kAudio + "-c:v mpeg2video -c:a pcm_s16be -f dvd", kMpeg2Program},
    {"DvdLpcm24", kVideo + kAudio + "-t 2 -af volume=0.37 -ac 2 -sample_fmt s32 -c:a pcm_dvd -f vob", kMpeg2Program, 2},
    {"Ts", kH264AndAac + "-f mpegts", kMpeg2Transport},
    {"M2ts", "-map 0:v -mpegts_m2ts_mode 1 -f mpegts", kMpeg2TransportTimed, 12, true},
    {"TsThatWraps", "-output_ts_offset 95436 -f mpegts", kMpeg2Transport, 12, true},
    {"TsMpeg4DvbAc3", kVideo + kAudio + "-c:v mpeg4 -bf 2 -c:a ac3 -mpegts_flags system_b -f mpegts", kMpeg2Transport},
    // Without a program stream map, only the video's own headers tell its coding. The encoder divides its work by
    // its count of threads, and the bytes follow: with nine, two packs begin within the start code or header of a
    // picture.
    {"PsH264", kVideo + kAudio + "-c:v libx264 -preset veryfast -g 25 -threads 9 -c:a mp2 -f vob", kMpeg2Program},
    {"PsMpeg4", kVideo + kAudio + "-c:v mpeg4 -bf 2 -c:a mp2 -f vob", kMpeg2Program},
    {"SystemStreamMpeg4", kVideo + kAudio + "-c:v mpeg4 -c:a mp2 -f mpeg", kMpeg1Program},
    {"TsAudioFirst", "-itsoffset 0.5 " + kMpeg2AndMp2 + "-vsync passthrough -f mpegts", kMpeg2Transport},
    {"TsAudioLate", kNoise + "-itsoffset 1.6 " + kAudio + "-t 2 -c:v mpeg2video -q:v 2 -c:a mp2 -f mpegts",
     kMpeg2Transport, 2},
    {"TsHugeFrames",
     "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.12,noise=alls=100:allf=t -c:v libx264 -preset ultrafast -qp 1 -g 1 -f "
     "mpegts",
     kMpeg2Transport, 0.12},
    {"H264Interlaced", kVideo + "-c:v libx264 -preset veryfast -flags +ildct -slices 3 -f h264", kH264},
    {"Mpeg1Video", kVideo + "-f mpeg1video", kMpeg1Video},
    // The layer states no fixed rate; the planes' times tell 25 a second.
    {"Mpeg4Video", kVideo + "-c:v mpeg4 -f m4v", kMpeg4Video},
    {"H263", kVideo + "-f h263", kH263, 10},
    {"H261", kVideo + "-f h261", kH261, 10},
};

class Reading : public testing::TestWithParam<Case> {};

void expect_video_as_judged(OpenFile& file, const std::string& path) {
    const int track = file.find(is_video);
    const std::vector<Unit> frames = file.read_all(track);
    const Bytes payload = joined(frames);
    EXPECT_TRUE(payload == copied_payload(path, "v"));

    const std::vector<double> times = packet_times(path, "v", "pts_time");
    ASSERT_EQ(frames.size(), times.size());
    if (file.info->system_type == kMpeg4Video) return;  // The judge takes times from the planes' headers.
    const double shift = frames[0].pts - times[0];
    ASSERT_NEAR(std::remainder(shift, kWrap), 0, 1e-5);
    // A picture whose packet has no stamp may be placed by its order (PlacesPicturesThatHaveNoTimeStamp). Where a
    // packet begins inside the start code or header of a picture that began in the packet before, the judge gives
    // that picture the packet's stamp, which belongs to the next picture to begin there (2.4.3.7): it shows the two
    // at one time.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (times[i] < 0) continue;
        if (i + 1 < times.size() && times[i] == times[i + 1])
            ASSERT_GT(std::abs(frames[i].pts - (times[i] + shift)), 1e-5) << "frame " << i;
        else
            ASSERT_NEAR(frames[i].pts, times[i] + shift, 1e-5) << "frame " << i;
    }
}

void expect_audio_as_judged(OpenFile& file, const std::string& path) {
    const int track = file.find(is_audio);
    const AudioStreamRecord& record = *file.info->tracks[track]->audio();
    EXPECT_TRUE(record.sample_rate == 48000 || record.sample_rate == 44100);
    const std::vector<Unit> units = file.read_all(track);
    const std::string pcm = " -map 0:a -f s" + std::to_string(record.bits_per_sample) + "le -";
    const bool is_pcm = record.stream_type == AudioStreamType::kLpcm;
    EXPECT_TRUE(joined(units) == (is_pcm ? support::ffmpeg("-i " + path + pcm) : copied_payload(path, "a")));
    EXPECT_NEAR(std::remainder(units.at(0).pts - packet_times(path, "a", "pts_time").at(0), kWrap), 0, 1e-5);
}

TEST_P(Reading, GivesTheJudgesPayloadAndTimes) {
    const std::string path = GetParam().path();
    OpenFile file(path);
    ASSERT_EQ(file.status, Status::kOk);
    EXPECT_EQ(file.info->system_type, GetParam().type);
    EXPECT_NEAR(file.info->duration, GetParam().duration, 1);
    const bool has_audio = !packet_times(path, "a", "pts_time").empty();
    ASSERT_EQ(file.find(is_audio) >= 0, has_audio);
    if (has_audio) expect_audio_as_judged(file, path);
    expect_video_as_judged(file, path);
}

TEST_P(Reading, SurvivesDamage) {
    Bytes original = support::read_file(GetParam().path());
    original.resize(std::min<size_t>(original.size(), 60'000));
    for (Bytes& copy : support::damaged_copies(original, 120)) {
        OpenFile file(std::move(copy));
        if (file.status != Status::kOk) continue;
        for (const double time : {0.0, 0.7}) {
            file.demuxer.SeekTime(time);
            for (uint32_t track = 0; track < file.info->tracks.size(); ++track)
                for (MediaData data; file.demuxer.LockNextData(&data, track) == Status::kOk;)
                    ASSERT_GT(data.DataSize(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Reading, testing::ValuesIn(kCases), [](const auto& test) { return test.param.name; });

// A program stream's writer may stamp only the first picture that begins in a packet (ISO/IEC 13818-1 2.4.3.7). With
// B pictures the others can't be timed in the order of decoding: their own syntax tells where they are shown, the
// temporal_reference of MPEG-1 and MPEG-2 video, the VOP time of MPEG-4 and the picture order count of H.264.
TEST(Demultiplexer, PlacesPicturesThatHaveNoTimeStamp) {
    for (const std::string codec :
         {"-c:v mpeg4 -bf 2 -c:a mp2 -f vob", "-c:v mpeg4 -bf 2 -c:a mp2 -f mpeg", "-c:v libx264 -bf 2 -c:a mp2 -f vob",
          "-c:v mpeg2video -bf 2 -c:a mp2 -f vob", "-c:v mpeg1video -bf 2 -c:a mp2 -f mpeg"}) {
        const std::string path = fixture(kVideo + kAudio + codec);
        const std::vector<double> stamps = packet_times(path, "v", "pts_time");
        ASSERT_GT(std::ranges::count(stamps, kNoTime), 20) << codec;
        OpenFile file(path);
        std::vector<double> shown;
        for (const Unit& frame : file.read_all(file.find(is_video))) shown.push_back(frame.pts);
        ASSERT_EQ(shown.size(), stamps.size()) << codec;
        std::ranges::sort(shown);
        for (size_t i = 0; i < shown.size(); ++i)
            ASSERT_NEAR(shown[i], shown[0] + static_cast<double>(i) / 25, 1e-5) << codec << ", picture " << i;
    }
}

VideoStreamRecord described(const std::string& options) {
    const OpenFile file(fixture(kVideo + "-frames:v 2 " + options));
    return file.info ? *file.info->tracks.at(0)->video() : VideoStreamRecord{};
}

TEST(Describing, TakesTheFormatFromTheStreamsOwnHeaders) {
    const auto h264 = described("-s 4112x1080 -pix_fmt yuv422p -c:v libx264 -preset ultrafast -f h264");
    EXPECT_EQ(std::tuple(h264.width, h264.height, h264.frame_rate), std::tuple(4112, 1080, 25.0));
    EXPECT_EQ(h264.color_format, ColorFormat::kYuv422);
    EXPECT_EQ(described("-pix_fmt yuv444p -c:v libx264 -f h264").profile, 244);

    const auto mpeg4 = described("-c:v mpeg4 -vf setsar=12/11 -f m4v");
    EXPECT_EQ(std::pair(mpeg4.aspect_width, mpeg4.aspect_height), std::pair(12, 11));

    const auto mpeg2 = described("-aspect 16:9 -vf setfield=bff -flags +ildct -f mpeg2video");
    EXPECT_EQ(std::pair(mpeg2.aspect_width, mpeg2.aspect_height), std::pair(16, 9));
    EXPECT_EQ(mpeg2.interlace_type, InterlaceType::kBottomFieldFirst);

    const auto h263 = described("-s 100x60 -vf setsar=40/33 -c:v h263p -f h263");
    EXPECT_EQ(std::tuple(h263.width, h263.height, h263.frame_rate), std::tuple(100, 60, 25.0));
}

// A first sequence header whose frame_rate_code damage made forbidden keeps its group, which goes at the rate that the
// next header names, where the group had been passed over.
TEST(Demultiplexer, ReadsPastABadSequenceHeaderAndALongGap) {
    Bytes stream = support::read_file(fixture(kVideo + "-f mpeg1video"));
    stream[7] = 0x10;  // frame_rate_code 0
    OpenFile damaged(stream);
    EXPECT_EQ(damaged.read_all(0).size(), 300u);
    EXPECT_EQ(damaged.info->tracks.at(0)->video()->frame_rate, 25);

    Bytes program = support::read_file(fixture(kMpeg2AndMp2 + "-f vob"));
    program.insert(program.begin() + 20 * 2048, 200'000, 0x55);
    OpenFile file(program);
    EXPECT_EQ(file.read_all(file.find(is_video)).size(), 300u);
}

// Without a program stream map, a recording cut anywhere is known for MPEG-2 video by its first whole picture, before
// the slices of later rows, whose codes are the header bytes of H.264 parameter sets, can pass for one.
TEST(Demultiplexer, KnowsMpegVideoOfACutProgramStreamByItsPictures) {
    const Bytes program = support::read_file(
        fixture("-f lavfi -i testsrc2=s=720x480:r=30000/1001:d=2,noise=alls=40:allf=t -c:v mpeg2video -b:v 8M -g 12 "
                "-f vob"));
    constexpr size_t kPackSize = 2048;
    for (size_t pack = 1; pack < 40; ++pack) {
        OpenFile file(Bytes(program.begin() + static_cast<ptrdiff_t>(pack * kPackSize), program.end()));
        ASSERT_EQ(file.status, Status::kOk);
        const int video = file.find(is_video);
        ASSERT_GE(video, 0) << "cut at pack " << pack;
        EXPECT_EQ(file.info->tracks[video]->type, TrackType::kMpeg2Video) << "cut at pack " << pack;
    }
}

/// Fails from a position on, and may be unable to seek.
struct LimitedReader : support::MemoryReader {
    using MemoryReader::MemoryReader;
    Status ReadData(std::span<uint8_t> buffer, size_t& count) override {
        return GetPosition() + buffer.size() > fails_at ? Status::kFailed : MemoryReader::ReadData(buffer, count);
    }
    uint64_t GetSize() override { return can_seek ? MemoryReader::GetSize() : 0; }

    uint64_t fails_at = UINT64_MAX;
    bool can_seek = true;
};

TEST(Demultiplexer, ReportsAFailingInput) {
    for (const std::string& arguments : {kMpeg2AndMp2 + "-f vob", kH264AndAac + "-f mpegts", kVideo + "-f h263"}) {
        for (const bool can_seek : {true, false}) {
            LimitedReader reader(support::read_file(fixture(arguments)));
            reader.fails_at = 100'000;
            reader.can_seek = can_seek;
            SplitterParams params;
            params.reader = &reader;
            Demuxer demuxer;
            Status status = demuxer.Init(&params);
            MediaData data;
            for (int track = 0; status == Status::kOk;) status = demuxer.ReadNextUnit(data, track);
            EXPECT_EQ(status, Status::kFailed) << arguments;
        }
    }
}

// Tracks chosen from another programme move the timeline to that programme's clock (ISO/IEC 13818-1 2.4.4.9), which
// ends sooner here. Where the input fails while that clock is measured, the choice stands, and the next call measures
// it.
TEST(Selecting, MeasuresTheClockOfTheChosenProgrammeOnceTheInputReadsAgain) {
    LimitedReader reader(support::read_file(fixture(kVideo + "-f lavfi -i testsrc2=s=176x144:r=25:d=6 -map 0 -map 1 " +
                                                    "-c:v mpeg2video -program st=0 -program st=1 -f mpegts")));
    SplitterParams params;
    params.reader = &reader;
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(&params), Status::kOk);
    MediaData data;
    for (int track = 0; !demuxer.AllStreamsFound();) ASSERT_EQ(demuxer.ReadFrame(data, track), Status::kOk);
    SplitterInfo* info = nullptr;
    ASSERT_EQ(demuxer.GetInfo(&info), Status::kOk);
    EXPECT_NEAR(info->duration, 12, 0.1);

    demuxer.EnableTrack(0, false);
    reader.fails_at = 0;
    EXPECT_EQ(demuxer.GetInfo(&info), Status::kFailed);
    reader.fails_at = UINT64_MAX;
    ASSERT_EQ(demuxer.GetInfo(&info), Status::kOk);
    EXPECT_NEAR(info->duration, 6, 0.1);
}

TEST(Selecting, KeepsWhatTheOpeningReadWhenTracksAreSwitchedOffAndOn) {
    LimitedReader reader(support::read_file(fixture(kH264AndAac + "-f mpegts")));
    reader.can_seek = false;
    SplitterParams params;
    params.flags = ThreadedDemuxer::kAllAudioAndVideo;
    params.reader = &reader;
    ThreadedDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(&params), Status::kOk);
    demuxer.EnableTrack(0, false);
    demuxer.EnableTrack(1, false);
    demuxer.EnableTrack(0, true);
    int frames = 0;
    for (MediaData data; demuxer.LockNextData(&data, 0) == Status::kOk;) ++frames;
    EXPECT_EQ(frames, 300);
}

TEST(Selecting, FollowsPresetsAndRules) {
    const Bytes bytes = support::read_file(fixture(kVideo + kAudio + "-t 1 -map 0 -map 1 -map 1 -f mpegts"));
    const auto enabled_tracks = [&bytes](int flags, std::vector<TrackSelectionRule> rules) {
        support::MemoryReader reader(bytes);
        DemuxerParams params;
        params.flags = flags;
        params.reader = &reader;
        params.rules = std::move(rules);
        ThreadedDemuxer demuxer;
        SplitterInfo* info = nullptr;
        if (demuxer.Init(&params) != Status::kOk || demuxer.GetInfo(&info) != Status::kOk)
            return std::string("refused");
        EXPECT_TRUE(info->flags & ThreadedDemuxer::kInfoChanged);
        std::string states;
        for (const TrackInfo* track : info->tracks) states += track->enabled ? '1' : '0';
        return states;
    };
    EXPECT_EQ(enabled_tracks(ThreadedDemuxer::kAllAudioAndVideo, {}), "111");
    EXPECT_EQ(enabled_tracks(ThreadedDemuxer::kOneOfEach, {}), "110");
    EXPECT_EQ(enabled_tracks(0, {{TrackType::kAnyAudio, 0x102, 5}}), "001");
    EXPECT_EQ(enabled_tracks(0, {}), "refused");
}

TEST(Selecting, ReadsATrackApartRatherThanPilingUpTheOthers) {
    std::vector<Source> sources = sources_of(fixture(kMpeg2AndMp2 + "-f vob"));
    for (Unit& frame : sources[0].units) frame.bytes.resize(300'000, 0xFF);
    OpenFile file(multiplex(kMpeg2Program, sources));
    EXPECT_TRUE(joined(file.read_all(file.find(is_audio))) == joined(sources[1].units));
    // The others have stayed behind, so they must come from the input again.
    const uint64_t end = file.reader.GetPosition();
    MediaData data;
    int frames = 0;
    bool read_again = false;
    for (; file.demuxer.LockNextData(&data, file.find(is_video)) == Status::kOk; ++frames)
        read_again |= file.reader.GetPosition() < end;
    EXPECT_EQ(frames, 300);
    EXPECT_TRUE(read_again);
}

// Pictures that stop long before the sound don't make all of it pile up while the reader looks for the next: once the
// sound waiting spans 20 s, beyond what the opening read, the pictures are read apart, and the sound goes on from where
// it waits. Its 200 s are 9.6 MB, of which the opening reads 4 MB.
TEST(Selecting, ReadsATrackApartOnceTheOthersWaitLong) {
    const std::string path = fixture(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=r=48000:d=200 "
        "-c:v libx264 -c:a mp2 -b:a 384k -f mpegts");
    const std::vector<Source> sources = sources_of(path);
    OpenFile file(path);
    EXPECT_EQ(file.read_all(file.find(is_video)).size(), sources[0].units.size());
    EXPECT_LT(file.demuxer.QueuedBytes(), file.reader.GetSize() / 2);
    EXPECT_TRUE(joined(file.read_all(file.find(is_audio))) == joined(sources[1].units));
}

// What the opening reads in search of tracks waits in memory until the job takes it. A transport stream's program map
// lists every stream, so once each has begun only a later version of the map could add one, and the reading follows
// that anyway; a program stream without a map may hold a stream that hasn't begun yet, and is searched further.
TEST(Selecting, AnOpeningThatFoundEveryListedStreamKeepsLittleWaiting) {
    constexpr size_t kMiB = size_t{1} << 20;
    const struct {
        const char* format;
        size_t least, most;  ///< Of the bytes waiting after the opening
    } cases[] = {{"mpegts", 0, 3 * kMiB / 2}, {"vob", 4 * kMiB, 5 * kMiB}};
    for (const auto& [format, least, most] : cases) {
        SCOPED_TRACE(format);
        const std::string path = fixture(kNoise + kAudio + "-t 2 -c:v mpeg2video -q:v 2 -c:a mp2 -f " + format);
        const std::vector<Source> sources = sources_of(path);
        OpenFile file(path);
        ASSERT_EQ(file.status, Status::kOk);
        EXPECT_GE(file.demuxer.QueuedBytes(), least);
        EXPECT_LE(file.demuxer.QueuedBytes(), most);
        EXPECT_TRUE(joined(file.read_all(file.find(is_video))) == joined(sources[0].units));
    }
}

// A program map that recodes a stream (ISO/IEC 13818-1 2.4.4.8) adds the track that the stream goes on in. Where the
// input ends before a packet of the new coding, that track is asked for all the same, and has ended with the rest.
TEST(Demultiplexer, EndsTheTrackOfACodingThatAProgramMapBringsAtTheEnd) {
    const std::string pids = "-t 1 -streamid 0:0x100 -streamid 1:0x101 -c:a mp2 -f mpegts";
    Bytes stream = support::read_file(fixture(kVideo + kAudio + "-c:v mpeg2video " + pids));
    const Bytes recoded = support::read_file(fixture(kVideo + kAudio + "-c:v libx264 " + pids));
    for (size_t at = 0; at + 188 <= recoded.size() && at < 188 * 8; at += 188) {
        const int pid = (recoded[at + 1] & 0x1F) << 8 | recoded[at + 2];
        if (pid == 0 || pid == 0x1000) stream.insert(stream.end(), recoded.begin() + at, recoded.begin() + at + 188);
    }
    OpenFile file(stream);
    ASSERT_EQ(file.status, Status::kOk);
    const int video = file.find(is_video);
    EXPECT_EQ(file.read_all(video).size(), 25u);
    const int successor = file.demuxer.ContinuationOf(video);
    ASSERT_GT(successor, video);
    MediaData data;
    EXPECT_EQ(file.demuxer.LockNextData(&data, successor), Status::kEndOfStream);
    EXPECT_EQ(file.read_all(file.find(is_audio)).size(), 42u);
}

TEST(Demultiplexer, TakesAudioFiles) {
    const Bytes pcm = support::ffmpeg(kAudio + "-f s16le -");
    OpenFile wave(fixture(kAudio + "-f wav"));
    EXPECT_EQ(wave.info->tracks.at(0)->audio()->bit_rate, 768000);
    EXPECT_NEAR(wave.info->duration, 12, 0.01);
    EXPECT_TRUE(joined(wave.read_all(0)) == pcm);
    ASSERT_EQ(wave.demuxer.SeekTime(0), Status::kOk);
    EXPECT_TRUE(joined(wave.read_all(0)) == pcm);

    for (const std::string format : {"mp3 -write_xing 0", "wav"}) {
        const std::string path = fixture(kAudio + "-t 2 -c:a libmp3lame -f " + format);
        OpenFile file(path);
        EXPECT_EQ(file.info->tracks.at(0)->audio()->stream_type, AudioStreamType::kMpeg1Layer3);
        EXPECT_NEAR(file.info->duration, 2, 0.05);
        EXPECT_TRUE(joined(file.read_all(0)) == copied_payload(path, "a"));
    }
}

TEST(Demultiplexer, TakesWaveFilesOfEveryCodingThatATagNames) {
    const struct {
        std::string codec;
        TrackType type;
        AudioStreamType stream_type;
        bool floating = false;
    } cases[] = {
        {"pcm_f32le", TrackType::kPcm, AudioStreamType::kPcm, true},
        {"pcm_alaw", TrackType::kSpeech, AudioStreamType::kAlaw},
        {"pcm_mulaw", TrackType::kSpeech, AudioStreamType::kMulaw},
        {"pcm_s24le -ac 6", TrackType::kPcm, AudioStreamType::kPcm},  // in the extensible form
        {"mp2", TrackType::kMpegAudio, AudioStreamType::kMpeg1Layer2},
        {"ac3", TrackType::kAc3, AudioStreamType::kAc3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.codec);
        const std::string path = fixture(kAudio + "-t 1 -c:a " + test.codec + " -f wav");
        OpenFile file(path);
        const TrackInfo& track = *file.info->tracks.at(0);
        EXPECT_EQ(track.type, test.type);
        ASSERT_TRUE(track.audio());
        EXPECT_EQ(track.audio()->stream_type, test.stream_type);
        EXPECT_EQ(track.audio()->floating, test.floating);
        EXPECT_TRUE(joined(file.read_all(0)) == copied_payload(path, "a"));
    }
}

}  // namespace
}  // namespace kvx
