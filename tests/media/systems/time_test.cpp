// Duration, seeking and playback rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "fixtures.h"
#include "media/systems/demux/clock_jumps.h"
#include "media/systems/demux/time_unwrapper.h"
#include "media/systems/demux/timeline.h"
#include "primitives/signal/crc.h"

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

// A time stamp that steps back across the start of the first period lies at its end only where its clock starts over
// there with it, as where recordings were joined. Where the clock doesn't, or tells nothing, as damage made a stamp
// of 2^33 - 1 a few tenths of a second after the clock began, it is no time: placed at the period's end, a day on,
// it had made a copy write a day of clock references.
TEST(TimeStamps, BeforeTheFirstPeriodLieAtItsEndOnlyWithTheirClock) {
    using namespace systems;
    const auto ticks = [](double seconds) { return static_cast<int64_t>(seconds * kTimeStampRate); };
    const auto round_the_period = [&](double seconds) {
        return (ticks(seconds) + kTimeStampPeriod) % kTimeStampPeriod;
    };
    constexpr double kLastTick = -1.0 / kTimeStampRate;
    const struct {
        const char* name;
        std::optional<double> clock;  ///< Seconds round the period, where it tells
        double stamp;
        bool timed;
    } cases[] = {
        {"ahead of the clock", 0.144, 0.444, true},
        {"before the first period", 0.144, kLastTick, false},
        {"before the first period, where the clock tells nothing", std::nullopt, kLastTick, false},
        {"with a clock that starts over", -0.5, -0.2, true},
    };
    for (const auto& [name, clock_seconds, stamp_seconds, timed] : cases) {
        SCOPED_TRACE(name);
        TimeUnwrapper unwrapper;
        unwrapper.seconds_of_clock(ticks(1) * kClockTicksPerTimeStampTick);
        std::optional<ClockReading> clock;
        double clock_time = 1;
        if (clock_seconds) {
            clock = ClockReading{round_the_period(*clock_seconds) * kClockTicksPerTimeStampTick, 0};
            clock_time = unwrapper.seconds_of_clock(clock->ticks);
        }
        const TimeStamps times =
            unwrapper.times_of(PesHeader{.pts = round_the_period(stamp_seconds)}, {.told = clock}, 188);
        if (timed)
            EXPECT_NEAR(times.presentation - clock_time, stamp_seconds - clock_seconds.value_or(1), 1e-4);
        else
            EXPECT_FALSE(times.known()) << times.presentation;
    }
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
    // them once more, not once for each window.
    const size_t size = support::read_file(path).size(), last = size - 256 * 1024;
    EXPECT_LE(file.reader.given_from(last), 4 * (size - last));
}

TEST(Durations, SoundInFewPacketsIsMeasuredAtTheEndsAlone) {
    // Six packets of sound in 12 s, as a writer makes that gathers 2 s of sound in a packet: its first packet begins
    // it and its last ends it. The clock's samples, the opening's frames and the window at the back read the later
    // half of the input about once; where the sound was awaited at each end as pictures are, thrice more.
    const std::string path =
        fixture(kVideo + kAudio +
                "-c:v mpeg2video -b:v 3M -c:a mp2 -b:a 64k -pes_payload_size 100000 -max_delay 2000000 -f mpegts");
    OpenFile file(path);
    ASSERT_EQ(file.status, Status::kOk);
    EXPECT_NEAR(file.info->tracks[file.find(is_video)]->video()->duration, 12, 1e-9);
    EXPECT_NEAR(file.info->tracks[file.find(is_audio)]->audio()->duration, 12, 0.03);
    const size_t size = support::read_file(path).size(), middle = size / 2;
    EXPECT_LT(file.reader.given_from(middle), 2 * (size - middle));
}

/// The stream with each of its programme map sections changed by `edit`, which is given the section without its CRC
/// and may lengthen it, and the CRC made anew.
template <typename Edit>
Bytes with_edited_programme_maps(Bytes stream, Edit edit) {
    constexpr size_t kPacketSize = 188, kCrcSize = 4;
    const auto pid_of = [&](size_t at) { return (stream[at + 1] & 0x1F) << 8 | stream[at + 2]; };
    const auto section_of = [&](size_t at) { return at + 5 + stream[at + 4]; };
    int pmt = -1;
    for (size_t at = 0; at + kPacketSize <= stream.size() && pmt < 0; at += kPacketSize)
        if (pid_of(at) == 0 && (stream[at + 1] & 0x40)) pmt = pid_of(section_of(at) + 8 + 1);
    int patched = 0;
    for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        if (pid_of(at) != pmt || !(stream[at + 1] & 0x40)) continue;
        const size_t section = section_of(at);
        const size_t length = (stream[section + 1] & 0x0F) << 8 | stream[section + 2];
        Bytes body(stream.begin() + static_cast<ptrdiff_t>(section),
                   stream.begin() + static_cast<ptrdiff_t>(section + 3 + length - kCrcSize));
        edit(body);
        const size_t new_length = body.size() - 3 + kCrcSize;
        body[1] = static_cast<uint8_t>((body[1] & 0xF0) | new_length >> 8);
        body[2] = static_cast<uint8_t>(new_length);
        uint32_t crc = 0;
        crc32_msb_first(body.data(), static_cast<int>(body.size()), &crc);
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(~crc >> shift));
        EXPECT_LE(section + body.size(), at + kPacketSize);
        std::ranges::copy(body, stream.begin() + static_cast<ptrdiff_t>(section));
        ++patched;
    }
    EXPECT_GT(patched, 0);
    return stream;
}

/// The stream with so many more video streams of type 0x02 (MPEG-2) in its programme table, whose PIDs carry nothing.
Bytes with_empty_video_streams(Bytes stream, int count) {
    constexpr uint8_t kMpeg2Video = 0x02;
    return with_edited_programme_maps(std::move(stream), [count](Bytes& body) {
        for (int pid = 0x300; pid < 0x300 + count; ++pid)
            body.insert(body.end(),
                        {kMpeg2Video, static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid), 0xF0, 0x00});
    });
}

TEST(Durations, StreamsThatCarryNothingAreNotReadFor) {
    // A programme table may list streams that never come, as broadcasts do. Each has nothing to count, so it adds
    // no read of the input; measuring the others reads the front and the back, the head up to its bound.
    const Bytes plain = support::read_file(fixture(kVideo + kAudio + "-c:v mpeg2video -c:a mp2 -f mpegts"));
    uint64_t read_for_one = 0;
    for (const int empty : {1, 4}) {
        SCOPED_TRACE(empty);
        OpenFile file(with_empty_video_streams(plain, empty));
        ASSERT_EQ(file.status, Status::kOk);
        ASSERT_EQ(file.info->tracks.size(), 2u + empty);
        EXPECT_NEAR(file.info->tracks[file.find(is_video)]->video()->duration, 12, 0.05);
        const uint64_t read = file.reader.given_from(0);
        if (empty == 1) read_for_one = read;
        EXPECT_EQ(read, read_for_one);
    }
}

/// The stream with its tables only once, at its start, as in a recording cut from a longer one: the later packets of
/// the programme association and map become null packets.
Bytes with_tables_at_the_start_only(Bytes stream) {
    constexpr size_t kPacketSize = 188;
    constexpr uint8_t kNullPacket[] = {0x47, 0x1F, 0xFF, 0x10};
    const auto pid_of = [&](size_t at) { return (stream[at + 1] & 0x1F) << 8 | stream[at + 2]; };
    int pmt = -1;
    std::vector<int> seen;
    for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        const int pid = pid_of(at);
        if (pid == 0 && pmt < 0) pmt = pid_of(at + 5 + stream[at + 4] + 8 + 1);
        if (pid != 0 && pid != pmt) continue;
        if (std::ranges::count(seen, pid) == 0) {
            seen.push_back(pid);
            continue;
        }
        std::fill_n(stream.begin() + static_cast<ptrdiff_t>(at), kPacketSize, 0xFF);
        std::ranges::copy(kNullPacket, stream.begin() + static_cast<ptrdiff_t>(at));
    }
    EXPECT_EQ(seen.size(), 2u);
    return stream;
}

TEST(Seeking, ReadsTheTablesBeforeItsPlaceOnceWhereTheyStandOnlyAtTheStart) {
    // Each read that begins within the input takes in the tables in force there, which the input shows only at its
    // start: the bytes before are searched for them once, however many seeks and measures begin later on.
    const Bytes plain = support::read_file(minute("-f mpegts"));
    OpenFile repeated(plain), once(with_tables_at_the_start_only(plain));
    ASSERT_EQ(once.status, Status::kOk);
    EXPECT_NEAR(once.info->duration, 60, 1);
    for (const double seconds : {45, 5, 30, 50, 20})
        EXPECT_EQ(time_after_seek(once, seconds), time_after_seek(repeated, seconds)) << seconds;
    EXPECT_LE(once.reader.given_from(0), repeated.reader.given_from(0) + plain.size());
}

/// The bytes that a seek to `seconds` reads, whose first picture starts at `expected`.
uint64_t read_by_seek(OpenFile& file, double seconds, double expected) {
    const uint64_t given = file.reader.given_from(0);
    EXPECT_NEAR(time_after_seek(file, seconds), expected, 0.05);
    return file.reader.given_from(0) - given;
}

TEST(Seeking, AnElementaryStreamIsCountedToTheSeekTimeOnceForEachTime) {
    // Its frames bring no times, so a seek counts them from the start. A job seeks twice to the same time, once to
    // land and once to begin, and the second takes the count of the first: it reads only what the first picture needs.
    OpenFile file(fixture("-f lavfi -i testsrc2=s=64x48:r=25:d=20 -c:v libx264 -qp 0 -g 25 -f h264"));
    ASSERT_EQ(file.status, Status::kOk);
    const uint64_t counting = read_by_seek(file, 15, 15);
    EXPECT_GT(counting, file.reader.GetSize() / 2);
    EXPECT_LT(read_by_seek(file, 15, 15), counting / 4);
    EXPECT_NEAR(time_after_seek(file, 5), 5, 0.05);
}

TEST(Seeking, TheKeyPictureBeforeATimeIsLookedForOnceForEachTime) {
    // It is looked for from where the clock lands, each time further back where none lies between: with a key picture
    // every 10 s, most of the stream is read for a seek to 19.5 s. The job's second seek to the time takes the key
    // picture that the first found, where it looked for it again.
    OpenFile file(fixture("-f lavfi -i testsrc2=s=64x48:r=25:d=30 -c:v libx264 -qp 0 -g 250 -f mpegts"));
    ASSERT_EQ(file.status, Status::kOk);
    const double start = time_after_seek(file, 0);
    const uint64_t looking = read_by_seek(file, 19.5, start + 10);
    EXPECT_GT(looking, file.reader.GetSize() / 2);
    EXPECT_LT(read_by_seek(file, 19.5, start + 10), looking / 4);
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

// References 40 ms apart. Damage moves one off the line that those around it keep; a restart begins a new line.
TEST(ClockDamage, AnUnflaggedJumpIsToldFromDamageByTheReferencesAroundIt) {
    constexpr auto none = std::nullopt;
    using enum UnflaggedJump;
    const struct {
        const char* name;
        std::optional<double> before;
        double last, reference;
        bool last_opens_input;
        FollowingReferences following;
        UnflaggedJump judged;
    } cases[] = {
        {"restart", 0.96, 1, 100, false, {.next = 100.04, .spacing = 0.04}, kRestart},
        {"moved far ahead", 0.96, 1, 47723, false, {.next = 1.08, .spacing = 0.04}, kDamaged},
        {"last moved ahead by a pause", 0.96, 2.5, 1.04, false, {.next = 1.08}, kLastDamaged},
        {"none after it", 0.96, 1, 0.5, false, {.input_ends = true}, kNoneFollows},
        {"next flagged", 0.96, 1, 0.5, false, {}, kRestart},
        {"moved back, next two's spacing", none, 1, 0.54, false, {.next = 1.08, .spacing = 0.04}, kDamaged},
        {"restart back, next two's spacing", none, 1, 0.5, false, {.next = 0.54, .spacing = 0.04}, kRestart},
        {"moved back, two before's spacing", 0.96, 1, 0.54, false, {.next = 1.08}, kDamaged},
        {"moved back, no spacing", none, 1, 0.54, false, {.next = 1.08}, kRestart},
        {"spacing across a jump", 0.96, 1, 0.54, false, {.next = 1.08, .spacing = 50}, kDamaged},
        {"first of input moved", none, 0.7, 0.04, true, {.next = 0.08, .spacing = 0.04}, kLastDamaged},
        {"first of input before a restart", none, 0.7, 0.04, true, {.next = 80}, kRestart},
    };
    for (const auto& [name, before, last, reference, opens, following, judged] : cases) {
        int reads = 0;
        const UnflaggedJump got = judge_unflagged_jump(before, last, reference, opens, [&, &following = following] {
            ++reads;
            return following;
        });
        EXPECT_EQ(got, judged) << name;
        EXPECT_LE(reads, 1) << name;
    }
}

/// The jumps that a follower notes among references at these times, in seconds, by the index that each jumps to; those
/// at the `flagged` indices follow a discontinuity. Each read ahead gives the two that follow, as the input holds them.
std::vector<std::pair<size_t, double>> noted_jumps(const std::vector<double>& times, const std::vector<size_t>& flagged,
                                                   bool at_input_start, bool may_note, int& reads) {
    const auto ticks = [](double seconds) { return static_cast<int64_t>(std::llround(seconds * 27e6)); };
    ClockReferenceFollower follower;
    follower.begin_read(at_input_start);
    std::vector<std::pair<size_t, double>> jumps;
    for (size_t i = 0; i < times.size(); ++i) {
        const auto following = [&](int64_t last) {
            ++reads;
            FollowingReferences ahead{.input_ends = i + 1 == times.size()};
            if (i + 1 < times.size()) ahead.next = seconds_between_clock_references(last, ticks(times[i + 1]));
            if (i + 2 < times.size()) ahead.spacing = times[i + 2] - times[i + 1];
            return ahead;
        };
        if (const auto step =
                follower.follow(ticks(times[i]), std::ranges::find(flagged, i) != flagged.end(), may_note, following))
            jumps.emplace_back(i, *step);
    }
    return jumps;
}

// References 40 ms apart, as a read meets them.
TEST(ClockDamage, AFollowerNotesRestartsAndPassesOverDamage) {
    const struct {
        const char* name;
        std::vector<double> times;
        std::vector<size_t> flagged;
        bool at_input_start, may_note;
        std::vector<std::pair<size_t, double>> jumps;
    } cases[] = {
        {"restart", {0, 0.04, 0.08, 100, 100.04, 100.08}, {}, true, true, {{3, 99.92}}},
        {"one moved ahead", {0, 0.04, 0.08, 5000, 0.16, 0.2}, {}, true, true, {}},
        {"one moved, then a restart", {0, 0.04, 5000, 0.12, 50, 50.04}, {}, true, true, {{4, 49.88}}},
        {"last moved ahead by less than a pause", {0, 0.04, 2.5, 0.12, 0.16, 0.2}, {}, true, true, {}},
        {"flagged restart", {0, 0.04, 7, 7.04}, {2}, true, true, {{2, 6.96}}},
        {"flagged, running on", {0, 0.04, 0.08, 0.12}, {2}, true, true, {}},
        {"none follows the last", {0, 0.04, 0.08, 20}, {}, true, true, {}},
        {"first of the input moved", {0.7, 0.04, 0.08, 0.12}, {}, true, true, {}},
        {"first of a read elsewhere", {0.7, 0.04, 0.08, 0.12}, {}, false, true, {{1, -0.66}}},
        {"no room for jumps", {0, 0.04, 0.08, 100, 100.04}, {}, true, false, {}},
    };
    for (const auto& [name, times, flagged, at_input_start, may_note, jumps] : cases) {
        int reads = 0;
        const auto noted = noted_jumps(times, flagged, at_input_start, may_note, reads);
        ASSERT_EQ(noted.size(), jumps.size()) << name;
        for (size_t i = 0; i < jumps.size(); ++i) {
            EXPECT_EQ(noted[i].first, jumps[i].first) << name;
            EXPECT_NEAR(noted[i].second, jumps[i].second, 1e-6) << name;
        }
        EXPECT_LE(reads, 2) << name;
        EXPECT_TRUE(may_note || reads == 0) << name;
    }

    // A hostile stream of damaged references makes the follower read ahead no more than so often.
    std::vector<double> damaged;
    for (size_t i = 0; i < 4 * kMaxClockJumps; ++i) damaged.push_back(i % 2 ? 5000.0 + i : i * 0.04);
    int reads = 0;
    noted_jumps(damaged, {}, true, true, reads);
    EXPECT_EQ(reads, static_cast<int>(kMaxClockJumps));
}

/// Gives clock references at these times, one a transport packet, and nothing else; those at the `flagged` places
/// start a new time base.
class ClockReferences : public StreamParser {
public:
    static constexpr uint64_t kSpacing = 188;

    ClockReferences(DataReader& reader, std::vector<double> times, std::vector<size_t> flagged = {})
        : StreamParser(InputWindow(reader), SystemStreamType::kMpeg2Transport),
          times_(std::move(times)),
          flagged_(std::move(flagged)) {}

    void SetPosition(uint64_t position) override { next_ = (position + kSpacing - 1) / kSpacing; }
    Status GetNextTimeStamp(CheckPoint& point, uint64_t limit) override {
        if (next_ >= times_.size() || next_ * kSpacing >= limit) return Status::kEndOfStream;
        point = {.time = times_[next_],
                 .position = next_ * kSpacing,
                 .is_clock_reference = true,
                 .starts_time_base = std::ranges::find(flagged_, next_) != flagged_.end()};
        ++next_;
        return Status::kOk;
    }

private:
    std::vector<double> times_;
    std::vector<size_t> flagged_;
    size_t next_ = 0;
};

/// The places of the times that a read from the start gives, and those of the jumps.
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> read_through(const std::vector<double>& times,
                                                                     const std::vector<size_t>& flagged = {}) {
    support::MemoryReader reader(Bytes(times.size() * ClockReferences::kSpacing));
    CheckPointTracker tracker(std::make_unique<ClockReferences>(reader, times, flagged));
    std::vector<uint64_t> places, jumps;
    for (auto point = tracker.read_at(0, reader.GetSize()); point; point = tracker.read_next(reader.GetSize()))
        places.push_back(point->position / ClockReferences::kSpacing);
    for (const uint64_t position : tracker.jump_positions()) jumps.push_back(position / ClockReferences::kSpacing);
    return {places, jumps};
}

/// An input of `size` bytes that holds clock references at these places only, and counts the bytes that the reads for
/// them pass over.
class SparseClock : public StreamParser {
public:
    struct Reference {
        uint64_t position;
        double time;
    };

    SparseClock(DataReader& reader, std::vector<Reference> references, uint64_t& scanned)
        : StreamParser(InputWindow(reader), SystemStreamType::kMpeg2Transport),
          references_(std::move(references)),
          scanned_(&scanned) {}

    void SetPosition(uint64_t position) override { position_ = position; }
    Status GetNextTimeStamp(CheckPoint& point, uint64_t limit) override {
        const auto next =
            std::ranges::find_if(references_, [&](const Reference& r) { return r.position >= position_; });
        const uint64_t end = std::min(limit, GetSize());
        if (next == references_.end() || next->position >= end) {
            *scanned_ += end - std::min(end, position_);
            position_ = std::max(position_, end);
            return Status::kNoSync;
        }
        *scanned_ += next->position + 188 - position_;
        position_ = next->position + 188;
        point = {.time = next->time, .position = next->position, .is_clock_reference = true};
        return Status::kOk;
    }

private:
    std::vector<Reference> references_;
    uint64_t* scanned_;
    uint64_t position_ = 0;
};

/// Has a size and nothing else.
struct SizeOnly : DataReader {
    explicit SizeOnly(uint64_t size) : size(size) {}
    Status Reset() override { return Status::kOk; }
    Status ReadData(std::span<uint8_t>, size_t& count) override { return count = 0, Status::kEndOfStream; }
    Status MovePosition(int64_t) override { return Status::kOk; }
    Status PeekData(std::span<uint8_t>, size_t& count, size_t) override { return count = 0, Status::kEndOfStream; }
    uint64_t GetPosition() override { return 0; }
    uint64_t GetSize() override { return size; }
    Status SetPosition(double) override { return Status::kOk; }
    uint64_t size;
};

// A writer that gives only key pictures a clock reference, on a copy of a stream that has few of them, leaves the
// references hundreds of megabytes apart. The clock is read no further than references lie apart after the first, and
// for the last no further back than a bound: where it lies further, the clock doesn't measure the input. Read on to
// each, the opening had read the input three times.
TEST(Durations, ReferencesFarApartAreNotReadOnToForTheClock) {
    constexpr uint64_t kMiB = 1 << 20, kSize = 1024 * kMiB;
    SizeOnly reader(kSize);
    uint64_t scanned = 0;
    Timeline timeline(
        std::make_unique<SparseClock>(reader, std::vector<SparseClock::Reference>{{0, 0.7}, {kSize / 2, 60}}, scanned));
    ASSERT_EQ(timeline.ComputeDuration(), Status::kOk);
    EXPECT_EQ(timeline.start_time(), 0.7);
    EXPECT_EQ(timeline.duration(), 0);
    EXPECT_LT(scanned, 128 * kMiB);
}

// The clock restarts unflagged, and damage moves the reference after the restart far: the one after that, which the
// restart read ahead already, judges it and goes on, though no reference follows to be read.
TEST(ClockDamage, AReferenceMovedAfterARestartIsJudgedByTheOneThatFollowsIt) {
    const auto [places, jumps] = read_through({0, 0.05, 0.1, 100, 40100.05, 100.1});
    EXPECT_EQ(places, (std::vector<uint64_t>{0, 1, 2, 3, 5}));
    EXPECT_EQ(jumps, std::vector<uint64_t>{3});
}

// The input's first reference is judged by the two after it: it was moved where they go on from each other by an
// unflagged jump from it, and it opens the input where the stream flags the new time base.
TEST(ClockDamage, TheInputsFirstReferenceIsMovedOnlyWhereNoFlagTellsTheJump) {
    EXPECT_EQ(read_through({0.7, 0.04, 0.08, 0.12}).first, (std::vector<uint64_t>{1, 2, 3}));
    const auto [places, jumps] = read_through({0, 100, 100.04, 100.08}, {1});
    EXPECT_EQ(places, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(jumps, std::vector<uint64_t>{1});
}

// References, in seconds, that a read meets one after another, each with the next where the bytes at hand hold it, and
// then a stamp: it is timed where it lies near a reference that judges it, and where none does.
TEST(ClockDamage, AStampIsJudgedByTheLastReferenceThatToldAndTheLastMet) {
    const auto ticks = [](double seconds) { return static_cast<int64_t>(std::llround(seconds * 27e6)); };
    constexpr double kHours = 11930;  // as far as bit 30 of a stamp moves it
    const struct {
        const char* name;
        std::vector<std::pair<double, std::optional<double>>> references;  ///< With the next
        double stamp;
        bool timed;
    } cases[] = {
        {"none met", {}, kHours, true},
        {"the first, alone", {{0.1, std::nullopt}}, 0.5, true},
        {"moved from the first, alone", {{0.1, std::nullopt}}, kHours, false},
        {"running on", {{0.1, 0.2}, {0.2, 0.3}}, 0.6, true},
        {"moved from a clock that runs on", {{0.1, 0.2}, {0.2, 0.3}}, 0.2 + kHours, false},
        {"moved with a reference that damage moved", {{0.1, 0.2}, {0.2, 2 * kHours}, {2 * kHours, 0.3}}, kHours, false},
        {"beside a reference that damage moved", {{0.1, 0.2}, {0.2, 2 * kHours}, {2 * kHours, 0.3}}, 0.5, true},
        {"after a restart at the end", {{50, 50.1}, {50.1, 0.2}, {0.2, std::nullopt}}, 0.6, true},
        {"before a restart at the end", {{50, 50.1}, {50.1, 0.2}, {0.2, std::nullopt}}, 50.5, true},
        {"moved at a restart at the end", {{50, 50.1}, {50.1, 0.2}, {0.2, std::nullopt}}, 0.2 + kHours, false},
    };
    for (const auto& [name, references, stamp, timed] : cases) {
        ArrivalClock clock;
        TimeUnwrapper unwrapper;
        uint64_t position = 0;
        for (const auto& [seconds, next] : references) {
            const auto next_ticks = [next = next, &ticks](bool) {
                return next ? std::optional(ticks(*next)) : std::nullopt;
            };
            clock.meet({ticks(seconds), position += 188}, next_ticks, false);
        }
        const auto pts = static_cast<int64_t>(stamp * systems::kTimeStampRate) % systems::kTimeStampPeriod;
        const TimeStamps times = unwrapper.times_of(systems::PesHeader{.pts = pts}, clock.readings(), position + 188);
        EXPECT_EQ(times.known(), timed) << name;
    }
}

// A decoding stamp may lie seconds before the clock where the packet's presentation stamp lies after it, as a writer
// that starts its clock at the first picture shown puts them; damage that moves a stamp moves one, or both alike.
TEST(ClockDamage, ADecodingStampBeforeTheClockStandsOnlyWithAPresentationStampAfterIt) {
    constexpr double kClock = 12000, kHours = 11930;
    const auto stamp = [](double seconds) {
        return static_cast<int64_t>(std::llround(seconds * systems::kTimeStampRate));
    };
    const struct {
        const char* name;
        double decoding, presentation;  ///< Seconds from the clock
        bool timed;
    } cases[] = {
        {"decoded before the clock, shown after it", -7.5, 0.5, true},
        {"decoded before the clock, shown long after it", -3.5, 12.5, true},
        {"decoded hours before the clock", -kHours, 0.5, false},
        {"shown hours after the clock", 0.5, kHours, false},
        {"decoded and shown before the clock", -20, -10, false},
    };
    for (const auto& [name, decoding, presentation, timed] : cases) {
        SCOPED_TRACE(name);
        TimeUnwrapper unwrapper;
        const ClockReading clock{stamp(kClock) * systems::kClockTicksPerTimeStampTick, 0};
        const double clock_time = unwrapper.seconds_of_clock(clock.ticks);
        const TimeStamps times =
            unwrapper.times_of(systems::PesHeader{.pts = stamp(kClock + presentation), .dts = stamp(kClock + decoding)},
                               {.told = clock}, 188);
        ASSERT_EQ(times.known(), timed);
        if (timed) {
            EXPECT_NEAR(times.decoding - clock_time, decoding, 1e-4);
        }
    }
}

// Damage moved the input's first clock reference to 300 s before the end of the clock's period, and the next, which
// goes on with the others, is judged to go on from it. From there it lay in the clock's next period, and the times of
// the whole input with it: its pictures and sound began 26.5 hours on, and a copy wrote 455 MB of clock references.
TEST(ClockDamage, TheReferencesAfterAMovedFirstOneKeepTheirPeriod) {
    constexpr size_t kPacketSize = 188;
    const Bytes stream = support::read_file(fixture(kVideo + kAudio + "-t 2 -c:v mpeg2video -c:a mp2 -f mpegts"));
    Bytes damaged = stream;
    for (size_t at = 0; at + kPacketSize <= damaged.size(); at += kPacketSize) {
        if (!(damaged[at + 3] & 0x20 && damaged[at + 4] > 0 && damaged[at + 5] & 0x10)) continue;
        const int64_t base = systems::kTimeStampPeriod - 300 * systems::kTimeStampRate;
        for (int byte = 0; byte < 4; ++byte) damaged[at + 6 + byte] = static_cast<uint8_t>(base >> (25 - 8 * byte));
        damaged[at + 10] = static_cast<uint8_t>((damaged[at + 10] & 0x7F) | (base & 1) << 7);
        break;
    }
    OpenFile whole(stream), file(damaged);
    ASSERT_EQ(file.status, Status::kOk);
    for (bool (*kind)(TrackType) : {is_video, is_audio}) {
        const std::vector<Unit> units = file.read_all(file.find(kind)), expected = whole.read_all(whole.find(kind));
        ASSERT_EQ(units.size(), expected.size());
        EXPECT_NEAR(units.back().pts, expected.back().pts, 1e-6);
    }
}

/// The stream with bit 31 of the base of its middle or `last` clock reference set, 6.6 hours on, among its program
/// stream packs or its transport packets that carry one, and bit 30 of the presentation time stamp of the first PES
/// packet after it, 3.3 hours on, as one burst of damage sets them.
Bytes with_moved_clock_and_stamp(Bytes stream, bool transport, bool last) {
    constexpr size_t kPacketSize = 188;
    std::vector<size_t> references;  // where the byte of the bit lies
    if (transport) {
        constexpr uint8_t kAdaptationField = 0x20, kPcrFlag = 0x10;
        for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize)
            if (stream[at + 3] & kAdaptationField && stream[at + 4] > 0 && stream[at + 5] & kPcrFlag)
                references.push_back(at + 6);
    } else {
        for (size_t at = 0; at + 4 <= stream.size(); ++at)
            if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && stream[at + 3] == 0xBA)
                references.push_back(at + 4);
    }
    EXPECT_GT(references.size(), 4u);
    const size_t reference = references[last ? references.size() - 1 : references.size() / 2];
    stream[reference] |= transport ? 0x40 : 0x10;
    for (size_t at = reference; at + 14 <= stream.size(); ++at) {
        const bool is_media = stream[at + 3] >= 0xC0 && stream[at + 3] <= 0xEF;
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && is_media && stream[at + 7] & 0x80) {
            stream[at + 9] |= 0x02;
            return stream;
        }
    }
    ADD_FAILURE() << "no stamp after the reference";
    return stream;
}

// The clock that one damaged reference moves jumps to it, and tells nothing of the stamps behind it. Those that the
// same damage moved are judged by the reference before it, where the next goes on from that one, and else by both:
// taken on their word, a picture 3.3 hours on would make the pictures of a program stream last that long, and a copy of
// a transport stream write 57 MB of clock references up to it; one of 4 KB, whose last pack stepped back, 228 MB. Where
// the last reference alone is moved, the input lasts as long as the undamaged one, and not up to the moved end 6.6
// hours on.
TEST(ClockDamage, StampsBehindAMovedReferenceAreJudgedByTheOneBeforeIt) {
    const std::string sources = "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i anoisesrc=r=32000:d=2:seed=1 ";
    for (const bool transport : {false, true}) {
        const Bytes stream =
            support::read_file(fixture(sources + "-c:v mpeg2video -c:a mp2 " + (transport ? "-f mpegts" : "-f vob")));
        OpenFile whole(stream);
        std::map<bool (*)(TrackType), double> ends;
        for (bool (*kind)(TrackType) : {is_video, is_audio})
            ends[kind] = std::ranges::max(whole.read_all(whole.find(kind)), {}, &Unit::pts).pts;
        for (const bool last : {false, true}) {
            SCOPED_TRACE(std::string(transport ? "transport stream" : "program stream") +
                         (last ? ", last reference" : ""));
            OpenFile file(with_moved_clock_and_stamp(stream, transport, last));
            ASSERT_EQ(file.status, Status::kOk);
            EXPECT_NEAR(file.info->duration, whole.info->duration, 0.1);
            for (const auto& [kind, end] : ends) {
                const auto later = [end](const Unit& unit) { return unit.pts > end; };
                EXPECT_EQ(std::ranges::count_if(file.read_all(file.find(kind)), later), 0);
            }
        }
    }
}

// Where a programme's PCR_PID carries no reference, those on the PIDs of its streams judge its stamps, and where it
// carries none at all, the next stamp of its other stream. Damage had left the only reference of a stream on the
// sound's PID, and the sound's first stamp 3.3 hours on, where nothing judged it: a copy of 7 KB wrote 57 MB of clock
// references up to it. Without any reference, a copy of a stream of 2 s wrote as much.
TEST(ClockDamage, AStampIsJudgedByWhatTheProgrammeCarriesWhereItsClockPidTellsNothing) {
    constexpr size_t kPacketSize = 188;
    constexpr int kSilentPid = 0x1FF0;
    constexpr uint8_t kAdaptationField = 0x20, kPcrFlag = 0x10;
    const Bytes stream =
        support::read_file(fixture("-f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i anoisesrc=r=32000:d=2:seed=1 "
                                   "-c:v mpeg2video -c:a mp2 -f mpegts"));
    OpenFile whole(stream);
    std::map<bool (*)(TrackType), double> ends;
    for (bool (*kind)(TrackType) : {is_video, is_audio})
        ends[kind] = std::ranges::max(whole.read_all(whole.find(kind)), {}, &Unit::pts).pts;
    for (const bool carries_references : {true, false}) {
        SCOPED_TRACE(carries_references ? "references on the pictures' PID" : "no reference");
        Bytes damaged = with_edited_programme_maps(stream, [](Bytes& body) {
            body[8] = static_cast<uint8_t>((body[8] & 0xE0) | kSilentPid >> 8);
            body[9] = static_cast<uint8_t>(kSilentPid);
        });
        bool moved = false;
        for (size_t at = 0; at + kPacketSize <= damaged.size(); at += kPacketSize) {
            const bool adapted = damaged[at + 3] & kAdaptationField && damaged[at + 4] > 0;
            if (adapted && !carries_references) damaged[at + 5] &= ~kPcrFlag;
            const size_t payload = at + 4 + (damaged[at + 3] & kAdaptationField ? 1 + damaged[at + 4] : 0);
            if (moved || !(damaged[at + 1] & 0x40) || payload + 14 > at + kPacketSize) continue;
            if (damaged[payload + 2] == 1 && damaged[payload + 3] == 0xC0 && damaged[payload + 7] & 0x80) {
                damaged[payload + 9] |= 0x02;
                moved = true;
            }
        }
        ASSERT_TRUE(moved);
        OpenFile file(damaged);
        ASSERT_EQ(file.status, Status::kOk);
        for (const auto& [kind, end] : ends) {
            const std::vector<Unit> units = file.read_all(file.find(kind));
            EXPECT_EQ(std::ranges::count_if(units, [end](const Unit& unit) { return unit.pts > end; }), 0);
        }
    }
}

// Recordings joined end to end, with a piece of pictures alone between two others, on a clock far from theirs. Tracks
// are read apart, and the sound's first frame after it comes before the piece's last picture is complete: beyond both
// jumps of the clock at once. The pictures' join across the first must still be made. Without it they lay after the
// sound by what the clock stepped, half a second here, and 1404 s where damage moved one pack of a program stream.
TEST(Joins, TracksStayTogetherWhereOneCrossesTwoJumpsAtOnce) {
    const std::string clip =
        "-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i anoisesrc=r=32000:d=1:seed=1 "
        "-c:v mpeg2video -c:a mp2 ";
    const Bytes piece = support::read_file(fixture(clip + "-f vob"));
    const Bytes far = support::read_file(fixture(clip + "-output_ts_offset 1000 -f vob"));
    constexpr size_t kPackSize = 2048, kPackHeaderSize = 14, kSystemHeaderSize = 18;
    ASSERT_EQ(far[kPackHeaderSize + kSystemHeaderSize + 3], 0xE0);
    ASSERT_EQ(piece[kPackSize + kPackHeaderSize + 3], 0xC0);
    Bytes stream = piece;
    stream.insert(stream.end(), far.begin(), far.begin() + kPackSize);
    stream.insert(stream.end(), piece.begin() + kPackSize, piece.begin() + 2 * kPackSize);
    stream.insert(stream.end(), piece.begin(), piece.begin() + kPackSize);
    stream.insert(stream.end(), piece.begin() + 2 * kPackSize, piece.end());
    OpenFile file(stream, DemuxerParams::kJoinClockJumps);
    ASSERT_EQ(file.status, Status::kOk);
    std::vector<double> pictures;
    for (const Unit& unit : file.read_all(file.find(is_video))) pictures.push_back(unit.pts);
    const std::vector<Unit> sound = file.read_all(file.find(is_audio));
    ASSERT_GT(pictures.size(), 50u);
    std::ranges::sort(pictures);
    constexpr double kPeriod = 0.04, kRounding = 0.002;
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i] - pictures[i - 1], kPeriod, kRounding) << i;
    EXPECT_NEAR(pictures.back(), sound.back().pts, 0.1);
}

}  // namespace
}  // namespace kvx
