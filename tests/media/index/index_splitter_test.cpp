// The MP4 and AVI splitters against the judge's list of packets.
#include <gtest/gtest.h>

#include <malloc.h>
#include <algorithm>
#include <functional>
#include <sstream>
#include <utility>

#include "media/avi/avi_splitter.h"
#include "media/mp4/mp4_splitter.h"
#include "media/mp4/picture_times.h"
#include "media/mpeg2/headers/picture_header.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/byte_writer.h"
#include "support/allocation_limit.h"
#include "support/damage.h"
#include "support/judge.h"
#include "support/memory_io.h"

namespace kvx {
namespace {

using namespace support;

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 ";

struct Unit {
    Bytes bytes;
    double time;
    bool key;
    size_t end = 0;  ///< Of the sample in the file, for the judge's units.
};

/// Has the splitter write each sample into memory of its own, which starts out as a pattern that no byte may keep.
class Receiver : public MediaData {
public:
    std::span<uint8_t> ReceiverBuffer(size_t size) override {
        memory_.assign(size, 0xA5);
        SetBuffer(memory_.data(), size);
        return memory_;
    }

private:
    Bytes memory_;
};

class OpenFile {
public:
    OpenFile(Bytes bytes, bool avi) : reader_(std::move(bytes)) {
        if (avi) splitter_ = std::make_unique<AVISplitter>();
        SplitterParams params;
        params.reader = &reader_;
        params.flags = SplitterParams::kWantAudio | SplitterParams::kWantVideo;
        status = splitter_->Init(&params);
        splitter_->GetInfo(&info);
    }
    explicit OpenFile(const std::string& path) : OpenFile(read_file(path), path.ends_with(".avi")) {}

    Splitter* operator->() { return splitter_.get(); }
    MemoryReader& reader() { return reader_; }

    /// Leaves what ended the track in `status`. The splitter lends its own buffer, or else fills the receiver's.
    std::vector<Unit> read(uint32_t track, bool lent = true) {
        std::vector<Unit> units;
        MediaData plain;
        Receiver receiver;
        for (MediaData& out = lent ? plain : receiver; (status = splitter_->LockNextData(&out, track)) == Status::kOk;)
            units.push_back({{out.Data().begin(), out.Data().end()}, out.StartTime(), out.frame_type == FrameType::kI});
        return units;
    }

    Bytes read_joined(uint32_t track) {
        Bytes bytes;
        for (const Unit& unit : read(track)) bytes.insert(bytes.end(), unit.bytes.begin(), unit.bytes.end());
        return bytes;
    }

    Status status;
    SplitterInfo* info = nullptr;

private:
    MemoryReader reader_;
    std::unique_ptr<Splitter> splitter_ = std::make_unique<MP4Splitter>();
};

std::vector<Unit> judged_units(const std::string& path, size_t track) {
    const bool avi = path.ends_with(".avi");
    const Bytes file = read_file(path);
    std::istringstream lines(ffprobe(std::string(avi ? "-fflags +noparse+nofillin" : "-ignore_editlist 1") +
                                     " -select_streams " + std::to_string(track) +
                                     " -show_entries packet=" + (avi ? "dts_time" : "pts_time") +
                                     ",size,pos,flags -of default=nw=1:nk=1 " + path));
    std::vector<Unit> units;
    double time = 0;
    size_t size = 0, position = 0;
    for (std::string flags; lines >> time >> size >> position >> flags;)
        if (size) units.push_back({{&file[position], &file[position] + size}, time, flags[0] == 'K', position + size});
    return units;
}

struct Recipe {
    std::string name, options;
    TrackType video, audio;
};

class Splitting : public testing::TestWithParam<Recipe> {
protected:
    void SetUp() override { ffmpeg(kInputs + GetParam().options + " " + path_); }

    TempDir dir_;
    std::string path_ = dir_ / GetParam().name;
};

TEST_P(Splitting, DeliversEverySampleWithItsTimeAndKeyFlag) {
    for (const bool lent : {true, false}) {
        SCOPED_TRACE(lent ? "in the splitter's buffer" : "in the receiver's buffer");
        OpenFile file(path_);
        ASSERT_EQ(file.status, Status::kOk);
        ASSERT_EQ(file.info->tracks.size(), 2u);
        ASSERT_EQ(file.info->tracks[0]->type, GetParam().video);
        ASSERT_EQ(file.info->tracks[1]->type, GetParam().audio);
        EXPECT_EQ(file.info->tracks[0]->video()->width, 176);
        EXPECT_NEAR(file.info->tracks[0]->video()->frame_rate, 25, 1);
        EXPECT_NEAR(file.info->duration, 2, 0.2);

        for (const uint32_t track : {0u, 1u}) {
            const std::vector<Unit> expected = judged_units(path_, track), units = file.read(track, lent);
            EXPECT_EQ(file.status, Status::kEndOfStream);
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(units.size(), expected.size());
            // The edit list moves each track as a whole, which the judge's list, read without it, doesn't show.
            const double shift = units[0].time - expected[0].time;
            for (size_t i = 0; i < units.size(); ++i) {
                ASSERT_TRUE(units[i].bytes == expected[i].bytes) << "track " << track << ", sample " << i;
                ASSERT_NEAR(units[i].time, expected[i].time + shift, 1e-5) << "track " << track << ", sample " << i;
                ASSERT_EQ(units[i].key, track == 0 && expected[i].key) << "sample " << i;
            }
        }
    }
}

TEST_P(Splitting, WithoutItsIndexGivesTheSameSamples) {
    if (!path_.ends_with(".avi")) GTEST_SKIP() << "Only AVI files can be read without their index.";
    const bool intra_only = GetParam().video == TrackType::kMjpeg;
    OpenFile indexed(path_);
    OpenFile piped(ffmpeg(kInputs + GetParam().options + " -f avi -"), true);
    ASSERT_EQ(piped.status, Status::kOk);
    EXPECT_NEAR(piped.info->duration, indexed.info->duration, 1e-6);
    for (const uint32_t track : {0u, 1u}) {
        const std::vector<Unit> expected = indexed.read(track), units = piped.read(track);
        EXPECT_EQ(piped.status, Status::kEndOfStream);
        ASSERT_EQ(units.size(), expected.size());
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_TRUE(units[i].bytes == expected[i].bytes) << "track " << track << ", sample " << i;
            ASSERT_NEAR(units[i].time, expected[i].time, 1e-9) << "track " << track << ", sample " << i;
            ASSERT_EQ(units[i].key, track == 0 && (i == 0 || intra_only)) << "sample " << i;
        }
    }
}

TEST_P(Splitting, SurvivesDamage) {
    // The tables of a file lie at either end: damage them densely.
    const Bytes original = read_file(path_);
    const size_t end_size = std::min<size_t>(original.size(), 3000);
    std::vector<Bytes> copies = damaged_copies(original, 24);
    for (const size_t start : {size_t{0}, original.size() - end_size}) {
        for (const Bytes& part : damaged_copies(std::span(original).subspan(start, end_size), 120))
            std::ranges::copy(part, copies.emplace_back(original).begin() + start);
    }
    for (Bytes& copy : copies) {
        OpenFile file(std::move(copy), path_.ends_with(".avi"));
        for (size_t track = 0; track < file.info->tracks.size(); ++track) file.read(track);
        file->SeekTime(1);
    }
}

const std::string kAvc = "-c:v libx264 -preset veryfast -bf 2 -g 25 -c:a aac ";
using enum TrackType;

INSTANTIATE_TEST_SUITE_P(
    , Splitting,
    testing::Values(Recipe{"plain.mp4", kAvc, kH264, kAac},
                    Recipe{"fast.mp4", kAvc + "-movflags faststart", kH264, kAac},
                    Recipe{"fragments.mp4", kAvc + "-movflags frag_keyframe", kH264, kAac},
                    Recipe{"empty.mp4", kAvc + "-movflags frag_keyframe+empty_moov+omit_tfhd_offset", kH264, kAac},
                    Recipe{"moof.mp4", kAvc + "-movflags frag_keyframe+empty_moov+default_base_moof", kH264, kAac},
                    Recipe{"mpeg2.mp4", "-c:v mpeg2video -c:a libmp3lame", kMpeg2Video, kMpegAudio},
                    Recipe{"mpeg4.mov", "-c:v mpeg4 -bf 2 -c:a aac", kMpeg4Video, kAac},
                    Recipe{"mjpeg.mp4", "-c:v mjpeg -q:v 31 -c:a aac", kMjpeg, kAac},
                    Recipe{"phone.3gp", "-c:v h263 -c:a libopencore_amrnb -ar 8000 -b:a 12200", kH263, kSpeech},
                    Recipe{"mpeg4.avi", "-c:v mpeg4 -bf 2 -c:a libmp3lame", kMpeg4Video, kMpegAudio},
                    Recipe{"mjpeg.avi", "-c:v mjpeg -q:v 31 -c:a pcm_s16le -ar 8000", kMjpeg, kPcm},
                    Recipe{"h264.avi", "-c:v libx264 -preset veryfast -c:a ac3", kH264, kAc3},
                    Recipe{"h263.avi", "-c:v h263 -c:a aac", kH263, kAac},
                    // WAVE_FORMAT_EXTENSIBLE, IEEE_FLOAT and MPEG in the stream format
                    Recipe{"surround.avi", "-c:v mjpeg -q:v 31 -ac 6 -c:a pcm_s24le", kMjpeg, kPcm},
                    Recipe{"float.avi", "-c:v mjpeg -q:v 31 -c:a pcm_f32le", kMjpeg, kPcm},
                    Recipe{"layer2.avi", "-c:v mjpeg -q:v 31 -c:a mp2", kMjpeg, kMpegAudio}),
    [](const auto& recipe) {
        return recipe.param.name.substr(0, recipe.param.name.find('.')) + std::to_string(recipe.index);
    });

TEST(Mp4Splitter, TracksReadInTurnFromWholeOrCutFilesGiveTheFilesSamples) {
    const TempDir dir;
    for (const std::string options : {"-c:v mpeg4 -c:a pcm_s16le -ar 8000", "-c:v mpeg4 -c:a aac"}) {
        ffmpeg(kInputs + options + " -movflags faststart " + dir / "a.mov");
        const Bytes bytes = read_file(dir / "a.mov");
        const std::vector<Unit> expected[] = {judged_units(dir / "a.mov", 0), judged_units(dir / "a.mov", 1)};
        // Audio samples lie in pairs, back to back, between the pictures: some cuts fall between the two.
        std::vector<size_t> cuts = {bytes.size()};
        for (size_t cut = bytes.size() / 2; cut < bytes.size(); cut += 149) cuts.push_back(cut);
        for (const size_t cut : cuts) {
            OpenFile file(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)), false);
            ASSERT_EQ(file.status, Status::kOk);
            size_t read[2] = {};
            for (bool more = true; more;) {
                more = false;
                for (const uint32_t track : {0u, 1u}) {
                    for (int i = 0; i < (track ? 7 : 1); ++i) {
                        MediaData lent;
                        Receiver received;
                        MediaData& out = cut % 2 ? lent : received;
                        if (file->LockNextData(&out, track) != Status::kOk) break;
                        more = true;
                        ASSERT_LT(read[track], expected[track].size());
                        const Unit& unit = expected[track][read[track]++];
                        ASSERT_LE(unit.end, cut) << options;
                        ASSERT_TRUE(std::ranges::equal(out.Data(), unit.bytes)) << options << " " << read[track];
                    }
                }
            }
            for (const uint32_t track : {0u, 1u}) {
                const size_t whole =
                    std::ranges::count_if(expected[track], [&](const Unit& u) { return u.end <= cut; });
                EXPECT_EQ(read[track], whole) << options << ", cut at " << cut << ", track " << track;
            }
        }
    }
}

/// Keeps the memory that the splitter hands over, in place of a copy, and hands back what it kept before, as a buffer
/// that nobody holds any longer does; or, `keeping_all`, keeps all and hands back none.
class Keeper : public MediaData {
public:
    explicit Keeper(bool keeping_all) : keeping_all_(keeping_all) {}

    using MediaData::ReceiveBytes;
    bool ReceiveBytes(UnclearedMemory& memory, size_t size) override {
        ++handed_over;
        if (memory.bytes.get() == handed_back_ && memory.capacity == handed_back_capacity_) ++filled_again;
        kept_.push_back(std::exchange(memory, {}));
        if (!keeping_all_ && kept_.size() > 1) {
            memory = std::move(kept_.front());
            kept_.erase(kept_.begin());
        }
        handed_back_ = memory.bytes.get();
        handed_back_capacity_ = memory.capacity;
        SetBuffer(kept_.back().bytes.get(), size);
        SetDataSize(size);
        return true;
    }

    size_t handed_over = 0;
    size_t filled_again = 0;  ///< Of the memory that came back, as it was handed back

private:
    bool keeping_all_;
    std::vector<UnclearedMemory> kept_;
    const uint8_t* handed_back_ = nullptr;
    size_t handed_back_capacity_ = 0;
};

TEST(Mp4Splitter, SoundBehindAPictureIsReadWithItAndEachSampleComesWhole) {
    const TempDir dir;
    const std::string path = dir / "a.mp4";
    ffmpeg(kInputs + "-c:v mpeg4 -q:v 2 -c:a aac -movflags faststart " + path);
    const Bytes bytes = read_file(path);
    const std::vector<Unit> expected[] = {judged_units(path, 0), judged_units(path, 1)};

    // A job asks for the sound that lies right behind a picture before the picture, as its times are earlier.
    std::vector<std::pair<size_t, std::pair<uint32_t, size_t>>> by_place;
    for (const uint32_t track : {0u, 1u})
        for (size_t i = 0; i < expected[track].size(); ++i) by_place.push_back({expected[track][i].end, {track, i}});
    std::ranges::sort(by_place);
    const auto start = [&](size_t n) {
        const auto [track, i] = by_place[n].second;
        return expected[track][i].end - expected[track][i].bytes.size();
    };
    std::vector<std::pair<uint32_t, size_t>> order;
    size_t behind_tenth = 0;  ///< Where the sound behind the tenth picture begins.
    for (size_t n = 0, pictures = 0; n < by_place.size();) {
        size_t after = n + 1;
        while (by_place[n].second.first == 0 && after < by_place.size() && by_place[after].second.first == 1 &&
               start(after) == by_place[after - 1].first)
            ++after;
        if (by_place[n].second.first == 0 && ++pictures == 10 && after > n + 1) behind_tenth = start(n + 1);
        for (size_t k = n + 1; k < after; ++k) order.push_back(by_place[k].second);
        order.push_back(by_place[n].second);
        n = after;
    }
    ASSERT_GT(behind_tenth, 0u) << "no sound lies right behind the tenth picture";

    // Cuts fall inside the first sound frame behind the tenth picture: one before the file is opened, which ends the
    // tracks there, one after, which fails the sample that straddles it and all behind it.
    enum class Case { kWhole, kCutBefore, kCutAfter, kSeekBack };
    for (const Case kind : {Case::kWhole, Case::kCutBefore, Case::kCutAfter, Case::kSeekBack}) {
        for (const int receiver : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(kind) << ", receiver " << receiver);
            const size_t cut = kind == Case::kCutBefore || kind == Case::kCutAfter ? behind_tenth + 5 : bytes.size();
            OpenFile file(Bytes(bytes.begin(),
                                bytes.begin() + static_cast<ptrdiff_t>(kind == Case::kCutBefore ? cut : bytes.size())),
                          false);
            ASSERT_EQ(file.status, Status::kOk);
            if (kind == Case::kCutAfter) file.reader().cut(cut);
            const size_t index_reads = file.reader().reads();
            std::optional<Status> ended[2];
            Keeper keepers[] = {Keeper(receiver == 3), Keeper(receiver == 3)};
            /// What the splitter lent each track last, which stays as it is until that track asks again.
            std::optional<std::pair<std::span<const uint8_t>, size_t>> lent_last[2];
            bool sought = false;
            for (size_t step = 0; step < order.size(); ++step) {
                const auto [track, i] = order[step];
                if (ended[track]) continue;
                for (const uint32_t other : {0u, 1u}) {
                    if (!lent_last[other]) continue;
                    const auto [lent_bytes, n] = *lent_last[other];
                    ASSERT_TRUE(std::ranges::equal(lent_bytes, expected[other][n].bytes))
                        << "track " << other << ", sample " << n << " before step " << step;
                }
                MediaData lent;
                Receiver filled;
                MediaData& out = receiver == 0   ? lent
                                 : receiver == 1 ? static_cast<MediaData&>(filled)
                                                 : keepers[track];
                out.Reset();
                if (const Status status = file->LockNextData(&out, track); status != Status::kOk) {
                    ended[track] = status;
                    ASSERT_GT(expected[track][i].end, cut) << "track " << track << ", sample " << i;
                    continue;
                }
                ASSERT_LE(expected[track][i].end, cut);
                ASSERT_TRUE(std::ranges::equal(out.Data(), expected[track][i].bytes))
                    << "track " << track << ", sample " << i;
                if (receiver == 0) lent_last[track] = {out.Data(), i};
                // Back to the start, once, while the picture in front of the sound just delivered waits.
                if (kind == Case::kSeekBack && !sought && track == 1 && expected[track][i].end > behind_tenth) {
                    ASSERT_EQ(file->SeekTime(0), Status::kOk);
                    sought = true;
                    step = static_cast<size_t>(-1);
                    lent_last[0] = lent_last[1] = std::nullopt;
                }
            }
            for (const uint32_t track : {0u, 1u}) {
                MediaData after;
                if (!ended[track]) ended[track] = file->LockNextData(&after, track);
            }
            const Status end = kind == Case::kCutAfter ? Status::kFailed : Status::kEndOfStream;
            EXPECT_EQ(ended[0], end);
            EXPECT_EQ(ended[1], end);
            if (kind == Case::kWhole) {
                EXPECT_LE(file.reader().reads() - index_reads, expected[0].size() + 1) << "a read for each picture";
                // Pictures grow and shrink, so memory handed back fills again where it is large enough.
                if (receiver == 2) {
                    EXPECT_GT(keepers[0].handed_over, expected[0].size() / 2);
                    EXPECT_GT(keepers[0].filled_again, keepers[0].handed_over / 2) << "of " << keepers[0].handed_over;
                }
            }
        }
    }
}

TEST(Mp4Splitter, TimesPassThirtyTwoBits) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=32x32:r=2:d=15 -c:v libx264 -bf 0 -video_track_timescale 400000000 " +
           dir / "a.mp4");
    EXPECT_DOUBLE_EQ(OpenFile(dir / "a.mp4").read(0).back().time, 14.5);
}

TEST(Mp4Splitter, PcmArrivesAsInWaveFiles) {
    const TempDir dir;
    for (const auto& [codec, format] : {std::pair{"pcm_s16be", "s16le"}, {"pcm_s16le", "s16le"}, {"pcm_s8", "u8"}}) {
        ffmpeg(kInputs + "-vn -ac 2 -c:a " + codec + " " + dir / "a.mov");
        EXPECT_TRUE(OpenFile(dir / "a.mov").read_joined(0) == ffmpeg("-i " + dir / "a.mov" + " -f " + format + " -"));
    }
}

TEST(Mp4Splitter, SeeksToKeyPicturesAndPlaysThemBackwards) {
    const TempDir dir;
    ffmpeg(kInputs + "-c:v mpeg4 -g 10 -c:a aac " + dir / "a.mp4");
    OpenFile file(dir / "a.mp4");
    ASSERT_EQ(file->SeekTime(1.0), Status::kOk);
    EXPECT_DOUBLE_EQ(file.read(0).front().time, 0.8);
    EXPECT_NEAR(file.read(1).front().time, 0.79, 0.011);

    file->SeekTime(1.0);
    ASSERT_EQ(file->SetRate(-1.5), Status::kOk);
    EXPECT_EQ(file.read(0).size(), 3u);
    EXPECT_TRUE(file.read(1).empty());

    file->SetRate(1);
    file->SeekTime(5.0);
    EXPECT_TRUE(file.read(0).empty() && file.read(1).empty());
}

// A track fragment that damage spoilt costs no more than its own samples, and neither it nor a cut is an error.
TEST(Mp4Splitter, NeitherADamagedTrackFragmentNorACutFileIsAnError) {
    const TempDir dir;
    ffmpeg(kInputs + kAvc + "-movflags frag_keyframe+empty_moov " + dir / "a.mp4");
    Bytes bytes = read_file(dir / "a.mp4");
    const auto last_run = std::ranges::find_end(bytes, std::string_view("trun")).begin();

    OpenFile cut(Bytes(bytes.begin(), last_run), false);
    EXPECT_EQ(cut.read(0).size(), 25u);
    EXPECT_EQ(cut.status, Status::kEndOfStream);

    store_be<uint32_t>(&last_run[8], UINT32_MAX);  // sample_count
    OpenFile damaged(bytes, false);
    EXPECT_GE(damaged.read(0).size(), 25u);
    EXPECT_EQ(damaged.status, Status::kEndOfStream);
}

/// A box around the parts, one after the other.
Bytes box(std::string_view type, std::vector<Bytes> parts) {
    ByteWriter out;
    out.be32(0);
    out.text(type);
    for (const Bytes& part : parts) out.append(part);
    out.patch_be(0, out.size(), 4);
    return out.release();
}

Bytes be32s(std::initializer_list<uint32_t> values) {
    ByteWriter out;
    for (const uint32_t value : values) out.be32(value);
    return out.release();
}

constexpr uint32_t kMany = 0xffffffff;

/// One track of 16-bit stereo at 48 kHz with the given sample tables, then `data` in "mdat", whose payload starts
/// at byte `kDataOffset`; with fragment defaults, then a movie fragment.
constexpr uint32_t kDataOffset = 1024;
Bytes hand_made_mp4(std::initializer_list<Bytes> tables, const Bytes& fragment = {}) {
    const Bytes sound_entry = box("twos", {Bytes(8), be32s({0, 0, 0x00020010, 0, 48000u << 16})});
    std::vector<Bytes> sample_table = {box("stsd", {be32s({0, 1}), sound_entry})};
    sample_table.insert(sample_table.end(), tables);
    const Bytes movie = box(
        "moov", {box("mvhd", {be32s({0, 0, 0, 1000, 0})}),
                 box("trak", {box("tkhd", {be32s({0, 0, 0, 1})}),
                              box("mdia", {box("mdhd", {be32s({0, 0, 0, 48000, 0})}),
                                           box("minf", {box("smhd", {be32s({0, 0})}), box("stbl", sample_table)})})}),
                 fragment.empty() ? Bytes{} : box("mvex", {box("trex", {be32s({0, 1, 1, 1024, 8, 0})})})});
    Bytes file = movie;
    file.resize(kDataOffset - 8);
    const Bytes free = box("free", {Bytes(kDataOffset - 8 - movie.size() - 8)});
    std::ranges::copy(free, file.begin() + static_cast<ptrdiff_t>(movie.size()));
    const Bytes data = box("mdat", {Bytes(4096, 0x55)});
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), fragment.begin(), fragment.end());
    return file;
}

/// Chunk offsets, each at the start of the media data.
Bytes chunks_at_data(uint32_t count) {
    ByteWriter out;
    out.be32(0);
    out.be32(count);
    for (uint32_t i = 0; i < count; ++i) out.be32(kDataOffset);
    return box("stco", {out.release()});
}

/// Four samples of 8 bytes, one to a chunk, side by side: where a flipped bit changed the size that they share, the
/// chunks tell it, where the track was refused as damaged.
TEST(Mp4Splitter, ASharedSampleSizeThatAFlippedBitChangedIsToldByTheChunks) {
    const Bytes offsets =
        box("stco", {be32s({0, 4, kDataOffset, kDataOffset + 8, kDataOffset + 16, kDataOffset + 24})});
    for (const uint32_t size : {8u, 8u ^ 1, 8u ^ 16, 8u ^ 256, 8u ^ 0x80000000}) {
        SCOPED_TRACE(size);
        OpenFile file(hand_made_mp4({box("stts", {be32s({0, 1, 4, 1024})}), box("stsc", {be32s({0, 1, 1, 1, 1})}),
                                     box("stsz", {be32s({0, size, 4})}), offsets}),
                      false);
        EXPECT_EQ(file.status, Status::kOk);
        const std::vector<Unit> units = file.status == Status::kOk ? file.read(0) : std::vector<Unit>{};
        EXPECT_EQ(units.size(), 4u);
        for (const Unit& unit : units) EXPECT_EQ(unit.bytes.size(), 8u);
    }
}

TEST(Mp4Splitter, TablesThatDeclareMoreThanTheFileHoldsTakeNoMoreMemoryThanItJustifies) {
    const Bytes one_chunk = box("stsc", {be32s({0, 1, 1, kMany, 1})});
    const Bytes short_chunks = box("stsc", {be32s({0, 1, 1, 100, 1})});
    const Bytes eight_byte_samples = box("stsz", {be32s({0, 8, kMany})});
    const struct Case {
        const char* name;
        Bytes file;
        bool opens;
    } cases[] = {
        // A table's count beyond its box counts the entries that the box holds.
        {"sync samples beyond their box",
         hand_made_mp4({box("stts", {be32s({0, 1, kMany, 1024})}), one_chunk, eight_byte_samples, chunks_at_data(1),
                        box("stss", {be32s({0, kMany, 1})})}),
         true},
        {"sizes beyond their box",
         hand_made_mp4({box("stts", {be32s({0, 1, kMany, 1024})}), one_chunk, box("stsz", {be32s({0, 0, kMany, 8})}),
                        chunks_at_data(1)}),
         true},
        {"chunks beyond their box",
         hand_made_mp4({box("stts", {be32s({0, 1, kMany, 1024})}), one_chunk, eight_byte_samples,
                        box("stco", {be32s({0, kMany, kDataOffset})})}),
         true},
        {"samples of one size in chunks that overlap",
         hand_made_mp4(
             {box("stts", {be32s({0, 1, kMany, 1024})}), short_chunks, eight_byte_samples, chunks_at_data(64)}),
         true},
        {"frames of sound in chunks that overlap",
         hand_made_mp4({box("stts", {be32s({0, 1, kMany, 1})}), short_chunks, box("stsz", {be32s({0, 1, kMany})}),
                        chunks_at_data(64)}),
         true},
        {"fragment samples without fields of their own",
         hand_made_mp4({box("stts", {be32s({0, 0})}), box("stsc", {be32s({0, 0})}), box("stsz", {be32s({0, 0, 0})}),
                        box("stco", {be32s({0, 0})})},
                       box("moof", {box("traf", {box("tfhd", {be32s({0, 1})}), box("trun", {be32s({1, kMany, 8})})})})),
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        largest_allocation = 0;
        OpenFile file(test.file, false);
        ASSERT_EQ(file.status == Status::kOk, test.opens) << static_cast<int>(file.status);
        if (test.opens) {
            const std::vector<Unit> units = file.read(0);
            EXPECT_FALSE(units.empty());
            EXPECT_LE(units.size(), test.file.size() / 8);
        }
        EXPECT_LT(largest_allocation, 64 * test.file.size());
    }
}

// The sizes table lists every sample of a track, so its index is made at that size: grown by doubling, it took up to
// twice the memory, and left the copies that it outgrew behind. The compact form holds two sizes of 4 bits in a byte.
TEST(Mp4Splitter, TheIndexOfATrackIsMadeAtTheSizeOfItsTables) {
    constexpr uint32_t kSamples = 600;
    largest_allocation = 0;
    OpenFile file(
        hand_made_mp4({box("stts", {be32s({0, 1, kSamples, 1024})}), box("stsc", {be32s({0, 1, 1, kSamples, 1})}),
                       box("stz2", {be32s({0, 4, kSamples}), Bytes(kSamples / 2, 0x44)}), chunks_at_data(1)}),
        false);
    ASSERT_EQ(file.status, Status::kOk);
    EXPECT_LE(largest_allocation, kSamples * sizeof(IndexEntry));
    EXPECT_EQ(file.read(0).size(), kSamples);
}

// The opening reads a track's first sample to describe it, as the interlacing of H.264 or the header of MPEG audio; the
// memory goes with the description, where it kept a key picture to the end of every job.
TEST(Mp4Splitter, AnOpenedFileHoldsNoCopyOfItsFirstPicture) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=1280x720:r=25:d=0.2,noise=alls=100:allf=t -c:v libx264 -qp 0 " + dir / "a.mp4");
    Bytes file = read_file(dir / "a.mp4");
    const auto in_use = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    const size_t before = in_use();
    OpenFile opened(std::move(file), false);
    ASSERT_EQ(opened.status, Status::kOk);
    const size_t held = in_use() - before;
    const std::vector<Unit> units = opened.read(0);
    ASSERT_FALSE(units.empty());
    EXPECT_LT(held, units[0].bytes.size() / 2);
}

/// A movie box that the file seems to end in is read only as far as its boxes are whole: a damaged size in front of
/// the media costs no copy of them. The movie box ends where its boxes reach the media data, which it can't hold.
TEST(Mp4Splitter, AMovieBoxThatClaimsMoreThanTheFileIsNotReadToItsEnd) {
    Bytes file = hand_made_mp4({box("stts", {be32s({0, 1, 1, 1024})}), box("stsc", {be32s({0, 1, 1, 1, 1})}),
                                box("stsz", {be32s({0, 8, 1})}), chunks_at_data(1)});
    const Bytes media = box("mdat", {Bytes(8 << 20)});
    file.insert(file.end(), media.begin(), media.end());
    const uint32_t claimed = static_cast<uint32_t>(file.size()) + 100;
    std::ranges::copy(be32s({claimed}), file.begin());
    largest_allocation = 0;
    const OpenFile opened(std::move(file), false);
    EXPECT_EQ(opened.status, Status::kOk);
    EXPECT_LT(largest_allocation, size_t{1} << 20);
}

TEST(AviSplitter, AFrameLargerThanTheBlockSizeStillLastsOneUnit) {
    const TempDir dir;
    ffmpeg(kInputs + "-c:v rawvideo -vtag IYUV -c:a libmp3lame -ar 32000 -b:a 320k " + dir / "a.avi");
    OpenFile file(dir / "a.avi");
    EXPECT_EQ(file.info->tracks[0]->video()->color_format, ColorFormat::kYuv420);
    EXPECT_TRUE(file.read_joined(0) == ffmpeg_decode_video(dir / "a.avi"));
    EXPECT_NEAR(file.read(1)[50].time, 50 * 1152 / 32000.0, 1e-9);
}

Bytes chunk(std::string_view id, std::initializer_list<Bytes> parts) {
    ByteWriter data, out;
    for (const Bytes& part : parts) data.append(part);
    out.text(id.substr(0, 4));
    out.le32(data.size() + id.size() - 4);
    out.text(id.substr(4));
    out.append(data.bytes());
    return out.release();
}

Bytes words(std::initializer_list<uint32_t> values) {
    ByteWriter out;
    for (const uint32_t value : values) out.le32(value);
    return out.release();
}

/// The header list of a file of bottom-up pictures of 1x2 pixels that start at unit 5, with `index` in the stream's.
Bytes picture_header_list(const Bytes& index) {
    const uint32_t vids = byte_swapped(fourcc("vids")), dib = byte_swapped(fourcc("DIB "));
    const Bytes stream = chunk("LISTstrl", {chunk("strh", {words({vids, dib, 0, 0, 0, 1, 10, 5, 2, 0, 0, 0, 0, 0})}),
                                            chunk("strf", {words({40, 1, 2, 32 << 16 | 1, 0, 0, 0, 0, 0, 0})}), index});
    return chunk("LISThdrl", {chunk("avih", {words({0, 0, 0, 0, 2, 0, 1, 0, 1, 2, 0, 0, 0, 0})}), stream});
}

/// Two such pictures behind a super index whose entry points at `target`.
Bytes open_dml_file(std::string_view target) {
    const auto build = [](uint32_t index_at, uint32_t index_size, uint32_t picture_at) {
        const Bytes super_index = chunk("indx", {words({4, 1, 0, 0, 0, 0, index_at, 0, index_size, 2})});
        const Bytes index = chunk("ix00", {words({1 << 24 | 2, 2, 0, picture_at, 0, 0, 8, 8, 24, 0x80000008})});
        return chunk("RIFFAVI ",
                     {picture_header_list(super_index),
                      chunk("LISTmovi", {chunk("00db", {words({1, 2})}), chunk("00db", {words({3, 4})}), index})});
    };
    const Bytes draft = build(0, 0, 0);
    const auto offset_of = [&](std::string_view id) { return std::ranges::search(draft, id).begin() - draft.begin(); };
    return build(offset_of(target), 48, offset_of("00db"));
}

TEST(AviSplitter, FollowsAnOpenDmlIndexButNotIntoItself) {
    OpenFile file(open_dml_file("ix00"), true);
    ASSERT_EQ(file.status, Status::kOk);
    EXPECT_EQ(file.info->tracks[0]->video()->color_format, ColorFormat::kBgr32);
    const std::vector<Unit> units = file.read(0);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].key && !units[1].key);
    EXPECT_DOUBLE_EQ(units[1].time, 0.6);
    EXPECT_EQ(units[1].bytes, words({4, 3}));
}

/// An OpenDML index that damage spoilt, as one whose entry points at itself, gives way to the walk of the chunks, which
/// finds both pictures, where it failed the file or lost a picture without a word.
TEST(AviSplitter, ADamagedOpenDmlIndexGivesWayToTheWalkOfTheChunks) {
    const Bytes whole = open_dml_file("ix00");
    const auto at = [&](std::string_view id) { return std::ranges::search(whole, id).begin() - whole.begin(); };
    const auto index = at("ix00") + 8;
    const struct {
        const char* damage;
        Bytes file;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"the super index points at itself", open_dml_file("indx"), [](Bytes&) {}},
        {"the super index points at a picture", open_dml_file("00db"), [](Bytes&) {}},
        {"entries of four words", whole, [&](Bytes& file) { file[index] = 4; }},
        {"an index of indexes", whole, [&](Bytes& file) { file[index + 3] = 0; }},
        {"the base offset 8 bytes on", whole, [&](Bytes& file) { file[index + 12] += 8; }},
        {"one entry in use of two", whole, [&](Bytes& file) { file[index + 4] = 1; }},
        {"a first chunk of 16 bytes", whole, [&](Bytes& file) { file[index + 28] = 16; }},
    };
    for (const auto& [damage, file, spoil] : cases) {
        SCOPED_TRACE(damage);
        Bytes spoilt = file;
        spoil(spoilt);
        OpenFile opened(std::move(spoilt), true);
        EXPECT_EQ(opened.status, Status::kOk);
        const std::vector<Unit> units = opened.status == Status::kOk ? opened.read(0) : std::vector<Unit>{};
        EXPECT_EQ(units.size(), 2u);
        if (units.size() != 2) continue;
        EXPECT_DOUBLE_EQ(units[1].time, 0.6);
        EXPECT_EQ(units[0].bytes, words({2, 1}));
        EXPECT_EQ(units[1].bytes, words({4, 3}));
    }
}

/// The second of two pictures without an index stands in a form of OpenDML ("AVIX") behind the first form, which a
/// writer that gave it the size of the file, or damage, may have made take it in: it is read either way, where it was
/// lost without a word.
TEST(AviSplitter, ReadsTheFormsOfOpenDmlThatTheFirstFormsSizeTakesIn) {
    const Bytes first = chunk(
        "RIFFAVI ", {picture_header_list(chunk("JUNK", {})), chunk("LISTmovi", {chunk("00db", {words({1, 2})})})});
    const Bytes second = chunk("RIFFAVIX", {chunk("LISTmovi", {chunk("00db", {words({3, 4})})})});
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    for (const bool taken_in : {false, true}) {
        SCOPED_TRACE(taken_in ? "taken in" : "behind");
        Bytes file = whole;
        if (taken_in) std::ranges::copy(words({static_cast<uint32_t>(file.size() - 8)}), file.begin() + 4);
        OpenFile opened(std::move(file), true);
        ASSERT_EQ(opened.status, Status::kOk);
        const std::vector<Unit> units = opened.read(0);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_DOUBLE_EQ(units[1].time, 0.6);
        EXPECT_EQ(units[1].bytes, words({4, 3}));
    }
}

TEST(AviSplitter, WalksTheChunksWhenTheFileEndsBeforeItsIndex) {
    const Bytes whole = open_dml_file("ix00");
    const auto index = std::ranges::search(whole, std::string_view("ix00")).begin();
    for (const auto end : {index, index + 20}) {
        OpenFile file(Bytes(whole.begin(), end), true);
        ASSERT_EQ(file.status, Status::kOk);
        const std::vector<Unit> units = file.read(0);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_TRUE(units[0].key && units[1].key);  // Uncompressed pictures stand alone.
        EXPECT_DOUBLE_EQ(units[1].time, 0.6);
        EXPECT_EQ(units[1].bytes, words({4, 3}));
    }
}

/// An AVI file of MPEG-4 video, with an index, whose first VOP waits two empty chunks for a packed chunk of a P-VOP
/// and a B-VOP, behind which `b_chunks` chunks each begin with a B-VOP; and where the second of those begins.
std::pair<Bytes, size_t> late_packed_avi(const Bytes& first_vop, int b_chunks) {
    const Bytes p_vop = {0, 0, 1, 0xB6, 0x40, 0, 0, 0}, b_vop = {0, 0, 1, 0xB6, 0x80, 0, 0, 0};
    std::vector<Bytes> pictures = {first_vop, {}, {}, p_vop};
    pictures.back().insert(pictures.back().end(), b_vop.begin(), b_vop.end());
    pictures.insert(pictures.end(), static_cast<size_t>(b_chunks), b_vop);
    ByteWriter movi, index;
    movi.text("movi");
    size_t second_b_chunk = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        index.text("00dc");
        index.append(words(
            {n == 0 ? 0x10u : 0u, static_cast<uint32_t>(movi.size()), static_cast<uint32_t>(pictures[n].size())}));
        if (n == 5) second_b_chunk = movi.size();
        movi.append(chunk("00dc", {pictures[n]}));
    }
    const uint32_t vids = byte_swapped(fourcc("vids")), xvid = byte_swapped(fourcc("XVID"));
    const auto count = static_cast<uint32_t>(pictures.size());
    const Bytes header = chunk(
        "LISThdrl", {chunk("avih", {words({40000, 0, 0, 0x10, count, 0, 1, 0, 64, 48, 0, 0, 0, 0})}),
                     chunk("LISTstrl", {chunk("strh", {words({vids, xvid, 0, 0, 0, 1, 25, 0, count, 0, 0, 0, 0, 0})}),
                                        chunk("strf", {words({40, 64, 48, 24 << 16 | 1, xvid, 0, 0, 0, 0, 0})})})});
    const Bytes file = chunk("RIFFAVI ", {header, chunk("LIST", {movi.release()}), chunk("idx1", {index.release()})});
    return {file, static_cast<size_t>(std::ranges::search(file, std::string_view("movi")).begin() - file.begin()) +
                      second_b_chunk};
}

// Where the first VOP waits for a packed chunk, as many of the empty chunks go as the B-VOPs held back, which the
// chunks behind the packed one tell too: at open, those are read only until they have told as many as there are
// empty chunks, here one.
TEST(AviSplitter, OpensLatePackedVideoReadingOnlyTheChunksThatPlaceItsFirstVop) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.04 -c:v mpeg4 -f m4v " + dir / "first.m4v");
    Bytes first_vop = read_file(dir / "first.m4v");
    first_vop.resize(first_vop.size() + first_vop.size() % 2);
    const auto [file, second_b_chunk] = late_packed_avi(first_vop, 200);
    const auto index = static_cast<size_t>(std::ranges::search(file, std::string_view("idx1")).begin() - file.begin());
    OpenFile opened(file, true);
    ASSERT_EQ(opened.status, Status::kOk);
    EXPECT_EQ(opened.reader().given_from(second_b_chunk) - opened.reader().given_from(index), 0u);
}

/// MPEG audio at a constant rate as AVI writers store it: a chunk holds any number of bytes, here half a second
/// first and then a few frames' worth, so that frames begin and end within chunks.
TEST(AviSplitter, SoundAtAConstantRateComesFrameByFrameWithTheTimeOfEach) {
    constexpr int kRate = 44100, kBytesPerSecond = 16000;
    constexpr double kFrameSeconds = 1152.0 / kRate;
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=44100:d=2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 " +
           dir / "in.mp3");
    const Bytes stream = read_file(dir / "in.mp3");
    std::vector<Bytes> frames;
    std::vector<size_t> offsets;
    std::istringstream sizes(ffprobe("-show_entries packet=size -of default=nw=1:nk=1 " + dir / "in.mp3"));
    size_t at = 0;
    for (size_t size = 0; sizes >> size; at += size) {
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        offsets.push_back(at);
    }
    ASSERT_EQ(at, stream.size());

    constexpr size_t kFirstChunk = kBytesPerSecond / 2, kChunk = 1000;
    ByteWriter movi;
    for (size_t start = 0, size = kFirstChunk; start < stream.size(); start += size, size = kChunk) {
        const size_t end = std::min(start + size, stream.size());
        movi.append(chunk("00wb", {Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                         stream.begin() + static_cast<std::ptrdiff_t>(end))}));
    }
    const uint32_t auds = byte_swapped(fourcc("auds"));
    const Bytes file =
        chunk("RIFFAVI ",
              {chunk("LISThdrl",
                     {chunk("avih", {words({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})}),
                      chunk("LISTstrl", {chunk("strh", {words({auds, 0, 0, 0, 0, 1, kBytesPerSecond, 0,
                                                               static_cast<uint32_t>(stream.size()), 0, 0, 1, 0, 0})}),
                                         chunk("strf", {words({1 << 16 | 0x55, kRate, kBytesPerSecond, 1, 0})})})}),
               chunk("LISTmovi", {Bytes(movi.bytes().begin(), movi.bytes().end())})});

    OpenFile whole(file, true);
    ASSERT_EQ(whole.status, Status::kOk);
    const std::vector<Unit> units = whole.read(0);
    ASSERT_EQ(units.size(), frames.size());
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(units[i].bytes == frames[i]) << "frame " << i;
        ASSERT_NEAR(units[i].time, i * kFrameSeconds, 1e-6) << "frame " << i;
    }

    // A seek lands in the chunk that plays two frames before then, so that the frame playing then, which may begin in
    // an earlier chunk, comes behind a whole one. The first whole frame of that chunk comes first, timed as from the
    // start.
    for (const double seek : {0.3, 0.75, 1.2}) {
        SCOPED_TRACE(seek);
        const auto seek_byte = static_cast<size_t>((seek - 2 * kFrameSeconds) * kBytesPerSecond);
        const size_t chunk_start = seek_byte < kFirstChunk ? 0 : seek_byte - (seek_byte - kFirstChunk) % kChunk;
        const auto number = static_cast<size_t>(std::ranges::lower_bound(offsets, chunk_start) - offsets.begin());
        OpenFile sought(file, true);
        ASSERT_EQ(sought->SeekTime(seek), Status::kOk);
        const std::vector<Unit> after = sought.read(0);
        ASSERT_EQ(after.size(), frames.size() - number);
        for (size_t i = 0; i < after.size(); ++i) {
            ASSERT_TRUE(after[i].bytes == frames[number + i]) << "frame " << number + i;
            ASSERT_NEAR(after[i].time, (number + i) * kFrameSeconds, 1e-6) << "frame " << number + i;
        }
    }

    // Trick play gives no sound; back at the plain rate, it goes on from where it stood.
    OpenFile played(file, true);
    MediaData out;
    ASSERT_EQ(played->SetRate(2), Status::kOk);
    EXPECT_EQ(played->LockNextData(&out, 0), Status::kEndOfStream);
    ASSERT_EQ(played->SetRate(1), Status::kOk);
    ASSERT_EQ(played->LockNextData(&out, 0), Status::kOk);
    EXPECT_TRUE(Bytes(out.Data().begin(), out.Data().end()) == frames[0]);
}

/// The headers of an interlaced MPEG-2 picture, coded as a frame or as the fields of one (ISO/IEC 13818-2 6.2.3),
/// behind which a slice start code stands for the picture data.
struct Mpeg2Picture {
    char type;
    int temporal_reference;
    bool fields;
    size_t slice_bytes = 1;
    size_t user_data_bytes = 0;  ///< In front of the picture header
};

Bytes mpeg2_sample(const Mpeg2Picture& picture, bool first) {
    BitWriter bits;
    const auto start_code = [&](uint32_t code) { bits.write(0x100 | code, 32); };
    if (first) {
        start_code(0xB3);  // sequence_header: 176x144, 4:3, 25 frames a second
        for (const auto& [value, width] :
             {std::pair{176, 12}, {144, 12}, {2, 4}, {3, 4}, {0x3FFFF, 18}, {1, 1}, {112, 10}, {0, 3}})
            bits.write(static_cast<uint32_t>(value), width);
        start_code(0xB5);  // sequence_extension: Main@Main, interlaced, 4:2:0
        for (const auto& [value, width] : {std::pair{1, 4}, {0x48, 8}, {0, 1}, {1, 2}, {0, 16}, {1, 1}, {0, 16}})
            bits.write(static_cast<uint32_t>(value), width);
    }
    if (picture.type == 'I') {
        start_code(0xB8);  // group_of_pictures_header, open
        bits.write(1 << 12, 25);
        bits.write(0, 2);
        bits.align();
    }
    if (picture.user_data_bytes > 0) {
        start_code(0xB2);  // user_data
        for (size_t i = 0; i < picture.user_data_bytes; ++i) bits.write(0xFF, 8);
    }
    const int coding_type = picture.type == 'I' ? 1 : picture.type == 'P' ? 2 : 3;
    for (const int structure : picture.fields ? std::vector{1, 2} : std::vector{3}) {
        start_code(0x00);  // picture_header
        bits.write(static_cast<uint32_t>(picture.temporal_reference), 10);
        bits.write(static_cast<uint32_t>(coding_type), 3);
        bits.write(0xFFFF, 16);
        for (int direction = 1; direction < coding_type; ++direction) bits.write(7, 4);
        bits.write(0, 1);
        bits.align();
        start_code(0xB5);  // picture_coding_extension
        bits.write(8, 4);
        bits.write(0xFFFF, 16);
        bits.write(0, 2);
        bits.write(static_cast<uint32_t>(structure), 2);
        bits.write(structure == 3 ? 1 : 0, 1);  // top_field_first
        bits.write(0, 9);
        bits.align();
        start_code(0x01);
        for (size_t i = 0; i < picture.slice_bytes; ++i) bits.write(0xFF, 8);
    }
    bits.align();
    return bits.to_vector();
}

// Decoding times alone, in an MP4 track of interlaced MPEG-2 coded as fields, one frame to a sample, or as frames and
// fields by turns: the presentation times follow the temporal references, whichever way each frame is coded. Samples
// large and small are told alike, those whose headers stand behind a long run of user data too.
TEST(Mp4Splitter, MpegVideoCodedAsFramesAndFieldsIsShownByItsTemporalReferences) {
    const std::vector<Mpeg2Picture> mixed = {
        {'I', 2, false}, {'B', 0, true},  {'B', 1, true}, {'P', 5, true}, {'B', 3, true},
        {'B', 4, false}, {'P', 8, false}, {'B', 6, true}, {'B', 7, true},
    };
    std::vector<Mpeg2Picture> fields = mixed;
    for (Mpeg2Picture& picture : fields) picture.fields = true;
    std::vector<Mpeg2Picture> large = mixed;
    for (size_t n = 0; n < large.size(); ++n) {
        large[n].slice_bytes = n % 3 == 1 ? 50000 : 3000;
        large[n].user_data_bytes = n % 4 == 3 ? 2000 : 0;
    }
    constexpr double kFramePeriod = 0.04;
    for (const std::vector<Mpeg2Picture>& pictures : {mixed, fields, large}) {
        Bytes file;
        TrackIndex index;
        for (size_t n = 0; n < pictures.size(); ++n) {
            const Bytes sample = mpeg2_sample(pictures[n], n == 0);
            index.Add({.offset = file.size(),
                       .presentation_time = kFramePeriod * static_cast<double>(n),
                       .size = static_cast<uint32_t>(sample.size())});
            file.insert(file.end(), sample.begin(), sample.end());
        }
        mp4::TrackBox track;
        track.kind = mp4::MediaKind::kVideo;
        track.entry.object_type = mp4::ObjectType::kMpeg2VideoMain;
        MemoryReader reader(file);
        const ByteSpan first_sample = ByteSpan(file).first(index.entries().front().size);
        EXPECT_NEAR(mp4::time_pictures_by_headers(track, first_sample, reader, index).lead, kFramePeriod, 1e-9);
        for (size_t n = 0; n < pictures.size(); ++n) {
            const IndexEntry& entry = index.entries()[n];
            EXPECT_NEAR(entry.presentation_time, kFramePeriod * (pictures[n].temporal_reference + 1), 1e-9) << n;
            EXPECT_NEAR(entry.decode_time, kFramePeriod * static_cast<double>(n), 1e-9) << n;
        }
    }
}

/// Two sound tracks of one entry each, as a damaged index gives them: the entry of track 1 lies past the end of the
/// file, where its offset and size add up, modulo 2^64, to the offset of track 0's entry.
class WrappedIndex : public IndexSplitter {
    Status ReadIndex() override {
        for (const IndexEntry& entry : {IndexEntry{.offset = 32, .presentation_time = 0, .size = 16},
                                        IndexEntry{.offset = ~uint64_t{0} - 15, .presentation_time = 0, .size = 48}}) {
            Track& track = tracks_.emplace_back(Track{std::make_unique<TrackInfo>()});
            track.info->SetType(TrackType::kPcm);
            track.index.Add(entry);
            track.index.First();
        }
        return Status::kOk;
    }
};

// An entry that runs past the end of the file ends its own track, and no other.
TEST(IndexSplitter, AnEntryWhoseEndWrapsAroundLeavesTheOtherTracksSamples) {
    Bytes file(64);
    for (size_t n = 0; n < file.size(); ++n) file[n] = static_cast<uint8_t>(n);
    MemoryReader reader(file);
    WrappedIndex splitter;
    SplitterParams params;
    params.reader = &reader;
    ASSERT_EQ(splitter.Init(&params), Status::kOk);
    MediaData out;
    ASSERT_EQ(splitter.LockNextData(&out, 0), Status::kOk);
    EXPECT_EQ(Bytes(out.Data().begin(), out.Data().end()), Bytes(file.begin() + 32, file.begin() + 48));
    EXPECT_EQ(splitter.LockNextData(&out, 1), Status::kEndOfStream);
}

// A seek enters a group of MPEG video at its I picture, and the B pictures decoded after it but shown before it predict
// from the group before, which the reader doesn't give: it passes them over. Read from its start, the file gives every
// picture.
TEST(AviSplitter, ASeekIntoAnOpenGroupPassesOverItsLeadingBPictures) {
    const TempDir dir;
    const std::string path = dir / "open.avi";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 12 " + path);
    const auto is = [](mpeg2::PictureCodingType type) {
        return [type](const Unit& unit) {
            const auto header = mpeg2::find_picture_header(unit.bytes);
            return header && header->picture_coding_type == type;
        };
    };
    OpenFile whole(path);
    const std::vector<Unit> all = whole.read(0);
    ASSERT_EQ(all.size(), 50u);
    const auto second_group = std::find_if(all.begin() + 1, all.end(), is(mpeg2::PictureCodingType::kI));
    ASSERT_NE(second_group, all.end());
    const auto after_leading = std::find_if_not(second_group + 1, all.end(), is(mpeg2::PictureCodingType::kB));
    ASSERT_GE(after_leading - second_group, 3) << "the group is open, with two B pictures in front of its I picture";

    OpenFile sought(path);
    ASSERT_EQ(sought->SeekTime(second_group->time + 0.2), Status::kOk);
    const std::vector<Unit> read = sought.read(0);
    ASSERT_EQ(read.size(), static_cast<size_t>(1 + (all.end() - after_leading)));
    EXPECT_TRUE(read.front().bytes == second_group->bytes);
    for (size_t i = 1; i < read.size(); ++i)
        EXPECT_TRUE(read[i].bytes == after_leading[static_cast<std::ptrdiff_t>(i - 1)].bytes) << i;
}

}  // namespace
}  // namespace kvx
