#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "jobs/support/job.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/signal/crc.h"
#include "support/damage.h"
#include "support/files.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 ";
const std::string kWebM = "-c:v libvpx -deadline realtime -g 10 -c:a libvorbis ";

void expect_transcode(const std::string& options, const std::string& input, const std::string& output) {
    const CommandResult result = transcode(options + " " + input + " " + output);
    EXPECT_TRUE(result.silent_success()) << result.messages;
}

/// Decodes the three seconds of 8 kHz sound of `ogg` whole and from `seek` on: the second gives the samples of the
/// first from `first` on, exactly.
void expect_seek_starts_at(const TempDir& dir, const std::string& ogg, double seek, size_t first) {
    expect_transcode("--audio pcm", ogg, dir / "whole.wav");
    expect_transcode("--audio pcm --seek " + std::to_string(seek), ogg, dir / "rest.wav");
    const std::vector<int16_t> whole = ffmpeg_decode_audio(dir / "whole.wav");
    ASSERT_EQ(whole.size(), 24000u);
    EXPECT_EQ(max_error(std::span(whole).subspan(first), ffmpeg_decode_audio(dir / "rest.wav")), 0);
}

std::string packet_hashes(const std::string& path, const std::string& stream) {
    return ffprobe("-select_streams " + stream + " -show_data_hash crc32 -show_entries packet=data_hash -of csv=p=0 " +
                   path + " | grep CRC | cut -d, -f1");
}

TEST(VorbisJobs, FullScaleNoiseDecodesAsTheJudgeDoes) {
    const TempDir dir;
    for (const std::string channels : {"1", "2", "6"}) {
        ffmpeg("-f s16le -ar 48000 -ac " + channels + " -i " + dir.write("noise", random_bytes(120'000)) +
               " -c:a libvorbis " + dir / "a.ogg");
        expect_transcode("--force --audio pcm", dir / "a.ogg", dir / "a.wav");
        std::vector<int16_t> expected = ffmpeg_decode_audio(dir / "a.ogg");
        expected.resize(60'000);  // The judge keeps the padding of the last packet.
        EXPECT_LE(max_error(ffmpeg_decode_audio(dir / "a.wav"), expected), 2) << channels;
    }
}

/// The pages of an Ogg file, each a span of its bytes (RFC 3533, 6).
std::vector<std::span<uint8_t>> pages_of(Bytes& file) {
    std::vector<std::span<uint8_t>> pages;
    for (size_t at = 0; at + 27 <= file.size();) {
        const uint8_t* page = file.data() + at;
        const size_t segments = page[26];
        const size_t size = 27 + segments + std::accumulate(page + 27, page + 27 + segments, size_t{0});
        pages.emplace_back(file.data() + at, std::min(size, file.size() - at));
        at += size;
    }
    return pages;
}

/// Makes the page's checksum anew, with its field zeroed (RFC 3533, 6).
void reseal(std::span<uint8_t> page) {
    std::fill_n(page.begin() + 22, 4, 0);
    uint32_t running = ~0u;
    kvx::crc32_msb_first(page.data(), static_cast<int>(page.size()), &running);
    kvx::store_le<uint32_t>(&page[22], ~running);
}

/// Damage to the pages of three seconds of Vorbis sound in Ogg, a page for each 200 ms. The judge's file is made once
/// for the suite, with our decode of it whole, and what we read of each damaged version is held to them.
class VorbisDamage : public testing::Test {
protected:
    static void TearDownTestSuite() {
        whole_.reset();
        files_.reset();
    }

    /// The judge's file.
    static const std::string& source() {
        if (!files_) {
            files_ = std::make_unique<TempDir>();
            source_ = *files_ / "in.ogg";
            ffmpeg("-f lavfi -i sine=f=440:r=48000:d=3 -c:a libvorbis -page_duration 200000 " + source_);
        }
        return source_;
    }
    /// Our decode of the whole file.
    static const std::vector<int16_t>& whole() {
        // The source first: it makes the folder that holds both.
        if (!whole_) {
            const std::string& input = source();
            whole_ = decoded(input, *files_ / "whole.wav");
        }
        return *whole_;
    }

    /// Our decode of `input`.
    std::vector<int16_t> decode(const std::string& input) const { return decoded(input, dir / "out.wav"); }
    /// Our copy of `input` into a file of `extension`.
    std::string copy(const std::string& input, const std::string& extension = ".ogg") const {
        const std::string output = dir / ("copy" + extension);
        expect_transcode("--force --audio copy", input, output);
        return output;
    }
    /// Expects a copy into Ogg to hold every packet of the judge's file.
    static void expect_packets_of_source(const std::string& copy) {
        EXPECT_EQ(packet_hashes(copy, "a:0"), packet_hashes(source(), "a:0"));
    }

    /// The file with a page in the middle lost, as from a stream.
    std::string with_a_page_lost() const {
        Bytes file = read_file(source());
        const std::span<uint8_t> page = pages_of(file)[pages_of(file).size() / 2];
        const auto begin = file.begin() + (page.data() - file.data());
        file.erase(begin, begin + static_cast<ptrdiff_t>(page.size()));
        return dir.write("damaged.ogg", file);
    }

    const TempDir dir;

private:
    static std::vector<int16_t> decoded(const std::string& input, const std::string& output) {
        expect_transcode("--force --audio pcm", input, output);
        return ffmpeg_decode_audio(output);
    }

    static inline std::unique_ptr<TempDir> files_;
    static inline std::string source_;
    static inline std::optional<std::vector<int16_t>> whole_;
};

/// Damage to judge-made WebM files of VP8 pictures and Vorbis sound (`kInputs`, `kWebM`): the file of each kind is made
/// once for the suite.
class WebMDamage : public testing::Test {
protected:
    static void TearDownTestSuite() {
        sources_.clear();
        files_.reset();
    }

    /// The judge's file, in clusters of at most `cluster_milliseconds`, or as its writer cuts them for 0.
    static const std::string& source(int cluster_milliseconds = 0) {
        if (!files_) files_ = std::make_unique<TempDir>();
        const std::string clusters = std::to_string(cluster_milliseconds);
        const auto [at, added] = sources_.try_emplace(cluster_milliseconds, *files_ / ("in-" + clusters + ".webm"));
        if (added)
            ffmpeg(kInputs + kWebM + (cluster_milliseconds ? "-cluster_time_limit " + clusters + " " : "") +
                   at->second);
        return at->second;
    }

    const TempDir dir;

private:
    static inline std::unique_ptr<TempDir> files_;
    static inline std::map<int, std::string> sources_;
};

/// Pages whose checksums are wrong keep their sound where they continue their stream, as in the judge's reading.
TEST_F(VorbisDamage, PagesWithWrongChecksumsKeepTheirSound) {
    Bytes file = read_file(source());
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    ASSERT_GT(pages.size(), 6u);
    for (const std::span<uint8_t> page : std::span(pages).subspan(2)) page[22] ^= 0xFF;  // CRC_checksum
    const std::string damaged = dir.write("damaged.ogg", file);
    expect_packets_of_source(copy(damaged));
    const std::vector<int16_t> ours = decode(damaged);
    EXPECT_NEAR(static_cast<double>(ours.size()), 3 * 48000, 100);
    EXPECT_EQ(ours, whole());
}

/// A page whose checksum fails by one flipped bit is read as it was written, since the checksum tells which bit it was:
/// such a bit in a page of the Vorbis headers refused the file, as of damaged headers, and one in a page of sound
/// spoilt its packets.
TEST_F(VorbisDamage, APageWithOneFlippedBitIsReadAsItWasWritten) {
    const std::vector<int16_t>& whole = VorbisDamage::whole();
    // Of the page's body, or of its serial number or granule position (RFC 3533, 6).
    constexpr size_t kInBody = 0, kSerial = 15, kGranule = 7;
    const struct {
        const char* page;
        size_t byte;
        uint8_t bit;
    } cases[] = {{"identification", kInBody, 0x10},
                 {"comment and setup", kInBody, 0x01},
                 {"comment and setup", kSerial, 0x80},
                 {"sound", kInBody, 0x04},
                 {"sound", kGranule, 0x02}};
    for (const auto& [name, byte, bit] : cases) {
        SCOPED_TRACE(std::string(name) + ", byte " + std::to_string(byte));
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        const std::string_view page_name = name;
        const std::span<uint8_t> page = pages[page_name == "identification" ? 0 : page_name == "sound" ? 4 : 1];
        page[byte == kInBody ? 27 + page[26] + (page.size() - 27 - page[26]) / 2 : byte] ^= bit;
        const std::string damaged = dir.write("damaged.ogg", file);
        EXPECT_EQ(decode(damaged), whole);
        expect_packets_of_source(copy(damaged));
    }
}

/// A flipped bit in the length of a segment made a page claim more or fewer bytes than it holds: the last page was
/// taken for one that the end of the file cuts, and another spoilt the page behind it or lost its own end. The length
/// that the page's checksum bears out is put back, and the sound is the whole file's.
TEST_F(VorbisDamage, APageWhoseSegmentLengthDamageChangedKeepsItsSound) {
    enum Change { kLonger, kShorter };
    for (const auto& [name, last, change] : {std::tuple{"the last page longer", true, kLonger},
                                             {"the last page shorter", true, kShorter},
                                             {"a page in the middle longer", false, kLonger},
                                             {"a page in the middle shorter", false, kShorter}}) {
        SCOPED_TRACE(name);
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        const std::span<uint8_t> page = pages[last ? pages.size() - 1 : pages.size() / 2];
        // The lengths of the segments follow the count at byte 26 (RFC 3533, 6); the last one of a packet is below 255.
        const std::span<uint8_t> lengths = page.subspan(27, page[26]);
        const auto segment = std::ranges::find_if(lengths, [](uint8_t length) { return length > 1 && length < 128; });
        ASSERT_NE(segment, lengths.end());
        *segment ^= change == kLonger ? 0x80 : std::bit_floor(*segment);
        EXPECT_EQ(decode(dir.write("damaged.ogg", file)), whole());
    }
}

/// A page whose damage took its granule position, far ahead or back, keeps its sound in its place all the same. Where
/// the damage came before the checksum was made, as in a faulty writer, a position far beyond what the packets add up
/// to, which the next page's goes back behind, neither moves the sound after it on nor lengthens the file; on the last
/// page, its packets tell where the file ends. Positions never go back: one behind the page before, or behind what the
/// packets add up to on a page before the last, cut the sound of its packets short in a copy, retimed those behind it
/// over the sound before, or ended the stream a second early. A first page of sound whose position falls short of its
/// frames, where the next page's bears out no lead-in, left out up to a second of sound at the start, with as much
/// silence behind it, in a decode and a copy into WebM.
TEST_F(VorbisDamage, APageWhosePositionIsDamagedKeepsItsSound) {
    const std::vector<int16_t>& whole = VorbisDamage::whole();
    const size_t whole_in_webm = ffmpeg_decode_audio(copy(source(), ".webm")).size();
    // Halfway from the page before's position to its own, and a tenth of a second behind the page before's.
    constexpr uint64_t kBetween = 0, kBehind = 2;
    enum Page { kMiddle, kLast, kFirstOfSound };
    const struct {
        uint64_t position;
        bool sealed;
        Page where;
    } cases[] = {{INT64_MAX, false, kMiddle},        {1, false, kMiddle},
                 {uint64_t{1} << 32, true, kMiddle}, {INT64_MAX, true, kMiddle},
                 {uint64_t{1} << 32, true, kLast},   {1, true, kMiddle},
                 {kBetween, true, kMiddle},          {kBehind, true, kLast},
                 {uint64_t{1} << 63, true, kMiddle}, {uint64_t{1} << 63, true, kLast},
                 {1, true, kFirstOfSound},           {kBetween, true, kFirstOfSound}};
    for (const auto& [position, sealed, where] : cases) {
        const bool last = where == kLast;
        SCOPED_TRACE(std::to_string(position) + (sealed ? " with its checksum" : "") +
                     (last                     ? " on the last page"
                      : where == kFirstOfSound ? " on the first page of sound"
                                               : ""));
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        // The pages of sound have a granule position above 0 (RFC 3533, 6).
        const auto first_of_sound =
            std::ranges::find_if(pages, [](auto page) { return kvx::load_le<uint64_t>(&page[6]) > 0; });
        const size_t at = last                     ? pages.size() - 1
                          : where == kFirstOfSound ? static_cast<size_t>(first_of_sound - pages.begin())
                                                   : pages.size() / 2;
        const std::span<uint8_t> page = pages[at];
        const uint64_t before = kvx::load_le<uint64_t>(&pages[at - 1][6]), own = kvx::load_le<uint64_t>(&page[6]);
        const uint64_t damaged_position = position == kBetween  ? (before + own) / 2
                                          : position == kBehind ? before - 4800
                                                                : position;
        kvx::store_le<uint64_t>(&page[6], damaged_position);  // granule_position
        if (sealed) reseal(page);
        const std::string damaged = dir.write("damaged.ogg", file);
        const std::vector<int16_t> ours = decode(damaged);
        // Without the last position, the last block plays whole.
        if (last)
            EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(whole.size()), 2048);
        else
            EXPECT_EQ(ours, whole);
        if (!sealed) continue;
        EXPECT_NEAR(probed_duration(probe(damaged).text(), "a"), 3, 0.05) << probe(damaged).text();
        const std::string ogg = copy(damaged);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + ogg)), 3, 0.05);
        expect_packets_of_source(ogg);
        EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(copy(damaged, ".webm")).size()),
                    static_cast<double>(whole_in_webm), last ? 2048 : 0);
    }
}

/// The same where the sound has two pages: the last, whose position may cut its frames short, places the first, where
/// a second of sound at the start was left out.
TEST(VorbisJobs, AFirstPageOfSoundWhosePositionIsDamagedIsPlacedByTheLast) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=2 -c:a libvorbis -page_duration 1500000 " + dir / "in.ogg");
    expect_transcode("--audio pcm", dir / "in.ogg", dir / "whole.wav");
    Bytes file = read_file(dir / "in.ogg");
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    ASSERT_EQ(pages.size(), 4u) << "two pages of headers, two of sound";
    kvx::store_le<uint64_t>(&pages[2][6], 1);  // granule_position
    reseal(pages[2]);
    expect_transcode("--force --audio pcm", dir.write("damaged.ogg", file), dir / "out.wav");
    EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav"), ffmpeg_decode_audio(dir / "whole.wav"));
}

/// An Opus page's position is that of the stream's last before it on by the samples of the packets that end on it,
/// less at the end alone (RFC 7845, 4), and the probe tells the stream's duration by the packets where a position with
/// a checksum that holds says otherwise: a middle page set 2^18 samples on, which the next goes back behind, gave 7.5 s
/// for 4, and the last page set on as far 9.5 s. A page short of its packets, which the last then runs ahead of, is
/// damage too.
TEST(OpusJobs, APageWhosePositionIsDamagedKeepsTheStreamsDuration) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=4 -c:a libopus " + dir / "in.ogg");
    for (const auto& [from_end, change] : {std::pair{4, int64_t{1} << 18}, {2, -8192}, {1, int64_t{1} << 18}}) {
        SCOPED_TRACE(std::to_string(from_end) + " from the end, " + std::to_string(change));
        Bytes file = read_file(dir / "in.ogg");
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GE(pages.size(), 7u) << "a page a second";
        const std::span<uint8_t> page = pages[pages.size() - static_cast<size_t>(from_end)];
        kvx::store_le<uint64_t>(&page[6],
                                kvx::load_le<uint64_t>(&page[6]) + static_cast<uint64_t>(change));  // granule_position
        reseal(page);
        // Without the last position, the last packet plays whole: 20 ms.
        EXPECT_NEAR(probed_duration(probe(dir.write("damaged.ogg", file)).text(), "a"), 4, 0.02);
    }
}

/// Only a stream's first page begins it and only its last ends it (RFC 3533, 6). A page in the middle whose flags say
/// that it begins or ends the stream, with a checksum that holds, as a broken writer leaves them, ended the sound
/// there with success, and a copy with it; the stream goes on behind it. A chain whose link ends and the next begins
/// with the same serial number plays both, as ever.
TEST_F(VorbisDamage, APageInTheMiddleFlaggedAsFirstOrLastKeepsTheStreamGoing) {
    for (const uint8_t flags : {0x02, 0x04, 0x06}) {  // header_type: first page, last page, both
        SCOPED_TRACE(static_cast<int>(flags));
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        pages[pages.size() / 2][5] = flags;
        reseal(pages[pages.size() / 2]);
        const std::string damaged = dir.write("damaged.ogg", file);
        EXPECT_EQ(decode(damaged), whole());
        expect_packets_of_source(copy(damaged));
    }
    Bytes twice = read_file(source());
    const Bytes again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    EXPECT_EQ(decode(dir.write("twice.ogg", twice)).size(), 2 * whole().size());
}

/// A page's flags that damage changed, with a checksum that holds, are told by the pages around it (RFC 3533, 6): a
/// first page not flagged as beginning its stream refused the file as beginning none, and one flagged as continuing a
/// packet as missing its identification header; a second page flagged as beginning the stream refused it as beginning
/// twice; and a page flagged as continuing a packet where the page before ended its last lost a header or a packet.
TEST_F(VorbisDamage, PageFlagsThatDamageChangedAreToldByThePagesAround) {
    const std::vector<int16_t>& whole = VorbisDamage::whole();
    const Bytes original = read_file(source());
    constexpr uint8_t kContinues = 0x01, kBegins = 0x02;  // header_type_flag
    const struct {
        const char* page;
        size_t index;
        uint8_t set, cleared;
    } cases[] = {{"first", 0, 0, kBegins},
                 {"first", 0, kContinues, 0},
                 {"second", 1, kBegins, 0},
                 {"second", 1, kContinues, 0},
                 {"first of sound", 2, kContinues, 0}};
    for (const auto& [name, index, set, cleared] : cases) {
        SCOPED_TRACE(std::string(name) + " page, flags set " + std::to_string(set) + ", cleared " +
                     std::to_string(cleared));
        Bytes file = original;
        const std::span<uint8_t> page = pages_of(file)[index];
        page[5] = static_cast<uint8_t>((page[5] | set) & ~cleared);
        reseal(page);
        const std::string damaged = dir.write("damaged.ogg", file);
        EXPECT_EQ(decode(damaged), whole);
        expect_packets_of_source(copy(damaged));
    }
}

/// A packet that damage made unreadable is lost, and the sound goes on behind it in its place: in the first page of
/// sound too, whose position would otherwise tell a later start. A copy leaves it out, and its times increase.
TEST_F(VorbisDamage, AnUnreadablePacketIsLostAndTheSoundGoesOn) {
    const std::vector<int16_t>& whole = VorbisDamage::whole();
    const Bytes original = read_file(source());
    // The pages that end packets of sound (RFC 3533, 6: a granule position above 0) and whose first packet begins on
    // them (header_type_flag 1 continues one).
    const auto begins_sound = [](std::span<const uint8_t> page) {
        return kvx::load_le<uint64_t>(&page[6]) > 0 && (page[5] & 1) == 0;
    };
    Bytes layout = original;
    const std::vector<std::span<uint8_t>> all = pages_of(layout);
    const auto first_sound = std::ranges::find_if(all, begins_sound);
    ASSERT_NE(first_sound, all.end());
    const auto middle = std::find_if(all.begin() + static_cast<ptrdiff_t>(all.size() / 2), all.end(), begins_sound);
    ASSERT_NE(middle, all.end());
    for (const size_t index :
         {static_cast<size_t>(first_sound - all.begin()), static_cast<size_t>(middle - all.begin())}) {
        SCOPED_TRACE(index);
        Bytes file = original;
        const std::span<uint8_t> page = pages_of(file)[index];
        // The third packet of the page, where the count of its frames would tell the stream's start.
        const size_t segments = page[26];
        size_t at = 27 + segments, packets = 0;
        for (size_t segment = 0; segment < segments && packets < 2; ++segment) {
            at += page[27 + segment];
            if (page[27 + segment] < 255) ++packets;
        }
        ASSERT_EQ(packets, 2u);
        page[at] |= 1;  // Vorbis I 4.3.1: an audio packet's first bit is 0
        const std::string damaged = dir.write("damaged.ogg", file);
        const std::vector<int16_t> ours = decode(damaged);
        ASSERT_EQ(ours.size(), whole.size());
        // The last second plays as it does in the whole file.
        EXPECT_TRUE(std::equal(ours.end() - 48000, ours.end(), whole.end() - 48000));

        const FrameListing frames =
            ffmpeg_frame_listing("-copyts -i " + copy(damaged) + " -map 0:a -vsync passthrough");
        ASSERT_FALSE(frames.rows.empty());
        EXPECT_TRUE(std::ranges::adjacent_find(frames.rows, [](const auto& a, const auto& b) {
                        return b.presented <= a.presented;
                    }) == frames.rows.end());
        const FrameListing::Row& last = frames.rows.back();
        EXPECT_NEAR(frames.seconds(last.presented + last.duration - frames.rows.front().presented), 3, 0.03);
    }
}

/// The sound behind a lost page keeps its place, and the page's time becomes silence.
TEST_F(VorbisDamage, ALostPageLeavesSilenceAndTheRestKeepsItsPlace) {
    const std::vector<int16_t> theirs = ffmpeg_decode_audio(source()), ours = decode(with_a_page_lost());
    ASSERT_NEAR(static_cast<double>(ours.size()), 3 * 48000, 100);
    // The last second plays as it does in the whole file.
    const std::vector<int16_t> their_end(theirs.begin() + 2 * 48000, theirs.begin() + 3 * 48000 - 100),
        our_end(ours.begin() + 2 * 48000, ours.begin() + 3 * 48000 - 100);
    EXPECT_LE(max_error(our_end, their_end), 2);
}

/// A page cut short, where bytes were lost and the next page follows, keeps the packets that end within its bytes, and
/// the sound behind it keeps its place: the page was lost whole, and where it was the first page of sound, the stream
/// began behind it, its sound up to there left out.
TEST_F(VorbisDamage, APageCutShortKeepsItsWholePackets) {
    const Bytes original = read_file(source());
    Bytes layout = original;
    const std::vector<std::span<uint8_t>> pages = pages_of(layout);
    ASSERT_GT(pages.size(), 6u);
    for (const size_t index : {size_t{2}, pages.size() / 2}) {
        SCOPED_TRACE(index);
        // The page's position and that of the page before, in sample frames (RFC 3533, 6).
        const auto before = static_cast<size_t>(kvx::load_le<uint64_t>(&pages[index - 1][6])),
                   own = static_cast<size_t>(kvx::load_le<uint64_t>(&pages[index][6]));
        // The last half of its body is lost.
        const size_t begins = static_cast<size_t>(pages[index].data() - layout.data()), body = 27 + pages[index][26],
                     cut = begins + body + (pages[index].size() - body) / 2;
        Bytes file = original;
        file.erase(file.begin() + static_cast<ptrdiff_t>(cut),
                   file.begin() + static_cast<ptrdiff_t>(begins + pages[index].size()));
        const std::vector<int16_t> ours = decode(dir.write("damaged.ogg", file));
        ASSERT_EQ(ours.size(), whole().size());
        // A third of the page's sound, which its first packets hold, and the last second.
        const size_t kept = before + (own - before) / 3;
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(kept), whole().begin()));
        EXPECT_TRUE(std::equal(ours.end() - 48000, ours.end(), whole().end() - 48000));
    }
}

/// A stream that is joined late, as a capture of a broadcast is, holds its headers and then the pages from some point
/// on, with a gap in their sequence: it starts where its sound does, and lasts as long as that plays.
TEST(VorbisJobs, AStreamJoinedLateLastsAsLongAsItsSound) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=4 -c:a libvorbis -page_duration 200000 " + dir / "in.ogg");
    Bytes file = read_file(dir / "in.ogg");
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    // The pages of sound have a granule position above 0 (RFC 3533, 6).
    const auto sound = std::ranges::find_if(pages, [](auto page) { return kvx::load_le<uint64_t>(&page[6]) > 0; });
    ASSERT_LT(sound - pages.begin() + 10, std::ssize(pages));
    const auto from = file.begin() + ((*sound).data() - file.data()),
               to = file.begin() + (sound[10].data() - file.data());
    file.erase(from, to);
    const std::string joined = dir.write("joined.ogg", file);
    const double seconds = std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + joined));
    ASSERT_LT(seconds, 3);
    EXPECT_NEAR(probed_duration(probe(joined).text(), "a"), seconds, 0.05) << probe(joined).text();
    expect_transcode("--force --audio pcm", joined, dir / "out.wav");
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / "out.wav").size()) / 48000, seconds, 0.05);
}

/// Bytes lost in the middle of a page leave it claiming the start of the next: the next page keeps its sound.
TEST_F(VorbisDamage, ThePageBehindOneThatLostBytesKeepsItsSound) {
    Bytes file = read_file(source());
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    const size_t damaged = pages.size() / 2;
    ASSERT_GT(pages[damaged].size(), 400u);
    const auto granule = [&](size_t page) { return kvx::load_le<uint64_t>(&pages[page][6]); };
    // The next page's sound, less the overlap that its first packet lacks behind the gap.
    const size_t from = granule(damaged) + 2048, to = granule(damaged + 1);
    ASSERT_LT(from, to);
    const auto lost = file.begin() + (pages[damaged].data() - file.data()) + 200;
    file.erase(lost, lost + 100);
    const std::vector<int16_t> theirs = ffmpeg_decode_audio(source()), ours = decode(dir.write("damaged.ogg", file));
    ASSERT_NEAR(static_cast<double>(ours.size()), 3 * 48000, 100);
    EXPECT_LE(max_error(std::vector<int16_t>(ours.begin() + from, ours.begin() + to),
                        std::vector<int16_t>(theirs.begin() + from, theirs.begin() + to)),
              2);
}

/// A page whose number damage changed before its checksum was made tells of a gap that loses nothing: the headers
/// behind it are read, and so is a page numbered as one that has come, whose checksum differs from that one's. Behind
/// such a gap, the last page's position still cuts the end of its last packet, which played 10 ms too long.
TEST_F(VorbisDamage, APageNumberThatDamageChangedCostsNoSound) {
    // The first page holds the identification header, the second the comments and the setup (Vorbis I, 4.2.1).
    // Counted from the end where negative. A number changed without its checksum is one that the checksum tells:
    // the first page so numbered 0xFFFFFFFF, or the headers' page 2, were refused, and a page of sound numbered one
    // off, the last or one in the middle, lost its sound.
    constexpr bool kResealed = true;
    for (const auto& [page, number, resealed] : {std::tuple{0, 12345u, kResealed},
                                                 {0, 2u, kResealed},
                                                 {1, 0u, kResealed},
                                                 {1, 0xFFFFFFFFu, kResealed},
                                                 {4, 1u, kResealed},
                                                 {-1, 1u, kResealed},
                                                 {-2, 0u, kResealed},
                                                 {0, 0xFFFFFFFFu, !kResealed},
                                                 {1, 2u, !kResealed},
                                                 {4, 3u, !kResealed},
                                                 {-1, 0u, !kResealed}}) {
        SCOPED_TRACE("page " + std::to_string(page) + " numbered " +
                     (page < 0 && !resealed ? "one beyond its own" : std::to_string(number)) +
                     (resealed ? "" : " without its checksum"));
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        const std::span<uint8_t> damaged_page = pages[page < 0 ? pages.size() + page : page];
        // The last page numbered one beyond its own, where the row says 0.
        const uint32_t stated = page < 0 && !resealed ? kvx::load_le<uint32_t>(&damaged_page[18]) + 1 : number;
        kvx::store_le<uint32_t>(&damaged_page[18], stated);  // page_sequence_number
        if (resealed) reseal(damaged_page);
        const std::string damaged = dir.write("damaged.ogg", file);
        EXPECT_EQ(decode(damaged), whole());
        expect_packets_of_source(copy(damaged));
    }
}

// The pages of a stream follow in the order of their numbers (RFC 3533, 6): one that stands behind later pages of its
// stream is read in its place. The first page behind the headers' page or behind a page of sound, as the headers' page
// behind sound, refused the file; a page of sound behind the next lost it and played it a second late, 1 s beyond
// the end, with exit 0.
TEST_F(VorbisDamage, PagesOutOfTheOrderOfTheirNumbersAreReadInIt) {
    for (const auto& [page, behind] : {std::pair{0, 1}, {0, 2}, {1, 1}, {4, 1}}) {
        SCOPED_TRACE("page " + std::to_string(page) + " behind " + std::to_string(behind) + " more");
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        Bytes moved;
        for (size_t i = 0; i < pages.size(); ++i) {
            const size_t taken = i < static_cast<size_t>(page) || i > static_cast<size_t>(page + behind) ? i
                                 : i == static_cast<size_t>(page + behind)                               ? page
                                                                                                         : i + 1;
            moved.insert(moved.end(), pages[taken].begin(), pages[taken].end());
        }
        ASSERT_EQ(moved.size(), file.size());
        const std::string damaged = dir.write("damaged.ogg", moved);
        EXPECT_EQ(decode(damaged), whole());
        expect_packets_of_source(copy(damaged));
    }
}

/// The pages of the headers are at position 0 (Vorbis I A.2). One that damage set beyond the end, with its checksum
/// made to hold, put every position after it behind: the end lost its position and played 10 ms too long.
TEST_F(VorbisDamage, AHeaderPageWhosePositionDamageSetOnCostsNoSound) {
    for (const auto& [page, position] : {std::pair{0, uint64_t{1000000}}, {1, uint64_t{1000000}}}) {
        SCOPED_TRACE("page " + std::to_string(page) + " at " + std::to_string(position));
        Bytes file = read_file(source());
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), 6u);
        kvx::store_le<uint64_t>(&pages[page][6], position);  // granule_position
        reseal(pages[page]);
        EXPECT_EQ(decode(dir.write("damaged.ogg", file)), whole());
    }
}

/// Bytes written twice, from the middle of a page to the middle of one two pages on, leave a page cut by the copy and
/// pages of numbers that have come: each page is read once, the cut one where it stands again whole, where the cut
/// one was read as spoilt and the pages again took a gap that left the end of the sound squeezed into a tenth of a
/// second, and a copy's last page a position behind its packets. The first page written twice refused the file, as of
/// a stream that began twice.
TEST_F(VorbisDamage, PagesWrittenTwiceAreReadOnce) {
    Bytes file = read_file(source());
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    const size_t middle = pages.size() / 2;
    ASSERT_LT(middle + 2, pages.size());
    const auto place = [&](size_t page) {
        return static_cast<ptrdiff_t>(pages[page].data() - file.data() + pages[page].size() / 2);
    };
    const Bytes twice(file.begin() + place(middle), file.begin() + place(middle + 2));
    file.insert(file.begin() + place(middle + 2), twice.begin(), twice.end());
    const std::string damaged = dir.write("damaged.ogg", file);
    expect_packets_of_source(copy(damaged));
    EXPECT_EQ(decode(damaged), whole());

    Bytes first_twice = read_file(source());
    const std::span<uint8_t> first = pages_of(first_twice)[0];
    const Bytes again(first.begin(), first.end());
    first_twice.insert(first_twice.begin() + static_cast<ptrdiff_t>(first.size()), again.begin(), again.end());
    const std::string doubled = dir.write("doubled.ogg", first_twice);
    expect_packets_of_source(copy(doubled));
    EXPECT_EQ(decode(doubled), whole());
}

/// Copied into Ogg, the sound behind a lost page keeps its time, in the judge's reading and in ours.
TEST_F(VorbisDamage, ACopyIntoOggKeepsTheGapThatALostPageLeaves) {
    const auto decoded_span = [](const std::string& path) {
        const FrameListing frames = ffmpeg_frame_listing("-copyts -i " + path + " -map 0:a -vsync passthrough");
        if (frames.rows.empty()) return 0.0;
        const FrameListing::Row &first = frames.rows.front(), &last = frames.rows.back();
        return frames.seconds(last.presented + last.duration - first.presented);
    };
    const std::string copied = copy(with_a_page_lost());
    EXPECT_NEAR(decoded_span(copied), decoded_span(source()), 0.005);
    EXPECT_NEAR(static_cast<double>(decode(copied).size()), 3 * 48000, 100);
}

/// Sound that a recording lost, written as the judge's muxer writes it: the granule position of the page behind the gap
/// moves on by the gap's length, with no page missing. The page's packets end at its position, so the decode is silent
/// where the judge's times leave the gap, and a seek to a time behind the gap keeps the page's sound from then on.
TEST(VorbisJobs, SoundBehindAGapInThePositionsPlaysBeforeThePositionThatEndsItsPage) {
    const TempDir dir;
    const std::string in = dir / "in.ogg";
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=3 -af aselect='not(between(t\\,1\\,1.6))' -c:a libvorbis " + in);
    const FrameListing theirs = ffmpeg_frame_listing("-copyts -i " + in + " -map 0:a -c copy");
    const auto behind = std::ranges::adjacent_find(theirs.rows, [&](const auto& a, const auto& b) {
        return theirs.seconds(b.presented - a.presented - a.duration) > 0.5;
    });
    ASSERT_NE(behind, theirs.rows.end());
    const double gap_from = theirs.seconds(behind->presented + behind->duration),
                 gap_to = theirs.seconds(behind[1].presented);

    expect_transcode("--audio pcm", in, dir / "whole.wav");
    const std::vector<int16_t> whole = ffmpeg_decode_audio(dir / "whole.wav");
    // The longest run of silence.
    size_t longest_from = 0, longest = 0;
    for (size_t i = 0, run = 0; i < whole.size(); ++i) {
        run = whole[i] == 0 ? run + 1 : 0;
        if (run > longest) longest = run, longest_from = i + 1 - run;
    }
    // A decoded block's overlap reaches 1024 frames into the gap at its edges.
    EXPECT_NEAR(longest_from / 48000.0, gap_from, 0.025);
    EXPECT_NEAR((longest_from + longest) / 48000.0, gap_to, 0.025);

    const double seek = gap_to + 0.1;
    for (const std::string out : {"rest.wav", "rest.ogg"}) {
        SCOPED_TRACE(out);
        const std::string coding = out.ends_with(".wav") ? "--audio pcm" : "--audio copy";
        expect_transcode(coding + " --seek " + std::to_string(seek), in, dir / out);
        EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / out).size()) / 48000, 3 - seek, 0.03);
    }
}

/// A page holds at most a second of sound, at a low bit rate too, where 4 KiB of packets last several: a file cut
/// anywhere loses at most that second in the judge's reading, and the whole file's duration is exact.
TEST(VorbisJobs, PagesHoldASecondOfSoundAtMostSoACutFileLosesLittle) {
    const TempDir dir;
    constexpr int kRate = 22050;
    ffmpeg("-f lavfi -i sine=f=440:r=22050:d=8 " + dir / "in.wav");
    expect_transcode("--audio vorbis,bitrate=32000", dir / "in.wav", dir / "out.ogg");
    EXPECT_EQ(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + dir / "out.ogg")), 8.0);

    Bytes file = read_file(dir / "out.ogg");
    const std::vector<std::span<uint8_t>> pages = pages_of(file);
    const auto granule = [&](size_t page) { return static_cast<int64_t>(kvx::load_le<uint64_t>(&pages[page][6])); };
    constexpr size_t kFirstSoundPage = 3;  // behind the identification, comment and setup headers
    ASSERT_GT(pages.size(), kFirstSoundPage + 2);
    for (size_t page = kFirstSoundPage; page < pages.size(); ++page) {
        EXPECT_LE(granule(page) - granule(page - 1), kRate) << page;
        EXPECT_LE(pages[page].size(), 8192u) << page;
    }
    for (const size_t cut : {pages.size() / 3, pages.size() / 2, pages.size() - 2}) {
        const auto end = static_cast<ptrdiff_t>(pages[cut].data() - file.data() + pages[cut].size() / 2);
        const std::string in = dir.write("cut.ogg", Bytes(file.begin(), file.begin() + end));
        EXPECT_GE(static_cast<int64_t>(ffmpeg_decode_audio(in).size()), granule(cut) - kRate) << cut;
    }
}

/// Granule positions that jump 9.9 s ahead on every other page would make minutes of silence of a few kilobytes;
/// the job fails naming the cause.
TEST(VorbisJobs, TimesThatLeaveMoreGapsThanSoundFailTheJob) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=3 -c:a libvorbis -page_duration 20000 " + dir / "in.ogg");
    Bytes file = read_file(dir / "in.ogg");
    // RFC 3533, 6: the page with its checksum field zeroed, most significant bit first, from 0.
    const auto page_crc = [](std::span<const uint8_t> page) {
        uint32_t running = ~0u;
        kvx::crc32_msb_first(page.data(), static_cast<int>(page.size()), &running);
        return ~running;
    };
    int audio_pages = 0;
    for (size_t at = 0; at + 27 <= file.size();) {
        const uint8_t* page = file.data() + at;
        const size_t segments = page[26];
        const size_t size = 27 + segments + std::accumulate(page + 27, page + 27 + segments, size_t{0});
        int64_t granule = 0;
        std::memcpy(&granule, page + 6, 8);
        if (granule > 0) {
            granule += (++audio_pages / 2) * 9.9 * 48000;
            std::memcpy(file.data() + at + 6, &granule, 8);
            std::fill_n(file.data() + at + 22, 4, 0);
            const uint32_t crc = page_crc({file.data() + at, size});
            std::memcpy(file.data() + at + 22, &crc, 4);
        }
        at += size;
    }
    ASSERT_GT(audio_pages, 100);
    EXPECT_TRUE(refused(transcode("--audio pcm " + dir.write("gaps.ogg", file) + " " + dir / "out.wav"),
                        {"of sound, more than a recording loses: they are damaged."}, dir / "out.wav"));
}

/// A file whose Vorbis headers can't be read says whether it ends in them or they are damaged, and where.
TEST(VorbisJobs, HeadersThatCantBeReadAreNamedWithTheirFault) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a libvorbis " + dir / "in.ogg");
    const Bytes file = read_file(dir / "in.ogg"), capture = {'O', 'g', 'g', 'S'};
    // The second page holds the comments and the setup header.
    const auto second = std::search(file.begin() + 4, file.end(), capture.begin(), capture.end()) - file.begin();
    Bytes cut(file.begin(), file.begin() + second + 100), spoiled = file;
    // Two flipped bits, which the checksum doesn't tell, where it tells one.
    spoiled[static_cast<size_t>(second) + 100] ^= 0x41;
    // Every page from there on with a wrong checksum: none follows that tells of a gap.
    Bytes all_spoiled = spoiled;
    for (auto page = all_spoiled.begin() + second + 4;
         (page = std::search(page, all_spoiled.end(), capture.begin(), capture.end())) != all_spoiled.end(); page += 4)
        page[100] ^= 0x41;
    const std::string cut_at = std::to_string(cut.size());
    for (const auto& [bytes, fault] :
         {std::pair<Bytes, std::string>{cut, "are cut short: the file ends in them, at byte " + cut_at + "."},
          {spoiled, "are damaged: pages that hold them, between the page at byte 0 and that at byte "},
          {all_spoiled, "are damaged: the pages that hold them after byte 0 can't be read."}}) {
        EXPECT_TRUE(refused(transcode("--audio pcm " + dir.write("bad.ogg", bytes) + " " + dir / "out.wav"),
                            {"The Vorbis headers of stream ", fault}, dir / "out.wav"));
    }
}

/// A comment header that damage made unreadable, in a page whose checksum holds, costs only the tags: the sound
/// decodes as from the whole file, and copies into Ogg and WebM carry a header of no comments, and play as copies of
/// it.
TEST(VorbisJobs, ACommentHeaderThatCantBeReadCostsOnlyTheTags) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a libvorbis -metadata title=tagged " + dir / "in.ogg");
    expect_transcode("--audio pcm", dir / "in.ogg", dir / "whole.wav");
    for (const std::string kind : {"ogg", "webm"})
        expect_transcode("--audio copy", dir / "in.ogg", dir / "whole." + kind);
    const Bytes file = read_file(dir / "in.ogg"), comments = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto header = std::search(file.begin(), file.end(), comments.begin(), comments.end()) - file.begin();
    ASSERT_LT(header, std::ssize(file));
    // Vorbis I, 5.2.1: the word "vorbis", the vendor string's length, and the count of comments behind that string.
    const int vendor = static_cast<int>(kvx::load_le<uint32_t>(&file[static_cast<size_t>(header) + 7]));
    for (const auto& [offset, value] : {std::pair{3, 'x'}, {10, '\x7f'}, {vendor + 14, '\x7f'}}) {
        Bytes spoiled = file;
        spoiled[static_cast<size_t>(header + offset)] = static_cast<uint8_t>(value);
        reseal(pages_of(spoiled)[1]);
        const std::string input = dir.write("bad.ogg", spoiled);
        expect_transcode("--force --audio pcm", input, dir / "out.wav");
        EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav"), ffmpeg_decode_audio(dir / "whole.wav")) << offset;
        for (const std::string kind : {"ogg", "webm"}) {
            const std::string copy = dir / ("copy." + kind);
            expect_transcode("--force --audio copy", input, copy);
            EXPECT_EQ(ffmpeg_decode_audio(copy), ffmpeg_decode_audio(dir / ("whole." + kind))) << offset << kind;
            EXPECT_EQ(ffprobe("-show_entries format_tags=title -of csv=p=0 " + copy), "") << offset << kind;
        }
    }
}

/// Pages that give no stream to read say why, and where: the first page, which begins the stream, is damaged, or a
/// later one claims to begin it again, with the identification header.
TEST(VorbisJobs, PagesThatBeginNoStreamAreNamed) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a libvorbis " + dir / "in.ogg");
    const Bytes file = read_file(dir / "in.ogg");
    Bytes spoiled_first = file, second_begins = file;
    pages_of(spoiled_first)[0][22] ^= 0xFF;  // CRC_checksum
    // The first page again, numbered as the second: RFC 3533, 6, header_type_flag 2 begins a stream.
    const std::span<uint8_t> first = pages_of(second_begins)[0];
    const std::string second_at = std::to_string(first.size());
    Bytes again(first.begin(), first.end());
    kvx::store_le<uint32_t>(&again[18], 1);  // page_sequence_number
    reseal(again);
    second_begins.insert(second_begins.begin() + static_cast<ptrdiff_t>(first.size()), again.begin(), again.end());
    for (const auto& [bytes, cause] :
         {std::pair<Bytes, std::string>{spoiled_first, "pages that can be read, from byte " + second_at +
                                                           " on, begins a stream: the first page, which names the "
                                                           "codec, is damaged."},
          {second_begins, "begins twice: the flags of page 1, at byte " + second_at + ", are damaged."}}) {
        EXPECT_TRUE(refused(transcode("--force --audio pcm " + dir.write("bad.ogg", bytes) + " " + dir / "out.wav"),
                            {cause}, dir / "out.wav"));
    }
}

/// A WebM setup header that can't be read, or that reads whole but whose codebooks make no code, fails a job that
/// wants the sound with that cause, and the first where the headers stand; the pictures are still read.
TEST_F(WebMDamage, ASetupHeaderThatCantBeReadOrBuiltIsNamed) {
    const Bytes file = read_file(source()), setup = {5, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto header = std::search(file.begin(), file.end(), setup.begin(), setup.end()) - file.begin();
    ASSERT_LT(header, std::ssize(file));
    // The packet's signature, which a copy checks too, and a codeword length of the first codebook, which only a
    // decoder builds (Vorbis I, 4.2.1 and 3.2.1)
    for (const auto& [offset, bits, copies] : {std::tuple{6, 0x20, false}, {20, 0x08, true}}) {
        Bytes spoiled = file;
        spoiled[static_cast<size_t>(header + offset)] ^= bits;
        const std::string input = dir.write("bad.webm", spoiled);
        EXPECT_TRUE(refused(transcode("--force --audio pcm " + input + " " + dir / "out.wav"),
                            {"The Vorbis setup header is damaged."}, dir / "out.wav"));
        const CommandResult copied = transcode("--force --video copy --audio copy " + input + " " + dir / "out.webm");
        if (copies) {
            EXPECT_TRUE(copied.silent_success()) << copied.messages;
        } else {
            EXPECT_TRUE(refused(copied, {"The Vorbis setup header is damaged."}));
            // The track entry (ID 0xAE) that holds them, before them.
            std::smatch entry;
            const std::string text = copied.messages;
            ASSERT_TRUE(
                std::regex_search(text, entry, std::regex("CodecPrivate\\) of the track entry at byte ([0-9]+)\\.")))
                << text;
            const int64_t at = std::stoll(entry[1]);
            EXPECT_TRUE(at < header && file[static_cast<size_t>(at)] == 0xAE) << at;
        }
        // It costs only the sound.
        ASSERT_TRUE(transcode("--force --video copy --audio none " + input + " " + dir / "out.webm").silent_success());
        EXPECT_EQ(ffprobe_picture_count(dir / "out.webm"), ffprobe_picture_count(source()));
    }
}

TEST(VorbisJobs, EachToneKeepsItsSpeakerAndTheFileItsLength) {
    const TempDir dir;
    const std::vector<double> frequencies = {300, 500, 700, 60, 1100, 1300};
    const std::string input = dir.write("in.pcm", bytes_of(tones(frequencies, 48000, 30000)));
    ASSERT_EQ(run(file_socket(input, {pcm(48000, 6)}, StreamType::Lpcm),
                  file_socket(dir / "a.ogg", {audio_of(StreamType::Vorbis)})),
              kSuccess);
    expect_transcode("--audio copy", dir / "a.ogg", dir / "b.ogg");
    EXPECT_TRUE(read_file(dir / "a.ogg") == read_file(dir / "b.ogg"));
    EXPECT_EQ(ffprobe("-show_entries stream=duration_ts -of csv=p=0 " + dir / "a.ogg"), "30000");
    const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "a.ogg");
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_NEAR(tone_amplitude(decoded, 6, channel, frequencies[channel], 48000), 0.25, 0.05) << channel;
}

TEST(VorbisJobs, TagsAndALargeCoverSurviveReencodingAndFitIntoWebM) {
    const TempDir dir;
    const Bytes cover = ffmpeg("-f rawvideo -pix_fmt gray -s 150x150 -i " + dir.write("noise", random_bytes(22500)) +
                               " -c:v png -f image2 -");
    const Socket output = file_socket(dir / "a.ogg", {audio_of(StreamType::Vorbis)});
    const Ref<Metadata> metadata = adopt(crv_create_metadata());
    const Ref<MetaAttribute> artist = adopt(crv_create_meta_attribute());
    const Ref<MetaPicture> picture = adopt(crv_create_meta_picture());
    ASSERT_TRUE(artist->setName("LeadArtist") && artist->setValue(u"Zoë") && metadata->attributes()->add(artist.get()));
    ASSERT_TRUE(picture->setMimeType("image/png") && picture->setData(cover.data(), cover.size()) &&
                metadata->pictures()->add(picture.get()));
    output->setMetadata(metadata.get());
    ASSERT_EQ(
        run(file_socket(dir.write("in.pcm", bytes_of(tones({440}, 44100, 20000))), {pcm(44100, 1)}, StreamType::Lpcm),
            output),
        kSuccess);

    expect_transcode("--audio vorbis,rate=32000", dir / "a.ogg", dir / "b.ogg");
    EXPECT_EQ(ffprobe("-select_streams a -show_entries stream_tags=ARTIST -of csv=p=0 " + dir / "b.ogg"), "Zoë");
    EXPECT_TRUE(ffmpeg("-i " + dir / "b.ogg" + " -map 0:v -c copy -f data -") == cover);
    expect_transcode("--audio copy", dir / "b.ogg", dir / "c.webm");
    EXPECT_NEAR(ffmpeg_decode_audio(dir / "c.webm").size(), 20000 * 32000 / 44100, 1024);
}

/// Where the sound of a file lies on its own timeline, as the judge plays it: a first packet that starts late is
/// preceded by silence, and the sound before 0 is dropped.
std::vector<int16_t> played_audio(const std::string& path) {
    const Bytes bytes = ffmpeg("-copyts -i " + path + " -map 0:a:0 -af aresample=async=1:first_pts=0 -f s16le -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

/// How many samples after `at` the click of `source` lies in `played`.
int lag_of_click(std::span<const int16_t> source, std::span<const int16_t> played, int at, int length) {
    constexpr int kLongestLag = 2000;
    int best_lag = 0;
    double best = 0;
    for (int lag = -kLongestLag; lag <= kLongestLag; ++lag) {
        double sum = 0;
        for (int i = at; i < at + length; ++i)
            if (i + lag >= 0 && i + lag < std::ssize(played)) sum += double(source[i]) * played[i + lag];
        if (sum > best) best = sum, best_lag = lag;
    }
    return best_lag;
}

TEST(VorbisJobs, AClickPlaysAtItsTimeInWebMAndOggAndNoTwoPacketsShareATime) {
    const TempDir dir;
    // The first length ends less than 1 ms after a packet boundary. At 192 kHz the packets around the click are
    // shorter than 1 ms.
    for (const auto& [rate, length, at] :
         {std::tuple{48000, 49739, 30000}, {8000, 20011, 5000}, {192000, 192000, 96000}}) {
        std::vector<int16_t> source(length);
        for (int i = 0; i < 8; ++i) source[at + i] = i % 2 ? -20000 : 20000;
        const std::string input = dir.write("in.pcm", bytes_of(source));
        for (const std::string extension : {"webm", "ogg"})
            ASSERT_EQ(run(file_socket(input, {pcm(rate, 1)}, StreamType::Lpcm),
                          file_socket(dir / ("a." + extension), {audio_of(StreamType::Vorbis)})),
                      kSuccess);
        expect_transcode("--audio copy", dir / "a.ogg", dir / "b.webm");
        expect_transcode("--audio copy", dir / "a.webm", dir / "c.ogg");
        for (const std::string name : {"a.webm", "a.ogg", "b.webm", "c.ogg"}) {
            const std::string path = dir / name;
            const std::vector<int16_t> played = played_audio(path);
            EXPECT_NEAR(lag_of_click(source, played, at, 8), 0, 2) << rate << " " << name;
            // The judge plays the cut end of the last packet only in WebM; Ogg states it.
            if (name.ends_with(".webm"))
                EXPECT_EQ(std::ssize(played), length) << rate << " " << name;
            else
                EXPECT_EQ(ffprobe("-show_entries stream=duration_ts -of csv=p=0 " + path), std::to_string(length))
                    << rate << " " << name;
            // A packet laced behind another in a WebM block states no time of its own.
            std::vector<double> times;
            std::istringstream lines(ffprobe("-select_streams a -show_entries packet=pts -of csv=p=0 " + path));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line != "," && !line.starts_with("N/A")) times.push_back(std::stod(line));
            EXPECT_TRUE(std::ranges::adjacent_find(times, std::greater_equal<>()) == times.end())
                << rate << " " << name;
            std::filesystem::remove(path);
        }
    }
}

TEST(VorbisJobs, ASeekStartsAtItsSample) {
    const TempDir dir;
    ffmpeg("-f lavfi -i anoisesrc=r=8000:d=3:a=0.2:seed=1 -c:a libvorbis " + dir / "a.ogg");
    expect_seek_starts_at(dir, dir / "a.ogg", 1.25, 10000);
}

// A seek finds its page by bisection of the pages' granule positions, and a job's openings after the first take the
// survey of the pages that the first made: a seek to the last sixth of ten minutes of sound read the file six times
// decoded and four times copied, as each of the job's openings surveyed every page and read the sound up to the seek
// time. Decoded, the sound from a seek is that of the whole file from the seek time on, to the sample.
TEST(VorbisJobs, ASeekFindsItsPageByBisectionAndReadsTheFileAboutOnce) {
    constexpr int kRate = 8000;
    const TempDir dir;
    const std::string in = dir / "in.ogg";
    ffmpeg("-f lavfi -i anoisesrc=r=8000:d=600:a=0.2:seed=3 -c:a libvorbis " + in);
    const uint64_t size = std::filesystem::file_size(in);
    for (const auto& [output, pin] : {std::pair{"rest.wav", StreamType::Lpcm}, {"rest.ogg", StreamType::Unknown}}) {
        SCOPED_TRACE(output);
        const Socket socket = file_socket(in);
        socket->setSeekTime(500);
        const uint64_t before = bytes_read_by_process();
        ASSERT_EQ(run(socket, file_socket(dir / output, {audio_of(pin)})), kSuccess);
        EXPECT_LT(bytes_read_by_process() - before, 2 * size) << size;
    }
    expect_transcode("--audio pcm", in, dir / "whole.wav");
    const std::vector<int16_t> whole = ffmpeg_decode_audio(dir / "whole.wav");
    for (const double seek : {0.3, 123.45, 500.0, 599.9}) {
        SCOPED_TRACE(seek);
        expect_transcode("--force --audio pcm --seek " + std::to_string(seek), in, dir / "rest.wav");
        const auto first = static_cast<size_t>(std::llround(seek * kRate));
        ASSERT_GT(whole.size(), first);
        EXPECT_EQ(max_error(std::span(whole).subspan(first), ffmpeg_decode_audio(dir / "rest.wav")), 0);
    }
}

// Only Vorbis sound tells where a time lies in an Ogg file, so a seek into one without it fails saying so, and what its
// streams are.
TEST(VorbisJobs, ASeekIntoAFileWithoutVorbisSoundSaysWhyItFails) {
    const TempDir dir;
    const struct {
        std::string recipe, pins, output, streams;
    } cases[] = {
        {"-f lavfi -i sine=d=2 -c:a libopus", "--audio pcm", "out.wav",
         "stream 0 is of a coding that nothing here reads. Its codec is Opus."},
        {"-f lavfi -i testsrc2=s=64x48:d=2 -c:v libtheora", "--video h264", "out.mp4", "stream 0 is Theora."},
    };
    for (const auto& [recipe, pins, output, streams] : cases) {
        SCOPED_TRACE(recipe);
        const std::string in = dir / "in.ogg";
        ffmpeg(recipe + " " + in);
        EXPECT_TRUE(
            refused(transcode("--force --seek 1 " + pins + " " + in + " " + dir / output),
                    {"An Ogg file is sought by the times of its Vorbis sound, and this one has none: " + streams},
                    dir / output));
    }
}

// A copy after a seek decodes as the source does from the packet that plays at the seek time, which follows the one
// that only primes the decoder; also where that is the last packet. 2.99 s lies in the last of these 3 s. The copy
// plays from the seek time: in Ogg the position of its first page leaves out what those two packets decode before it
// (Vorbis I, A.2), in WebM a DiscardPadding below 0 of the block that decodes it, so that the copy lasts the rest of
// the source from there, as the judge and we probe it, and our decoder gives those samples to the sample. The page
// that ends the stream, whose position cuts its end, has no such mark, nor has a WebM block whose padding cuts its
// end: those copies play from the start of the packet, and the judge decodes a last packet whole, so the probe tells.
// A copy lasted up to a packet longer.
TEST(VorbisJobs, ACopyAfterASeekPlaysFromTheSeekTime) {
    constexpr int kRate = 8000, kLongestBlock = 2048;
    const TempDir dir;
    for (const std::string extension : {".ogg", ".webm"}) {
        const std::string in = dir / ("a" + extension), out = dir / ("b" + extension);
        ffmpeg("-f lavfi -i anoisesrc=r=8000:d=3:a=0.2:seed=1 -c:a libvorbis " + in);
        const std::vector<int16_t> whole = ffmpeg_decode_audio(in);
        const double duration = probed_duration(probe(in).text(), "a");
        expect_transcode("--force --audio pcm", in, dir / "whole.wav");
        const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "whole.wav");
        for (const double seek : {1.25, 2.99}) {
            SCOPED_TRACE(extension + " --seek " + std::to_string(seek));
            expect_transcode("--force --audio copy --seek " + std::to_string(seek), in, out);
            const std::vector<int16_t> rest = ffmpeg_decode_audio(out);
            ASSERT_FALSE(rest.empty());
            ASSERT_LE(rest.size(), whole.size());
            const size_t start = whole.size() - rest.size();
            EXPECT_LE(start, seek * kRate);
            EXPECT_GT(start, seek * kRate - kLongestBlock);
            EXPECT_EQ(max_error(std::span(whole).subspan(start), rest), 0);
            if (seek > 2.9) {
                EXPECT_NEAR(probed_duration(probe(out).text(), "a"), duration - static_cast<double>(start) / kRate,
                            0.001);
                continue;
            }
            const auto first = static_cast<size_t>(std::llround(seek * kRate));
            // The judge plays the WebM copy from the seek time too, to the sample.
            if (extension == ".webm") {
                EXPECT_EQ(start, first);
                // A copy of the copy plays from where it does, whole or from a seek into it.
                for (const double again : {0.0, 0.5}) {
                    expect_transcode("--force --audio copy --seek " + std::to_string(again), out, dir / "again.webm");
                    const std::vector<int16_t> played = ffmpeg_decode_audio(dir / "again.webm");
                    const auto skipped = static_cast<size_t>(std::llround(again * kRate));
                    ASSERT_EQ(played.size(), rest.size() - skipped);
                    EXPECT_EQ(max_error(std::span(rest).subspan(skipped), played), 0);
                }
            }
            EXPECT_NEAR(probed_duration(probe(out).text(), "a"), duration - seek, 0.001);
            std::vector<std::string> copies = {out};
            if (extension == ".ogg") {
                EXPECT_NEAR(std::stod(ffprobe("-show_entries stream=duration -of csv=p=0 " + out)), duration - seek,
                            0.001);
                // The judge's own copy marks its lead-in alike, with more packets in it, and plays the same.
                copies.push_back(dir / "judged.ogg");
                ffmpeg("-ss " + std::to_string(seek) + " -i " + in + " -c copy " + copies.back());
            }
            for (const std::string& copy : copies) {
                SCOPED_TRACE(copy);
                expect_transcode("--force --audio pcm", copy, dir / "rest.wav");
                const std::vector<int16_t> played = ffmpeg_decode_audio(dir / "rest.wav");
                ASSERT_EQ(played.size(), decoded.size() - first);
                EXPECT_EQ(max_error(std::span(decoded).subspan(first), played), 0);
            }
        }
    }
}

// A copy into WebM ends its last block's sound where the source's ends, with a DiscardPadding, and decodes to there,
// sample for sample, where it decoded the rest of the last packet too: an 8 s copy lasted 384320 samples for 384000.
TEST(VorbisJobs, ACopyIntoWebMDecodesToTheEndOfItsSound) {
    const TempDir dir;
    ffmpeg("-f lavfi -i anoisesrc=r=8000:d=3:a=0.2:seed=2 -c:a libvorbis " + dir / "a.ogg");
    expect_transcode("--audio copy", dir / "a.ogg", dir / "b.webm");
    for (const std::string source : {"a.ogg", "b.webm"})
        expect_transcode("--audio pcm", dir / source, dir / (source + ".wav"));
    const std::vector<int16_t> whole = ffmpeg_decode_audio(dir / "a.ogg.wav"),
                               copied = ffmpeg_decode_audio(dir / "b.webm.wav");
    ASSERT_EQ(whole.size(), 24000u);
    ASSERT_EQ(copied.size(), whole.size());
    EXPECT_EQ(max_error(whole, copied), 0);
    EXPECT_EQ(ffmpeg_decode_audio(dir / "b.webm").size(), whole.size());
}

// A bit rate or quality that the encoder has no setup for is refused as a parameter, with the value and the sound that
// it was asked for.
TEST(VorbisJobs, ABitRateWithoutASetupIsRefusedByItsValue) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -ac 2 " + dir / "in.wav");
    const std::pair<std::string, std::string> cases[] = {
        {"mode=cbr", "Vorbis at a constant bit rate needs the bit rate, which the output has not."},
        {"mode=abr", "Vorbis at an average bit rate needs the bit rate, which the output has not."},
        {"mode=cbr,bitrate=8000",
         "Vorbis is encoded at no constant bit rate of 8000 bit/s for 2 channels at 48000 Hz."},
        {"mode=abr,bitrate=1000", "Vorbis is encoded at no average bit rate of 1000 bit/s for 2 channels at 48000 Hz."},
        {"rate=384000", "Vorbis is encoded at no quality of 0.4 for 2 channels at 384000 Hz."},
    };
    for (const auto& [pin, refusal] : cases) {
        SCOPED_TRACE(pin);
        EXPECT_TRUE(refused(transcode("--audio vorbis," + pin + " " + dir / "in.wav" + " " + dir / "out.ogg"),
                            {"Invalid parameter (" + refusal + " Output #0 stream #0 (audio Vorbis))"},
                            dir / "out.ogg"));
    }
}

// Theora codes whole macroblocks, and its header states the picture region within them that is shown (Theora I,
// 6.2): 100x60 was described as the 112x64 of its macroblocks, and shaped 7:3 for 20:9.
TEST(VorbisJobs, TheoraIsListedWithThePictureItShows) {
    const TempDir dir;
    ffmpeg(kInputs + "-c:v libtheora -c:a libvorbis " + dir / "a.ogg");
    EXPECT_NE(probe(dir / "a.ogg").text().find("176x144"), std::string::npos);
    expect_transcode("--audio pcm", dir / "a.ogg", dir / "a.wav");
    ffmpeg("-f lavfi -i testsrc2=s=100x60:d=1 -vf setsar=4/3 -c:v libtheora " + dir / "region.ogg");
    const std::string probed = probe(dir / "region.ogg").text();
    EXPECT_NE(probed.find("theora size=100x60 rate=25 aspect=20:9 "), std::string::npos) << probed;
    EXPECT_EQ(ffprobe("-show_entries stream=width,height,display_aspect_ratio -of csv=p=0 " + dir / "region.ogg"),
              "100,60,20:9");
}

// The streams of a link begin before any goes on, and a further link of a chained file begins once every stream of the
// one before has ended (RFC 3533, 4): a stream's first page that a writer or damage moved behind a page of another
// stream begins no link of its own. Read as one, the Vorbis sound beside Theora pictures was refused as cut short, and
// the first of two Vorbis streams was decoded wrong, with exit 0.
TEST(VorbisJobs, AStreamWhoseFirstPageStandsBehindAnotherStreamsPageIsOfTheSameLink) {
    const TempDir dir;
    const struct {
        std::string name, options;
        std::vector<size_t> order;  ///< Of the first pages, each stream's first two, as the damaged file has them
    } cases[] = {
        {"the second sound's first page behind a page of the first sound",
         "-f lavfi -i sine=f=440:r=44100:d=2 -f lavfi -i sine=f=660:r=48000:d=2 -map 0 -map 1 -c:a libvorbis",
         {0, 2, 1, 3}},
        {"the pictures' first page behind a page of the sound",
         kInputs + "-c:v libtheora -c:a libvorbis",
         {1, 2, 3, 0}},
    };
    for (const auto& [name, options, order] : cases) {
        SCOPED_TRACE(name);
        const std::string whole = dir / "whole.ogg";
        ffmpeg(options + " " + whole);
        Bytes file = read_file(whole);
        const std::vector<std::span<uint8_t>> pages = pages_of(file);
        ASSERT_GT(pages.size(), order.size());
        Bytes damaged;
        for (const size_t page : order) damaged.insert(damaged.end(), pages[page].begin(), pages[page].end());
        damaged.insert(damaged.end(), pages[order.size()].data(), file.data() + file.size());
        const std::string input = dir.write("damaged.ogg", damaged);
        expect_transcode("--force --video none --audio pcm", whole, dir / "whole.wav");
        expect_transcode("--force --video none --audio pcm", input, dir / "damaged.wav");
        EXPECT_EQ(read_file(dir / "damaged.wav"), read_file(dir / "whole.wav"));
    }
}

// Pictures in Ogg that nothing here reads fail a job whose output wants pictures, naming their codec, where the output
// had been written without them; the sound beside them is still read.
TEST(VorbisJobs, PicturesThatNothingReadsFailAJobThatWantsThemAndLeaveTheSound) {
    const TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"-c:v libtheora", "(video Theora) is of a coding that nothing here decodes."},
        {"-c:v libvpx -deadline realtime",
         "(Video) is of a coding that nothing here reads. Its codec is VP8 in its Ogg mapping."},
    };
    for (const auto& [video, refusal] : cases) {
        SCOPED_TRACE(video);
        ffmpeg(kInputs + video + " -c:a libvorbis " + dir / "a.ogg");
        EXPECT_TRUE(refused(transcode(dir / "a.ogg" + " " + dir / "a.mp4"),
                            {"No codec (Input #0 (" + dir / "a.ogg" + ") stream #0 " + refusal}, dir / "a.mp4"));
        expect_transcode("--force --audio pcm", dir / "a.ogg", dir / "a.wav");
    }
}

// A chained file (RFC 3533, 4), as a recording of internet radio or files joined end to end, plays its links in turn,
// and each may bring another rate, other channels and other codebooks, or the serial numbers of the link before. Coded
// again, the sound goes on in the output's one format, each link's tone where the judge hears it; a copy into Ogg
// writes the links as a chain that decodes as the input does. A WebM track holds one stream, whose decoder would lap
// the first block of a link with the last of the link before: a copy into WebM fails, saying where.
TEST(VorbisJobs, EveryLinkOfAChainedFilePlaysInTurn) {
    const TempDir dir;
    const auto link = [&](int tone, int rate, int channels, double seconds) {
        return ffmpeg("-f lavfi -i sine=f=" + std::to_string(tone) + ":r=" + std::to_string(rate) + ":d=" +
                      std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a libvorbis -f ogg -");
    };
    const Bytes mono = link(440, 44100, 1, 1), stereo = link(1000, 48000, 2, 1.5);
    const struct {
        const char* name;
        Bytes second;
        int second_tone;
        double seconds;
    } cases[] = {{"changed", stereo, 1000, 2.5}, {"repeated", mono, 440, 2}};
    const auto sound_of = [](const std::string& path) {
        return samples_of<int16_t>(ffmpeg("-i " + path + " -ac 1 -ar 48000 -f s16le -"));
    };
    for (const auto& [name, second, second_tone, seconds] : cases) {
        SCOPED_TRACE(name);
        Bytes chain = mono;
        chain.insert(chain.end(), second.begin(), second.end());
        const std::string in = dir.write(std::string(name) + ".ogg", chain);
        EXPECT_NEAR(probed_duration(probe(in).text(), "a"), seconds, 0.001);

        for (const auto& [options, extension] : {std::pair{"", ".wav"},
                                                 {"", ".mp3"},
                                                 {"--audio aac", ".mp4"},
                                                 {"", ".webm"},
                                                 {"--audio vorbis", ".vorbis.webm"},
                                                 {"--audio vorbis", ".ogg"}}) {
            const std::string out = in + extension;
            SCOPED_TRACE(out);
            expect_transcode(options, in, out);
            const std::vector<int16_t> sound = sound_of(out);
            // An encoder may add its delay and a frame's padding.
            EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, seconds, 0.07);
            const auto tone = [&](double from, int frequency) {
                const size_t start = std::min(sound.size(), static_cast<size_t>(from * 48000));
                return tone_amplitude(std::span(sound).subspan(start, std::min<size_t>(sound.size() - start, 24000)), 1,
                                      0, frequency, 48000);
            };
            // Mixing two channels into one may take off 3 dB.
            EXPECT_NEAR(tone(0.3, 440), 0.125, 0.01);
            EXPECT_NEAR(tone(seconds - 0.7, second_tone), 0.107, 0.02);
        }

        const std::string ogg = in + ".copy.ogg", webm = in + ".copy.webm";
        expect_transcode("--audio copy", in, ogg);
        EXPECT_EQ(sound_of(ogg), sound_of(in));
        // The judge times the first sounds of the second link as it does the input's, one after another.
        EXPECT_EQ(run_ffmpeg("-v warning -i " + ogg + " -f null -").messages, "");
        EXPECT_TRUE(refused(transcode("--audio copy " + in + " " + webm),
                            {"The second link of the Ogg input begins its Vorbis stream anew at 1.000 s, with headers "
                             "of its own, and a WebM track holds one stream."},
                            webm));
        // A copy that starts in the second link takes its headers alone.
        for (const char* extension : {".ogg", ".webm"}) {
            const std::string later = in + ".later" + extension;
            expect_transcode("--seek " + std::to_string(seconds - 1) + " --audio copy", in, later);
            EXPECT_NEAR(static_cast<double>(sound_of(later).size()) / 48000, 1, 0.03) << later;
        }
    }
}

// A link of a chained file begins all of its streams anew (RFC 3533, 4). Copied beside another stream, which goes on
// through the link's start, the chain can't be written: the copy fails, saying why.
TEST(VorbisJobs, AChainCopiedBesideAnotherStreamFailsSayingWhy) {
    const TempDir dir;
    const auto link = [&](int tone, double seconds) {
        return ffmpeg("-f lavfi -i sine=f=" + std::to_string(tone) + ":r=44100:d=" + std::to_string(seconds) +
                      " -c:a libvorbis -f ogg -");
    };
    Bytes chain = link(440, 1);
    const Bytes second = link(880, 1);
    chain.insert(chain.end(), second.begin(), second.end());
    const std::string chained = dir.write("chain.ogg", chain), other = dir.write("other.ogg", link(660, 2));
    const std::string out = dir / "out.ogg";
    Job job({file_socket(chained), file_socket(other)},
            {file_socket(out, {audio_of(StreamType::Unknown), audio_of(StreamType::Unknown)})});
    const Outcome outcome = job.run();
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                        {"Stream 0 goes on in the next link of a chained Ogg input, with "
                         "Vorbis headers of its own. A link of an Ogg file begins all of its "
                         "streams anew (RFC 3533, 4), and the other streams here go on through "
                         "it"}));
}

TEST(WebMJobs, ACopyKeepsEveryPacketAndCanBeSought) {
    const TempDir dir;
    ffmpeg(kInputs + kWebM + dir / "a.webm");
    expect_transcode("--video copy --audio copy", dir / "a.webm", dir / "b.webm");
    expect_transcode("--audio copy", dir / "a.webm", dir / "b.ogg");
    expect_transcode("--video raw,format=yuv420", dir / "b.webm", dir / "b.yuv");
    EXPECT_EQ(packet_hashes(dir / "b.webm", "v"), packet_hashes(dir / "a.webm", "v"));
    EXPECT_TRUE(ffmpeg("-i " + dir / "b.ogg" + " -map 0:a -c copy -f data -") ==
                ffmpeg("-i " + dir / "a.webm" + " -map 0:a -c copy -f data -"));
    EXPECT_TRUE(ffmpeg_decode_audio(dir / "b.webm").size() >= 88200);

    const Bytes pictures = ffmpeg_decode_video(dir / "a.webm");
    EXPECT_TRUE(read_file(dir / "b.yuv") == pictures);
    const Bytes rest = ffmpeg_decode_video(dir / "b.webm", "-ss 1");
    EXPECT_TRUE(rest == Bytes(pictures.begin() + pictures.size() / 2, pictures.end()));
}

// Wherever the source's clock starts, the segment starts with its earliest frame at 0, and lasts as long as its tracks;
// also where the source's blocks lie half a second before its clusters' times. The judge reads the sound of that one a
// few milliseconds later than its blocks say, so the tracks are held to the same clip's with its clock late.
TEST(WebMJobs, TheSegmentStartsWithTheEarliestFrame) {
    const TempDir dir;
    // A transport stream from the judge starts at 1.4 s.
    ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 " + dir / "in.ts");
    ffmpeg(kInputs + kWebM + "-output_ts_offset 3 " + dir / "in.webm");
    ffmpeg(kInputs + kWebM + "-avoid_negative_ts disabled -output_ts_offset -0.5 " + dir / "before.webm");
    for (const auto& [source, options, step_of] : {std::tuple{"in.ts", "--video vp8 --audio vorbis", "in.ts"},
                                                   {"in.webm", "--video copy --audio copy", "in.webm"},
                                                   {"before.webm", "--video copy --audio copy", "in.webm"},
                                                   {"before.webm", "--video vp8 --audio vorbis", "in.webm"}}) {
        SCOPED_TRACE(source + std::string(" ") + options);
        const std::string in = dir / source, out = dir / "out.webm", reference = dir / step_of;
        std::filesystem::remove(out);
        expect_transcode(options, in, out);
        const double video = ffprobe_start_time(out, "v"), audio = ffprobe_start_time(out, "a");
        EXPECT_NEAR(std::min(video, audio), 0, 0.001);
        // Stored times are cut to the millisecond.
        EXPECT_NEAR(audio - video, ffprobe_start_time(reference, "a") - ffprobe_start_time(reference, "v"), 0.002);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out)), 2, 0.05);
        EXPECT_EQ(ffprobe_picture_count(out), 50);
    }
}

// However late the file's clock starts, a seek counts from where its earliest stream begins to play: one of 1 s leaves
// the last second from the picture on screen then, and one of 2.5 s lies beyond the end of these 2 s. The earliest
// frame here is the sound's, a few milliseconds before the first picture, but it only primes the decoder, and the
// sound plays from the next one on.
TEST(WebMJobs, ASeekCountsFromWhereTheEarliestStreamBeginsToPlay) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg(kInputs + kWebM + "-output_ts_offset 10 " + in);
    const double earliest = std::min(ffprobe_first_sound_time(in), ffprobe_start_time(in, "v"));
    ASSERT_GT(earliest, std::stod(ffprobe("-show_entries format=start_time -of csv=p=0 " + in)));
    expect_transcode("--video raw,format=yuv420", in, dir / "whole.yuv");
    expect_transcode("--video raw,format=yuv420 --seek 1", in, dir / "rest.yuv");
    const Bytes whole = read_file(dir / "whole.yuv");
    constexpr size_t kPicture = 176 * 144 * 3 / 2;
    ASSERT_EQ(whole.size(), 50 * kPicture);
    const auto on_screen = static_cast<std::ptrdiff_t>(std::floor((earliest + 1 - 10) * 25 + 1e-6));
    EXPECT_TRUE(read_file(dir / "rest.yuv") == Bytes(whole.begin() + on_screen * kPicture, whole.end()));

    EXPECT_TRUE(refused(transcode("--audio pcm --seek 2.5 " + in + " " + dir / "beyond.wav"),
                        {"The seek time lies beyond the end of the input"}, dir / "beyond.wav"));
}

// A block's time is a whole millisecond, dozens of samples of 44.1 kHz sound: a seek into Vorbis sound counts the
// samples of the packets before it from the start of the sound, and so starts with the sample of the seek time, as the
// whole file decodes it, where it started up to a millisecond off. With pictures, the sound is read from their key
// frame on.
TEST(WebMJobs, ASeekIntoVorbisSoundStartsAtItsSample) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i anoisesrc=r=44100:d=3:a=0.2:seed=1 ";
    for (const std::string& recipe : {sound + "-c:a libvorbis ", "-f lavfi -i testsrc2=s=64x48:r=25:d=3 " + sound +
                                                                     "-c:v libvpx -g 10 -c:a libvorbis "}) {
        SCOPED_TRACE(recipe);
        const std::string in = dir / "in.webm";
        ffmpeg(recipe + in);
        expect_transcode("--force --audio pcm --video none", in, dir / "whole.wav");
        const std::vector<int16_t> whole = ffmpeg_decode_audio(dir / "whole.wav");
        for (const double seek : {0.5, 1.25, 2.3}) {
            SCOPED_TRACE(seek);
            expect_transcode("--force --audio pcm --video none --seek " + std::to_string(seek), in, dir / "rest.wav");
            const auto first = static_cast<size_t>(std::lround(seek * 44100));
            ASSERT_GT(whole.size(), first);
            EXPECT_EQ(max_error(std::span(whole).subspan(first), ffmpeg_decode_audio(dir / "rest.wav")), 0);
        }
    }
}

// A copy from a seek opens the file again to give the codec headers again, and takes the index of the opening before,
// which read the whole file; and a seek into Vorbis sound counts the block sizes of the packets before it from the
// first bytes that the index kept, where it read each packet's head from the file again. A copy of the last fifth of a
// file read it four and a half times, as it indexed it twice and read its sound twice up to the seek.
TEST(WebMJobs, ACopyOfTheLastFifthReadsTheFileLessThanTwice) {
    const TempDir dir;
    const std::string in = dir / "in.webm", out = dir / "out.webm";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=20 -f lavfi -i sine=f=440:r=44100:d=20 " + kWebM + in);
    const Socket socket = file_socket(in);
    socket->setSeekTime(16);
    const uint64_t size = std::filesystem::file_size(in), before = bytes_read_by_process();
    ASSERT_EQ(run(socket, file_socket(out, copies())), kSuccess);
    // The index reads the file once, and the copy its last fifth.
    EXPECT_LT(bytes_read_by_process() - before, 2 * size) << size;
    EXPECT_NEAR(probed_duration(probe(out).text(), "v"), 4, 0.05);
}

// The index of an opening reads the heads of the blocks a little at a time, with the file's system told of what lies
// ahead, where it read the frames with them, most of the file. The tracks of a job are read a frame at a time, each a
// block or so behind the other, and a frame is read without the bytes behind it: a read ahead of one track's frame was
// dropped for the other's, and read again, so a whole copy read the file three and a half times besides the index,
// and the sound alone read every picture once more.
TEST(WebMJobs, AnOpeningReadsTheHeadsOfTheBlocksAndAJobEachFrameOnce) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg(
        "-f lavfi -i testsrc2=s=640x360:r=25:d=8 -f lavfi -i sine=f=440:r=48000:d=8 -c:v libvpx -deadline realtime "
        "-b:v 8M -c:a libvorbis " +
        in);
    const double size = static_cast<double>(std::filesystem::file_size(in));
    {
        const uint64_t before = bytes_read_by_process();
        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(in).c_str());
        ASSERT_TRUE(info->open());
        EXPECT_LT(static_cast<double>(bytes_read_by_process() - before), 0.25 * size) << size;
        EXPECT_NEAR(info->streams()->at(0)->duration(), 8, 0.05);
    }
    // Beside the index, which reads the heads of the blocks, the frames that the job takes
    for (const auto& [pins, output, most] :
         {std::tuple{copies(), "out.webm", 2.1}, {Pins{audio_of(StreamType::Lpcm)}, "out.wav", 1.1}}) {
        SCOPED_TRACE(output);
        const uint64_t before = bytes_read_by_process();
        ASSERT_EQ(run(file_socket(in), file_socket(dir / output, pins)), kSuccess);
        EXPECT_LT(static_cast<double>(bytes_read_by_process() - before), most * size) << size;
    }
}

// With one key frame, a seek lands at the start however late its time, and what lies between holds more samples than
// a seek reads to find its time: a time past the end still lies beyond it, decoded or copied.
TEST(WebMJobs, ASeekPastTheEndFarFromTheLastKeyFrameLiesBeyondIt) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=25:d=8 -f lavfi -i sine=r=48000:d=8 -c:v libvpx -deadline realtime -g 250 "
        "-c:a libvorbis " +
        in);
    for (const std::string options : {"--video vp8 --audio vorbis", "--video copy --audio copy", "--audio pcm"}) {
        SCOPED_TRACE(options);
        const std::string out = dir / (options.starts_with("--audio") ? "out.wav" : "out.webm");
        EXPECT_TRUE(refused(transcode(options + " --seek 9 " + in + " " + out),
                            {"The seek time lies beyond the end of the input."}, out));
    }
}

// The last sound packet has no packet after it to end where it begins, but its sound plays to the end that its blocks
// give, as ffmpeg lists it: a seek into that sound keeps the rest of it, and one after it lies beyond the end. Seek
// times count from where the file begins to play.
TEST(WebMJobs, ASeekIntoTheLastSoundPacketKeepsWhatItPlays) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg(kInputs + kWebM + in);
    std::istringstream packets(
        ffprobe("-select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 " + in));
    double packet_start = 0, length = 0;
    for (std::string line; std::getline(packets, line);) std::sscanf(line.c_str(), "%lf,%lf", &packet_start, &length);
    ASSERT_GT(length, 0.002);
    const double start = packet_start - std::min(ffprobe_first_sound_time(in), ffprobe_start_time(in, "v"));
    const double seek = start + length / 2;

    const std::string out = dir / "rest.wav";
    expect_transcode("--audio pcm --seek " + std::to_string(seek), in, out);
    EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + out)), length / 2, 0.001);
    EXPECT_TRUE(refused(
        transcode("--audio pcm --seek " + std::to_string(start + length + 0.005) + " " + in + " " + dir / "beyond.wav"),
        {"The seek time lies beyond the end of the input."}, dir / "beyond.wav"));
}

// Sound that a recording lost leaves a gap in the copied sound's times. A seek a little before the gap's end reads only
// the frame before the gap and the one behind it, whose step is no frame's length: the outputs must still start at
// the seek time, the sound where it resumes, and not at the frame before the gap with a key picture's lead of video.
TEST(WebMJobs, ASeekIntoAGapInCopiedSoundStartsAtTheSeekTime) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg(kInputs + "-af aselect='not(between(t\\,0.5\\,1.1))' " + kWebM + in);
    std::istringstream packets(ffprobe("-select_streams a -show_entries packet=pts_time -of csv=p=0 " + in));
    std::vector<double> sound;
    for (std::string line; std::getline(packets, line);) sound.push_back(std::stod(line));
    const auto resumes = std::ranges::adjacent_find(sound, [](double a, double b) { return b - a > 0.5; });
    ASSERT_NE(resumes, sound.end());
    for (const double seek : {0.7, 0.9, 1.0}) {
        SCOPED_TRACE(seek);
        const std::string out = dir / "out.webm";
        std::filesystem::remove(out);
        expect_transcode("--video vp8 --audio copy --seek " + std::to_string(seek), in, out);
        EXPECT_NEAR(ffprobe_start_time(out, "v"), 0, 0.001);
        // The sound may start with the frame before the one that plays then, for it to decode by.
        EXPECT_NEAR(ffprobe_start_time(out, "a"), *(resumes + 1) - seek, 0.03);
        EXPECT_NEAR(ffprobe_picture_count(out), (2 - seek) * 25, 1);
    }
}

/// The presentation times of the packets of a file's first stream of a kind, in seconds, as the file stores them.
std::vector<double> stored_times(const std::string& path, const std::string& kind) {
    const FrameListing listing = ffmpeg_frame_listing("-copyts -i " + path + " -map 0:" + kind + ":0 -c copy");
    std::vector<double> times;
    for (const FrameListing::Row& row : listing.rows) times.push_back(listing.seconds(row.presented));
    return times;
}

// Each time of a segment is its exact distance from the earliest frame, rounded to the millisecond. Here the pictures
// (24000/1001 a second) start 51.73 ms after the sound, so that their times fall all about the grid of milliseconds; a
// time cut to the millisecond before the cut origin is taken off stands up to a millisecond early.
TEST(WebMJobs, EachTimeIsItsDistanceFromTheEarliestFrameRounded) {
    const TempDir dir;
    ffmpeg(
        "-itsoffset 0.0213 -f lavfi -i testsrc2=s=64x48:r=24000/1001:d=2 -f lavfi -i sine=r=48000:d=2.1 "
        "-c:v mpeg2video -c:a mp2 " +
        dir / "in.ts");
    expect_transcode("", dir / "in.ts", dir / "out.webm");
    const std::vector<double> theirs = stored_times(dir / "in.ts", "v"), ours = stored_times(dir / "out.webm", "v");
    const double origin = std::min(theirs.front(), stored_times(dir / "in.ts", "a").front());
    ASSERT_GT(theirs.front() - origin, 0.05);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(std::abs(ours[i] - (theirs[i] - origin)), 0.0005 + 1e-9);
    }
}

// Key frames lie at most ENCODER_VP8_KEY_FRAME_MAX_DISTANCE apart, or exactly that far where the least distance is
// the same; any other least distance is refused by both values, which the encoder would refuse without a word.
TEST(WebMJobs, Vp8KeyFramesKeepTheDistancesAskedFor) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 " + dir / "in.avi");
    for (const char* distances : {"ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=5",
                                  "ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=5,ENCODER_VP8_KEY_FRAME_MIN_DISTANCE=5"}) {
        expect_transcode("--force --video vp8," + std::string(distances), dir / "in.avi", dir / "out.webm");
        std::istringstream flags(
            ffprobe("-select_streams v -show_entries packet=flags -of csv=p=0 " + dir / "out.webm"));
        std::string keys;
        for (std::string line; flags >> line;) keys += line.starts_with('K') ? 'K' : '.';
        EXPECT_EQ(keys, "K....K....K....K....K....") << distances;
    }

    for (const auto& [least, refusal] :
         {std::pair{"6", "ENCODER_VP8_KEY_FRAME_MIN_DISTANCE of 6 is beyond ENCODER_VP8_KEY_FRAME_MAX_DISTANCE of 5."},
          {"3",
           "ENCODER_VP8_KEY_FRAME_MIN_DISTANCE of 3 is neither 0 nor ENCODER_VP8_KEY_FRAME_MAX_DISTANCE of 5: "
           "key frames come at most that far apart, or exactly."}}) {
        const std::string pin =
            "vp8,ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=5,ENCODER_VP8_KEY_FRAME_MIN_DISTANCE=" + std::string(least);
        EXPECT_TRUE(refused(transcode("--video " + pin + " " + dir / "in.avi" + " " + dir / "refused.webm"),
                            {"Invalid parameter (" + std::string(refusal) + " Output #0 stream #0 (video VP8))"},
                            dir / "refused.webm"));
    }
}

// A copy stores every packet where its source does. ffmpeg's first Vorbis packet already has a place before the sound,
// and its pictures (15 a second, from 32 ms) lie near the middle of a player's ticks of 1/15 s: a segment that began a
// millisecond earlier put two of them on one tick. Our own encoder's first two packets share a time, and its file keeps
// the sound a millisecond ahead of them.
TEST(WebMJobs, ACopyStoresEveryPacketWhereItsSourceDoes) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=64x48:r=15:d=2 -f lavfi -i sine=r=8000:d=2 ";
    ffmpeg(clip + "-c:v libvpx -deadline realtime -c:a libvorbis " + dir / "theirs.webm");
    ffmpeg(clip + dir / "clip.avi");
    expect_transcode("--video vp8 --audio vorbis", dir / "clip.avi", dir / "ours.webm");
    for (const std::string source : {"theirs.webm", "ours.webm"}) {
        SCOPED_TRACE(source);
        const std::string in = dir / source, out = dir / ("copy-" + source);
        expect_transcode("--video copy --audio copy", in, out);
        for (const std::string kind : {"v", "a"}) EXPECT_EQ(stored_times(out, kind), stored_times(in, kind)) << kind;
        const CommandResult played = run_ffmpeg("-v warning -i " + out + " -f null -");
        EXPECT_TRUE(played.silent_success()) << played.messages;
    }
}

/// A number of EBML (RFC 8794, 4), whose length the leading zeros of its first byte tell; an element's identifier keeps
/// the marker bit, a size or a track number doesn't.
std::pair<uint64_t, size_t> read_vint(const Bytes& bytes, size_t at, bool keep_marker) {
    size_t length = 1;
    while (length < 8 && !(bytes[at] & (0x80 >> (length - 1)))) ++length;
    uint64_t value = keep_marker ? bytes[at] : bytes[at] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i) value = value << 8 | bytes[at + i];
    return {value, length};
}

/// The element at `at`: its identifier, its size and where its data begins.
std::tuple<uint64_t, uint64_t, size_t> element_at(const Bytes& bytes, size_t at) {
    const auto [id, id_length] = read_vint(bytes, at, true);
    const auto [size, size_length] = read_vint(bytes, at + id_length, false);
    return {id, size, at + id_length + size_length};
}

/// The lacing of a block's frames (RFC 9559, 10.3): Xiph's states each size but the last; fixed-size lacing, of frames
/// all of one size, states none.
enum class Lacing : uint8_t { kXiph = 0x02, kFixed = 0x04 };

/// Puts the frames of two simple blocks that follow each other into the first, as muxers that lace sound write it. A
/// Void element takes the bytes that this saves, so that nothing else moves.
void lace_into_first(Bytes& file, size_t first, size_t second, Lacing lacing) {
    constexpr uint8_t kLacing = 0x06, kSimpleBlock = 0xA3, kVoid = 0xEC;
    constexpr size_t kBlockHeader = 4;  // a track number of one byte, the timecode and the flags
    const auto [id_a, size_a, data_a] = element_at(file, first);
    const auto [id_b, size_b, data_b] = element_at(file, second);
    const size_t end = data_b + size_b;
    Bytes block(file.begin() + data_a, file.begin() + data_a + kBlockHeader);
    block[3] = (block[3] & ~kLacing) | static_cast<uint8_t>(lacing);
    block.push_back(1);  // the frames less one
    if (lacing == Lacing::kXiph) {
        block.insert(block.end(), (size_a - kBlockHeader) / 255, 255);
        block.push_back((size_a - kBlockHeader) % 255);
    }
    block.insert(block.end(), file.begin() + data_a + kBlockHeader, file.begin() + data_a + size_a);
    block.insert(block.end(), file.begin() + data_b + kBlockHeader, file.begin() + end);
    ASSERT_LT(block.size(), 0x3FFFu);
    Bytes laced = {kSimpleBlock, static_cast<uint8_t>(0x40 | block.size() >> 8), static_cast<uint8_t>(block.size())};
    laced.insert(laced.end(), block.begin(), block.end());
    ASSERT_GE(first + laced.size() + 2, first);
    ASSERT_LE(first + laced.size() + 2, end);
    laced.push_back(kVoid);
    laced.push_back(static_cast<uint8_t>(0x80 | (end - first - laced.size() - 1)));
    laced.resize(end - first);
    std::ranges::copy(laced, file.begin() + static_cast<ptrdiff_t>(first));
}

/// The file with each two sound blocks in a row of a cluster laced into one; in fixed-size lacing, two of one size.
Bytes with_sound_laced_in_pairs(Bytes file, uint64_t sound_track, Lacing lacing) {
    constexpr uint64_t kCluster = 0x1F43B675, kSimpleBlock = 0xA3;
    const auto [header_id, header_size, header_data] = element_at(file, 0);
    const auto [segment_id, segment_size, segment_data] = element_at(file, header_data + header_size);
    for (size_t child = segment_data; child < segment_data + segment_size;) {
        const auto [id, size, data] = element_at(file, child);
        std::optional<size_t> unlaced;
        for (size_t block = data; id == kCluster && block < data + size;) {
            const auto [block_id, block_size, block_data] = element_at(file, block);
            if (block_id != kSimpleBlock || read_vint(file, block_data, false).first != sound_track) {
                unlaced.reset();
            } else if (!unlaced ||
                       (lacing == Lacing::kFixed && std::get<1>(element_at(file, *unlaced)) != block_size)) {
                unlaced = block;
            } else {
                lace_into_first(file, *unlaced, block, lacing);
                unlaced.reset();
            }
            block = block_data + block_size;
        }
        child = data + size;
    }
    return file;
}

// A block of laced sound packets states the time of the first: each one behind it starts where the one before it ends,
// as in the file that they were laced from, and each keeps its bytes. Silence gives packets of one size to lace as
// such.
TEST(WebMJobs, SoundPacketsLacedInABlockEachKeepTheirBytesAndTime) {
    for (const auto& [lacing, sound] :
         {std::pair{Lacing::kXiph, "sine=r=8000:d=2"}, {Lacing::kFixed, "aevalsrc=0:s=8000:d=2"}}) {
        SCOPED_TRACE(sound);
        const TempDir dir;
        ffmpeg("-f lavfi -i " + std::string(sound) + " -c:a libvorbis " + dir / "single.webm");
        const Bytes single = read_file(dir / "single.webm"), laced = with_sound_laced_in_pairs(single, 1, lacing);
        ASSERT_NE(laced, single);
        expect_transcode("--audio copy", dir.write("laced.webm", laced), dir / "copy.webm");
        EXPECT_EQ(packet_hashes(dir / "copy.webm", "a"), packet_hashes(dir / "single.webm", "a"));
        const std::vector<double> expected = stored_times(dir / "single.webm", "a");
        const std::vector<double> times = stored_times(dir / "copy.webm", "a");
        ASSERT_EQ(times.size(), expected.size());
        // Each file rounds the times to milliseconds.
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 0.0011) << i;
    }
}

/// Calls `visit(block, data)` for each simple block of `track`, in file order, with where its element begins and its
/// data (from the track number on), until `visit` answers false.
template <typename Visit>
void visit_simple_blocks(Bytes& file, uint64_t track, Visit visit) {
    constexpr uint64_t kCluster = 0x1F43B675, kSimpleBlock = 0xA3;
    const auto [header_id, header_size, header_data] = element_at(file, 0);
    const auto [segment_id, segment_size, segment_data] = element_at(file, header_data + header_size);
    for (size_t child = segment_data; child < segment_data + segment_size;) {
        const auto [id, size, data] = element_at(file, child);
        for (size_t block = data; id == kCluster && block < data + size;) {
            const auto [block_id, block_size, block_data] = element_at(file, block);
            if (block_id == kSimpleBlock && read_vint(file, block_data, false).first == track &&
                !visit(block, std::span(file).subspan(block_data, block_size)))
                return;
            block = block_data + block_size;
        }
        child = data + size;
    }
}

/// The file with `edit` made to the data of the simple blocks of `track` (past their track number, time and flags)
/// that `chosen` picks by their order.
template <typename Chosen, typename Edit>
Bytes with_blocks_edited(Bytes file, uint64_t track, Chosen chosen, Edit edit) {
    size_t count = 0;
    visit_simple_blocks(file, track, [&](size_t, std::span<uint8_t> data) {
        if (chosen(count++)) edit(data);
        return true;
    });
    return file;
}

/// The file with the `nth` simple block of `track` cut to its header and the first byte of its frame, as a packet of
/// silence may be, with fixed-size lacing set in its flags, as one bit of damage sets it: the byte then counts laces
/// of no byte. A Void element takes the rest of the block, so that nothing else moves.
Bytes with_laced_block_of_one_byte(Bytes file, uint64_t track, size_t nth) {
    constexpr uint8_t kSimpleBlock = 0xA3, kVoid = 0xEC, kFixed = 0x04;
    constexpr size_t kBlockHeader = 4;  // a track number of one byte, the timecode and the flags
    size_t count = 0;
    bool found = false;
    visit_simple_blocks(file, track, [&](size_t block, std::span<uint8_t> data) {
        if (count++ != nth) return true;
        const size_t end = static_cast<size_t>(data.data() - file.data()) + data.size();
        Bytes cut = {kSimpleBlock, 0x80 | (kBlockHeader + 1)};
        cut.insert(cut.end(), data.begin(), data.begin() + kBlockHeader + 1);
        cut[2 + 3] |= kFixed;
        cut.push_back(kVoid);
        EXPECT_LT(end - block - cut.size() - 1, 0x7Fu);
        cut.push_back(static_cast<uint8_t>(0x80 | (end - block - cut.size() - 1)));
        EXPECT_LE(block + cut.size(), end);
        std::ranges::copy(cut, file.begin() + static_cast<ptrdiff_t>(block));
        found = true;
        return false;
    });
    if (!found) ADD_FAILURE() << "no block " << nth;
    return file;
}

// A sound block that damage spoilt costs that block, or its packet's sound, alone; where none is left, or a packet
// restarts the headers, the job says so. A packet of an odd type that names no header is no audio, which a decoder
// passes over: copied, it stays as the input holds it, and begins no stream anew.
TEST(WebMJobs, SoundBlocksThatDamageSpoiltAreNamedOrPassedOver) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=8000:d=2 -c:a libvorbis " + dir / "in.webm");
    const Bytes file = read_file(dir / "in.webm");
    constexpr size_t kFlags = 3, kLacing = 0x06, kXiph = 0x02;
    const auto odd_type = [](std::span<uint8_t> block) { block[kFlags + 1] |= 1; };
    const auto restarts = [](std::span<uint8_t> block) {
        const uint8_t start[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
        std::ranges::copy(start, block.begin() + kFlags + 1);
    };
    // Two Xiph-laced frames, the first of them claiming more bytes than the block holds.
    const auto laces_past = [](std::span<uint8_t> block) {
        block[kFlags] = (block[kFlags] & ~kLacing) | kXiph;
        block[kFlags + 1] = 1;
        std::fill(block.begin() + kFlags + 2, block.end(), 0xFF);
    };
    const auto one = [](size_t block) { return block == 20; };
    const auto every = [](size_t) { return true; };
    const std::string packets = ffprobe("-select_streams a -show_entries packet=size -of csv=p=0 " + dir / "in.webm");
    const auto count = [](const std::string& listed) { return std::ranges::count(listed, '\n'); };
    struct Case {
        const char* name;
        Bytes file;
        std::string cause;  ///< Empty where the copy holds every packet but those lost.
        long lost = 0;
    };
    const Case cases[] = {
        {"odd type", with_blocks_edited(file, 1, one, odd_type), ""},
        {"laces past one block", with_blocks_edited(file, 1, one, laces_past), "", 1},
        {"laces of no byte", with_laced_block_of_one_byte(file, 1, 20), "", 1},
        {"restarts", with_blocks_edited(file, 1, one, restarts), "The Vorbis stream restarts its headers at 0."},
        {"odd types only", with_blocks_edited(file, 1, every, odd_type), "The sound of track 1 never begins: "},
        {"laces past every block", with_blocks_edited(file, 1, every, laces_past),
         "Track 1 has nothing left to read: the laces of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.write("damaged.webm", c.file),
                          out = dir / ("copy-" + std::to_string(&c - cases) + ".webm");
        const CommandResult result = transcode("--force --audio copy " + in + " " + out);
        if (!c.cause.empty()) {
            EXPECT_TRUE(refused(result, {c.cause}, out));
            EXPECT_EQ(result.messages.find("Ogg"), std::string::npos) << result.messages;
            EXPECT_EQ(result.messages.find("holds the headers alone"), std::string::npos) << result.messages;
            continue;
        }
        EXPECT_TRUE(result.silent_success()) << result.messages;
        if (result.silent_success()) {
            EXPECT_EQ(count(ffprobe("-select_streams a -show_entries packet=size -of csv=p=0 " + out)),
                      count(packets) - c.lost);
        }
    }
}

/// The file with the Timecode (ID E7) that opens the `index`th cluster edited by `edit(file, at, data, size)`: `at`
/// where the element begins, `data` where its `size` bytes do.
Bytes with_cluster_timecode(Bytes file, size_t index, const std::function<void(Bytes&, size_t, size_t, size_t)>& edit) {
    constexpr uint64_t kCluster = 0x1F43B675, kTimecode = 0xE7;
    const auto [header_id, header_size, header_data] = element_at(file, 0);
    const auto [segment_id, segment_size, segment_data] = element_at(file, header_data + header_size);
    size_t count = 0;
    for (size_t child = segment_data; child < segment_data + segment_size;) {
        const auto [id, size, data] = element_at(file, child);
        if (const auto [time_id, time_size, time_data] = element_at(file, data);
            id == kCluster && count++ == index && time_id == kTimecode) {
            edit(file, data, time_data, time_size);
            return file;
        }
        child = data + size;
    }
    ADD_FAILURE() << "no cluster " << index;
    return file;
}

/// The file with the Timecode of the `index`th cluster, of one byte or more, set to `value`.
Bytes with_cluster_time(Bytes file, size_t index, uint64_t value) {
    return with_cluster_timecode(std::move(file), index, [value](Bytes& bytes, size_t, size_t data, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes[data + i] = static_cast<uint8_t>(value >> 8 * (size - 1 - i));
    });
}

/// The file with the Timecode of the `index`th cluster made a Void element (ID EC) of its size: the cluster has no
/// time.
Bytes with_cluster_time_lost(Bytes file, size_t index) {
    return with_cluster_timecode(std::move(file), index,
                                 [](Bytes& bytes, size_t at, size_t, size_t) { bytes[at] = 0xEC; });
}

// Pictures of VP8 and packets of Vorbis follow in the order in which they are presented, so a track's times never go
// back. A block whose time damage moved out of line, or a block or a cluster that it moved by seconds, which its
// neighbours take back, or which lies before the start or past the end that the segment states, keeps its place: the
// copy and the sound are those of the whole file, where the copy was refused as going back in time, or lasted 33 s or
// 66 s for 2 s. A cluster whose time damage took follows the frames before it, where its blocks counted from 0 and
// the copy was refused as going back in time.
TEST_F(WebMDamage, ABlockOrClusterWhoseTimeDamageMovedKeepsItsPlace) {
    const Bytes file = read_file(source(500));
    const std::string whole = dir / "whole.webm";
    expect_transcode("--video copy --audio copy", source(500), whole);
    expect_transcode("--video none --audio pcm", source(500), dir / "whole.wav");
    const auto timed = [](uint16_t offset) {
        return [offset](std::span<uint8_t> block) { kvx::store_be<uint16_t>(&block[1], offset); };
    };
    // A time a little out of line: 0.3 s back, or ahead where the block's offset from its cluster is less.
    const auto moved = [](int milliseconds) {
        return [milliseconds](std::span<uint8_t> block) {
            const auto offset = static_cast<int16_t>(kvx::load_be<uint16_t>(&block[1]));
            const int changed = offset >= milliseconds ? offset - milliseconds : offset + milliseconds;
            kvx::store_be<uint16_t>(&block[1], static_cast<uint16_t>(changed));
        };
    };
    const auto one = [](size_t wanted) { return [wanted](size_t block) { return block == wanted; }; };
    // TimestampScale, which is never 0, set to 0: every time read was 0, and the judge read 2 pictures of a copy.
    Bytes unscaled = file;
    constexpr uint8_t kTimecodeScale[] = {0x2A, 0xD7, 0xB1};
    const auto [scale_id, scale_size, scale_data] = element_at(
        unscaled, static_cast<size_t>(std::ranges::search(unscaled, kTimecodeScale).begin() - unscaled.begin()));
    std::fill_n(unscaled.begin() + static_cast<ptrdiff_t>(scale_data), scale_size, uint8_t{0});
    size_t sound_blocks = 0;
    with_blocks_edited(
        file, 2, [&](size_t) { return ++sound_blocks, false; }, timed(0));
    const struct {
        const char* name;
        Bytes damaged;
    } cases[] = {
        {"sound block 32.767 s ahead", with_blocks_edited(file, 2, one(30), timed(0x7FFF))},
        {"picture 32.768 s back", with_blocks_edited(file, 1, one(20), timed(0x8000))},
        {"first picture before the start", with_blocks_edited(file, 1, one(0), timed(0x8000))},
        {"last sound block 32.768 s back", with_blocks_edited(file, 2, one(sound_blocks - 1), timed(0x8000))},
        {"picture 0.3 s out of line", with_blocks_edited(file, 1, one(30), moved(300))},
        {"first sound block 0.1 s out of line", with_blocks_edited(file, 2, one(0), moved(100))},
        {"cluster 60 s ahead", with_cluster_time(file, 1, 60'000)},
        {"last cluster 60 s ahead", with_cluster_time(file, 3, 60'000)},
        {"cluster without its time", with_cluster_time_lost(file, 1)},
        {"a time scale of 0", unscaled},
    };
    for (const auto& [name, damaged] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NE(damaged, file);
        const std::string input = dir.write("damaged.webm", damaged), copy = dir / "copy.webm";
        std::filesystem::remove(copy);
        expect_transcode("--video copy --audio copy", input, copy);
        if (!std::filesystem::exists(copy)) continue;
        for (const std::string kind : {"v", "a"}) {
            const std::vector<double> times = stored_times(copy, kind), expected = stored_times(whole, kind);
            ASSERT_EQ(times.size(), expected.size()) << kind;
            // A moved block follows the one before it by that one's step, which a sound packet's may not equal.
            for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 0.03) << kind << i;
        }
        expect_transcode("--force --video none --audio pcm", input, dir / "out.wav");
        EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav").size(), ffmpeg_decode_audio(dir / "whole.wav").size());
    }
}

// Elements that nothing here reads, and the segment's information and list of tracks, whose sizes damage changed, end
// where the next element of the segment begins, behind their own children, or with the segment where they are its
// last: the pictures and the sound are all there, where the first cluster was lost behind tags that ran into it, with
// exit 0, cues that ran past the segment's end failed the job, and a Void element before the tracks that ended within
// itself failed it as damage before its list of tracks. A SeekHead that ended short of its last entry, or ran into the
// tracks, ended at the identifiers that its entries name, and information that ran a byte into the tracks read them as
// its own: each failed the job as damage before the list of tracks, as did a child of the information whose size ran
// past it or into the next child; that child now ends where the next that its size misses begins.
TEST(WebMJobs, AnUnreadOrHeaderElementWhoseSizeIsDamagedCostsNothing) {
    const TempDir dir;
    ffmpeg(kInputs + kWebM + "-metadata title=tagged " + dir / "in.webm");
    const Bytes file = read_file(dir / "in.webm");
    const auto packets = [](const std::string& path) {
        return ffprobe("-show_entries stream=nb_read_packets -count_packets -of csv=p=0 " + path);
    };
    expect_transcode("--video copy --audio copy", dir / "in.webm", dir / "whole.webm");
    // The first element of the segment, or of its information, with this identifier.
    const auto child = [&](uint64_t wanted) {
        constexpr uint64_t kInfo = 0x1549A966;
        const auto [ebml, ebml_size, ebml_data] = element_at(file, 0);
        for (size_t at = std::get<2>(element_at(file, ebml_data + ebml_size)); at < file.size();) {
            const auto [id, size, data] = element_at(file, at);
            if (id == wanted) return at;
            for (size_t inner = data; id == kInfo && inner < data + size;) {
                const auto [inner_id, inner_size, inner_data] = element_at(file, inner);
                if (inner_id == wanted) return inner;
                inner = inner_data + inner_size;
            }
            at = data + size;
        }
        return file.size();
    };
    // Tags and Cues one byte longer, into the first cluster and past the end; a Void of no bytes; a SeekHead two bytes
    // shorter, and 4 KiB longer; the information a byte longer; its time scale two bytes shorter, and the name of the
    // program that wrote it 32 longer.
    constexpr int64_t kNoBytes = INT64_MIN;
    for (const auto& [wanted, change] : {std::pair{0x1254C367u, int64_t{1}},
                                         {0x1C53BB6Bu, int64_t{1}},
                                         {0xECu, kNoBytes},
                                         {0x114D9B74u, int64_t{-2}},
                                         {0x114D9B74u, int64_t{4096}},
                                         {0x1549A966u, int64_t{1}},
                                         {0x2AD7B1u, int64_t{-2}},
                                         {0x4D80u, int64_t{32}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << wanted << std::dec << " by " << change);
        const size_t at = child(wanted);
        ASSERT_LT(at, file.size());
        const size_t size_at = at + read_vint(file, at, true).second;
        const auto [id, size, data] = element_at(file, at);
        uint64_t stated = change == kNoBytes ? 0 : size + static_cast<uint64_t>(change);
        Bytes damaged = file;
        for (size_t i = data; i-- > size_at; stated >>= 8) damaged[i] = static_cast<uint8_t>(stated);
        damaged[size_at] |= static_cast<uint8_t>(0x80 >> (data - size_at - 1));
        const std::string input = dir.write("damaged.webm", damaged), copy = dir / "copy.webm";
        std::filesystem::remove(copy);
        expect_transcode("--video copy --audio copy", input, copy);
        if (!std::filesystem::exists(copy)) continue;
        EXPECT_EQ(packets(copy), packets(dir / "whole.webm"));
        EXPECT_EQ(packet_hashes(copy, "a"), packet_hashes(dir / "whole.webm", "a"));
    }
}

// A child of a tag or of a SeekHead's entry that damage dropped or wrote twice leaves the sizes of the elements that
// hold it wrong, where those inside them still place one another: such an element ends where its children, walked
// into, reach an element of the segment. Tags whose tag ran into the first cluster lost it, with exit 0, and a
// SeekHead whose entry ran into the information failed the job as damage before the list of tracks.
TEST(WebMJobs, AChildOfAnElementOfTheSegmentThatDamageDroppedOrDoubledCostsNothing) {
    const TempDir dir;
    ffmpeg(kInputs + kWebM + "-metadata title=tagged " + dir / "in.webm");
    const Bytes file = read_file(dir / "in.webm");
    expect_transcode("--video copy --audio copy", dir / "in.webm", dir / "whole.webm");
    // Where the first element of `wanted` begins and ends, among the SeekHead's entries and the tags.
    const auto find = [&](uint64_t wanted) {
        constexpr uint64_t kMasters[] = {0x18538067, 0x114D9B74, 0x4DBB, 0x1254C367, 0x7373, 0x67C8};
        const std::function<std::optional<std::pair<size_t, size_t>>(size_t, size_t)> walk = [&](size_t at,
                                                                                                 size_t end) {
            while (at < end) {
                const auto [id, size, data] = element_at(file, at);
                if (id == wanted) return std::optional(std::pair{at, data + size});
                if (std::ranges::find(kMasters, id) != std::end(kMasters))
                    if (const auto found = walk(data, std::min<size_t>(data + size, end))) return found;
                at = data + size;
            }
            return std::optional<std::pair<size_t, size_t>>();
        };
        const auto [ebml, ebml_size, ebml_data] = element_at(file, 0);
        return walk(ebml_data + ebml_size, file.size());
    };
    for (const auto& [wanted, twice] : {std::pair{0x67C8u, false}, {0x53ABu, false}, {0x53ABu, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << wanted << (twice ? " twice" : " dropped"));
        const std::optional<std::pair<size_t, size_t>> element = find(wanted);
        ASSERT_TRUE(element);
        const auto [begin, end] = *element;
        Bytes damaged(file.begin(), file.begin() + static_cast<ptrdiff_t>(twice ? end : begin));
        if (twice) damaged.insert(damaged.end(), file.begin() + static_cast<ptrdiff_t>(begin), file.end());
        if (!twice) damaged.insert(damaged.end(), file.begin() + static_cast<ptrdiff_t>(end), file.end());
        const std::string input = dir.write("damaged.webm", damaged), copy = dir / "copy.webm";
        std::filesystem::remove(copy);
        expect_transcode("--video copy --audio copy", input, copy);
        if (!std::filesystem::exists(copy)) continue;
        for (const std::string stream : {"v", "a"})
            EXPECT_EQ(packet_hashes(copy, stream), packet_hashes(dir / "whole.webm", stream)) << stream;
    }
}

// A writer that streams leaves the segment's size unknown, so the segment ends at the first element that can't stand
// in one. Matroska's attached files may; WebM has none of them, and a file that carries some anyway keeps its sound.
TEST(WebMJobs, AttachedFilesInASegmentOfUnknownSizeLeaveTheClustersBehindThemInIt) {
    const TempDir dir;
    Bytes file = ffmpeg("-f lavfi -i sine=r=8000:d=1 -c:a libvorbis -f webm -");
    ffmpeg("-f lavfi -i sine=r=8000:d=1 -c:a libvorbis " + dir / "seekable.webm");
    const Bytes cluster_id = {0x1F, 0x43, 0xB6, 0x75};
    const auto first_cluster = std::ranges::search(file, cluster_id).begin();
    ASSERT_NE(first_cluster, file.end());
    // An element of an identifier and a body shorter than 127 bytes, whose size takes one byte (RFC 8794, 4 and 6).
    const auto element = [](Bytes id, std::string_view body) {
        id.push_back(static_cast<uint8_t>(0x80 | body.size()));
        id.insert(id.end(), body.begin(), body.end());
        return std::string(id.begin(), id.end());
    };
    const std::string file_entry = element({0x46, 0x6E}, "a.txt") + element({0x46, 0x60}, "text/plain") +
                                   element({0x46, 0x5C}, "hello") + element({0x46, 0xAE}, "\x01");
    const std::string attachments = element({0x19, 0x41, 0xA4, 0x69}, element({0x61, 0xA7}, file_entry));
    file.insert(first_cluster, attachments.begin(), attachments.end());
    expect_transcode("--audio copy", dir.write("attached.webm", file), dir / "copy.webm");
    EXPECT_EQ(packet_hashes(dir / "copy.webm", "a"), packet_hashes(dir / "seekable.webm", "a"));
}

// VP8 has no field for the shape of its pixels: a WebM track states the size at which its pictures are shown. It is
// read from the judge's files and written wherever the pixels aren't square, so a copy, a decode and an encode keep
// the display's shape; square pixels need no such size.
TEST(WebMJobs, TheDisplayKeepsItsShape) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 ";
    ffmpeg(clip + "-c:v libvpx -deadline realtime -aspect 16:9 " + dir / "wide.webm");
    ffmpeg(clip + "-c:v mpeg2video -aspect 16:9 " + dir / "wide.mpg");
    ffmpeg(clip + "-c:v libvpx -deadline realtime " + dir / "square.webm");
    EXPECT_NE(probe(dir / "wide.webm").text().find("aspect=16:9"), std::string::npos);
    const auto shape = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries stream=sample_aspect_ratio,display_aspect_ratio -of csv=p=0 " +
                       path);
    };
    for (const auto& [options, input, output, expected] :
         {std::tuple{"--video copy", "wide.webm", "copy.webm", "16:11,16:9"},
          {"--video h264", "wide.webm", "decoded.mp4", "16:11,16:9"},
          {"--video vp8", "wide.mpg", "encoded.webm", "16:11,16:9"},
          {"--video vp8,aspect=16:9", "square.webm", "asked.webm", "16:11,16:9"},
          {"--video vp8,size=88x72", "square.webm", "square-again.webm", "1:1,11:9"}}) {
        SCOPED_TRACE(output);
        expect_transcode(options, dir / input, dir / output);
        EXPECT_EQ(shape(dir / output), expected);
    }
}

// Pictures of a coding that nothing here decodes, as VP9, are shown in the shape that their track entry states, and at
// the rate at which their blocks show them, as VP8's are.
TEST(WebMJobs, PicturesOfACodingNotReadHereHaveTheShapeAndRateOfTheirTrack) {
    const TempDir dir;
    const std::string path = dir / "vp9.webm";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=30000/1001:d=1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -aspect "
        "16:9 " +
        path);
    const std::string probed = probe(path).text();
    EXPECT_NE(probed.find("video unknown size=176x144 rate=29.97 aspect=" +
                          ffprobe("-show_entries stream=display_aspect_ratio -of csv=p=0 " + path) + " "),
              std::string::npos)
        << probed;
}

/// A VP8 picture has the size that its key frame states (RFC 6386 9.1), as a player decodes it: a track entry whose
/// PixelWidth or PixelHeight damage changed doesn't cut or pad the pictures, and a copy states their own size.
TEST(WebMJobs, PicturesKeepTheSizeOfTheirKeyFramesWhereTheTrackMisstatesIt) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libvpx -deadline realtime " + dir / "in.webm");
    const Bytes file = read_file(dir / "in.webm");
    // PixelWidth (B0) and PixelHeight (BA), each of one byte.
    constexpr uint8_t kSize[] = {0xB0, 0x81, 64, 0xBA, 0x81, 48};
    const auto found = std::ranges::search(file, kSize);
    ASSERT_FALSE(found.empty());
    const auto at = static_cast<size_t>(found.begin() - file.begin());
    for (const auto& [offset, value] : {std::pair{2, 1}, {2, 0xFF}, {5, 0x80}}) {
        Bytes damaged = file;
        damaged[at + offset] = static_cast<uint8_t>(value);
        const std::string input = dir.write("damaged.webm", damaged);
        expect_transcode("--force --video raw --output-type raw", input, dir / "out.yuv");
        EXPECT_EQ(read_file(dir / "out.yuv"), ffmpeg_decode_video(dir / "in.webm")) << offset << " " << value;
        expect_transcode("--force --video copy", input, dir / "copy.webm");
        EXPECT_EQ(ffprobe("-show_entries stream=width,height -of csv=p=0 " + dir / "copy.webm"), "64,48");
    }
}

// In pixels, a track may state the display's width alone: its height is then the picture's.
TEST(WebMJobs, ADisplayWidthAloneIsShownAtThePicturesHeight) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -c:v libvpx -deadline realtime -aspect 16:9 " +
           dir / "wide.webm");
    Bytes bytes = read_file(dir / "wide.webm");
    // DisplayHeight becomes a Void element of the same length.
    constexpr uint8_t kDisplayHeight[] = {0x54, 0xBA};
    const auto found = std::ranges::search(bytes, kDisplayHeight);
    ASSERT_FALSE(found.empty());
    const auto at = static_cast<size_t>(found.begin() - bytes.begin());
    ASSERT_EQ(bytes[at + 2] & 0xF0, 0x80);
    const int length = 3 + (bytes[at + 2] & 0x0F);
    bytes[at] = 0xEC;
    bytes[at + 1] = static_cast<uint8_t>(0x80 | (length - 2));
    const std::string width_only = dir.write("width-only.webm", bytes);
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=display_aspect_ratio -of csv=p=0 " + width_only), "16:9");
    EXPECT_NE(probe(width_only).text().find("aspect=16:9"), std::string::npos) << probe(width_only).text();
}

// As a WebM segment does, an Ogg file counts its granule positions from its earliest sound, wherever the source's clock
// stood, and its streams keep their offsets to one another.
TEST(VorbisJobs, GranulePositionsCountFromTheEarliestSound) {
    const TempDir dir;
    // A transport stream from the judge starts at 1.4 s.
    ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 " + dir / "in.ts");
    ffmpeg(kInputs + kWebM + "-output_ts_offset 3 " + dir / "in.webm");
    for (const auto& [source, options] : {std::pair{"in.ts", "--audio vorbis"}, {"in.webm", "--audio copy"}}) {
        SCOPED_TRACE(source);
        const std::string out = dir / "out.ogg";
        std::filesystem::remove(out);
        expect_transcode(options, dir / source, out);
        EXPECT_NEAR(ffprobe_start_time(out, "a"), 0, 0.001);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out)), 2, 0.05);
    }
    // Two streams, the second half a second behind the first.
    ffmpeg(
        "-f lavfi -i sine=r=44100:d=2 -itsoffset 0.5 -f lavfi -i sine=f=660:r=44100:d=2 -map 0 -map 1 "
        "-c:a libvorbis -output_ts_offset 3 " +
        dir / "two.webm");
    ASSERT_EQ(run(file_socket(dir / "two.webm"),
                  file_socket(dir / "both.ogg", {audio_of(StreamType::Unknown), audio_of(StreamType::Unknown)})),
              kSuccess);
    // The judge starts an Ogg stream with its first packet, a short block of 128 samples before its sound, but not
    // before 0.
    const double first = ffprobe_start_time(dir / "both.ogg", "a:0"),
                 second = ffprobe_start_time(dir / "both.ogg", "a:1");
    EXPECT_NEAR(first, 0, 0.001);
    EXPECT_NEAR(second - first, 0.5, 0.003);
}

// A granule position counts sample frames on the file's clock, so that each stream of a file keeps its place: one
// that starts later stays behind the others, wherever the sound goes.
TEST(VorbisJobs, TheStreamsOfAFileKeepTheirOffsets) {
    const TempDir dir;
    ffmpeg(
        "-f lavfi -i sine=r=44100:d=2 -itsoffset 0.5 -f lavfi -i sine=f=660:r=44100:d=2 -map 0 -map 1 -c:a libvorbis " +
        dir / "two.ogg");
    ASSERT_NEAR(ffprobe_start_time(dir / "two.ogg", "a:1") - ffprobe_start_time(dir / "two.ogg", "a:0"), 0.5, 0.003);
    for (const auto& [name, type] : {std::pair{"copy.ogg", StreamType::Unknown},
                                     {"copy.webm", StreamType::Unknown},
                                     {"aac.mp4", StreamType::Aac}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run(file_socket(dir / "two.ogg"), file_socket(dir / name, {audio_of(type), audio_of(type)})),
                  kSuccess);
        const double first = ffprobe_start_time(dir / name, "a:0"), second = ffprobe_start_time(dir / name, "a:1");
        EXPECT_NEAR(second - first, 0.5, 0.003);
    }
}

// Frames of one stream wait for the others' only so long: a stream that begins more than 10 s after the others is
// taken to begin later, and keeps its place. A WebM segment can't begin before every track has its headers, so a sound
// re-encoded to Vorbis has its encoder's headers before its first sound, and begins late as a copy does.
TEST(OggAndWebMJobs, AStreamThatBeginsLateKeepsItsPlace) {
    const TempDir dir;
    const std::string two_sounds =
        "-f lavfi -i sine=r=44100:d=15 -itsoffset 12 -f lavfi -i sine=f=660:r=44100:d=3 -map 0 -map 1 ";
    ffmpeg(two_sounds + "-c:a libvorbis " + dir / "late.ogg");
    ffmpeg(two_sounds + "-c:a libvorbis -output_ts_offset 3 " + dir / "late.webm");
    // A transport stream starts at 1.4 s, and its later streams come to the writer only at their time.
    ffmpeg(two_sounds + "-c:a mp2 " + dir / "late.ts");
    ffmpeg(
        "-f lavfi -i color=s=64x48:r=25:d=15 -itsoffset 12 -f lavfi -i sine=r=44100:d=3 -map 0 -map 1 -c:v mpeg2video "
        "-c:a mp2 " +
        dir / "late-sound.ts");
    const auto first_time = [](const std::string& file, const std::string& stream) {
        return std::stod(ffprobe("-select_streams " + stream +
                                 " -read_intervals %+#1 -show_entries packet=pts_time -of csv=p=0 " + file));
    };
    const auto two_sounds_of = [](int type) { return Pins{audio_of(type), audio_of(type)}; };
    for (const auto& [source, name, pins] :
         {std::tuple{"late.ogg", "out.webm", two_sounds_of(StreamType::Unknown)},
          {"late.ogg", "out.ogg", two_sounds_of(StreamType::Unknown)},
          {"late.webm", "out.webm", two_sounds_of(StreamType::Unknown)},
          {"late.webm", "out.ogg", two_sounds_of(StreamType::Unknown)},
          {"late.ts", "out.ogg", two_sounds_of(StreamType::Vorbis)},
          {"late.ts", "out.webm", two_sounds_of(StreamType::Vorbis)},
          {"late-sound.ts", "out.webm", Pins{video_of(StreamType::Vp8), audio_of(StreamType::Vorbis)}}}) {
        SCOPED_TRACE(std::string(source) + " to " + name);
        const std::string out = dir / name;
        std::filesystem::remove(out);
        ASSERT_EQ(run(file_socket(dir / source), file_socket(out, pins)), kSuccess);
        // The first packet's time: the judge starts a WebM stream at 0 whatever its first block's time is. An Ogg
        // stream's first packet is a short block of 128 samples before its sound.
        EXPECT_NEAR(first_time(out, "0"), 0, 0.005);
        EXPECT_NEAR(first_time(out, "1"), first_time(dir / source, "1") - first_time(dir / source, "0"), 0.003);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out)), 15, 0.05);
    }
}

/// A host that pushes the coded sound of two Vorbis streams into one file.
class VorbisHost {
public:
    VorbisHost(int file_type, Stream& sink)
        : job_({input(), input()},
               {stream_socket(sink, file_type, {audio_of(StreamType::Unknown), audio_of(StreamType::Unknown)})}) {
        EXPECT_TRUE(job_->open()) << job_.outcome();
    }

    /// The packets of a file's sound as a job gives them to a host: the three headers, then the sound.
    static std::vector<Packet> packets_of(const std::string& path) {
        Job source(file_socket(path), host_socket({audio_of(StreamType::Unknown)}));
        EXPECT_TRUE(source->open()) << source.outcome();
        return source.pull_all();
    }

    /// With the packet's own times: the headers have none, and the first two sound packets both start where the
    /// stream does.
    bool push(int input, const Packet& packet, double offset = 0) {
        const Ref<MediaSample> sample =
            sample_of(packet.bytes, packet.start_time >= 0 ? packet.start_time + offset : kNoTime);
        sample->setEndTime(packet.end_time >= 0 ? packet.end_time + offset : kNoTime);
        sample->setFlags(packet.flags);
        return job_->push(input, sample.get());
    }
    /// Ends both inputs and closes the job.
    Outcome end() {
        if (job_->endOfInput(0)) job_->endOfInput(1);
        job_->close();
        return job_.outcome();
    }
    Outcome outcome() const { return job_.outcome(); }

private:
    static Socket input() {
        const Ref<AudioStreamInfo> vorbis = audio_of(StreamType::Vorbis);
        vorbis->setSampleRate(48000);
        vorbis->setChannels(2);
        return host_socket({vorbis}, StreamType::Vorbis);
    }

    Job job_;
};

// A host that pushes coded Vorbis sends a stream's headers with its first sound. Neither a WebM segment nor the first
// pages of an Ogg file can begin without them, and the other stream's sound waits for them only so long.
TEST(OggAndWebMJobs, SoundWaitsOnlySoLongForThePushedHeadersOfAnotherStream) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=15 -ac 2 -c:a libvorbis " + dir / "a.ogg");
    const std::vector<Packet> sound = VorbisHost::packets_of(dir / "a.ogg");
    for (const int file_type : {StreamType::WebM, StreamType::Ogg}) {
        SCOPED_TRACE(file_type);
        FallibleStream sink;
        VorbisHost host(file_type, sink);
        const auto unpushed =
            std::ranges::find_if_not(sound, [&](const Packet& packet) { return host.push(0, packet); });
        ASSERT_NE(unpushed, sound.end());
        EXPECT_NEAR(unpushed->start_time, 10, 0.1);
        EXPECT_TRUE(refused(host.outcome(), codec_error(CodecError::InvalidOperation),
                            {"Stream 0 waited more than 10 s for stream 1."}));
    }
}

/// The flags of each logical stream's last page, by serial number (RFC 3533, 6).
std::map<uint32_t, int> last_page_flags(std::span<const uint8_t> file) {
    constexpr size_t kHeaderSize = 27;
    std::map<uint32_t, int> flags;
    for (size_t at = 0; at + kHeaderSize <= file.size();) {
        const std::span<const uint8_t> page = file.subspan(at);
        const size_t segments = page[26];
        if (!std::ranges::equal(page.first(4), std::string_view("OggS")) || kHeaderSize + segments > page.size()) break;
        uint32_t serial = 0;
        for (int i = 3; i >= 0; --i) serial = serial << 8 | page[14 + i];
        flags[serial] = page[5];
        at += kHeaderSize + segments;
        for (size_t i = 0; i < segments; ++i) at += page[kHeaderSize + i];
    }
    return flags;
}

// An Ogg file's first pages hold the headers of every stream, and the sound comes after them. A stream that has not
// begun while the others' sound spans 10 s is taken to begin later: its headers go out, and the others' pages follow
// them at once. One that never begins still ends on a page that says so, and fails the job by its name.
TEST(OggAndWebMJobs, AnOggFileIsWrittenWhileAStreamHasNotBegun) {
    const TempDir dir;
    ffmpeg("-f lavfi -i anoisesrc=r=48000:d=15:a=0.5:seed=1 -ac 2 -c:a libvorbis " + dir / "first.ogg");
    ffmpeg("-f lavfi -i sine=f=660:r=48000:d=3 -ac 2 -c:a libvorbis " + dir / "second.ogg");
    const std::vector<Packet> first = VorbisHost::packets_of(dir / "first.ogg"),
                              second = VorbisHost::packets_of(dir / "second.ogg");
    for (const bool second_begins : {true, false}) {
        SCOPED_TRACE(second_begins ? "second at 12 s" : "second without sound");
        constexpr double kSecondStart = 12;
        FallibleStream sink;
        VorbisHost host(StreamType::Ogg, sink);
        constexpr int kHeaders = 3;
        for (int i = 0; i < kHeaders; ++i) ASSERT_TRUE(host.push(0, first[i]) && host.push(1, second[i]));
        auto next = second.begin() + kHeaders;
        const auto push_second_until = [&](double time) {
            for (; second_begins && next != second.end() && next->start_time + kSecondStart <= time; ++next)
                if (!host.push(1, *next, kSecondStart)) return false;
            return true;
        };
        std::optional<double> first_write;
        for (auto packet = first.begin() + kHeaders; packet != first.end(); ++packet) {
            ASSERT_TRUE(push_second_until(packet->start_time) && host.push(0, *packet)) << host.outcome();
            if (sink.bytes_written > 0 && !first_write) first_write = packet->start_time;
        }
        ASSERT_TRUE(push_second_until(INFINITY)) << host.outcome();
        const Outcome ended = host.end();
        if (second_begins) {
            ASSERT_EQ(ended, kSuccess);
        } else {
            EXPECT_TRUE(
                refused(ended, codec_error(CodecError::Failed),
                        {"Output #0 stream #1 (audio Vorbis) received no sample: input #1 stream #0 (audio Vorbis) "
                         "holds its headers alone, and no sound after them."}));
        }

        ASSERT_TRUE(first_write);
        EXPECT_LT(*first_write, 10.5);
        const std::map<uint32_t, int> flags = last_page_flags(sink.bytes);
        ASSERT_EQ(flags.size(), 2u);
        constexpr int kEndOfStream = 0x04;
        for (const auto& [serial, page_flags] : flags) EXPECT_TRUE(page_flags & kEndOfStream) << serial;
        const std::string out = dir.write("out.ogg", sink.bytes);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out)), 15, 0.05);
        if (second_begins) {
            EXPECT_NEAR(ffprobe_start_time(out, "a:1"), kSecondStart, 0.01);
        }
    }
}

// The file's clock starts with its earliest stream, and a seek counts from there: here the pictures, whose granule
// positions count frames, start half a second before the sound.
TEST(VorbisJobs, ASeekCountsFromTheEarliestStreamOfAnyKind) {
    const TempDir dir;
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=25:d=3 -itsoffset 0.5 -f lavfi -i anoisesrc=r=8000:d=3:a=0.2:seed=1 -map 0 "
        "-map 1 -c:v libtheora -c:a libvorbis " +
        dir / "a.ogg");
    ASSERT_NEAR(ffprobe_start_time(dir / "a.ogg", "v"), 0, 0.001);
    const std::string probed = probe(dir / "a.ogg").text();
    EXPECT_NE(
        probed.find("theora size=64x48 rate=25 aspect=4:3 format=yuv420 scan=progressive bitrate=200000 duration=3\n"),
        std::string::npos)
        << probed;
    expect_seek_starts_at(dir, dir / "a.ogg", 1, 4000);
}

TEST(WebMJobs, Vp8MeetsItsBitRateAtEveryFrameRate) {
    const TempDir dir;
    const std::string input = dir.write("in.yuv", moving_clip(176, 144, 300).bytes);
    for (const int rate : {15, 30, 60}) {
        const int bit_rate = 8000 * rate;
        expect_transcode("--force --input-video raw,format=yuv420,size=176x144,rate=" + std::to_string(rate) +
                             " --video vp8,bitrate=" + std::to_string(bit_rate),
                         input, dir / "a.webm");
        EXPECT_NEAR(std::filesystem::file_size(dir / "a.webm") * 8.0 * rate / 300, bit_rate, 0.25 * bit_rate) << rate;
    }
    EXPECT_GT(psnr(ffmpeg_decode_video(dir / "a.webm"), read_file(input)), 28);
}

// Against its real-time deadline the encoder would code faster, and so otherwise, whenever the frames before took long.
TEST(WebMJobs, Vp8CodesThePicturesAlikeOnABusyMachine) {
    const TempDir dir;
    const std::string input = dir.write("in.yuv", moving_clip(1280, 720, 20).bytes);
    const std::string options = "--force --input-video raw,format=yuv420,size=1280x720,rate=30 --video vp8 ";
    expect_transcode(options, input, dir / "idle.webm");
    {
        std::atomic<bool> busy = true;
        std::vector<std::jthread> spinners;
        for (unsigned index = 0; index < 2 * std::max(1u, std::thread::hardware_concurrency()); ++index)
            spinners.emplace_back([&busy] {
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
        expect_transcode(options, input, dir / "busy.webm");
        busy = false;
    }
    EXPECT_EQ(packet_hashes(dir / "idle.webm", "v"), packet_hashes(dir / "busy.webm", "v"));
}

// An invisible alternate reference frame shares its time with the frame that shows it; counted as a picture of its own,
// it raised the rate that an encoder behind the copy takes, and the pictures drifted from their times.
TEST(WebMJobs, AlternateReferenceFramesDoNotRaiseTheFrameRate) {
    const TempDir dir;
    const std::string vp8 =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v libvpx -b:v 300k -auto-alt-ref 1 "
        "-lag-in-frames 16 -passlogfile " +
        dir / "log";
    ffmpeg(vp8 + " -pass 1 -f webm /dev/null");
    ffmpeg(vp8 + " -pass 2 " + dir / "in.webm");
    ASSERT_NE(ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + dir / "in.webm" + " | uniq -d"), "");
    const CommandResult probed = probe(dir / "in.webm");
    EXPECT_NE(probed.text().find(" rate=25 "), std::string::npos) << probed.text();
    expect_transcode("--video mpeg2", dir / "in.webm", dir / "out.mpg");
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + dir / "out.mpg"),
              "25/1");
    EXPECT_EQ(ffprobe("-select_streams v -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " +
                      dir / "out.mpg"),
              "50");
}

// WebM keeps times to the millisecond. Over the first 50 pictures of 60000/1001 a second that measured as 59.98, which
// an MPEG-2 encoder behind the job took as 60, and one picture was added.
TEST(WebMJobs, MillisecondTimesGiveTheRateThatThePicturesWereMadeAt) {
    const TempDir dir;
    for (const auto& [rate, probed_rate, pictures] : {std::tuple{"60000/1001", " rate=59.9401 ", "180"},
                                                      {"60/1", " rate=60 ", "180"},
                                                      {"30000/1001", " rate=29.97 ", "90"},
                                                      {"24/1", " rate=24 ", "72"}}) {
        SCOPED_TRACE(rate);
        const std::string in = dir / "in.webm", out = dir / "out.m2v";
        std::filesystem::remove(out);
        ffmpeg("-f lavfi -i color=black:s=64x48:r=" + std::string(rate) + ":d=3 -c:v libvpx " + in);
        const CommandResult probed = probe(in);
        EXPECT_NE(probed.text().find(probed_rate), std::string::npos) << probed.text();
        expect_transcode("--video mpeg2", in, out);
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + out), rate);
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + out), pictures);
    }
}

// Millisecond times of 15 pictures a second stand 67, 66 and 67 ms apart. Kept as they were, they made a transport
// stream's pictures 6030 and 5940 ticks apart, an MP4 track of 15.0035 a second, and the track 2.99967 s long.
TEST(WebMJobs, PicturesOfAConstantRateKeepItInClocksFinerThanMilliseconds) {
    const TempDir dir;
    for (const auto& [rate, ticks, duration] : {std::tuple{"15", 6000L, 3.0}, {"30000/1001", 3003L, 3.003}}) {
        SCOPED_TRACE(rate);
        const std::string in = dir / "in.webm", out = dir / "out.ts";
        std::filesystem::remove(out);
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=" + std::string(rate) + ":d=3 -c:v libvpx " + in);
        EXPECT_NEAR(probed_duration(probe(in).text(), "v"), duration, 1e-5);
        expect_transcode("--video h264", in, out);
        EXPECT_EQ(presentation_steps(out), std::set<long>{ticks});
    }
}

// A phone that pauses holds a picture: here 30 a second, and one held from 1.47 to 2.5 s. The rate was measured up to
// the first picture at 2 s or later, so the hold counted as a single interval and gave 18 a second: an MPEG-2 encoder
// behind the job coded 18, and the H.264 encoder stated 18, by which the judge put two pictures on one time.
TEST(WebMJobs, APictureHeldInTheFirstSecondsDoesNotSlowTheRate) {
    const TempDir dir;
    const std::string in = dir / "in.webm";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=30:d=3 -vf \"select='not(between(n,45,74))'\" -vsync vfr -c:v libvpx " + in);
    const CommandResult probed = probe(in);
    EXPECT_NE(probed.text().find(" rate=30 "), std::string::npos) << probed.text();
    expect_transcode("--video mpeg2", in, dir / "out.mpg");
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + dir / "out.mpg"),
              "30/1");
    expect_transcode("--video h264", in, dir / "out.mp4");
    EXPECT_EQ(run_ffmpeg("-v warning -i " + dir / "out.mp4" + " -f null -").messages, "");
}

// WebM states no bit rate; the first seconds of a slideshow held its first picture alone, as though each second
// brought one: 9419 bit/s for the 4277 that the track holds. The rate is all the frames' bits over the track's time.
TEST(WebMJobs, TheBitRateOfVp8IsThatOfTheWholeTrack) {
    const TempDir dir;
    const std::string slideshow = dir / "slideshow.webm";
    ffmpeg("-f lavfi -i testsrc=s=176x144:r=0.2:d=15 -c:v libvpx " + slideshow);
    std::istringstream sizes(ffprobe("-select_streams v -show_entries packet=size -of csv=p=0 " + slideshow));
    double bits = 0;
    for (int size; sizes >> size;) bits += 8.0 * size;
    const std::string probed = probe(slideshow).text();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(probed, found, std::regex("video vp8 .*bitrate=(\\d+)"))) << probed;
    EXPECT_NEAR(std::stod(found[1]), bits / 15, 0.01 * bits / 15) << probed;
}

// A single picture has no second time to measure a rate by: the period that the track states gives it, and how long
// the picture lasts, though a second of sound makes the segment longer. Matroska defines the period by DefaultDuration;
// FrameRate only informs, and tells it where there is no DefaultDuration. A track that states both, and they disagree,
// takes the DefaultDuration for both, as the judge does.
TEST(WebMJobs, ALonePictureTakesItsRateAndDurationFromTheTrack) {
    const TempDir dir;
    const std::string by_duration = dir / "duration.webm", by_rate = dir / "rate.webm";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.04 -f lavfi -i sine=r=48000:d=1 -c:v libvpx -c:a libvorbis " +
           by_duration);
    // This writer states a FrameRate, and no DefaultDuration; its CodecName "VP8" gives way to one of 10 ms.
    expect_transcode("--video copy --audio copy", by_duration, by_rate);
    Bytes both = read_file(by_rate);
    const Bytes codec_name = {0x25, 0x86, 0x88, 0x83, 'V', 'P', '8'}, default_duration = {0x23, 0xE3, 0x83};
    ASSERT_EQ(std::ranges::search(both, default_duration).begin(), both.end());
    const auto name = std::ranges::search(both, codec_name).begin();
    ASSERT_NE(name, both.end());
    std::ranges::copy(Bytes{0x23, 0xE3, 0x83, 0x83, 0x98, 0x96, 0x80}, name);
    const std::string by_both = dir.write("both.webm", both);

    for (const auto& [input, rate, judged_rate, period] : {std::tuple{by_duration, " rate=25 ", "25/1", 0.04},
                                                           {by_rate, " rate=25 ", "25/1", 0.04},
                                                           {by_both, " rate=100 ", "100/1", 0.01}}) {
        SCOPED_TRACE(input);
        const std::string probed = probe(input).text();
        EXPECT_NE(probed.find(rate), std::string::npos) << probed;
        EXPECT_NEAR(probed_duration(probed, "v"), period, 1e-6) << probed;
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 " + input), judged_rate);
    }
}

// Players show each picture until the next, and the last for the blocks' spacing: a period that the track states and
// the spacing belies (a writer's 1 ms for pictures 24000/1001 a second) made the last picture last 1 ms, a picture
// short of the judge. Where the two agree, the stated period tells the rate, which millisecond times over a second
// can't tell from 24 a second. The copies' blocks are the original's: each plays as long as it does.
TEST(WebMJobs, PicturesLastTheSpacingOfTheirBlocksWhereTheStatedPeriodIsBelied) {
    const TempDir dir;
    const std::string original = dir / "original.webm";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=24000/1001:d=1 -c:v libvpx " + original);
    const Bytes file = read_file(original);
    const Bytes default_duration = {0x23, 0xE3, 0x83, 0x84};  // with 4 bytes of nanoseconds
    const auto at = std::ranges::search(file, default_duration).begin() - file.begin();
    ASSERT_LT(at, std::ssize(file));
    ASSERT_EQ(kvx::load_be<uint32_t>(&file[at + 4]), 41708333u);
    const auto stating = [&](const std::string& name, std::optional<uint32_t> nanoseconds) {
        Bytes edited = file;
        if (nanoseconds) {
            kvx::store_be<uint32_t>(&edited[at + 4], *nanoseconds);
        } else {
            const Bytes void_element = {0xEC, 0x86, 0, 0, 0, 0, 0, 0};
            std::ranges::copy(void_element, edited.begin() + at);
        }
        return dir.write(name, edited);
    };
    const FrameListing played = ffmpeg_frame_listing("-copyts -i " + original + " -map 0:v -vsync passthrough");
    ASSERT_EQ(played.rows.size(), 24u);
    const FrameListing::Row &first = played.rows.front(), &last = played.rows.back();
    const double span = played.seconds(last.presented + last.duration - first.presented);
    for (const auto& [path, rate] : {std::pair{original, " rate=23.976 "},
                                     {stating("one-millisecond.webm", 1000000), ""},
                                     {stating("twice.webm", 83416666), ""},
                                     {stating("none.webm", std::nullopt), ""}}) {
        SCOPED_TRACE(path);
        const std::string probed = probe(path).text();
        EXPECT_NEAR(probed_duration(probed, "v"), span, 0.001) << probed;
        EXPECT_NE(probed.find(rate), std::string::npos) << probed;
    }
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of csv=p=0 " + original), "24000/1001");
}

/// Presentation times of the pictures as the judge plays them, in milliseconds from the first: in the time base of the
/// rate that the file states, or else of one that it guesses from the times.
std::vector<long> played_picture_times(const std::string& path) {
    const FrameListing listing = ffmpeg_frame_listing("-copyts -i " + path + " -map 0:v -vsync passthrough");
    std::vector<long> times;
    for (const FrameListing::Row& row : listing.rows)
        times.push_back(std::lround(1000.0 * row.presented * listing.numerator / listing.denominator));
    const long first = times.empty() ? 0 : times.front();
    for (long& time : times) time -= first;
    return times;
}

// A WebM header may state a frame rate, and players then put the pictures on its grid. Pictures of a variable rate,
// here a few milliseconds late now and then, keep their own times: the header states no rate that they don't keep to.
TEST(WebMJobs, PicturesOfAVariableRateKeepTheirTimes) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -c:v libx264 -enc_time_base 1:1000 ";
    for (const auto& [name, late, stated_rate] :
         {std::tuple{"steady.mp4", "0", "25/1"}, {"jittered.mp4", "15*eq(mod(N,4),0)", "0/0"}}) {
        SCOPED_TRACE(name);
        const std::string in = dir / name, out = dir / (std::string(name) + ".webm");
        ffmpeg(clip + "-vf \"settb=1/1000,setpts='N*40+" + late + "'\" -vsync passthrough " + in);
        expect_transcode("", in, out);
        const std::vector<long> times = played_picture_times(out);
        EXPECT_EQ(times, played_picture_times(in));
        EXPECT_TRUE(std::ranges::adjacent_find(times, std::ranges::greater_equal()) == times.end());
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 " + out), stated_rate);
    }
}

TEST(WebMJobs, ATinyKeyFrameCannotDeclareAHugePicture) {
    const Ref<VideoStreamInfo> vp8 = raw_video(64, 48);
    vp8->setStreamType(StreamType::Vp8);
    Job job(host_socket({vp8}, StreamType::Vp8), host_socket({raw_video(64, 48)}));
    ASSERT_TRUE(job->open());
    const Bytes key_frame = {0x30, 0, 0, 0x9D, 0x01, 0x2A, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0};
    if (job->push(0, sample_of(key_frame).get())) job.pull_all();
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidStream),
                        {"A key frame of 12 bytes declares 16383x16383 pixels"}));
}

/// Damage costs the clusters that it falls in: the file is read on from the next cluster, as a player does.
TEST_F(WebMDamage, DamageCostsOnlyTheClustersItFallsIn) {
    const Bytes original = read_file(source(200));
    const auto frames = [](const std::string& path, const std::string& stream) {
        return std::ranges::count(ffprobe("-select_streams " + stream + " -show_entries packet=pts -of csv " + path),
                                  '\n');
    };
    const long pictures = frames(source(200), "v"), sound = frames(source(200), "a");
    const Bytes kCluster = {0x1F, 0x43, 0xB6, 0x75};
    // Zeros from the head of a cluster into its blocks; a run of FF within a cluster.
    for (const auto& [at, value, at_cluster] : {std::tuple{0.3, 0x00, true}, {0.6, 0xFF, false}}) {
        SCOPED_TRACE(at);
        Bytes damaged = original;
        auto from = damaged.begin() + static_cast<ptrdiff_t>(at * static_cast<double>(damaged.size()));
        if (at_cluster) from = std::search(from, damaged.end(), kCluster.begin(), kCluster.end());
        std::fill_n(from, 2048, value);
        const std::string input = dir.write("damaged.webm", damaged), output = dir / "out.webm";
        const CommandResult result = transcode("--video copy --audio copy " + input + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        if (!std::filesystem::exists(output)) continue;
        EXPECT_GT(frames(output, "v"), pictures * 4 / 5);
        EXPECT_GT(frames(output, "a"), sound * 4 / 5);
        std::filesystem::remove(output);
    }
}

/// Where the last element of `wanted` begins among those from `from` to `end`; 0 where none is.
size_t last_element(const Bytes& bytes, uint64_t wanted, size_t from, size_t end) {
    size_t last = 0;
    for (size_t child = from; child < end;) {
        const auto [id, size, data] = element_at(bytes, child);
        if (id == wanted) last = child;
        child = data + size;
    }
    return last;
}

/// The file with the size of the element at `at` made the largest that its length can state.
Bytes with_largest_size(Bytes file, size_t at) {
    const size_t size_at = at + read_vint(file, at, true).second, length = read_vint(file, size_at, false).second;
    file[size_at] = static_cast<uint8_t>(0xFF >> (length - 1));
    std::fill_n(file.begin() + static_cast<ptrdiff_t>(size_at + 1), length - 1, 0xFF);
    file[size_at + length - 1] = 0xFE;
    return file;
}

/// The file with the size of the element at `at` set to `size`, in the length that its size field has.
Bytes with_size(Bytes file, size_t at, uint64_t size) {
    const size_t size_at = at + read_vint(file, at, true).second, length = read_vint(file, size_at, false).second;
    for (size_t i = length; i-- > 0; size >>= 8) file[size_at + i] = static_cast<uint8_t>(size);
    file[size_at] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return file;
}

/// The clusters of a WebM file made by ffmpeg, a few tenths of a second each, with the start and size of each.
struct Clustered {
    Bytes file;
    std::vector<std::tuple<size_t, uint64_t, size_t>> clusters;  ///< Start, size, where the data begins

    explicit Clustered(const std::string& path) : file(read_file(path)) {
        constexpr uint64_t kCluster = 0x1F43B675;
        const auto [header_id, header_size, header_data] = element_at(file, 0);
        const auto [segment_id, segment_size, segment_data] = element_at(file, header_data + header_size);
        for (size_t child = segment_data; child < segment_data + segment_size;) {
            const auto [id, size, data] = element_at(file, child);
            if (id == kCluster) clusters.emplace_back(child, size, data);
            child = data + size;
        }
    }
};

/// Expects a copy of each damaged file to hold every packet of the file `whole`, as it is.
void expect_copies_keep_every_packet(const TempDir& dir, const std::string& whole,
                                     std::span<const std::pair<std::string, Bytes>> cases) {
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string output = dir / "out.webm";
        expect_transcode("--video copy --audio copy", dir.write("damaged.webm", bytes), output);
        EXPECT_EQ(packet_hashes(output, "v"), packet_hashes(whole, "v"));
        EXPECT_EQ(packet_hashes(output, "a"), packet_hashes(whole, "a"));
        std::filesystem::remove(output);
    }
}

/// `file` with each block in a group of its own (RFC 9559, 5.1.3.5), as writers that give blocks durations or
/// references store them, and without the index behind the clusters, whose places would no longer hold.
Bytes with_blocks_in_groups(const Clustered& in) {
    constexpr uint64_t kSimpleBlock = 0xA3;
    constexpr uint8_t kBlockGroup = 0xA0, kBlock = 0xA1, kKeyFrame = 0x80;
    const auto append = [](Bytes& out, std::span<const uint8_t> id, std::span<const uint8_t> data) {
        out.insert(out.end(), id.begin(), id.end());
        const size_t size = data.size(), length = size < 0x7F ? 1 : size < 0x3FFF ? 2 : 8;
        for (size_t i = length; i-- > 0;)
            out.push_back(static_cast<uint8_t>((i == length - 1 ? 0x80 >> (length - 1) : 0) | (size >> 8 * i & 0xFF)));
        out.insert(out.end(), data.begin(), data.end());
    };
    const auto [header_id, header_size, header_data] = element_at(in.file, 0);
    const auto [segment_id, segment_size, segment_data] = element_at(in.file, header_data + header_size);
    Bytes segment(in.file.begin() + static_cast<ptrdiff_t>(segment_data),
                  in.file.begin() + static_cast<ptrdiff_t>(std::get<0>(in.clusters.front())));
    for (const auto& [cluster, size, data] : in.clusters) {
        Bytes children;
        for (size_t child = data; child < data + size;) {
            const auto [id, child_size, child_data] = element_at(in.file, child);
            const std::span<const uint8_t> bytes(&in.file[child_data], child_size);
            if (id != kSimpleBlock) {
                children.insert(children.end(), &in.file[child], bytes.data() + bytes.size());
            } else {
                Bytes block(bytes.begin(), bytes.end()), group;
                block[read_vint(in.file, child_data, false).second + 2] &= static_cast<uint8_t>(~kKeyFrame);
                append(group, std::array{kBlock}, block);
                append(children, std::array{kBlockGroup}, group);
            }
            child = child_data + child_size;
        }
        append(segment, std::span(&in.file[cluster], 4), children);
    }
    Bytes grouped(in.file.begin(), in.file.begin() + static_cast<ptrdiff_t>(header_data + header_size));
    append(grouped, std::span(&in.file[header_data + header_size], 4), segment);
    return grouped;
}

// A group of blocks whose size damage shrank, so that it holds no block, ends where a block or group begins that
// children of its cluster follow to the cluster's end: one cut to a byte read its block's size as a child of the
// cluster, as the size of the cluster before, and every block behind it in the cluster was lost, with exit 0.
TEST_F(WebMDamage, AGroupOfBlocksWhoseSizeABitChangedKeepsTheBlocksBehindIt) {
    const Bytes grouped = with_blocks_in_groups(Clustered(source(500)));
    dir.write("in.webm", grouped);
    const Clustered in(dir / "in.webm");
    ASSERT_GT(in.clusters.size(), 2u);
    const auto [cluster, cluster_size, cluster_data] = in.clusters[in.clusters.size() / 2];
    // A group in the middle of the cluster whose size takes a byte.
    size_t group = 0, count = 0;
    for (size_t child = cluster_data; child < cluster_data + cluster_size;) {
        const auto [id, size, data] = element_at(in.file, child);
        if (id == 0xA0 && data - child == 2 && ++count > 4 && !group) group = child;
        child = data + size;
    }
    ASSERT_TRUE(group);
    const auto sized = [&](uint8_t size) {
        Bytes file = in.file;
        file[group + 1] = static_cast<uint8_t>(0x80 | size);
        return file;
    };
    const std::pair<std::string, Bytes> cases[] = {{"of one byte", sized(1)}};
    expect_copies_keep_every_packet(dir, dir / "in.webm", cases);
}

// The segment follows the EBML header, and its first child is one that only a segment holds: a flipped bit in its
// identifier, or a size of 0 or 1, which its first child runs past, leaves it the segment, running to the end of the
// file, where the file was refused as holding no list of tracks. A size of the document type that damage changed, so
// that it read "web" and took the next child for damage, or "webmB", is the size under which it reads "webm" and the
// header's next child follows it.
TEST_F(WebMDamage, ASegmentOrDocumentTypeWhoseHeaderDamageChangedIsRead) {
    const Bytes file = read_file(source());
    const auto [header_id, header_size, header_data] = element_at(file, 0);
    const size_t segment = header_data + header_size;
    const auto flipped = [&](int bit) {
        Bytes bytes = file;
        bytes[segment + static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(0x80 >> bit % 8);
        return bytes;
    };
    size_t doc_type = header_data;
    while (doc_type < segment && std::get<0>(element_at(file, doc_type)) != 0x4282) {
        const auto [id, size, data] = element_at(file, doc_type);
        doc_type = data + size;
    }
    ASSERT_LT(doc_type, segment);
    const std::pair<std::string, Bytes> cases[] = {
        {"identifier's first bit flipped", flipped(0)},
        {"identifier's fourth bit flipped", flipped(3)},
        {"identifier's 14th bit flipped", flipped(13)},
        {"identifier's last bit flipped", flipped(31)},
        {"of no bytes", with_size(file, segment, 0)},
        {"of one byte", with_size(file, segment, 1)},
        {"a document type of 3 bytes", with_size(file, doc_type, 3)},
        {"a document type of 5 bytes", with_size(file, doc_type, 5)},
        {"a document type of 8 bytes", with_size(file, doc_type, 8)},
    };
    expect_copies_keep_every_packet(dir, source(), cases);
}

// A Vorbis identification header whose rate damage changed, where the track entry still states the stream's, takes
// the entry's: the blocks' times tell it. Taken as it stood, each packet's samples lasted a fraction of its time and a
// decoded copy filled the rest with silence, 1.2 GB for a 3 s file, exit 0. A damaged entry leaves a sound header be;
// a rate near the stream's, which the blocks' pace can't tell from it, stays as it stands.
TEST_F(WebMDamage, ASoundHeaderWhoseRateDamageChangedTakesTheRateThatTheBlocksShow) {
    const Bytes clean = read_file(source());
    constexpr uint8_t kIdentification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto header = std::ranges::search(clean, kIdentification).begin();
    ASSERT_NE(header, clean.end());
    const auto rate_at = static_cast<size_t>(header - clean.begin()) + 12;
    constexpr uint8_t kSamplingFrequency[] = {0xB5, 0x88};  // as a double
    const auto entry = std::ranges::search(clean, kSamplingFrequency).begin();
    ASSERT_NE(entry, clean.end());
    const auto entry_at = static_cast<size_t>(entry - clean.begin()) + 2;
    expect_transcode("--audio pcm --video none", source(), dir / "clean.wav");
    const Bytes expected = read_file(dir / "clean.wav");
    const struct {
        const char* damage;
        size_t at, bit;
    } cases[] = {
        {"header rate bit 20", rate_at, 20}, {"header rate bit 25", rate_at, 25}, {"entry rate", entry_at, 62}};
    for (const auto& [damage, at, bit] : cases) {
        SCOPED_TRACE(damage);
        Bytes file = clean;
        const size_t byte = damage == std::string("entry rate") ? at + (63 - bit) / 8 : at + bit / 8;
        file[byte] ^= static_cast<uint8_t>(1u << bit % 8);
        const std::string output = dir / "out.wav";
        expect_transcode("--audio pcm --video none", dir.write("damaged.webm", file), output);
        EXPECT_EQ(read_file(output), expected);
        std::filesystem::remove(output);
    }
}

// A cluster written twice, as by a writer that wrote it again, gives each of its frames again at its time: the repeats
// are read once. The bytes that the repeat adds move the segment's last elements past the end that its size states:
// they are read as its own. A repeated cluster lost the cluster at the end of the segment, and its frames came out
// twice, with exit 0.
TEST_F(WebMDamage, AClusterWrittenTwiceIsReadOnce) {
    const Clustered in(source(500));
    ASSERT_GT(in.clusters.size(), 3u);
    const auto twice = [&](size_t cluster) {
        const auto [start, size, data] = in.clusters[cluster];
        Bytes file = in.file;
        const auto begin = in.file.begin() + static_cast<ptrdiff_t>(start);
        const auto end = in.file.begin() + static_cast<ptrdiff_t>(data + size);
        file.insert(file.begin() + (end - in.file.begin()), begin, end);
        return file;
    };
    const size_t last = in.clusters.size() - 1;
    const std::pair<std::string, Bytes> cases[] = {
        {"the first", twice(0)}, {"one in the middle", twice(last / 2)}, {"the last", twice(last)}};
    expect_copies_keep_every_packet(dir, source(500), cases);
}

// A block of sound that damage gave the time of the block before it, whose size it shares, holds other bytes: it is no
// repeat of that block, as a cluster written twice gives one, and is kept, as the judge plays it. It was passed over
// as a repeat, one packet fewer than the file holds.
TEST_F(WebMDamage, ABlockGivenTheTimeOfTheOneBeforeWhoseSizeItSharesIsKept) {
    constexpr uint64_t kSimpleBlock = 0xA3;
    const Clustered in(source());
    Bytes file = in.file;
    const auto sound_block = [&](size_t at) {
        const auto [id, size, data] = element_at(in.file, at);
        return id == kSimpleBlock && in.file[data] == 0x82;  // track 2, ffmpeg's sound
    };
    bool damaged = false;
    for (const auto& [start, cluster_size, cluster_data] : in.clusters) {
        for (size_t child = cluster_data, before = 0; !damaged && child < cluster_data + cluster_size;) {
            const auto [id, size, data] = element_at(in.file, child);
            if (before && sound_block(before) && sound_block(child)) {
                const auto [before_id, before_size, before_data] = element_at(in.file, before);
                if (before_size == size && !std::equal(&in.file[data], &in.file[data] + size, &in.file[before_data])) {
                    std::copy_n(&in.file[before_data + 1], 2, &file[data + 1]);  // the block's relative time
                    damaged = true;
                }
            }
            before = child;
            child = data + size;
        }
    }
    ASSERT_TRUE(damaged);
    expect_copies_keep_every_packet(dir, source(), std::array{std::pair{std::string("retimed"), file}});
}

/// Damage that no cluster follows, in the last one, costs what lies behind it, as damage before a cluster does and as
/// ffmpeg reads it: the frames before it are copied, where the job failed at the end of what was read. A file that is
/// only cut short is read up to the cut, as is one whose rest was never written, and one cut before a track's first
/// frame fails a job that wants the track by the cut, as does one cut behind the first packet of Vorbis sound, which
/// only primes its decoder.
TEST_F(WebMDamage, DamageThatNoClusterFollowsCostsWhatLiesBehindIt) {
    const Clustered in(source(200));
    ASSERT_GT(in.clusters.size(), 2u);
    const auto [last_cluster, cluster_size, cluster_data] = in.clusters.back();
    // The last block of the file, which any larger size makes run past its cluster.
    constexpr uint64_t kSimpleBlock = 0xA3;
    const size_t block = last_element(in.file, kSimpleBlock, cluster_data, cluster_data + cluster_size);
    ASSERT_GT(block, 0u);
    expect_transcode("--video copy --audio copy", source(200), dir / "whole-copy.webm");
    expect_transcode("--video copy --audio copy", dir.write("damaged.webm", with_largest_size(in.file, block)),
                     dir / "damaged-copy.webm");
    size_t lost = 0;
    for (const char* stream : {"v:0", "a:0"}) {
        const std::string whole = packet_hashes(dir / "whole-copy.webm", stream);
        const std::string damaged = packet_hashes(dir / "damaged-copy.webm", stream);
        EXPECT_TRUE(whole.starts_with(damaged)) << stream;
        lost += std::ranges::count(whole, '\n') - std::ranges::count(damaged, '\n');
    }
    EXPECT_EQ(lost, 1u);  // the damaged block
    const Bytes cut(in.file.begin(), in.file.begin() + static_cast<ptrdiff_t>((last_cluster + in.file.size()) / 2));
    expect_transcode("--video copy --audio copy", dir.write("cut.webm", cut), dir / "cut-copy.webm");
    const auto [first_cluster, first_size, first_data] = in.clusters.front();
    const Bytes cut_in_first(in.file.begin(), in.file.begin() + static_cast<ptrdiff_t>(first_data + 40));
    const CommandResult early =
        transcode("--video copy --audio copy " + dir.write("cut-early.webm", cut_in_first) + " " + dir / "early.webm");
    EXPECT_TRUE(refused(early,
                        {"The file ends before the first frame of track ",
                         ", at byte " + std::to_string(cut_in_first.size()) + ": it is cut"},
                        dir / "early.webm"));
    std::istringstream sound(ffprobe("-select_streams a -show_entries packet=pos -of csv=p=0 " + source(200)));
    size_t first_sound = 0, second_sound = 0;
    ASSERT_TRUE(sound >> first_sound >> second_sound);
    const Bytes cut_in_sound(in.file.begin(), in.file.begin() + static_cast<ptrdiff_t>(second_sound + 2));
    EXPECT_TRUE(refused(transcode(dir.write("cut-sound.webm", cut_in_sound) + " " + dir / "sound.wav"),
                        {"Invalid stream", "The file ends before the sound of track ",
                         " begins, at byte " + std::to_string(cut_in_sound.size()) + ": it is cut"},
                        dir / "sound.wav"));
    // A recorder that was cut leaves the room that it had taken unwritten: zeros, or the ones of erased flash.
    for (const uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        Bytes unwritten = cut;
        unwritten.resize(in.file.size(), fill);
        expect_transcode("--force --video copy --audio copy", dir.write("unwritten.webm", unwritten),
                         dir / "unwritten-copy.webm");
        for (const char* stream : {"v:0", "a:0"})
            EXPECT_TRUE(packet_hashes(dir / "unwritten-copy.webm", stream)
                            .starts_with(packet_hashes(dir / "cut-copy.webm", stream)));
    }
}

/// Damage in the list of tracks hides the tracks behind it, so a job can't know what it misses: with clusters behind
/// it all the same, the job fails naming the damage, where it would otherwise have succeeded without the sound. One
/// that asks for the sound finds no stream for it, and is told of the damage too.
TEST_F(WebMDamage, DamageInTheListOfTracksIsNamed) {
    const Bytes file = read_file(source());
    const Bytes kTracks = {0x16, 0x54, 0xAE, 0x6B}, kCodecPrivate = {0x63, 0xA2};
    const auto tracks = std::search(file.begin(), file.end(), kTracks.begin(), kTracks.end());
    const auto codec_private = std::search(tracks, file.end(), kCodecPrivate.begin(), kCodecPrivate.end());
    ASSERT_NE(codec_private, file.end());
    const auto at = static_cast<size_t>(codec_private - file.begin());
    const std::string damaged = dir.write("damaged.webm", with_largest_size(file, at));
    for (const char* options : {"", "--video copy ", "--audio vorbis ", "--video copy --audio copy "}) {
        SCOPED_TRACE(options);
        EXPECT_TRUE(refused(transcode(options + damaged + " " + dir / "out.webm"),
                            {"The file is damaged from byte " + std::to_string(at) + " on (a CodecPrivate of ",
                             "in the list of tracks"},
                            dir / "out.webm"));
    }
}

/// A flipped bit in the identifier of a track's entry, or in its type where its coding names its kind, or a size of the
/// list of tracks that damage made smaller than its entries, lost a track with exit 0, and a copy of what the file
/// holds left it out; a flag of a track whose byte a flipped bit set above 1, or whose size damage raised over the
/// bytes behind it, refused the file as damaged in its list of tracks: each track is read as in the whole file.
TEST_F(WebMDamage, TrackEntriesThatDamageHidOrRetypedAreRead) {
    const Bytes file = read_file(source());
    expect_transcode("--video copy --audio copy", source(), dir / "whole.webm");
    // The children of the element whose data lies from `from` to `end`, by identifier, in order.
    const auto children = [&](size_t from, size_t end) {
        std::vector<std::pair<uint64_t, size_t>> found;
        for (size_t at = from; at < end;) {
            const auto [id, size, data] = element_at(file, at);
            found.emplace_back(id, at);
            at = data + size;
        }
        return found;
    };
    const auto data_of = [&](size_t at) { return std::get<2>(element_at(file, at)); };
    const auto end_of = [&](size_t at) {
        return std::get<2>(element_at(file, at)) + std::get<1>(element_at(file, at));
    };
    const auto [ebml, ebml_size, ebml_data] = element_at(file, 0);
    const size_t segment = ebml_data + ebml_size;
    const auto in_segment = children(data_of(segment), end_of(segment));
    const auto tracks = std::ranges::find(in_segment, 0x1654AE6Bu, &std::pair<uint64_t, size_t>::first);
    ASSERT_NE(tracks, in_segment.end());
    const auto entries = children(data_of(tracks->second), end_of(tracks->second));
    ASSERT_EQ(entries.size(), 2u);
    const auto with_flipped = [&](size_t at, uint8_t bit) {
        Bytes damaged = file;
        damaged[at] ^= bit;
        return damaged;
    };
    // The type, which its entry holds, of 1 for pictures and of 2 for sound.
    const auto type_of = [&](size_t entry) {
        const auto fields = children(data_of(entry), end_of(entry));
        return data_of(std::ranges::find(fields, 0x83u, &std::pair<uint64_t, size_t>::first)->second);
    };
    // The flag that tells whether a track's blocks may be laced, which ffmpeg writes in each entry ahead of the
    // language, 7 bytes.
    const auto lacing_of = [&](size_t entry) {
        const auto fields = children(data_of(entry), end_of(entry));
        return std::ranges::find(fields, 0x9Cu, &std::pair<uint64_t, size_t>::first)->second;
    };
    const auto flag_of = [&](size_t entry) { return data_of(lacing_of(entry)); };
    ASSERT_EQ(file[type_of(entries[0].second)], 1);
    ASSERT_EQ(file[type_of(entries[1].second)], 2);
    for (const auto& [name, damaged] :
         {std::pair{"the sound's entry", with_flipped(entries[1].second, 0x01)},
          {"the pictures' type, made a subtitle's", with_flipped(type_of(entries[0].second), 0x10)},
          {"the sound's type, made a complex track's", with_flipped(type_of(entries[1].second), 0x01)},
          {"a list of tracks that ends behind the first entry",
           with_size(file, tracks->second, end_of(entries[0].second) - data_of(tracks->second))},
          {"the sound's lacing flag, a bit above the lowest set", with_flipped(flag_of(entries[1].second), 0x40)},
          {"the pictures' lacing flag, grown over the language", with_size(file, lacing_of(entries[0].second), 8)},
          {"the sound's lacing flag, grown into the language, whose bytes then read as a flag",
           with_size(file, lacing_of(entries[1].second), 3)}}) {
        SCOPED_TRACE(name);
        const std::string copy = dir / "copy.webm";
        std::filesystem::remove(copy);
        expect_transcode("--video copy --audio copy", dir.write("damaged.webm", damaged), copy);
        for (const char* stream : {"v", "a"})
            EXPECT_EQ(packet_hashes(copy, stream), packet_hashes(dir / "whole.webm", stream));
    }
}

/// Damage that leaves no track to read, in the EBML header, ahead of the list of tracks or in its first entry, is
/// named with its place, and so is a document type that isn't WebM's.
TEST_F(WebMDamage, DamageBeforeAnyTrackIsNamed) {
    const Bytes file = read_file(source());
    // The first child of this identifier among those that start at `from` and end at `end`.
    const auto child = [&](uint64_t wanted, size_t from, size_t end) {
        for (size_t at = from; at < end;) {
            const auto [id, size, data] = element_at(file, at);
            if (id == wanted) return at;
            at = data + size;
        }
        return file.size();
    };
    const auto data_of = [&](size_t at) { return std::get<2>(element_at(file, at)); };
    const auto [ebml, ebml_size, ebml_data] = element_at(file, 0);
    const size_t doc_type = child(0x4282, ebml_data, ebml_data + ebml_size), segment = ebml_data + ebml_size;
    // The field behind the document type: a size of the type's own that damage changed is mended by the type's name.
    const size_t doc_type_version = child(0x4287, ebml_data, segment);
    ASSERT_LT(doc_type_version, segment);
    const size_t info = child(0x1549A966, data_of(segment), file.size()),
                 tracks = child(0x1654AE6B, data_of(segment), file.size());
    ASSERT_LT(tracks, file.size());
    const size_t entry = child(0xAE, data_of(tracks), file.size());
    ASSERT_LT(entry, file.size());
    const Bytes cut_in_info(file.begin(), file.begin() + static_cast<ptrdiff_t>(data_of(info) + 5));
    Bytes other_type = file;
    other_type[data_of(doc_type) + 3] = 'n';
    for (const auto& [bytes, fault] :
         {std::pair{with_largest_size(file, doc_type_version), "in the EBML header that opens it"},
          // The file is named, as for damage in every other container.
          {with_largest_size(file, doc_type_version), "damaged.webm can't be read as WebM (The file is damaged"},
          // The information and its children whose sizes are damaged end where what follows them begins.
          {cut_in_info, "damaged.webm can't be read as WebM (The file is damaged from byte "},
          {cut_in_info, "before its list of tracks: it is cut or damaged."},
          {with_largest_size(file, entry), "(a TrackEntry of "},
          {with_largest_size(file, entry), "in its list of tracks, of which no track can be read"},
          {other_type, "names the document type \"webn\""}}) {
        SCOPED_TRACE(fault);
        EXPECT_TRUE(refused(transcode("--force " + dir.write("damaged.webm", bytes) + " " + dir / "out.mp4"), {fault},
                            dir / "out.mp4"));
    }
}

/// A cluster whose size alone is damaged keeps its blocks, and so do the clusters that the size claims: it ends where
/// its children, each placed by its own identifier and size, reach an element that can't stand in a cluster.
TEST_F(WebMDamage, AClusterWhoseSizeAloneIsDamagedKeepsItsBlocks) {
    const Clustered in(source(200));
    ASSERT_GT(in.clusters.size(), 4u);
    const auto [middle, middle_size, middle_data] = in.clusters[in.clusters.size() / 2];
    const uint64_t claimed = std::get<0>(in.clusters[in.clusters.size() / 2 + 2]) + 8 - middle_data;
    Bytes every_other = in.file;
    for (size_t i = 0; i < in.clusters.size(); i += 2)
        every_other = with_size(every_other, std::get<0>(in.clusters[i]), in.file.size());
    const std::pair<std::string, Bytes> cases[] = {
        {"the last cluster, of the largest size", with_largest_size(in.file, std::get<0>(in.clusters.back()))},
        {"a cluster larger than the file", with_size(in.file, middle, in.file.size())},
        {"a cluster that claims the next two", with_size(in.file, middle, claimed)},
        {"a cluster shorter than its first block", with_size(in.file, middle, 16)},
        {"every other cluster larger than the file", every_other},
    };
    expect_copies_keep_every_packet(dir, source(200), cases);
}

/// A bit flipped in the identifier or the size of an element of a cluster, a block's or the cluster's time's, or in the
/// cluster's own identifier, is put back where that bit makes the cluster's children follow one another to its end: a
/// block taken for the size of the cluster before (PrevSize), a block's size that ran into the next one's bytes or took
/// a byte from its data, a cluster whose identifier names no element. The parse refused or passed over the rest of the
/// cluster, or all of it, and a copy lost its pictures, a tenth of a second and more, with exit 0.
TEST_F(WebMDamage, AnElementOfAClusterWhoseIdentifierOrSizeABitChangedKeepsTheBlocksBehindIt) {
    const Clustered in(source(500));
    ASSERT_GT(in.clusters.size(), 2u);
    const auto [cluster, cluster_size, cluster_data] = in.clusters[in.clusters.size() / 2];
    constexpr uint64_t kTimecode = 0xE7, kSimpleBlock = 0xA3;
    // The cluster's time, its first block whose size takes two bytes, and the one after that.
    size_t time = 0, block = 0, next_block = 0;
    for (size_t child = cluster_data; child < cluster_data + cluster_size;) {
        const auto [id, size, data] = element_at(in.file, child);
        if (id == kTimecode) time = child;
        if (id == kSimpleBlock && block && !next_block) next_block = child;
        if (id == kSimpleBlock && !block && data - child == 3) block = child;
        child = data + size;
    }
    ASSERT_TRUE(time && block && next_block);
    const auto flipped = [&](size_t at, uint8_t bits) {
        Bytes file = in.file;
        file[at] ^= bits;
        return file;
    };
    const std::pair<std::string, Bytes> cases[] = {
        {"a block named as the size of the cluster before", flipped(block, 0x08)},
        {"a block whose identifier takes in its size", flipped(block, 0x80)},
        {"a block of an identifier that names nothing", flipped(next_block, 0x40)},
        {"a block whose size runs into the next", flipped(block + 2, 0x08)},
        {"a block whose size takes a byte from its data", flipped(block + 1, 0x80)},
        {"the cluster's time whose identifier takes in its size", flipped(time, 0x80)},
        {"a cluster whose identifier names nothing", flipped(cluster + 2, 0x40)},
    };
    expect_copies_keep_every_packet(dir, source(500), cases);
}

/// A block whose track number a flipped bit changed to one that no track entry lists keeps its frames in the track
/// that the bit tells, or, where it tells two, in the one whose frames leave a gap at the block's time: the block was
/// passed over, and the copy lost its picture or sound without a word. A number that tells no track fails the job,
/// naming the block.
TEST_F(WebMDamage, ABlockWhoseTrackNumberABitChangedKeepsItsFrames) {
    const Clustered in(source());
    ASSERT_GT(in.clusters.size(), 1u);
    const auto [cluster, cluster_size, cluster_data] = in.clusters[in.clusters.size() / 2];
    // The track number of the middle cluster's sixth block of pictures and of sound, a one-byte vint behind the
    // block's header.
    constexpr uint64_t kSimpleBlock = 0xA3;
    std::map<uint8_t, std::vector<size_t>> numbers;
    for (size_t child = cluster_data; child < cluster_data + cluster_size;) {
        const auto [id, size, data] = element_at(in.file, child);
        if (id == kSimpleBlock) numbers[in.file[data]].push_back(data);
        child = data + size;
    }
    ASSERT_GT(numbers[0x81].size(), 6u);
    ASSERT_GT(numbers[0x82].size(), 6u);
    const auto numbered = [&](uint8_t track, uint8_t number) {
        Bytes file = in.file;
        file[numbers[track][5]] = number;
        return file;
    };
    const std::pair<std::string, Bytes> cases[] = {
        {"pictures of track 5, one bit from track 1", numbered(0x81, 0x85)},
        {"pictures of track 3, one bit from both", numbered(0x81, 0x83)},
        {"sound of track 0, one bit from both", numbered(0x82, 0x80)},
        {"sound of track 6, one bit from track 2", numbered(0x82, 0x86)},
    };
    expect_copies_keep_every_packet(dir, source(), cases);
    const std::string damaged = dir.write("damaged.webm", numbered(0x81, 0x87));
    EXPECT_TRUE(refused(transcode("--video copy --audio copy " + damaged + " " + dir / "out.webm"),
                        {"names track 7, which the file doesn't list: its track number is damaged, and its frames are "
                         "lost."},
                        dir / "out.webm"));
}

/// A VP8 frame that can't be decoded is passed over, and the pictures after it are decoded from what their references
/// hold; with concealment off, the job fails naming the damage.
/// Sound whose Vorbis headers can't be read is described by its track entry, whose SamplingFrequency is a float that
/// a damaged file may make negative or not a number.
TEST(WebMJobs, ASamplingFrequencyBelowZeroOrNotANumberStatesNoRate) {
    const TempDir dir;
    const Bytes made = ffmpeg("-f lavfi -i sine=r=44100:d=0.2 -c:a libvorbis -f webm -");
    for (const double stated : {-6.6e150, std::nan(""), -1.0}) {
        SCOPED_TRACE(stated);
        Bytes file = made;
        // SamplingFrequency (0xB5) of 44100 as an 8-byte float, and the identification header's packet type and name.
        constexpr uint8_t kFrequency[] = {0xB5, 0x88, 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0};
        constexpr uint8_t kIdentification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
        const auto frequency = std::ranges::search(file, kFrequency);
        const auto identification = std::ranges::search(file, kIdentification);
        ASSERT_FALSE(frequency.empty() || identification.empty());
        uint64_t bits;
        std::memcpy(&bits, &stated, sizeof bits);
        for (int i = 0; i < 8; ++i) frequency[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        identification[0] = 0x7F;
        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(dir.write("stated.webm", file)).c_str());
        ASSERT_TRUE(info->open()) << Outcome::of(*info->error()).text;
        const auto* sound = static_cast<AudioStreamInfo*>(info->streams()->at(0));
        EXPECT_EQ(sound->sampleRate(), 0);
    }
}

// A frame that can't be decoded is passed over, where the decoder is asked to conceal damage, or else named: an inter
// frame whose tag gets a version that VP8 doesn't have (RFC 6386, 9.1), and a key frame behind others that declares a
// picture far larger than its bytes can code, which failed the job.
TEST(WebMJobs, AVp8FrameThatCantBeDecodedIsPassedOver) {
    const TempDir dir;
    ffmpeg(kInputs + "-an " + kWebM + dir / "in.webm");
    const std::string positions = ffprobe("-select_streams v -show_entries packet=pos -of csv=p=0 " + dir / "in.webm");
    std::istringstream lines(positions);
    std::vector<size_t> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(std::stoul(line));
    // The block's track number, time and flags (Matroska 4.7) precede the frame.
    constexpr size_t kBlockHeader = 4, kSizes = 6;
    const std::tuple<size_t, size_t, Bytes, const char*> cases[] = {
        {25, 0, {0xFF, 0xFF, 0xFF}, "The picture is damaged."},
        {10, kSizes, {0xFF, 0x3F, 0xFF, 0x3F}, "declares 16383x16383 pixels"},
    };
    for (const auto& [frame, offset, bytes, strict_refusal] : cases) {
        SCOPED_TRACE(frame);
        Bytes file = read_file(dir / "in.webm");
        std::ranges::copy(bytes, file.begin() + static_cast<ptrdiff_t>(frames.at(frame) + kBlockHeader + offset));
        const std::string input = dir.write("damaged.webm", file);
        const CommandResult result = transcode("--force --video raw " + input + " " + dir / "out.yuv");
        EXPECT_TRUE(result.silent_success()) << result.messages;
        const size_t picture = 176 * 144 * 3 / 2;
        EXPECT_EQ(read_file(dir / "out.yuv").size(), (frames.size() - 1) * picture);

        EXPECT_TRUE(
            refused(transcode("--video raw,DECODER_VIDEO_CONCEAL_DEFECTS=0 " + input + " " + dir / "strict.yuv"),
                    {strict_refusal}, dir / "strict.yuv"));
    }
}

// Damage in the coefficients of a key frame can leave the boolean decoder reading past the end of its partition,
// which the decoder that we call refuses. The key frame is shown, damaged, and so are the pictures that refer to it, as
// the judge shows them, where the job lost them with success, up to the next key frame; the pictures from there on are
// the judge's. Frames of one partition of tokens and of four, where the damage falls in each of them in turn.
TEST(WebMJobs, AKeyFrameWhoseCoefficientsAreDamagedIsShownWithThePicturesThatReferToIt) {
    const TempDir dir;
    constexpr size_t kBlockHeader = 4, kPicture = 176 * 144 * 3 / 2, kNextKeyFrame = 10;
    for (const char* partitions : {"", "-slices 4 "}) {
        ffmpeg(kInputs + "-an " + kWebM + partitions + dir / "in.webm");
        const std::string listed =
            ffprobe("-select_streams v -show_entries packet=pos,size -of csv=p=0 " + dir / "in.webm");
        std::istringstream lines(listed);
        std::vector<std::pair<size_t, size_t>> frames;  // size, position
        for (std::string size, position; std::getline(lines, size, ',') && std::getline(lines, position);)
            frames.emplace_back(std::stoul(size), std::stoul(position));
        ASSERT_EQ(frames.size(), 50u);
        for (const double where : {0.3, 0.5, 0.7, 0.9}) {
            SCOPED_TRACE(std::string(partitions) + std::to_string(where));
            Bytes file = read_file(dir / "in.webm");
            const auto [size, position] = frames.front();
            file.at(position + kBlockHeader + static_cast<size_t>(where * static_cast<double>(size))) = 0xFF;
            const std::string input = dir.write("damaged.webm", file);
            const CommandResult result =
                transcode("--force --video raw --output-type raw " + input + " " + dir / "out.yuv");
            EXPECT_TRUE(result.silent_success()) << result.messages;
            const Bytes ours = read_file(dir / "out.yuv"), theirs = ffmpeg_decode_video(input);
            ASSERT_EQ(ours.size(), frames.size() * kPicture);
            ASSERT_EQ(theirs.size(), ours.size());
            EXPECT_TRUE(std::equal(ours.begin() + kNextKeyFrame * kPicture, ours.end(),
                                   theirs.begin() + kNextKeyFrame * kPicture));
        }
    }
}

TEST(OggAndWebMJobs, DamagedFilesEndCleanly) {
    const TempDir dir;
    for (const auto& [type, options] :
         {std::pair{StreamType::WebM, kWebM + "-f webm "}, {StreamType::Ogg, "-vn -c:a libvorbis -f ogg "}}) {
        ffmpeg(kInputs + "-t 0.3 " + options + dir / "file");
        for (Bytes& copy : damaged_copies(read_file(dir / "file"), 100)) {
            FallibleStream stream(std::move(copy));
            Job job(std::vector{stream_socket(stream, type)},
                    {host_socket({audio_of(StreamType::Lpcm)}), host_socket({video_of(StreamType::Unknown)})});
            if (job->open()) job.pull_all();
        }
    }
}

}  // namespace
}  // namespace jobs
