// What the judge makes of the multiplexer's output, and the fields that it doesn't look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "fixtures.h"
#include "media/systems/demux/packet_headers.h"
#include "media/systems/mux/clock_line.h"
#include "media/systems/mux/multiplex_plan.h"
#include "primitives/bitstream/start_code.h"
#include "support/damage.h"

namespace kvx {
namespace {

using enum SystemStreamType;

struct Case {
    std::string name;
    SystemStreamType type;
    std::string codecs;
    bool drops_decoding_times = false;
};

const std::string kX264 = "-c:v libx264 -preset veryfast -bf 3 ";

const Case kCases[] = {
    {"Mpeg1System", kMpeg1Program, "-c:v mpeg1video -bf 2 -c:a mp2 -ar 44100", true},
    {"ProgramMp2", kMpeg2Program, "-c:v mpeg2video -bf 2 -c:a mp2 -b:a 64k"},
    {"ProgramAc3", kMpeg2Program, "-c:v mpeg2video -bf 2 -c:a ac3", true},
    {"TransportH264", kMpeg2Transport, kX264 + "-c:a aac"},
    {"TransportH264Derived", kMpeg2Transport, kX264 + "-c:a ac3", true},
    {"TransportH264Slow", kMpeg2Transport, kX264 + "-r 5 -c:a mp2", true},
    {"TransportH264Variable", kMpeg2Transport, kX264 + "-vf 'setpts=N*N/2+N' -vsync passthrough -c:a mp2", true},
    {"TransportMpeg4", kMpeg2Transport, "-c:v mpeg4 -bf 2 -c:a libmp3lame", true},
    {"Bdav", kMpeg2TransportTimed, kX264 + "-c:a ac3"},
    {"BdavZeroTimed", kMpeg2TransportZeroTimed, "-c:v mpeg2video -bf 2 -c:a ac3", true},
};

std::string source_file(const std::string& codecs) {
    return fixture(kVideo + kAudio + "-t 3 " + codecs + " -muxdelay 0.15 -f mpegts");
}

void expect_plays(const std::string& path) {
    const auto result = support::run_ffmpeg("-xerror -i " + path + " -f null -");
    EXPECT_TRUE(result.silent_success()) << result.messages;
}

class Writing : public testing::TestWithParam<Case> {};

TEST_P(Writing, KeepsPayloadAndTimes) {
    std::vector<Source> sources = sources_of(source_file(GetParam().codecs));
    std::vector<Unit>& frames = sources.at(0).units;
    for (Unit& frame : frames)
        if (GetParam().drops_decoding_times) frame.dts = kNoTime;
    const std::string path = scratch_file(multiplex(GetParam().type, sources));

    expect_plays(path);
    EXPECT_TRUE(copied_payload(path, "v") == joined(frames));
    EXPECT_TRUE(copied_payload(path, "a") == joined(sources.at(1).units));

    const auto pts = packet_times(path, "v", "pts_time"), dts = packet_times(path, "v", "dts_time");
    ASSERT_EQ(pts.size(), frames.size());
    ASSERT_GT(pts[0], 0);
    // Where a receiver's buffer fills slowly, every time stamp moves by the same lead, of less than a second.
    const double lead = pts[0] - frames[0].pts;
    EXPECT_TRUE(lead > -1e-5 && lead < 0.7 + 1e-5) << lead;
    double last_dts = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (pts[i] < 0) continue;
        ASSERT_NEAR(pts[i], frames[i].pts + lead, 1e-5) << i;
        if (frames[i].dts > 0) {
            ASSERT_NEAR(dts[i], frames[i].dts + lead, 1e-5) << i;
        }
        ASSERT_TRUE(dts[i] > last_dts && dts[i] <= pts[i]) << i;
        last_dts = dts[i];
    }

    const auto audio = packet_times(path, "a", "pts_time");
    const double start = sources[1].units[0].pts;
    const double frame_duration = std::stod(support::ffprobe(
        "-select_streams a -read_intervals %+#1 -show_entries packet=duration_time -of csv=p=0 " + path));
    EXPECT_NEAR(audio.at(0), start + lead, 1e-5);
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i] < 0) continue;
        ASSERT_NEAR(audio[i], start + lead + i * frame_duration, 0.002) << i;
    }
}

// Units whose bytes a holder keeps are not copied, and give the stream that copies of them give.
TEST_P(Writing, KeptUnitsGiveTheStreamOfCopiedOnes) {
    const std::vector<Source> sources = sources_of(source_file(GetParam().codecs));
    EXPECT_TRUE(multiplex(GetParam().type, sources, {}, true) == multiplex(GetParam().type, sources));
}

// Two ways of reaching one time, such as subtracting a jump of the clock before or after the time is turned into
// seconds, may round it apart in the last bit. The stream is the same: no clock of the form ticks that finely. The
// pictures go alone, since which of two streams goes first where their times meet exactly is the multiplexer's to
// choose.
TEST_P(Writing, TimesThatRoundApartInTheirLastBitGiveTheSameStream) {
    const Source pictures = sources_of(source_file(GetParam().codecs)).at(0);
    for (const double towards : {0.0, std::numeric_limits<double>::infinity()}) {
        Source nudged = pictures;
        for (Unit& unit : nudged.units) {
            for (double* time : {&unit.pts, &unit.dts})
                if (*time > 0) *time = std::nextafter(*time, towards);
        }
        EXPECT_TRUE(multiplex(GetParam().type, {nudged}) == multiplex(GetParam().type, {pictures})) << towards;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Writing, testing::ValuesIn(kCases), [](const auto& test) { return test.param.name; });

/// Feeds a stream to a transport stream a unit at a time: how many seconds of it, from its first decoding time to that
/// of the last unit put, the multiplexer held before it wrote anything, and the stream.
std::pair<double, Bytes> fed_one_by_one(const Source& source) {
    support::MemoryWriter writer;
    MPEG2MuxerParams params;
    params.system_type = kMpeg2Transport;
    params.writer = &writer;
    params.inputs.push_back(source.input);
    MPEG2Muxer muxer;
    EXPECT_EQ(muxer.Init(&params), Status::kOk);
    const auto decoding = [](const Unit& unit) { return unit.dts > 0 ? unit.dts : unit.pts; };
    double held = -1;
    for (const Unit& unit : source.units) {
        MediaData data{ByteSpan(unit.bytes)};
        data.SetTimeStamps(unit.pts, unit.dts);
        EXPECT_EQ(muxer.PutData(&data, 0), Status::kOk);
        if (held < 0 && !writer.bytes.empty()) held = decoding(unit) - decoding(source.units.front());
    }
    EXPECT_EQ(muxer.PutEndOfStream(0), Status::kOk);
    EXPECT_EQ(muxer.Flush(), Status::kOk);
    return {held, std::move(writer.bytes)};
}

std::vector<Source> sources_with_sound(const std::string& video, const std::string& codec) {
    return sources_of(
        fixture("-f lavfi -i \"" + video + "\" " + kAudio + codec + " -c:a mp2 -t 2 -muxdelay 0 -f mpegts"));
}

// The time stamps lead the data by more than the multiplexer's delay where a stream's receiver drains too slowly for
// its first pictures, and the first packet waits for as much of the stream as that lead depends on: the lead is the
// one that the whole stream, stored before the first packet, gives. Pictures that run well ahead of their receiver's
// drain are written long before a second of them has come; those of the lowest level at four a second wait, and so
// do those that outrun their receiver after a quiet start, until they need all the lead that their buffer holds, which
// no picture after them can change: far beyond their level, they soon do, where they had waited for ten seconds of
// pictures, the horizon of their lead, or for their end.
TEST(WritingTransport, HoldsAStreamOnlyWhileItsLeadIsOpen) {
    const std::string moving = "testsrc2=s=1280x720:r=25:d=2,noise=alls=6:allf=t";
    // Pictures wait until none can be reordered with them. MPEG-2 video of the main level, whose receiver fills in a
    // tenth of a second, shows how long that is.
    const double reordering = fed_one_by_one(sources_with_sound(moving, "-c:v mpeg2video -b:v 6M").at(0)).first;
    constexpr bool kSlow = true, kSoon = true;
    for (const auto& [video, codec, is_slow, is_written_soon] :
         {std::tuple{moving, "-c:v libx264 -b:v 10M -maxrate 10M -bufsize 10M", !kSlow, kSoon},
          {"testsrc2=s=176x144:r=25:d=2", "-r 4 -c:v libx264", kSlow, !kSoon},
          // Far beyond its level once the black has passed: at a fixed quantiser, some 50 Mbit/s at level 3.
          {"color=c=black:s=640x360:r=25:d=2,noise=alls=60:allf=t:enable='gte(t,0.4)'", "-c:v libx264 -qp 12", kSlow,
           !kSoon},
          // Some 11 Mbit/s at level 1.2, of 384 kbit/s, for three seconds.
          {"color=c=black:s=320x180:r=25:d=3,noise=alls=60:allf=t:enable='gte(t,0.1)'", "-c:v libx264 -qp 12", kSlow,
           kSoon}}) {
        SCOPED_TRACE(codec);
        const std::vector<Source> sources = sources_with_sound(video, codec);
        const Source& pictures = sources.at(0);
        const auto lead_of = [&](ByteSpan stream) {
            return packet_times(scratch_file(stream), "v", "pts_time").at(0) - pictures.units.at(0).pts;
        };
        // Sound that comes after all the pictures holds them all back.
        const double whole_lead = lead_of(multiplex(kMpeg2Transport, sources));
        const auto [held, stream] = fed_one_by_one(pictures);
        EXPECT_NEAR(lead_of(stream), whole_lead, 1e-5);
        if (is_slow) {
            EXPECT_GT(whole_lead, 0.05);
        }
        if (is_written_soon) {
            EXPECT_TRUE(reordering > 0 && held >= 0 && held - reordering < 0.3) << held << " " << reordering;
        }
    }
}

// Each H.264 picture of a transport stream begins with an access unit delimiter (ISO/IEC 13818-1 2.14.1): one that
// lacks it gets it in front, apart from the bytes where a holder keeps them, and the stream is the one that copies of
// the units give, each delimiter in front of its picture.
TEST(WritingTransport, DelimitsHeldPicturesAsCopiedOnes) {
    std::vector<Source> sources = sources_of(source_file(kX264 + "-c:a aac"));
    const Bytes kDelimiter = {0, 0, 0, 1, 9, 0xF0};
    const auto is_delimiter = [](ByteSpan unit) { return unit.size() > 4 && (unit[4] & 0x1F) == 9; };
    Bytes expected;
    for (Unit& unit : sources.at(0).units) {
        ASSERT_TRUE(is_delimiter(unit.bytes));
        // From the next unit's start code of four bytes.
        const size_t next = find_start_code(unit.bytes, 4) - 1;
        unit.bytes.erase(unit.bytes.begin(), unit.bytes.begin() + static_cast<ptrdiff_t>(next));
        ASSERT_FALSE(is_delimiter(unit.bytes));
        expected.insert(expected.end(), kDelimiter.begin(), kDelimiter.end());
        expected.insert(expected.end(), unit.bytes.begin(), unit.bytes.end());
    }
    const Bytes copied = multiplex(kMpeg2Transport, sources);
    EXPECT_TRUE(multiplex(kMpeg2Transport, sources, {}, true) == copied);
    const std::string path = scratch_file(copied);
    expect_plays(path);
    EXPECT_TRUE(copied_payload(path, "v") == expected);
}

MuxerInput pcm_input(int bits, int rate, int channels) {
    return {AudioStreamRecord{channels, rate, bits * rate * channels, bits, 0, AudioStreamType::kLpcm}};
}

/// Noise in pieces that cut through samples.
Source pcm_source(int bits, int rate, int channels, double seconds = 0.5) {
    Source source = {pcm_input(bits, rate, channels)};
    const size_t byte_rate = bits / 8 * rate * channels;
    for (uint32_t at = 0; at < byte_rate * seconds; ++at) {
        if (at % 1001 == 0) source.units.push_back({{}, 0.3 + static_cast<double>(at) / byte_rate});
        source.units.back().bytes.push_back(static_cast<uint8_t>(at * 2654435761u >> 24));
    }
    return source;
}

TEST(WritingPcm, EveryLayoutComesBackExactly) {
    for (const auto& [type, bits, rate, channels] : {std::tuple{kMpeg2Program, 16, 48000, 2},
                                                     {kMpeg2Program, 16, 32000, 6},
                                                     {kMpeg2Program, 24, 96000, 2},
                                                     {kMpeg2Program, 24, 48000, 1},
                                                     {kMpeg2TransportTimed, 16, 48000, 1},
                                                     {kMpeg2TransportTimed, 24, 96000, 6},
                                                     {kMpeg2TransportTimed, 16, 48000, 7},
                                                     {kMpeg2TransportTimed, 16, 48000, 8},
                                                     {kMpeg2Transport, 24, 48000, 2},
                                                     {kMpeg2Transport, 16, 96000, 6}}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
        const Source source = pcm_source(bits, rate, channels);
        const Bytes written = multiplex(type, {source});
        EXPECT_TRUE(joined(OpenFile(written).read_all(0)) == joined(source.units));
        const std::string format = " -ar " + std::to_string(rate) + " -f s" + std::to_string(bits) + "le -";
        EXPECT_TRUE(support::ffmpeg("-i " + scratch_file(written) + format) == joined(source.units));
    }
    Source odd = {pcm_input(16, 48000, 2), {{{1, 2, 3}, 0.3}}};
    EXPECT_EQ(joined(OpenFile(multiplex(kMpeg2Program, {odd})).read_all(0)), (Bytes{1, 2, 3, 0}));
}

// A DVD LPCM packet's header points at the first frame of 1/600 s that begins in it; its time stamp is that frame's.
TEST(WritingPcm, StampsEachPacketWithTheFrameItsHeaderPointsAt) {
    for (const auto& [bits, rate, channels] : {std::tuple{16, 48000, 2}, {16, 32000, 6}, {24, 96000, 2}}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels at " << rate << " Hz");
        const Source source = pcm_source(bits, rate, channels, 2);
        const double byte_rate = bits / 8.0 * rate * channels;
        const Bytes bytes = multiplex(kMpeg2Program, {source});
        size_t sound_before = 0;
        int stamped = 0;
        // Packs of 2048 bytes, then the end code.
        ASSERT_EQ(bytes.size() % 2048, 4u);
        for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
            for (ByteSpan rest = ByteSpan(bytes).subspan(at, 2048).subspan(14); rest.size() > 6;) {
                const size_t packet_size = 6u + load_be<uint16_t>(&rest[4]);
                if (rest[3] == systems::stream_id::kPrivate1) {
                    const auto header = systems::parse_pes_header(rest).value();
                    const ByteSpan payload = rest.first(packet_size).subspan(header.size);
                    constexpr size_t kHeaderSize = 7, kPointerBias = 4;
                    const size_t first_frame = load_be<uint16_t>(&payload[2]) - kPointerBias;
                    if (header.pts) {
                        const double frame_time = 0.3 + static_cast<double>(sound_before + first_frame) / byte_rate;
                        EXPECT_NEAR(static_cast<double>(*header.pts), frame_time * 90000, 1) << stamped;
                        ++stamped;
                    }
                    sound_before += payload.size() - kHeaderSize;
                }
                rest = rest.subspan(packet_size);
            }
        }
        EXPECT_EQ(sound_before, joined(source.units).size());
        EXPECT_GT(stamped, 50);
    }
}

// The arrival times count from the first packet, and keep to the system clock that the clock references give.
TEST(WritingBdav, ArrivalTimesRiseAndStayWithinThirtyBits) {
    const Source video = sources_of(source_file(kCases[3].codecs))[0];
    const Bytes bytes = multiplex(kMpeg2TransportTimed, {video, video, pcm_source(16, 48000, 1, 45)});
    constexpr uint32_t kPeriod = 1 << 30;
    uint64_t clock = 0;
    std::optional<uint64_t> clock_of_first;
    std::map<int, int> packets;
    ASSERT_EQ(load_be<uint32_t>(&bytes[0]), 0u);
    for (size_t at = 0; at < bytes.size(); at += 192) {
        const uint32_t arrival = load_be<uint32_t>(&bytes[at]);
        const uint32_t step = (arrival - clock) % kPeriod;
        ASSERT_TRUE(arrival < kPeriod && (step > 0 || at == 0) && step < systems::kClockRate) << at;
        clock += step;
        systems::TransportPacket packet;
        ASSERT_TRUE(systems::parse_transport_packet(ByteSpan(bytes).subspan(at + 4, 188), packet)) << at;
        if (packet.program_clock_reference && !clock_of_first) clock_of_first = *packet.program_clock_reference - clock;
        ASSERT_EQ(packet.program_clock_reference.value_or(clock + clock_of_first.value_or(0)),
                  clock + clock_of_first.value_or(0));
        ASSERT_EQ(bytes[at + 7] & 15, packet.payload.empty() ? 0 : packets[packet.pid] % 16);
        ++packets[packet.pid];
    }
    EXPECT_GT(clock, kPeriod);
    EXPECT_EQ(packets.size(), 7u);
    EXPECT_EQ(packets[0x1011], packets[0x1012]);
    EXPECT_EQ(packets[0x1001], packets[0]);
}

// A reader finds the packets by their sync bytes, and the first arrival time stands in front of the first one. A
// system clock whose bytes hold the sync byte's value, 0x47, must not lead it to take the packets to start there and
// lose the first of them, with the parameter sets that every picture after them needs.
TEST(WritingBdav, PlaysFromItsFirstPacketWhateverTheClockAtTheStart) {
    std::vector<Source> sources = sources_of(source_file(kCases[8].codecs));
    double first = INFINITY;
    for (const Source& source : sources)
        for (const Unit& unit : source.units) first = std::min(first, unit.dts != kNoTime ? unit.dts : unit.pts);
    // The clock of the first packet is its time less the 0.3 s that data is sent ahead, in ticks of 27 MHz.
    for (const int64_t clock : {int64_t{0x1474780}, int64_t{0x2474780}}) {
        const double shift = static_cast<double>(clock) / systems::kClockRate + 0.3 - first;
        std::vector<Source> shifted = sources;
        for (Source& source : shifted) {
            for (Unit& unit : source.units) {
                if (unit.pts != kNoTime) unit.pts += shift;
                if (unit.dts != kNoTime) unit.dts += shift;
            }
        }
        const std::string path = scratch_file(multiplex(kMpeg2TransportTimed, shifted));
        expect_plays(path);
        EXPECT_TRUE(copied_payload(path, "v") == joined(shifted.at(0).units));
    }
}

TEST(WritingPacks, PointAtTheFirstAc3FramePadWithOnesAndAlign) {
    const std::vector<Source> sources = sources_of(source_file(kCases[2].codecs));
    MPEG2MuxerParams params;
    params.alignment_mask = kIntraChunk;
    const Bytes bytes = multiplex(kMpeg2Program, sources, params);
    int ac3_frames = 0, aligned_pictures = 0;
    // Whole packs, then the end code.
    constexpr uint32_t kEndCode = 0x100 | systems::stream_id::kProgramEnd;
    ASSERT_EQ(bytes.size() % 2048, 4u);
    EXPECT_EQ(load_be<uint32_t>(&bytes[bytes.size() - 4]), kEndCode);
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
        ByteSpan rest = ByteSpan(bytes).subspan(at, 2048).subspan(14);
        const auto packet_size = [&rest] { return 6u + load_be<uint16_t>(&rest[4]); };
        if (rest[3] == systems::stream_id::kSystemHeader) rest = rest.subspan(packet_size());
        const ByteSpan payload = rest.first(packet_size()).subspan(systems::parse_pes_header(rest).value().size);
        aligned_pictures += load_be<uint32_t>(payload.data()) == 0x1B3;
        if (rest[3] == systems::stream_id::kPrivate1 && payload[1] > 0) {
            ac3_frames += payload[1];
            EXPECT_EQ(payload[3 + load_be<uint16_t>(&payload[2])], 0x0B);
        }
        rest = rest.subspan(packet_size());
        EXPECT_TRUE(rest.empty() || (packet_size() == rest.size() && rest.back() == 0xFF));
    }
    EXPECT_EQ(ac3_frames, 94);
    EXPECT_EQ(aligned_pictures, std::ranges::count(sources[0].units, FrameType::kI, &Unit::type));
}

// A TB that the line was only asked about, for a packet that then went behind a clock reference, held no packet: the
// next line starts with it empty, where its time of nothing held, the least of all, was taken from the clock.
TEST(ClockLine, ATbOnlyAskedAboutHoldsNothingAtTheNextLine) {
    const ClockLine::Tolerance audio = {.pid = 0x101, .tb_drain = 2000};
    ClockLine line;
    line.restart(0, 0);
    line.admits(1, 1000, audio);
    line.restart(2, 27'000'000);
    ClockLine fresh;
    fresh.restart(2, 27'000'000);
    for (const int64_t clock : {27'000'000, 27'001'000, 27'100'000})
        EXPECT_EQ(line.admits(3, clock, audio), fresh.admits(3, clock, audio)) << clock;
}

TEST(Multiplexer, MakesPesAndElementaryStreams) {
    const Source video = sources_of(source_file(kCases[1].codecs))[0];
    const Bytes pes = multiplex(kPes, {video});
    EXPECT_TRUE(copied_payload(scratch_file(pes), "v") == joined(video.units));
    EXPECT_EQ(OpenFile(pes).read_all(0).size(), video.units.size());
    EXPECT_TRUE(multiplex(kMpeg2Video, {video}) == joined(video.units));
}

// Damaged units whose times are absent, 0, no number or far on pass through as they are. A transport stream's clock
// goes on from a time far on, where filling the pause up to it with clock references would take all memory.
TEST(Multiplexer, PassesDamagedDataAndWildTimesOn) {
    const Source audio = sources_of(source_file(kCases[2].codecs)).at(1);
    const double times[] = {0.5, kNoTime, 1e300, 0, 9e9, NAN, 0.4};
    for (const Bytes& damaged : support::damaged_copies(joined(audio.units), 12)) {
        Source source = {audio.input};
        for (size_t at = 0; at < damaged.size(); at += 701) {
            const ByteSpan piece = ByteSpan(damaged).subspan(at, std::min<size_t>(701, damaged.size() - at));
            source.units.push_back({{piece.begin(), piece.end()}, times[source.units.size() % std::size(times)]});
        }
        EXPECT_TRUE(joined(OpenFile(multiplex(kMpeg2Program, {source})).read_all(0)) == damaged);
        source.input = {VideoStreamRecord{.stream_type = VideoStreamType::kH264}};
        for (const SystemStreamType type : {kMpeg2Transport, kMpeg2TransportTimed})
            EXPECT_GT(multiplex(type, {source}).size(), damaged.size());
    }
}

// Each stream's language goes into the program map as an ISO 639 language descriptor, as long as the map still fits
// the one packet that it is sent in; with more streams than that, the streams are written without their languages.
TEST(Multiplexer, WritesTheLanguagesOfStreamsWhileTheProgramMapFitsItsPacket) {
    Source audio = sources_of(source_file(kCases[1].codecs)).at(1);
    audio.units.resize(20);
    audio.input.language = "fra";
    for (const auto& [count, listed] : {std::pair{2, "fra"}, {20, ""}}) {
        SCOPED_TRACE(count);
        const std::string path = scratch_file(multiplex(kMpeg2Transport, std::vector(count, audio)));
        const std::string listing =
            support::ffprobe("-show_entries stream=index:stream_tags=language -of csv=p=0 " + path);
        // The programme lists its streams first, without their tags.
        std::istringstream languages(listing.substr(listing.rfind("\n\n") + 2));
        int streams = 0;
        for (std::string line; std::getline(languages, line); ++streams) {
            const size_t comma = line.find(',');
            EXPECT_EQ(comma == std::string::npos ? "" : line.substr(comma + 1), listed) << line;
        }
        EXPECT_EQ(streams, count);
    }
}

MuxerInput video_input(VideoStreamType type, int id = 0) {
    return {VideoStreamRecord{.stream_type = type, .stream_id = id}};
}

TEST(Multiplexer, RefusesWhatAFormCannotCarry) {
    const MuxerInput mpeg2 = video_input(VideoStreamType::kMpeg2);
    const std::tuple<SystemStreamType, std::vector<MuxerInput>, Status> cases[] = {
        {kMpeg2Program, {video_input(VideoStreamType::kH264)}, Status::kUnsupported},
        {kMpeg2Program, {{AudioStreamRecord{.stream_type = AudioStreamType::kAac}}}, Status::kUnsupported},
        {kMpeg2Transport, {{AudioStreamRecord{.stream_type = AudioStreamType::kAmrNarrowBand}}}, Status::kUnsupported},
        {kMpeg2Program, {pcm_input(16, 22050, 2)}, Status::kUnsupported},
        {kMpeg2TransportTimed, {pcm_input(16, 44100, 2)}, Status::kUnsupported},
        {kMpeg2Transport, {pcm_input(16, 44100, 2)}, Status::kUnsupported},
        {kMpeg2TransportTimed, {video_input(VideoStreamType::kVc1)}, Status::kUnsupported},
        {kMpeg2Transport, {video_input(VideoStreamType::kMpeg2, 0x100)}, Status::kOutOfRange},
        {kMpeg2Program, {video_input(VideoStreamType::kMpeg2, 0xF0)}, Status::kOutOfRange},
        {kMpeg2Program, std::vector(17, mpeg2), Status::kOutOfRange},
        {kMpeg2Transport, std::vector(34, mpeg2), Status::kOutOfRange},
        {kPes, {mpeg2, mpeg2}, Status::kOutOfRange},
        {kMpegAudio, {mpeg2}, Status::kOutOfRange},
    };
    support::MemoryWriter writer;
    for (const auto& row : cases) {
        MuxerParams params;
        Status expected;
        std::tie(params.system_type, params.inputs, expected) = row;
        params.writer = &writer;
        EXPECT_EQ(MPEG2Muxer().Init(&params), expected) << "case " << &row - cases;
    }
}

// A refusal of PCM gives its cause exactly where the form has no code for it, so that the two never tell apart.
TEST(Multiplexer, GivesTheCauseOfEachRefusalOfPcm) {
    using namespace systems;
    int refused = 0;
    for (const SystemStreamType type : {kMpeg2Program, kPes, kMpeg2Transport, kMpeg2TransportTimed}) {
        for (const int rate : {8000, 32000, 44100, 48000, 96000, 192000}) {
            for (const int bits : {8, 16, 20, 24, 32}) {
                for (int channels = 1; channels <= 9; ++channels) {
                    for (const uint32_t mask : {0u, kThreeFront, kTwoFrontOneBack, 0xBu, kThreeFrontOneBack,
                                                kTwoFrontTwoSide, kTwoFrontTwoBack}) {
                        MuxerInput input = pcm_input(bits, rate, channels);
                        std::get<AudioStreamRecord>(input.record).channel_mask = mask;
                        const std::string cause = refusal_of(input, type);
                        EXPECT_EQ(cause.empty(), can_carry(input, type))
                            << static_cast<int>(type) << ": " << bits << " bits, " << channels << " channels (" << mask
                            << ") at " << rate << " Hz: " << cause;
                        refused += !cause.empty();
                    }
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(refusal_of(pcm_input(16, 44100, 2), kMpeg2Transport),
              "the Blu-ray form codes 48000, 96000 and 192000 Hz, not 44100");
    EXPECT_EQ(refusal_of(video_input(VideoStreamType::kH264), kMpeg2Program), "");
}

TEST(Multiplexer, WantsAFirstTimeAndStaysFailedAfterAWriteError) {
    struct FailsOnce : DataWriter {
        Status PutData(ByteSpan) override { return calls++ == 1 ? Status::kFailed : Status::kOk; }
        int calls = 0;
    } writer;
    MuxerParams params;
    params.system_type = kMpeg2Transport;
    params.inputs = {pcm_input(16, 48000, 2)};
    // A second of sound, for packets that reach the writer in blocks of 64 KiB: the second block fails.
    params.inputs[0].buffer.input_unit_size = 192000;
    params.writer = &writer;
    MPEG2Muxer muxer;
    ASSERT_EQ(muxer.Init(&params), Status::kOk);
    MediaData space;
    ASSERT_EQ(muxer.LockInput(&space, 0), Status::kOk);
    ASSERT_EQ(space.Append(Bytes(192000)), Status::kOk);
    EXPECT_EQ(muxer.UnlockInput(&space, 0), Status::kOutOfRange);
    space.SetTimeStamps(1);
    EXPECT_EQ(muxer.UnlockInput(&space, 0), Status::kFailed);
    EXPECT_EQ(muxer.PutEndOfStream(0), Status::kFailed);
    EXPECT_EQ(muxer.Flush(), Status::kFailed);
}

}  // namespace
}  // namespace kvx
