// Duration, seeking and playback rates.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

namespace kvx {
namespace {

std::string minute(const std::string& options) {
    return fixture("-f lavfi -i testsrc2=s=64x48:r=25:d=60 -c:v mpeg2video -g 6 -bf 2 -q:v 2 " + options);
}

double time_after_seek(OpenFile& file, double seconds) {
    MediaData data;
    EXPECT_EQ(file.demuxer.SeekTime(seconds), Status::kOk);
    EXPECT_EQ(file.demuxer.LockNextData(&data, 0), Status::kOk);
    EXPECT_EQ(data.frame_type, FrameType::kI);
    while (data.StartTime() < 0 && file.demuxer.LockNextData(&data, 0) == Status::kOk) continue;
    return data.StartTime();
}

TEST(Seeking, CountsFromTheStartAndCrossesTheWrap) {
    for (const std::string options :
         {"-f vob", "-output_ts_offset 600 -f mpegts", "-output_ts_offset 95420 -f mpegts"}) {
        OpenFile file(minute(options));
        EXPECT_NEAR(file.info->duration, 60, 1) << options;
        const double start = time_after_seek(file, 0);
        for (const double seconds : {45, 5, 30})
            EXPECT_NEAR(time_after_seek(file, seconds) - start, seconds, 1) << options;
        EXPECT_EQ(file.demuxer.SeekTime(1e9), Status::kOk);
        EXPECT_LT(file.read_all(0).size(), 30u);
        EXPECT_EQ(time_after_seek(file, 0), start);
        EXPECT_EQ(file.read_all(0).size(), 1499u);
    }
}

TEST(Seeking, BridgesJumpsOfTheClock) {
    const Bytes early = support::read_file(minute("-output_ts_offset 600 -f mpegts"));
    const Bytes late = support::read_file(minute("-output_ts_offset 9000 -f mpegts"));
    OpenFile file(joined({{early}, {early}, {late}}));
    EXPECT_NEAR(file.info->duration, 180, 1);
    const double start = time_after_seek(file, 0);
    EXPECT_NEAR(time_after_seek(file, 100) - start, 40, 1);
    EXPECT_NEAR(time_after_seek(file, 130) - start, 8400 + 10, 1);
}

TEST(Durations, ReadTheBackOfTheInputOnce) {
    // Pictures too large for the first windows at the back to hold enough of them, in packets that straddle where
    // each window begins: the window grows twice, to a megabyte.
    const std::string path = fixture(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -qp 0 "
        "-f mpegts");
    OpenFile file(path);
    ASSERT_EQ(file.status, Status::kOk);
    EXPECT_NEAR(file.info->tracks[file.find(is_video)]->video()->duration, 2, 1e-9);
    // The clock's end, the check points and the first packets read the last bytes three times; the durations read
    // them once more, where each window used to read them again.
    const size_t size = support::read_file(path).size(), last = size - 256 * 1024;
    EXPECT_LE(file.reader.given_from(last), 4 * (size - last));
}

std::vector<Unit> played(const std::string& path, double rate) {
    OpenFile file(path);
    file.demuxer.SeekTime(rate < 0 ? 1e9 : 0);
    EXPECT_EQ(file.demuxer.SetRate(rate), rate < 0 ? Status::kOk : Status::kFailed);
    return file.read_all(0);
}

size_t count(const std::vector<Unit>& frames, FrameType type) {
    return std::ranges::count(frames, type, &Unit::type);
}

TEST(PlaybackRates, FastForwardLeavesOutEverMore) {
    const std::string path = minute("-output_ts_offset 600 -f mpegts");
    const auto normal = played(path, 1);
    const size_t intra = count(normal, FrameType::kI);
    EXPECT_EQ(played(path, 3.5).size(), intra + count(normal, FrameType::kP));
    EXPECT_EQ(played(path, 4).size(), intra);
    const auto jumping = played(path, 40);
    EXPECT_EQ(count(jumping, FrameType::kI), jumping.size());
    EXPECT_NEAR(jumping.size(), intra / 4, intra / 8);

    const auto h264 = played(fixture(kVideo + "-c:v libx264 -preset ultrafast -g 25 -f h264"), 2);
    EXPECT_EQ(std::pair(h264.size(), count(h264, FrameType::kI)), std::pair(size_t{12}, size_t{12}));
}

TEST(PlaybackRates, ReverseGivesEveryGroupFromTheLastToTheFirst) {
    const std::string path = minute("-output_ts_offset 600 -f mpegts");
    const auto normal = played(path, 1), backward = played(path, -1);
    std::vector<Unit> restored;
    auto place = restored.begin();
    for (const Unit& frame : backward)
        place = restored.insert(frame.type == FrameType::kI ? restored.begin() : place, frame) + 1;
    ASSERT_GE(restored.size(), normal.size() - 6);
    EXPECT_TRUE(std::ranges::equal(restored, std::span(normal).first(restored.size()), {}, &Unit::bytes, &Unit::bytes));
    EXPECT_LT(played(path, -1000).size(), count(normal, FrameType::kI));
}

}  // namespace
}  // namespace kvx
