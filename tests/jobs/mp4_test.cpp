#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "jobs/support/job.h"
#include "jobs/support/sample_entries.h"
#include "primitives/bitstream/byte_order.h"
#include "support/files.h"
#include "support/quality.h"

namespace jobs {
namespace {

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 ";
const std::string kAvc = "-c:v libx264 -preset veryfast -bf 2 -g 12 ";
/// Fragments that each open with a key picture, behind a movie box of no samples (ISO/IEC 14496-12 8.8).
const std::string kFragments = "-movflags +frag_keyframe+empty_moov";

std::string whole_timeline(const std::string& path) {
    return path.ends_with(".mp4") ? "-ignore_editlist 1 " : "";
}

Bytes pictures(const std::string& path) {
    const CommandResult result = run_ffmpeg(whole_timeline(path) + "-i " + path + " -an -vsync 0 -f rawvideo -");
    EXPECT_TRUE(result.silent_success()) << result.messages;
    return result.output;
}

std::string packets(const std::string& path, const std::string& stream, const std::string& fields) {
    return ffprobe(whole_timeline(path) + "-select_streams " + stream +
                   " -show_data_hash crc32 -show_entries packet=" + fields + " -of default=nw=1:nk=1 " + path);
}

ptrdiff_t offset_of(std::string_view text, const Bytes& bytes) {
    return std::ranges::search(bytes, text).begin() - bytes.begin();
}

/// The boxes of a file, opened down to the sample table of its tracks (ISO/IEC 14496-12).
struct Box {
    std::string type;
    Bytes payload;  ///< Of a box that isn't opened
    std::vector<Box> children;

    Box& operator[](const std::string& wanted) { return *std::ranges::find(children, wanted, &Box::type); }
    bool has(const std::string& wanted) const { return std::ranges::count(children, wanted, &Box::type) > 0; }
};

uint32_t be32(std::span<const uint8_t> bytes, size_t at) {
    return kvx::load_be<uint32_t>(&bytes[at]);
}

void append_be32(Bytes& bytes, uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<Box> boxes_of(std::span<const uint8_t> bytes) {
    std::vector<Box> boxes;
    for (size_t at = 0; at + 8 <= bytes.size(); at += be32(bytes, at)) {
        Box& box = boxes.emplace_back(Box{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8)});
        const auto payload = bytes.subspan(at + 8, be32(bytes, at) - 8);
        if (std::string_view("moov trak mdia minf stbl").find(box.type) != std::string_view::npos)
            box.children = boxes_of(payload);
        else
            box.payload.assign(payload.begin(), payload.end());
    }
    return boxes;
}

Bytes bytes_of(const std::vector<Box>& boxes) {
    Bytes bytes;
    for (const Box& box : boxes) {
        const Bytes payload = box.children.empty() ? box.payload : bytes_of(box.children);
        append_be32(bytes, static_cast<uint32_t>(payload.size() + 8));
        bytes.insert(bytes.end(), box.type.begin(), box.type.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

/// A file of `kFragments`: the pictures are track 1, the sound track 2.
std::string fragmented_file(const TempDir& dir, const std::string& name = "fragmented.mp4",
                            const std::string& movie_flags = "") {
    const std::string path = dir / name;
    ffmpeg(kInputs + kAvc + "-c:a aac " + kFragments + movie_flags + " " + path);
    return path;
}

/// A full box of a track fragment: where its type lies, and its flags.
struct FragmentBox {
    size_t at;
    uint32_t flags;
};

/// Each box of `type` in the track fragments of a file, in order: the header `tfhd` or a box behind it, of the track
/// `track`, or of every track for 0.
std::vector<FragmentBox> fragment_boxes(const Bytes& bytes, std::string_view type, uint32_t track = 0) {
    std::vector<FragmentBox> boxes;
    for (auto box = bytes.begin();
         (box = std::search(box + 1, bytes.end(), type.begin(), type.end())) != bytes.end();) {
        // The header opens the track fragment and names the track behind its version and flags.
        const auto header = std::find_end(bytes.begin(), box + 4, "tfhd", "tfhd" + 4);
        if (header == box + 4 || (track != 0 && be32(bytes, static_cast<size_t>(header - bytes.begin()) + 8) != track))
            continue;
        const auto at = static_cast<size_t>(box - bytes.begin());
        boxes.push_back({at, be32(bytes, at + 4) & 0xFFFFFF});
    }
    return boxes;
}

/// Where a field of the `sample`th entry of a track run of `flags` (8.8.8) lies from the run's type: behind its version
/// and flags, its count, and the data offset (0x1) and first sample's flags (0x4) where it has them, each entry holds
/// 4 bytes for each of the duration (0x100), size (0x200), flags (0x400) and composition offset (0x800) that it has.
size_t run_field(uint32_t flags, size_t sample, uint32_t field) {
    const size_t entries = 12 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
    const auto fields = [&](uint32_t mask) { return static_cast<size_t>(4 * std::popcount(flags & mask)); };
    return entries + sample * fields(0xF00) + fields(0xF00 & (field - 1));
}

/// Appends the entries of `more` to the table `box`, whose entries of `entry_size` bytes follow the count at
/// `count_at`, with `change(entry)` applied to each.
void append_entries(Box& box, const Box& more, size_t count_at, size_t entry_size, const auto& change) {
    const uint32_t count = be32(box.payload, count_at), more_count = be32(more.payload, count_at);
    Bytes payload(box.payload.begin(), box.payload.begin() + static_cast<ptrdiff_t>(count_at));
    append_be32(payload, count + more_count);
    payload.insert(payload.end(), box.payload.begin() + static_cast<ptrdiff_t>(count_at + 4), box.payload.end());
    for (uint32_t entry = 0; entry < more_count; ++entry) {
        Bytes bytes(more.payload.begin() + static_cast<ptrdiff_t>(count_at + 4 + entry * entry_size),
                    more.payload.begin() + static_cast<ptrdiff_t>(count_at + 4 + (entry + 1) * entry_size));
        change(bytes);
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    box.payload = payload;
}

/// One video track that plays the samples of `first` and then those of `second`, each with its own sample entry
/// (8.5.2), as a camera writes when its parameter sets change. Both are files of one track, with the media data before
/// the movie box.
Bytes with_two_sample_entries(const Bytes& first, const Bytes& second) {
    Box file{.children = boxes_of(first)}, other{.children = boxes_of(second)};
    Box& table = file["moov"]["trak"]["mdia"]["minf"]["stbl"];
    Box& more = other["moov"]["trak"]["mdia"]["minf"]["stbl"];
    const uint32_t samples = be32(table["stsz"].payload, 8), chunks = be32(table["stco"].payload, 4);
    const auto media_start = [](const Bytes& bytes) { return static_cast<uint32_t>(offset_of("mdat", bytes) + 4); };
    const uint32_t shift =
        media_start(first) + static_cast<uint32_t>(file["mdat"].payload.size()) - media_start(second);
    const auto add = [](uint32_t amount) {
        return [amount](Bytes& entry) {
            const uint32_t value = be32(entry, 0) + amount;
            for (int byte = 0; byte < 4; ++byte) entry[byte] = static_cast<uint8_t>(value >> (24 - 8 * byte));
        };
    };
    // The entry box itself is the one entry of the second "stsd".
    const uint32_t entry_size = be32(more["stsd"].payload, 8);
    append_entries(table["stsd"], more["stsd"], 4, entry_size, [](Bytes&) {});
    append_entries(table["stts"], more["stts"], 4, 8, [](Bytes&) {});
    // Without a sync sample table, every sample of a part is one.
    if (table.has("stss")) append_entries(table["stss"], more["stss"], 4, 4, add(samples));
    append_entries(table["stsz"], more["stsz"], 8, 4, [](Bytes&) {});
    append_entries(table["stco"], more["stco"], 4, 4, add(shift));
    append_entries(table["stsc"], more["stsc"], 4, 12, [&](Bytes& entry) {
        add(chunks)(entry);
        entry.resize(8);
        append_be32(entry, 2);  // sample_description_index
    });
    for (Box& box : file["moov"]["trak"].children)
        if (box.type == "edts") box.type = "free";  // it would end the track with the first file
    Bytes& media = file["mdat"].payload;
    media.insert(media.end(), other["mdat"].payload.begin(), other["mdat"].payload.end());
    return bytes_of(file.children);
}

TEST(Mp4Jobs, CopiesKeepPicturesSoundAndKeyFlags) {
    for (const auto& [codecs, from] : {std::pair{kAvc + "-c:a aac", "in.mp4"},
                                       {"-c:v mpeg4 -bf 2 -c:a libmp3lame", "in.mp4"},
                                       {"-c:v mpeg2video -bf 2 -c:a aac", "in.mp4"},
                                       {"-c:v mpeg1video -c:a mp2", "in.mpg"},
                                       {"-c:v mjpeg -c:a aac", "in.avi"},
                                       {kAvc + "-c:a aac", "in.ts"},
                                       {"-c:v mpeg2video -bf 2 -c:a mp2", "in.ts"}}) {
        SCOPED_TRACE(codecs + " from " + from);
        const TempDir dir;
        const std::string input = dir / from, output = dir / "out.mp4", again = dir / "again.mp4";
        ffmpeg(kInputs + codecs + " " + input);
        ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess);
        EXPECT_TRUE(pictures(output) == pictures(input));
        // The judge has two decoders for layer II and chooses by container.
        EXPECT_LE(max_error(ffmpeg_decode_audio(output, whole_timeline(output)),
                            ffmpeg_decode_audio(input, whole_timeline(input))),
                  codecs.ends_with("mp2") ? 1 : 0);
        EXPECT_EQ(packets(output, "v", "flags"), packets(input, "v", "flags"));

        ASSERT_EQ(run(file_socket(output), file_socket(again, copies())), kSuccess);
        EXPECT_EQ(packets(again, "v", "pts_time,data_hash"), packets(output, "v", "pts_time,data_hash"));
        EXPECT_EQ(packets(again, "a", "pts_time,data_hash"), packets(output, "a", "pts_time,data_hash"));
    }
}

/// The numbers of the samples in the sync sample table of the file's first track; none where it has no table, which
/// makes every sample one (ISO/IEC 14496-12 8.6.2).
std::optional<std::vector<uint32_t>> sync_samples(const std::string& path) {
    Box file{.children = boxes_of(read_file(path))};
    Box& table = file["moov"]["trak"]["mdia"]["minf"]["stbl"];
    const auto stss = std::ranges::find(table.children, "stss", &Box::type);
    if (stss == table.children.end()) return std::nullopt;
    std::vector<uint32_t> numbers;
    for (uint32_t entry = 0; entry < be32(stss->payload, 4); ++entry)
        numbers.push_back(be32(stss->payload, 8 + 4 * entry));
    return numbers;
}

// Decoding may begin at the I picture of an open group that a recovery point announces, as it does at an IDR picture,
// and encoders mark both as key pictures. A copy that a seek starts in an open group has no IDR picture at all.
TEST(Mp4Jobs, TheKeyPicturesOfOpenGroupsAreSyncSamples) {
    const TempDir dir;
    const std::string in = dir / "in.mp4", copy = dir / "copy.mp4", cut = dir / "cut.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3 " + kAvc + "-x264-params open-gop=1 " + in);
    ASSERT_GT(sync_samples(in).value_or(std::vector<uint32_t>{}).size(), 1u);
    ASSERT_TRUE(transcode("--video copy " + in + " " + copy).silent_success());
    EXPECT_EQ(sync_samples(copy), sync_samples(in));
    ASSERT_TRUE(transcode("--seek 1.3 --video copy " + in + " " + cut).silent_success());
    const std::optional<std::vector<uint32_t>> cut_syncs = sync_samples(cut);
    ASSERT_TRUE(cut_syncs.has_value());
    EXPECT_THAT(*cut_syncs, testing::Contains(1u));
}

/// One picture a second for 10 s, in open groups of three whose I picture the pyramid's two B pictures go before, the
/// second of them a reference.
void make_open_groups_with_reference_b_pictures(const std::string& path) {
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=1:d=10 -c:v libx264 -bf 2 "
        "-x264-params open-gop=1:b-pyramid=normal:keyint=3:min-keyint=3:scenecut=0:ref=1 " +
        path);
}

// The B pictures behind the I picture of an open group are shown before it, and the second of two in a pyramid is a
// reference (nal_ref_idc 2). A copy that a seek starts at the I picture keeps that one, hidden or shown with the lead,
// so that frame_num runs on without a gap (H.264 7.4.3, where gaps_in_frame_num_value_allowed_flag is 0). The judge
// notes a gap from where its decoding starts ("Frame num gap 1 -1"), and any other as one that the stream has.
TEST(Mp4Jobs, ACopyThatSeeksIntoAnOpenGroupKeepsTheLeadingPicturesThatOthersReferTo) {
    const TempDir dir;
    const std::string in = dir / "in.mp4";
    make_open_groups_with_reference_b_pictures(in);
    const std::vector<std::string> whole = ffmpeg_picture_hashes_from(in, 4.5);
    ASSERT_FALSE(whole.empty());
    const std::regex gap_in_stream("Frame num gap [0-9]+ [0-9]+");
    for (const std::string& out : {dir / "out.mp4", dir / "out.ts"}) {
        SCOPED_TRACE(out);
        ASSERT_TRUE(transcode("--seek 4.5 --video copy " + in + " " + out).silent_success());
        const std::string log = run_ffmpeg("-v debug -threads 1 -i " + out + " -f null -").messages;
        EXPECT_FALSE(std::regex_search(log, gap_in_stream));
        // A transport stream can't hide the pictures from the key picture to the one on screen at the seek time.
        const std::vector<std::string> copied = pictures_decoded_silently(out, 176, 144);
        ASSERT_GE(copied.size(), whole.size());
        if (out.ends_with(".mp4")) {
            EXPECT_EQ(copied.size(), whole.size());
        }
        EXPECT_EQ(std::vector(copied.end() - static_cast<std::ptrdiff_t>(whole.size()), copied.end()), whole);
    }
}

// The I picture of an open group is a recovery point (H.264 D.2.8), and the P picture after it frees frames of the
// group before it by memory_management_control_operation 1. A copy that a seek starts at the I picture holds none of
// those, so no operation of it may name them (8.2.5.4.1): both decoders take every picture without a complaint, each
// the one that the whole file shows there, and an MP4 output presents them from the seek.
TEST(Mp4Jobs, ACopyThatSeeksToARecoveryPointNamesNoFrameBeforeIt) {
    const TempDir dir;
    const std::string in = dir / "in.mp4";
    for (const std::string groups : {"open-gop=1:keyint=25", "keyint=25"}) {
        SCOPED_TRACE(groups);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=6 -c:v libx264 -x264-params " + groups + " " + in);
        const std::vector<std::string> whole = ffmpeg_picture_hashes_from(in, 0);
        const size_t from_the_seek = ffmpeg_picture_hashes_from(in, 2.5).size();
        for (const std::string& out : {dir / "out.mp4", dir / "out.ts"}) {
            SCOPED_TRACE(out);
            ASSERT_TRUE(transcode("--force --seek 2.5 --video copy " + in + " " + out).silent_success());
            const std::vector<std::string> copied = pictures_decoded_silently(out, 176, 144);
            ASSERT_GE(copied.size(), from_the_seek);
            ASSERT_LE(copied.size(), whole.size());
            EXPECT_EQ(copied, std::vector(whole.end() - static_cast<std::ptrdiff_t>(copied.size()), whole.end()));
            if (out.ends_with(".mp4")) {
                EXPECT_EQ(copied.size(), from_the_seek);
            }
        }
    }
}

// A copy that a seek starts at the I picture of an open group keeps the reference B picture behind it, which is shown
// before it and predicts from the group before, which the copy lacks. The recovery point in front of the I picture
// says that this link is broken (H.264 D.2.8 broken_link_flag), so that a player shows nothing before it; the
// recovery points after it keep their own flags, as does a copy of the whole.
TEST(Mp4Jobs, ACopyThatSeeksToARecoveryPointMarksTheLinkBeforeItBroken) {
    const TempDir dir;
    const std::string in = dir / "in.mp4";
    make_open_groups_with_reference_b_pictures(in);
    const auto broken_links = [](const std::string& path) {
        const std::string log = run_ffmpeg("-v trace -i " + path + " -c copy -bsf:v trace_headers -f null -").messages;
        std::string flags;
        const std::regex flag(R"(\[AVBSFContext[^\]\n]*\] +[0-9]+ +broken_link_flag +[01] = ([01]))");
        for (auto match = std::sregex_iterator(log.begin(), log.end(), flag); match != std::sregex_iterator(); ++match)
            flags += (*match)[1].str();
        return flags;
    };
    const std::string whole = dir / "whole.ts";
    ASSERT_TRUE(transcode("--video copy " + in + " " + whole).silent_success());
    EXPECT_EQ(broken_links(whole), "000");
    for (const std::string& out : {dir / "out.mp4", dir / "out.ts", dir / "out.h264"}) {
        SCOPED_TRACE(out);
        ASSERT_TRUE(transcode("--seek 4.5 --video copy " + in + " " + out).silent_success());
        EXPECT_EQ(broken_links(out), "100");
    }
}

// Behind a recovery point that lies frames later, recovery_frame_cnt > 0 (H.264 D.2.8), an I picture is followed by
// pictures that decoding from it gets wrong: a player mustn't seek to it.
TEST(Mp4Jobs, AnIPictureWhoseRecoveryPointLiesLaterIsNoSyncSample) {
    const TempDir dir;
    const std::string in = dir / "in.h264", later = dir / "later.h264", copy = dir / "copy.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3 " + kAvc + "-x264-params open-gop=1 " + in);
    // Each recovery point with a payload of one byte, 1 e b cc 1 00 for a count of 0, becomes 010 e b cc 1, a count
    // of 1 with the same flags.
    Bytes bytes = read_file(in);
    constexpr uint8_t kRecoveryPointUnit[] = {0, 0, 1, 6, 6, 1};
    int rewritten = 0;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(kRecoveryPointUnit),
                                                    std::end(kRecoveryPointUnit))) != bytes.end();) {
        at += std::size(kRecoveryPointUnit);
        ASSERT_NE(at, bytes.end());
        ASSERT_EQ(*at & 0x84, 0x84);
        *at = static_cast<uint8_t>(0x40 | (*at >> 2 & 0x1F));
        ++rewritten;
    }
    ASSERT_GT(rewritten, 0);
    write_file(later, bytes);
    ASSERT_TRUE(transcode("--video copy " + later + " " + copy).silent_success());
    EXPECT_EQ(sync_samples(copy), std::vector<uint32_t>{1});
}

// A stream that refreshes its pictures gradually (x264's intra-refresh) has an IDR picture only at its start, and
// recovery points from which the pictures come right only frames later. A copy from one of those points has no sync
// sample at all, which the table must say: without it every sample is one, and a player seeking there shows nothing.
TEST(Mp4Jobs, AGraduallyRefreshedStreamWithoutIdrPicturesListsNoSyncSample) {
    const TempDir dir;
    const std::string in = dir / "in.h264", cut = dir / "cut.h264", copy = dir / "copy.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=4 -c:v libx264 -preset veryfast -x264-params "
        "intra-refresh=1:keyint=30 " +
        in);
    // The parameter sets in front of the first message, then all from the first recovery point on.
    const Bytes bytes = read_file(in);
    constexpr uint8_t kMessageUnit[] = {0, 0, 1, 6}, kRecoveryPointUnit[] = {0, 0, 1, 6, 6};
    const auto parameter_sets_end = std::ranges::search(bytes, kMessageUnit).begin();
    const auto recovery_point = std::ranges::search(bytes, kRecoveryPointUnit).begin();
    ASSERT_NE(recovery_point, bytes.end());
    Bytes from_recovery_point(bytes.begin(), parameter_sets_end);
    from_recovery_point.insert(from_recovery_point.end(), recovery_point, bytes.end());
    write_file(cut, from_recovery_point);

    ASSERT_TRUE(transcode("--video copy " + cut + " " + copy).silent_success());
    EXPECT_EQ(sync_samples(copy), std::vector<uint32_t>{});
    // A seek shows the pictures that playing from the start shows there.
    std::vector<std::string> played;
    for (const FrameListing::Row& row : ffmpeg_frame_listing("-i " + copy).rows) played.push_back(row.hash);
    std::vector<std::string> sought;
    for (const FrameListing::Row& row : ffmpeg_frame_listing("-ss 1.5 -i " + copy + " -frames:v 3").rows)
        sought.push_back(row.hash);
    ASSERT_EQ(sought.size(), 3u);
    EXPECT_NE(std::ranges::search(played, sought).begin(), played.end());
}

/// A disabled track is treated as if it were not present (ISO/IEC 14496-12 8.3.2): jobs pair the enabled one of its
/// kind by default, and a host that numbers the disabled one still gets it.
TEST(Mp4Jobs, ADisabledTrackIsPairedOnlyByNumber) {
    const TempDir dir;
    const std::string input = dir / "in.mp4", output = dir / "out.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=r=48000:d=1 -f lavfi -i sine=r=44100:d=1 "
        "-map 0 -map 1 -map 2 " +
        kAvc + "-c:a aac -disposition:a:0 0 -disposition:a:1 default " + input);
    const auto sound_rate = [&] {
        return ffprobe("-select_streams a -show_entries stream=sample_rate -of csv=p=0 " + output);
    };
    ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess);
    EXPECT_EQ(sound_rate(), "44100");

    const auto info = adopt(crv_create_media_info());
    info->setInputFile(toUtf16(input).c_str());
    const auto numbered = adopt(crv_create_media_socket_from_media_info(info.get()));
    ASSERT_TRUE(numbered);
    ASSERT_EQ(numbered->pins()->count(), 3);
    numbered->pins()->at(1)->setConnection(1);
    const Socket chosen = file_socket(output, {audio_of(StreamType::Unknown)});
    chosen->pins()->at(0)->setConnection(1);
    std::filesystem::remove(output);
    ASSERT_EQ(run(numbered, chosen), kSuccess);
    EXPECT_EQ(sound_rate(), "48000");
}

TEST(Mp4Jobs, Ac3TracksDecodeAsTheirSyncframesDo) {
    const TempDir dir;
    for (const std::string layout : {"mono", "stereo", "5.1"}) {
        SCOPED_TRACE(layout);
        const std::string mp4 = dir / (layout + ".mp4"), ac3 = dir / (layout + ".ac3");
        // Made in this order, the track has no edit list to take off the encoder's delay, which the syncframes keep.
        ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -af aformat=channel_layouts=" + layout + " -c:a ac3 " + ac3);
        ffmpeg("-i " + ac3 + " -c copy " + mp4);
        for (const std::string& file : {mp4, ac3})
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + file + " " + file + ".wav").silent_success());
        EXPECT_EQ(read_file(mp4 + ".wav"), read_file(ac3 + ".wav"));
        EXPECT_EQ(ffprobe("-show_entries stream=channels -of csv=p=0 " + mp4 + ".wav"),
                  ffprobe("-show_entries stream=channels -of csv=p=0 " + ac3 + ".wav"));
    }
}

// QuickTime writes sound descriptions of version 1, and of version 2 for rates beyond 16 bits, with the decoder
// configuration or the byte order inside a "wave" box, and names PCM of more than 16 bits in24, in32, fl32, fl64 or
// lpcm, unsigned 8-bit PCM raw, G.711 alaw and ulaw, and MPEG audio .mp2 and .mp3. AAC decodes as the same sound in an
// MP4 sample entry does, and PCM as the judge reads it.
TEST(Mp4Jobs, QuickTimeSoundDescriptionsOfEachVersionAreRead) {
    const TempDir dir;
    for (const std::string rate : {"44100", "96000"}) {
        SCOPED_TRACE(rate);
        const std::string mov = dir / (rate + ".mov"), mp4 = dir / (rate + ".mp4");
        ffmpeg("-f lavfi -i sine=r=" + rate + ":d=0.5 -c:a aac " + mov);
        ffmpeg("-i " + mov + " -c copy " + mp4);
        ASSERT_NE(read_file(mov), read_file(mp4));
        for (const std::string& file : {mov, mp4})
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + file + " " + file + ".wav").silent_success()) << file;
        EXPECT_EQ(read_file(mov + ".wav"), read_file(mp4 + ".wav"));
        // A version that damage changed, to 0 or to one that QuickTime never had, read the fields of another version
        // as boxes: the decoder configuration in the "wave" box was lost, and the sound refused.
        for (const uint16_t version : {0, 0x0101, 0xFF01}) {
            SCOPED_TRACE(version);
            Bytes damaged = read_file(mov);
            const auto entry = std::ranges::search(damaged, std::string_view("mp4a")).begin();
            kvx::store_be<uint16_t>(&*(entry + 12), version);
            const std::string input = dir.write("damaged.mov", damaged), output = dir / "damaged.wav";
            ASSERT_TRUE(transcode("--force --audio pcm,bits=16 " + input + " " + output).silent_success());
            EXPECT_EQ(read_file(output), read_file(mp4 + ".wav"));
        }
    }
    for (const std::string pcm :
         {"s24le -ar 48000", "s24be -ar 48000", "s32be -ar 48000", "s16le -ar 96000", "f32be -ar 48000", "f32le -ac 2",
          "f64be -ac 2", "u8 -ar 22050", "s8 -ar 48000", "alaw -ar 8000", "mulaw -ar 8000"}) {
        SCOPED_TRACE(pcm);
        const std::string mov = dir / "pcm.mov", wav = dir / "pcm.wav";
        std::filesystem::remove(wav);
        ffmpeg("-f lavfi -i sine=r=48000:d=0.5,volume=0.9 -c:a pcm_" + pcm + " " + mov);
        ASSERT_TRUE(transcode("--audio pcm " + mov + " " + wav).silent_success());
        EXPECT_TRUE(ffmpeg("-i " + wav + " -f s32le -") == ffmpeg("-i " + mov + " -f s32le -"));
    }
    // ".mp2" and ".mp3" entries: MPEG audio decoders may round apart, so the measure is the distance.
    for (const std::string codec : {"mp2", "libmp3lame"}) {
        SCOPED_TRACE(codec);
        const std::string mov = dir / (codec + ".mov"), wav = dir / (codec + ".wav");
        ffmpeg("-f lavfi -i sine=r=44100:d=0.5 -c:a " + codec + " " + mov);
        ASSERT_TRUE(transcode("--audio pcm " + mov + " " + wav).silent_success());
        // The judge plays on beyond the end of the edit, into the padding of the last frame.
        const std::vector<int16_t> theirs = ffmpeg_decode_audio(mov), ours = ffmpeg_decode_audio(wav);
        ASSERT_GE(theirs.size(), ours.size());
        EXPECT_GT(snr(std::span(theirs).first(ours.size()), ours), 60);
    }
}

TEST(Mp4Jobs, QuickTimeH263EntriesOfEitherSpellingAreRead) {
    constexpr size_t kQcifFrameSize = 176 * 144 * 3 / 2;
    const TempDir dir;
    const std::string written = dir / "h263.mov", yuv = dir / "out.yuv";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -c:v h263 " + written);
    const Bytes theirs = ffmpeg_decode_video(written);
    ASSERT_EQ(theirs.size(), 10 * kQcifFrameSize);
    // ffmpeg writes "h263"; other writers spell the entry "H263".
    Bytes file = read_file(written);
    const auto stsd = std::ranges::search(file, std::string_view("stsd"));
    ASSERT_FALSE(stsd.empty());
    // The tag, version and flags, the entry count and the entry's size come before its format.
    const auto entry = stsd.begin() + 16;
    ASSERT_TRUE(std::equal(entry, entry + 4, "h263"));
    for (const char* format : {"h263", "H263"}) {
        SCOPED_TRACE(format);
        std::ranges::copy(std::string_view(format), entry);
        const std::string mov = dir.write("in.mov", file);
        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + mov + " " + yuv).silent_success());
        const Bytes ours = read_file(yuv);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GT(support::worst_frame_psnr(theirs, ours, kQcifFrameSize), 40);
    }
}

// ffmpeg's MOV writer names the entries "m1v " and "m2v1"; editors and cameras name MPEG-2 video by its family and
// format, as "xd5c" for XDCAM HD422 1080i at 50 fields, "hdv3" for HDV 1080i at 50 or "xdva" for XDCAM EX 720p at 50.
TEST(Mp4Jobs, QuickTimeMpegVideoIsDecodedAndCopiedUnderEachEntryName) {
    constexpr size_t kFrameSize = 352 * 288 * 3 / 2;
    const TempDir dir;
    const std::string mov = dir / "in.mov", yuv = dir / "out.yuv", copy = dir / "copy.ts";
    for (const std::string coding : {"mpeg1video ", "mpeg2video ", "mpeg2video -tag:v xd5c ", "mpeg2video -tag:v hdv3 ",
                                     "mpeg2video -tag:v xdva "}) {
        SCOPED_TRACE(coding);
        ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=0.6 -bf 2 -c:v " + coding + mov);
        const Bytes theirs = ffmpeg_decode_video(mov);
        ASSERT_EQ(theirs.size(), 15 * kFrameSize);
        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + mov + " " + yuv).silent_success());
        const Bytes ours = read_file(yuv);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GT(support::worst_frame_psnr(theirs, ours, kFrameSize), 40);
        ASSERT_TRUE(transcode("--force --video copy " + mov + " " + copy).silent_success());
        EXPECT_TRUE(ffmpeg_decode_video(copy) == theirs);
    }
}

TEST(Mp4Jobs, ReencodedSoundHasItsOwnConfigurationAndNoHeaders) {
    const TempDir dir;
    ffmpeg(kInputs + "-vn -c:a aac " + dir / "in.mp4");
    ASSERT_TRUE(transcode("--audio aac,rate=32000 " + dir / "in.mp4" + " " + dir / "out.mp4").silent_success());
    EXPECT_EQ(ffprobe("-show_entries stream=sample_rate -of csv=p=0 " + dir / "out.mp4"), "32000");
    EXPECT_NEAR(ffmpeg_decode_audio(dir / "out.mp4").size() / 32000.0, 2.1, 0.1);
    EXPECT_EQ(packets(dir / "out.mp4", "a", "data -show_data").find("00000000: fff"), std::string::npos);
}

/// The file with the sample sizes of each track in the compact box "stz2" (8.7.3.3) in place of "stsz", in fields of 8
/// bits where every size fits them, else of 16. The media data comes before the movie box, so no chunk moves.
Bytes with_compact_sample_sizes(const Bytes& file) {
    Box root{.children = boxes_of(file)};
    for (Box& track : root["moov"].children) {
        if (track.type != "trak") continue;
        Box& sizes = track["mdia"]["minf"]["stbl"]["stsz"];
        const uint32_t count = be32(sizes.payload, 8);
        uint32_t largest = 0;
        for (uint32_t i = 0; i < count; ++i) largest = std::max(largest, be32(sizes.payload, 12 + 4 * i));
        EXPECT_EQ(be32(sizes.payload, 4), 0u);  // sample_size: each sample has its own
        EXPECT_LT(largest, 1u << 16);
        const int bits = largest < 256 ? 8 : 16;
        Bytes compact = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(bits)};  // version, flags, reserved, field_size
        append_be32(compact, count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t size = be32(sizes.payload, 12 + 4 * i);
            if (bits == 16) compact.push_back(static_cast<uint8_t>(size >> 8));
            compact.push_back(static_cast<uint8_t>(size));
        }
        sizes = Box{.type = "stz2", .payload = compact};
    }
    return bytes_of(root.children);
}

TEST(Mp4Jobs, CompactSampleSizesAreRead) {
    const TempDir dir;
    for (const std::string& recipe :
         {kInputs + kAvc + "-c:a aac", std::string("-f lavfi -i sine=r=8000:d=2 -c:a aac -b:a 8k")}) {
        SCOPED_TRACE(recipe);
        ffmpeg(recipe + " " + dir / "in.mp4");
        const std::string compact = dir.write("compact.mp4", with_compact_sample_sizes(read_file(dir / "in.mp4")));
        for (const std::string input : {"in.mp4", "compact.mp4"}) {
            const std::string copy = dir / ("copy-" + input);
            ASSERT_TRUE(transcode("--force --video copy --audio copy " + dir / input + " " + copy).silent_success())
                << input;
        }
        // The judge reads the same packets from both inputs, and from both copies.
        for (const std::string stream : {"v", "a"}) {
            EXPECT_EQ(packets(compact, stream, "data_hash"), packets(dir / "in.mp4", stream, "data_hash"));
            EXPECT_EQ(packets(dir / "copy-compact.mp4", stream, "data_hash,pts,duration"),
                      packets(dir / "copy-in.mp4", stream, "data_hash,pts,duration"));
        }
    }
}

TEST(Mp4Jobs, FastStartHoldsTheSamePacketsBehindTheIndex) {
    const TempDir dir, scratch;
    ffmpeg(kInputs + "-vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -qp 5 -c:a aac " + dir / "in.mp4");
    const auto write = [&](FallibleStream& stream, bool fast_start, bool temporary_file) {
        const Socket output = stream_socket(stream, StreamType::Mp4, copies());
        output->params()->addInt(Param::MuxerMp4FastStart, fast_start);
        output->params()->addInt(Param::MuxerMp4FastStartUseTempFile, temporary_file);
        const std::wstring folder(scratch.path().begin(), scratch.path().end());
        output->params()->addString(Param::MuxerMp4FastStartTempFileDirectory, folder.c_str());
        return run(file_socket(dir / "in.mp4"), output);
    };
    FallibleStream plain;
    ASSERT_EQ(write(plain, false, false), kSuccess);
    const Bytes expected = ffmpeg("-i " + dir.write("plain.mp4", plain.bytes) + " -c copy -f framecrc -");

    for (const bool temporary_file : {false, true}) {
        FallibleStream stream, failing;
        stream.seekable = !temporary_file;
        ASSERT_EQ(write(stream, true, temporary_file), kSuccess);
        EXPECT_EQ(offset_of("moov", stream.bytes), 28);
        EXPECT_TRUE(ffmpeg("-i " + dir.write("fast.mp4", stream.bytes) + " -c copy -f framecrc -") == expected);

        failing.write_budget = stream.bytes_written - 1;
        EXPECT_EQ(write(failing, true, temporary_file), codec_error(CodecError::StreamWrite));
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    }

    // A folder that can't hold the temporary file is named, as the parameter that the host got wrong.
    FallibleStream nowhere;
    const Socket output = stream_socket(nowhere, StreamType::Mp4, copies());
    output->params()->addInt(Param::MuxerMp4FastStart, 1);
    output->params()->addInt(Param::MuxerMp4FastStartUseTempFile, 1);
    const std::string missing = scratch / "missing";
    output->params()->addString(Param::MuxerMp4FastStartTempFileDirectory,
                                std::wstring(missing.begin(), missing.end()).c_str());
    EXPECT_TRUE(
        refused(run(file_socket(dir / "in.mp4"), output), codec_error(CodecError::InvalidParams),
                {"The folder " + missing + " that MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY names doesn't exist."}));
    const std::string file = dir / "in.mp4";
    output->params()->removeAt(output->params()->count() - 1);
    output->params()->addString(Param::MuxerMp4FastStartTempFileDirectory,
                                std::wstring(file.begin(), file.end()).c_str());
    const Outcome not_a_folder = run(file_socket(file), output);
    EXPECT_TRUE(refused(not_a_folder, codec_error(CodecError::InvalidParams),
                        {"MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY names " + file + ", which is a file"}));
}

/// Damage to judge-made files of H.264 pictures with B pictures and AAC sound. Each kind of file is made once for the
/// suite, with our whole copy of it, and the copy of each damaged version is held to the file or to that copy.
class Mp4Damage : public testing::Test {
protected:
    enum class Source { Mp4, Mov, MovWithTimecode, Fragmented };

    static void TearDownTestSuite() {
        made_.clear();
        wholes_.clear();
        files_.reset();
    }

    /// The judge's file.
    static const std::string& source_path(Source source) { return made(source).path; }
    static const Bytes& source_bytes(Source source) { return made(source).bytes; }
    /// Our copy of the whole file into a file of `extension`.
    static const std::string& whole_copy(Source source, const std::string& extension = ".mp4") {
        const auto [at, added] = wholes_.try_emplace({source, extension}, source_path(source) + ".whole" + extension);
        if (added) {
            const CommandResult result =
                transcode("--video copy --audio copy " + source_path(source) + " " + at->second);
            EXPECT_TRUE(result.silent_success()) << result.messages;
        }
        return at->second;
    }

    /// Our copy, into a file of `extension`, of `bytes`, a damaged version of the source's file.
    std::string copy_damaged(const Bytes& bytes, Source source = Source::Mp4,
                             const std::string& extension = ".mp4") const {
        const std::string container = std::filesystem::path(source_path(source)).extension().string();
        const std::string damaged = dir.write("damaged" + container, bytes), output = dir / ("copy" + extension);
        std::filesystem::remove(output);
        const CommandResult result = transcode("--video copy --audio copy " + damaged + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return output;
    }

    /// Expects a copy to hold every packet of our whole copy of the source, with its time and bytes.
    static void expect_whole(const std::string& copy, Source source, const std::string& extension = ".mp4") {
        for (const char* stream : {"v", "a"})
            EXPECT_EQ(packets(copy, stream, "pts_time,data_hash"),
                      packets(whole_copy(source, extension), stream, "pts_time,data_hash"))
                << stream;
    }

    /// What a job that wants only one stream keeps of a damaged file.
    enum class Kept { kBoth, kNone, kPictures, kSound };
    /// A damaged version of the MP4 file, and the refusal of a copy of both streams where it doesn't keep both.
    struct IndexDamage {
        std::string name;
        Bytes bytes;
        Kept kept;  ///< By a job that wants only that
        std::string refusal = {};
    };

    /// A file damaged where it indexes its media keeps what the index still describes. A track that its damage leaves
    /// unreadable costs only itself: a job that wants it fails with the cause, and one that wants the other track has
    /// all of it.
    void expect_damage_costs(std::span<const IndexDamage> cases) const {
        const std::string& input = source_path(Source::Mp4);
        const Bytes whole_pictures = pictures(input);
        const std::string whole_sound = packets(input, "a", "data_hash");
        const double seconds = ffmpeg_decode_audio(input).size() / 44100.0;
        for (const auto& [name, bytes, kept, refusal] : cases) {
            SCOPED_TRACE(name);
            const std::string damaged = dir.write("damaged.mp4", bytes), output = dir / "out.mp4";
            const CommandResult result = transcode("--video copy --audio copy " + damaged + " " + output);
            if (kept == Kept::kBoth) {
                EXPECT_TRUE(result.silent_success()) << result.messages;
                EXPECT_TRUE(pictures(output) == whole_pictures);
                EXPECT_EQ(packets(output, "a", "data_hash"), whole_sound);
                EXPECT_NEAR(probed_duration(probe(output).text(), "a"), seconds, 0.05);
                std::filesystem::remove(output);
                continue;
            }
            EXPECT_TRUE(refused(result, {refusal}, output));
            std::filesystem::remove(output);  // where a copy that should have been refused was written
            if (kept == Kept::kNone) continue;
            const CommandResult other =
                transcode((kept == Kept::kPictures ? "--video copy --audio none " : "--audio copy --video none ") +
                          damaged + " " + output);
            EXPECT_TRUE(other.silent_success()) << other.messages;
            if (!other.silent_success()) continue;
            if (kept == Kept::kPictures) {
                EXPECT_TRUE(pictures(output) == whole_pictures);
            } else {
                EXPECT_EQ(packets(output, "a", "data_hash"), whole_sound);
            }
            std::filesystem::remove(output);
        }
    }

    /// The MP4 file with the first box of `type`, which is of the pictures' track, spoilt by `spoil(bytes, at)`, `at`
    /// where it begins.
    static Bytes with_picture_box(const char* type, const std::function<void(Bytes&, size_t)>& spoil) {
        Bytes bytes = source_bytes(Source::Mp4);
        spoil(bytes, static_cast<size_t>(offset_of(type, bytes) - 4));
        return bytes;
    }

    /// The MP4 file with the sixth frame of its sound 32 MiB larger, beyond the end of the file.
    static Box with_sound_frame_beyond_the_end() {
        Box file{.children = boxes_of(source_bytes(Source::Mp4))};
        Box& sizes = file["moov"].children[2]["mdia"]["minf"]["stbl"]["stsz"];
        EXPECT_EQ(be32(sizes.payload, 4), 0u) << "sound of one sample size";
        sizes.payload[12 + 4 * 5] = 0x02;
        return file;
    }

    const TempDir dir;

private:
    struct Made {
        std::string path;
        Bytes bytes;
    };

    static const Made& made(Source source) {
        // The file of each source, and what the judge is asked for beyond the pictures and sound.
        const std::array<std::pair<std::string, std::string>, 4> sources = {{
            {"in.mp4", ""},
            {"in.mov", ""},
            {"timecode.mov", "-timecode 01:00:00:00 "},
            {"fragmented.mp4", kFragments + " "},
        }};
        if (!files_) files_ = std::make_unique<TempDir>();
        auto at = made_.find(source);
        if (at == made_.end()) {
            const auto& [file, options] = sources[static_cast<size_t>(source)];
            const std::string path = *files_ / file;
            ffmpeg(kInputs + kAvc + "-c:a aac " + options + path);
            at = made_.emplace(source, Made{path, read_file(path)}).first;
        }
        return at->second;
    }

    static inline std::unique_ptr<TempDir> files_;
    static inline std::map<Source, Made> made_;
    static inline std::map<std::pair<Source, std::string>, std::string> wholes_;
};

// A box of size 0 extends to the end of the file, as the last box in it may (ISO/IEC 14496-12 4.2), and within a box to
// the end of that: the movie box at the end of a file, the last track and its media box, and a movie box in front of
// the media data whose size damage cleared, which ends before them. Each was read as empty, and the file probed with
// no stream or a track of data unknown, where the judge plays it whole.
TEST_F(Mp4Damage, ABoxOfSizeZeroExtendsToTheEndOfWhatHoldsIt) {
    const std::string plain = source_path(Source::Mp4), fast = dir / "fast.mp4";
    ffmpeg("-i " + plain + " -c copy -movflags +faststart " + fast);
    const auto nth = [](const Bytes& bytes, std::string_view type, int n) {
        auto at = bytes.begin() - 1;
        for (int i = 0; i < n; ++i) at = std::search(at + 1, bytes.end(), type.begin(), type.end());
        return static_cast<size_t>(at - bytes.begin()) - 4;
    };
    struct Case {
        std::string name;
        std::string file;
        std::string type;
        int nth;
    };
    for (const auto& [name, file, type, n] : {Case{"movie box last", plain, "moov", 1},
                                              {"movie box before the media data", fast, "moov", 1},
                                              {"last track", plain, "trak", 2},
                                              {"media box of the last track", plain, "mdia", 2}}) {
        SCOPED_TRACE(name);
        Bytes bytes = read_file(file);
        const size_t at = nth(bytes, type, n);
        ASSERT_LT(at, bytes.size());
        kvx::store_be<uint32_t>(&bytes[at], 0);
        const std::string probed = probe(dir.write("open.mp4", bytes)).text();
        EXPECT_NEAR(probed_duration(probed, "v"), 2, 0.01) << probed;
        EXPECT_NEAR(probed_duration(probed, "a"), probed_duration(probe(file).text(), "a"), 0.001) << probed;
        const std::string copy = copy_damaged(bytes);
        EXPECT_EQ(packets(copy, "v", "pts_time,size"), packets(file, "v", "pts_time,size"));
        EXPECT_EQ(packets(copy, "a", "pts_time,size"), packets(file, "a", "pts_time,size"));
    }
}

/// Each movie fragment places its samples by its own offsets and decode times (ISO/IEC 14496-12 8.8), so a track
/// fragment that damage spoilt costs its own samples: flags of a run or of a header set all at once, and a decode time
/// box of size 0. The fragments behind it keep their
/// samples and times, where the job failed with "the media from there on can't be placed".
TEST_F(Mp4Damage, ATrackFragmentThatDamageSpoiltCostsItsOwnSamples) {
    const Bytes& file = source_bytes(Source::Fragmented);
    // One line for each packet: its time and a hash of its bytes.
    const auto lines = [](const std::string& path, const char* stream) {
        std::vector<std::string> split;
        std::istringstream in(ffprobe(whole_timeline(path) + "-select_streams " + stream +
                                      " -show_data_hash crc32 -show_entries packet=pts_time,data_hash -of csv=p=0 " +
                                      path));
        for (std::string line; std::getline(in, line);) split.push_back(line);
        return split;
    };
    const std::vector<FragmentBox> runs = fragment_boxes(file, "trun"), headers = fragment_boxes(file, "tfhd");
    ASSERT_GT(runs.size(), 5u);
    ASSERT_EQ(headers.size(), runs.size());
    // Of the third track fragment of the pictures, or of the sound: where each box's type begins.
    const struct {
        const char* name;
        std::function<void(uint8_t* box)> spoil;
        size_t at;
        const char* spoilt;  // the stream that loses the fragment
    } cases[] = {
        {"run flags all set", [](uint8_t* box) { std::fill_n(box + 5, 3, 0xFF); }, runs[4].at, "v"},
        {"header flags all set", [](uint8_t* box) { std::fill_n(box + 5, 3, 0xFF); }, headers[5].at, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = file;
        c.spoil(&bytes[c.at]);
        const std::string copy = copy_damaged(bytes, Source::Fragmented);
        for (const char* stream : {"v", "a"}) {
            const std::vector<std::string> kept = lines(copy, stream),
                                           all = lines(whole_copy(Source::Fragmented), stream);
            if (stream != std::string_view(c.spoilt)) {
                EXPECT_EQ(kept, all) << stream;
                continue;
            }
            // What is kept stands in the whole copy in order, with its times and bytes, and a fragment's worth is lost.
            EXPECT_LT(kept.size(), all.size());
            EXPECT_GT(kept.size(), all.size() / 2);
            auto next = all.begin();
            for (const std::string& packet : kept) next = std::find(next, all.end(), packet);
            EXPECT_NE(next, all.end());
        }
    }
}

/// A track run's flags name the fields of its entries, and its count how many (ISO/IEC 14496-12 8.8.8): where damage
/// changed a flag or the count, the fields no longer fill the box, and each is read from the wrong place. The run is
/// read by the flag or count under which they fill it and the samples' sizes end where the next run's data or the
/// media data does. A sound run that gained the first sample's flags lost its fragment, one that lost its sizes was
/// read as samples of the default size, pictures that lost the first sample's flags lost theirs, and a count with a
/// flipped bit lost its run or the samples behind the count; each is now copied whole. Pictures that lost their
/// composition offsets, which lie where each sample's flags would, behind its size, had the offsets read as flags:
/// they were presented in the order in which they are decoded.
TEST_F(Mp4Damage, ATrackRunWhoseFlagsOrCountDamageChangedIsReadByTheBoxThatItFills) {
    constexpr uint32_t kPictures = 1, kSound = 2, kFirstFlags = 0x4, kSizes = 0x200, kOffsets = 0x800;
    const Bytes& file = source_bytes(Source::Fragmented);
    const std::vector<FragmentBox> pictures = fragment_boxes(file, "trun", kPictures),
                                   sound = fragment_boxes(file, "trun", kSound);
    ASSERT_GT(pictures.size(), 2u);
    ASSERT_GT(sound.size(), 2u);
    ASSERT_TRUE(pictures[1].flags & kFirstFlags && pictures[1].flags & kOffsets);
    ASSERT_TRUE(!(sound[1].flags & kFirstFlags) && sound[1].flags & kSizes);
    const auto flags_of = [&](const FragmentBox& run, uint32_t flags) {
        Bytes bytes = file;
        kvx::store_be<uint32_t>(&bytes[run.at + 4], flags);
        return bytes;
    };
    const auto count_of = [&](const FragmentBox& run, const std::function<uint32_t(uint32_t)>& change) {
        Bytes bytes = file;
        kvx::store_be<uint32_t>(&bytes[run.at + 8], change(be32(file, run.at + 8)));
        return bytes;
    };
    const std::pair<std::string, Bytes> cases[] = {
        {"pictures without the first sample's flags", flags_of(pictures[1], pictures[1].flags & ~kFirstFlags)},
        {"pictures without composition offsets", flags_of(pictures[1], pictures[1].flags & ~kOffsets)},
        {"sound with the first sample's flags", flags_of(sound[1], sound[1].flags | kFirstFlags)},
        {"sound without sizes", flags_of(sound[1], sound[1].flags & ~kSizes)},
        {"pictures' count with its top bit", count_of(pictures[1], [](uint32_t n) { return n | 0x80000000; })},
        {"sound's count one more", count_of(sound[1], [](uint32_t n) { return n + 1; })},
        {"sound's count one less", count_of(sound[1], [](uint32_t n) { return n - 1; })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        expect_whole(copy_damaged(bytes, Source::Fragmented), Source::Fragmented);
    }
}

// A sample table damaged in its tables keeps what they still describe: a sample whose size points beyond the end of
// the file, or into the next chunk, costs no more than that sample's chunk, and counts, runs and durations that damage
// changed are read by what the tables hold.
TEST_F(Mp4Damage, DamageToTheSampleTablesCostsWhatTheyDescribe) {
    const Bytes& original = source_bytes(Source::Mp4);
    Box file = with_sound_frame_beyond_the_end();
    Bytes& sizes = file["moov"].children[2]["mdia"]["minf"]["stbl"]["stsz"].payload;
    const Bytes huge_sample = bytes_of(file.children);
    sizes[8] = 0x7F;  // a sample count that the table's size can't hold: the track was refused
    const Bytes huge_count = bytes_of(file.children);
    // Sample sizes with a flipped bit that still end within the media data: the first picture's, in a chunk that holds
    // the second too, and the first sound frame's, in a chunk of its own. Both run into the next chunk.
    Box enlarged{.children = boxes_of(original)};
    Box& picture_table = enlarged["moov"].children[1]["mdia"]["minf"]["stbl"];
    Box& sound_table = enlarged["moov"].children[2]["mdia"]["minf"]["stbl"];
    ASSERT_EQ(be32(picture_table["stsc"].payload, 12), 2u) << "two pictures in the first chunk";
    ASSERT_EQ(be32(sound_table["stsc"].payload, 12), 1u) << "a sound frame alone in the first chunk";
    for (Bytes* table : {&picture_table["stsz"].payload, &sound_table["stsz"].payload}) {
        const uint32_t first = be32(*table, 12), most = std::max(first, be32(*table, 16));
        kvx::store_be<uint32_t>(&(*table)[12], first | std::bit_ceil(most + 1));
    }
    const Bytes enlarged_within = bytes_of(enlarged.children);
    // Both samples of a chunk with a size each that a bit of its own enlarged: the first two pictures, and the second
    // and third sound frames, which the sound's second chunk holds.
    Box twice{.children = boxes_of(original)};
    Box& pictures_twice = twice["moov"].children[1]["mdia"]["minf"]["stbl"];
    Box& sound_twice = twice["moov"].children[2]["mdia"]["minf"]["stbl"];
    ASSERT_EQ(be32(sound_twice["stsc"].payload, 20), 2u);
    ASSERT_EQ(be32(sound_twice["stsc"].payload, 24), 2u) << "two sound frames in the second chunk";
    for (const auto& [table, first] :
         {std::pair{&pictures_twice["stsz"].payload, 0}, {&sound_twice["stsz"].payload, 1}}) {
        const size_t at = 12 + 4 * static_cast<size_t>(first);
        const uint32_t bit = std::bit_ceil(std::max(be32(*table, at), be32(*table, at + 4)) + 1);
        kvx::store_be<uint32_t>(&(*table)[at], be32(*table, at) | bit);
        kvx::store_be<uint32_t>(&(*table)[at + 4], be32(*table, at + 4) | 2 * bit);
    }
    const Bytes enlarged_twice = bytes_of(twice.children);
    // The same frames, the first with two bits set by a damaged byte and the second with a bit below them: the rest of
    // their chunk was lost with exit 0.
    Box several{.children = boxes_of(original)};
    Bytes& sizes_by_bytes = several["moov"].children[2]["mdia"]["minf"]["stbl"]["stsz"].payload;
    const uint32_t above = std::bit_ceil(std::max(be32(sizes_by_bytes, 16), be32(sizes_by_bytes, 20)) + 1);
    kvx::store_be<uint32_t>(&sizes_by_bytes[16], be32(sizes_by_bytes, 16) | 6 * above);
    kvx::store_be<uint32_t>(&sizes_by_bytes[20], be32(sizes_by_bytes, 20) | above);
    const Bytes enlarged_by_bytes = bytes_of(several.children);
    // The sound's second frame shrunk by damage, so that its chunks no longer lie side by side, and a later frame's
    // size enlarged by 100, which no flipped bit explains: the rest of its chunk was lost with exit 0.
    Box beside_shrunk{.children = boxes_of(original)};
    Bytes& shrunk_sizes = beside_shrunk["moov"].children[2]["mdia"]["minf"]["stbl"]["stsz"].payload;
    kvx::store_be<uint32_t>(&shrunk_sizes[12 + 4], be32(shrunk_sizes, 12 + 4) - 50);
    kvx::store_be<uint32_t>(&shrunk_sizes[12 + 4 * 20], be32(shrunk_sizes, 12 + 4 * 20) + 100);
    const Bytes enlarged_beside_shrunk = bytes_of(beside_shrunk.children);
    // A bit flipped in the pictures' first run of the sample-to-chunk table, 2 samples a chunk made 10, which can still
    // be right: 20 of 50 pictures were copied, with exit 0. And one in the sound's size for all samples, beside the
    // size of each: the track was refused as ending before its first sample.
    Box flipped_tables{.children = boxes_of(original)};
    flipped_tables["moov"].children[1]["mdia"]["minf"]["stbl"]["stsc"].payload[12 + 3] ^= 0x08;
    const Bytes flipped_run_count = bytes_of(flipped_tables.children);
    flipped_tables = Box{.children = boxes_of(original)};
    flipped_tables["moov"].children[2]["mdia"]["minf"]["stbl"]["stsz"].payload[4 + 2] ^= 0x10;
    const Bytes flipped_size_for_all = bytes_of(flipped_tables.children);
    // The pictures' first run of the sample-to-chunk table, of two samples, with a count of none.
    Box emptied{.children = boxes_of(original)};
    std::fill_n(emptied["moov"].children[1]["mdia"]["minf"]["stbl"]["stsc"].payload.begin() + 12, 4, 0);
    const Bytes empty_run = bytes_of(emptied.children);
    // The top bit flipped in the duration of the pictures' one run of the time-to-sample table, and of the sound's
    // first run, beside its short last sample: each sample would last 2^31 ticks more.
    Box long_lasting{.children = boxes_of(original)};
    for (const size_t track : {1, 2})
        long_lasting["moov"].children[track]["mdia"]["minf"]["stbl"]["stts"].payload[12] |= 0x80;
    const Bytes flipped_durations = bytes_of(long_lasting.children);
    // A size of the pictures' sample sizes that runs past their sample table, which their count mends but for a count
    // that damage changed too, and one of their sample descriptions, which the sizes of their entries mend.
    const auto with_picture_size = [&](std::string_view type, uint32_t more_samples = 0) {
        Bytes bytes = original;
        const auto at = static_cast<size_t>(offset_of(type, bytes) - 4);
        EXPECT_LT(at, static_cast<size_t>(offset_of("smhd", bytes))) << "the sound's track follows";
        kvx::store_be<uint32_t>(&bytes[at], 0x10000);
        if (more_samples) kvx::store_be<uint32_t>(&bytes[at + 16], be32(bytes, at + 16) + more_samples);
        return bytes;
    };
    const Bytes spoilt_table = with_picture_size("stsz"), spoilt_count = with_picture_size("stsz", 1),
                spoilt_descriptions = with_picture_size("stsd");
    // The size of a sample table's last box, the chunk offsets of the sound, with a flipped bit: it runs past its
    // table.
    Bytes oversized_last = original;
    const auto last_offsets = std::ranges::find_end(oversized_last, std::string_view("stco")).begin() - 4;
    ASSERT_LT(offset_of("smhd", oversized_last), last_offsets - oversized_last.begin()) << "of the sound";
    *last_offsets |= 0x80;
    // A bit flipped in a composition offset, which then moves its picture by hours.
    Bytes flipped_offset = original;
    const auto ctts = static_cast<size_t>(offset_of("ctts", flipped_offset));
    ASSERT_GT(be32(flipped_offset, ctts + 8), 3u);
    flipped_offset[ctts + 8 + 4 + 3 * 8 + 4] ^= 0x10;
    // A bit flipped in the count of samples per chunk of a run of the sound's sample-to-chunk table, which then puts
    // more samples in each of its chunks than the track has, beside the sample beyond the end: the chunks can't be
    // filled by the sizes.
    Bytes flipped_run = huge_sample;
    const auto stsc =
        static_cast<size_t>(std::ranges::find_end(flipped_run, std::string_view("stsc")).begin() - flipped_run.begin());
    ASSERT_LT(offset_of("smhd", flipped_run), static_cast<ptrdiff_t>(stsc)) << "of the sound";
    ASSERT_GE(be32(flipped_run, stsc + 8), 3u);
    flipped_run[stsc + 12 + 12 + 5] ^= 0x01;
    // A table of the pictures whose entry count a bit raised beyond the entries that its box holds, which lost the
    // track.
    const auto counted_beyond = [&](const char* type) {
        Box copy{.children = boxes_of(original)};
        Bytes& table = copy["moov"].children[1]["mdia"]["minf"]["stbl"][type].payload;
        kvx::store_be<uint32_t>(&table[4], be32(table, 4) | 0x10000);
        return bytes_of(copy.children);
    };
    // A time-to-sample table whose size runs into the table after it, and a table of sample sizes of none, its count 0.
    // A count that damage lowered below the sizes that the table holds counts them, as it does of the chunk offsets and
    // the composition offsets: the samples behind the count were lost with exit 0, and the times of the pictures behind
    // the offsets.
    const Bytes overlong_times = with_picture_box(
        "stts", [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], be32(bytes, at) + 1); });
    Box sizes_of_none{.children = boxes_of(original)};
    Bytes& no_sizes = sizes_of_none["moov"].children[1]["mdia"]["minf"]["stbl"]["stsz"].payload;
    no_sizes.resize(12);
    kvx::store_be<uint32_t>(&no_sizes[8], 0);
    const Bytes no_sample_sizes = bytes_of(sizes_of_none.children);
    const auto counted_short = [&](const char* type, size_t count_at) {
        return with_picture_box(type, [count_at](Bytes& bytes, size_t at) {
            kvx::store_be<uint32_t>(&bytes[at + count_at], be32(bytes, at + count_at) - 2);
        });
    };
    // Where the first box of a type begins, or the last, as a refusal names it.
    const auto at_of = [](std::string_view type, const Bytes& bytes, bool last = false) {
        const auto found = last ? std::ranges::find_end(bytes, type).begin() : std::ranges::search(bytes, type).begin();
        return std::to_string(found - bytes.begin() - 4);
    };
    using enum Kept;
    const IndexDamage cases[] = {
        {"a sample beyond the end", huge_sample, kBoth},
        {"samples that run into the next chunk", enlarged_within, kBoth},
        {"samples of one chunk that each run into the next", enlarged_twice, kBoth},
        {"samples of one chunk that run into the next, one by several bits", enlarged_by_bytes, kBoth},
        {"a run of the sample-to-chunk table of no samples", empty_run, kBoth},
        {"a run of the sample-to-chunk table whose count a bit raised", flipped_run_count, kBoth},
        {"a size for all samples beside the size of each", flipped_size_for_all, kBoth},
        {"durations of 2^31 ticks more", flipped_durations, kBoth},
        {"a time-to-sample table whose size runs into the next", overlong_times, kBoth},
        {"a table of sample sizes whose size runs past its table", spoilt_table, kBoth},
        {"a composition offset with a flipped bit", flipped_offset, kBoth},
        {"a run of the sample-to-chunk table and a sample size with a flipped bit each", flipped_run, kBoth},
        {"a last table whose size runs past the others", oversized_last, kBoth},
        {"composition offsets that count more than they hold", counted_beyond("ctts"), kBoth},
        {"sample sizes that count fewer than they hold", counted_short("stsz", 16), kBoth},
        {"sample sizes that count more than they hold", huge_count, kBoth},
        {"chunk offsets that count fewer than they hold", counted_short("stco", 12), kBoth},
        {"composition offsets that count fewer than they hold", counted_short("ctts", 12), kBoth},
        {"key samples that count more than they hold", counted_beyond("stss"), kBoth},
        {"chunk offsets that count more than they hold", counted_beyond("stco"), kBoth},
        {"a size that no flipped bit enlarged beside one that damage shrank", enlarged_beside_shrunk, kPictures,
         "The sample sizes (stsz) of track 2 put sample 22 past the end of its chunk, at byte "},
        {"sample descriptions that run past their table", spoilt_descriptions, kBoth},
        {"sample sizes that list no sample", no_sample_sizes, kSound,
         "The sample sizes (stsz) of track 1 list no sample"},
        {"a box that runs past its table", spoilt_count, kSound,
         "The size of the box 'stsz' of track 1, at byte " + at_of("stsz", spoilt_count) +
             ", is damaged: it runs past the box that holds it."},
    };
    expect_damage_costs(cases);
}

// A chunk whose offset damage moved, into another chunk or beyond the end of the file, costs no more than its own
// samples, where the file's layout can't tell where they lie.
TEST_F(Mp4Damage, ChunkOffsetsThatDamageMovedCostWhatTheyDescribe) {
    const Bytes& original = source_bytes(Source::Mp4);
    // Every chunk of the sound 1 GiB further on, beside its sixth frame beyond the end.
    Box file = with_sound_frame_beyond_the_end();
    Bytes& chunk_offsets = file["moov"].children[2]["mdia"]["minf"]["stbl"]["stco"].payload;
    for (size_t entry = 8; entry + 4 <= chunk_offsets.size(); entry += 4) chunk_offsets[entry] |= 0x40;
    const Bytes beyond_the_end = bytes_of(file.children);
    // A chunk offset of one track with a flipped bit that puts it inside a chunk of the other, whose samples then ran
    // into it: the pictures' lost a picture with exit 0, the sound's had the pictures refused. And one of the pictures'
    // set to where a chunk of sound begins, which nothing tells apart: both read the sound's bytes.
    Box moved{.children = boxes_of(original)};
    const auto offsets_of = [&](size_t track) -> Bytes& {
        return moved["moov"].children[1 + track]["mdia"]["minf"]["stbl"]["stco"].payload;
    };
    const auto chunk_moved = [&](size_t track) {
        std::vector<uint32_t> starts, others;
        for (const size_t of : {0, 1})
            for (size_t entry = 8; entry + 4 <= offsets_of(of).size(); entry += 4)
                (of == track ? starts : others).push_back(be32(offsets_of(of), entry));
        std::vector<uint32_t> all = starts;
        all.insert(all.end(), others.begin(), others.end());
        std::ranges::sort(all);
        Bytes bytes = original;
        for (size_t chunk = 0; chunk < starts.size(); ++chunk) {
            for (int bit = 4; bit < 12; ++bit) {
                const uint32_t spot = starts[chunk] ^ (1u << bit);
                // A spot before every chunk lies in none.
                const auto above = std::ranges::upper_bound(all, spot);
                if (above == all.begin()) continue;
                const auto host = above - 1;
                if (*host == spot || above == all.end() || std::ranges::find(others, *host) == others.end()) continue;
                Bytes& offsets = offsets_of(track);
                const Bytes kept = offsets;
                kvx::store_be<uint32_t>(&offsets[8 + 4 * chunk], spot);
                bytes = bytes_of(moved.children);
                offsets = kept;
                return bytes;
            }
        }
        ADD_FAILURE() << "no chunk to move";
        return bytes;
    };
    const Bytes picture_chunk_moved = chunk_moved(0), sound_chunk_moved = chunk_moved(1);
    // The pictures' first chunk moved into the sound's eleventh, its first picture's size enlarged by a byte: no spot
    // fits it. The sound was refused, its samples running into it, and the pictures read the sound's bytes.
    const uint64_t into_sound = be32(offsets_of(1), 8 + 4 * 10) + 10;
    Box fits_nowhere{.children = boxes_of(bytes_of(moved.children))};
    Box& first_pictures = fits_nowhere["moov"].children[1]["mdia"]["minf"]["stbl"];
    kvx::store_be<uint32_t>(&first_pictures["stco"].payload[8], static_cast<uint32_t>(into_sound));
    kvx::store_be<uint32_t>(&first_pictures["stsz"].payload[12], be32(first_pictures["stsz"].payload, 12) + 1);
    const Bytes picture_chunk_misplaced = bytes_of(fits_nowhere.children);
    kvx::store_be<uint32_t>(&offsets_of(0)[8 + 4 * 10], be32(offsets_of(1), 8 + 4 * 10));
    const Bytes chunks_at_one_spot = bytes_of(moved.children);
    // A sound chunk of one frame moved inside a chunk of one picture so that it ends with that one, its frame a byte
    // larger, and a picture chunk that follows a sound chunk moved a byte into that one, its picture a byte smaller:
    // the samples of neither fit anywhere. The first ended where its room did, and cost the pictures by a refusal; the
    // second left room where it ends that the sound chunk fitted, and a job that wanted the sound alone read it from
    // the pictures' bytes with exit 0.
    Box ending_together{.children = boxes_of(original)}, followed{.children = boxes_of(original)};
    const auto sample_table = [](Box& file, size_t track) -> Box& {
        return file["moov"].children[1 + track]["mdia"]["minf"]["stbl"];
    };
    ASSERT_EQ(be32(sample_table(ending_together, 0)["stsc"].payload, 20), 2u);
    ASSERT_EQ(be32(sample_table(ending_together, 0)["stsc"].payload, 24), 1u) << "a picture a chunk from the second";
    const uint64_t sound_at = be32(sample_table(ending_together, 1)["stco"].payload, 8);
    const uint32_t frame = be32(sample_table(ending_together, 1)["stsz"].payload, 12),
                   picture = be32(sample_table(ending_together, 0)["stsz"].payload, 12 + 4 * 11);
    ASSERT_GT(picture, frame + 1);
    const uint64_t ending_at = be32(sample_table(ending_together, 0)["stco"].payload, 8 + 4 * 10) + picture - frame - 1;
    kvx::store_be<uint32_t>(&sample_table(ending_together, 1)["stco"].payload[8], static_cast<uint32_t>(ending_at));
    kvx::store_be<uint32_t>(&sample_table(ending_together, 1)["stsz"].payload[12], frame + 1);
    const Bytes sound_chunk_ending_with_its_host = bytes_of(ending_together.children);
    Bytes& followed_pictures = sample_table(followed, 0)["stsz"].payload;
    ASSERT_EQ(be32(sample_table(followed, 0)["stco"].payload, 12), sound_at + frame) << "behind the first sound frame";
    kvx::store_be<uint32_t>(&sample_table(followed, 0)["stco"].payload[12], static_cast<uint32_t>(sound_at + 1));
    kvx::store_be<uint32_t>(&followed_pictures[12 + 4 * 2], be32(followed_pictures, 12 + 4 * 2) - 1);
    const Bytes picture_chunk_moved_into_the_one_before = bytes_of(followed.children);
    using enum Kept;
    const IndexDamage cases[] = {
        {"a picture chunk's offset that a bit moved into a sound chunk", picture_chunk_moved, kBoth},
        {"a sound chunk's offset that a bit moved into a picture chunk", sound_chunk_moved, kBoth},
        {"chunks of both tracks at one spot", chunks_at_one_spot, kNone,
         "at one byte, " + std::to_string(be32(offsets_of(1), 8 + 4 * 10)) +
             ": they are damaged, and which of them lies there is unknown."},
        {"a chunk's offset moved into another chunk, where its samples fit nowhere", picture_chunk_misplaced, kSound,
         "The chunk offsets (stco) of track 1 put chunk 1 at byte " + std::to_string(into_sound) +
             ", inside chunk 11 of track 2, where its samples fit nowhere: they are damaged."},
        {"a chunk's offset moved so that it ends where the chunk that it begins inside does",
         sound_chunk_ending_with_its_host, kPictures,
         "The chunk offsets (stco) of track 2 put chunk 1 at byte " + std::to_string(ending_at) +
             ", inside chunk 11 of track 1, where its samples fit nowhere: they are damaged."},
        {"a chunk's offset moved a byte into the chunk before it", picture_chunk_moved_into_the_one_before, kSound,
         "The chunk offsets (stco) of track 1 put chunk 2 at byte " + std::to_string(sound_at + 1) +
             ", inside chunk 1 of track 2, where its samples fit nowhere: they are damaged."},
        {"a track whose every sample lies beyond the end", beyond_the_end, kPictures,
         "The file ends before the first sample of track 2: it is cut, or the offsets of its chunks (stco) are "
         "damaged."},
    };
    expect_damage_costs(cases);
}

// A box of the file or of its movie box whose size or type damage changed costs no more than what it holds: the movie
// box cut or grown at the end of the file, the boxes of a track, its headers, sample entries and edits, and the boxes
// around them. A track that such damage leaves unreadable costs only itself.
TEST_F(Mp4Damage, DamageToTheBoxesOfTheFileCostsWhatTheyHold) {
    const Bytes& original = source_bytes(Source::Mp4);
    ASSERT_EQ(boxes_of(original).back().type, "moov");
    // The sound's media header of no ticks a second, beside its sixth frame beyond the end.
    Box file = with_sound_frame_beyond_the_end();
    Box& header = file["moov"].children[2]["mdia"];
    ASSERT_EQ(header.children.at(0).type, "mdhd");
    std::fill_n(header.children[0].payload.begin() + 12, 4, 0);  // the time scale
    const Bytes no_ticks = bytes_of(file.children);
    // Fragments whose track fragments give no base offset have the data of each follow that of the one before.
    const auto fragments_of_no_ticks = [](const Bytes& file, size_t track) {
        Box fragments{.children = boxes_of(file)};
        Box& fragmented_header = fragments["moov"].children[1 + track]["mdia"];
        EXPECT_EQ(fragmented_header.children.at(0).type, "mdhd");
        std::fill_n(fragmented_header.children[0].payload.begin() + 12, 4, 0);
        return bytes_of(fragments.children);
    };
    // The movie extends box emptied of its boxes, which leaves the fragments' samples without a track that they extend.
    Box unextended{.children = boxes_of(source_bytes(Source::Fragmented))};
    unextended["moov"]["mvex"].payload.clear();
    const Bytes extending_no_track = bytes_of(unextended.children);
    // Fragments cut in the first: only the movie box is whole.
    const Bytes& fragmented = source_bytes(Source::Fragmented);
    const Bytes before_fragments(fragmented.begin(),
                                 std::search(fragmented.begin(), fragmented.end(), "moof", "moof" + 4) + 64);
    // The size of the sound's edit box with a flipped bit, which then covers the header of the media box after it: 36
    // bytes, of one edit.
    Bytes oversized_edits = original;
    const auto edits = static_cast<size_t>(std::ranges::find_end(oversized_edits, std::string_view("edts")).begin() -
                                           oversized_edits.begin() - 4);
    ASSERT_LT(offset_of("vmhd", oversized_edits), static_cast<ptrdiff_t>(edits)) << "of the sound";
    ASSERT_EQ(be32(oversized_edits, edits), 36u);
    ASSERT_EQ(std::string(oversized_edits.begin() + edits + be32(oversized_edits, edits) + 4,
                          oversized_edits.begin() + edits + be32(oversized_edits, edits) + 8),
              "mdia");
    kvx::store_be<uint32_t>(&oversized_edits[edits], be32(oversized_edits, edits) ^ 0x08);
    // A bit flipped in the version of the sound's description, which QuickTime numbers up to 2.
    Bytes unknown_version = original;
    const auto mp4a = static_cast<size_t>(offset_of("mp4a", unknown_version));
    unknown_version[mp4a + 12] ^= 0x40;
    // A bit flipped in the format of a sample entry, which its decoder configuration, an "avcC" or an "esds", still
    // names: the track was refused as of a coding that nothing here reads. And one in the size of the sound's entry,
    // which then runs past its table: the track was refused as damaged.
    const auto with_entry = [&](std::string_view format, const std::function<void(Bytes::iterator)>& spoil) {
        Bytes bytes = original;
        const auto entry =
            std::search(bytes.begin() + offset_of("stsd", bytes), bytes.end(), format.begin(), format.end());
        EXPECT_NE(entry, bytes.end());
        if (entry != bytes.end()) spoil(entry);
        return bytes;
    };
    const auto renamed = [](Bytes::iterator format) { *format ^= 0x80; };
    const Bytes oversized_entry = with_entry("mp4a", [](Bytes::iterator format) { format[-4] |= 0x80; });
    // And one with a bit of its size cleared, which then ends inside its decoder configuration, short of the
    // descriptions' end: the sound was refused as of a damaged description.
    const Bytes shrunk_entry = with_entry("mp4a", [](Bytes::iterator format) {
        EXPECT_TRUE(format[-1] & 0x40) << "an entry size with bit 6 set";
        format[-1] &= ~0x40;
    });
    // The sound's decoder configuration descriptor (ISO/IEC 14496-1 7.2.6.6) naming no object type, 0 or 0xFF, or one
    // of pictures, beside its AudioSpecificConfig: the sound was refused as of a coding that nothing here reads.
    const auto with_object_type = [&](uint8_t type) {
        Bytes bytes = original;
        auto at = static_cast<size_t>(offset_of("esds", bytes)) + 8;  // behind its version and flags
        const auto pass_tag_and_length = [&](uint8_t tag) {
            EXPECT_EQ(bytes[at], tag);
            for (++at; bytes[at] & 0x80; ++at) continue;
            ++at;
        };
        pass_tag_and_length(0x03);
        at += 3;  // ES_ID, and flags of no more fields
        pass_tag_and_length(0x04);
        EXPECT_EQ(bytes[at], 0x40) << "MPEG-4 audio";
        bytes[at] = type;
        return bytes;
    };
    // A bit flipped in the type of the pictures' media header.
    Bytes unnamed_header = original;
    unnamed_header[static_cast<size_t>(offset_of("vmhd", unnamed_header)) + 1] ^= 0x10;
    // A bit flipped in the size of the filler before the media data, which then hides the boxes after it.
    Bytes hiding_filler = original;
    const auto filler = static_cast<size_t>(offset_of("free", hiding_filler) - 4);
    ASSERT_LT(filler, static_cast<size_t>(offset_of("mdat", hiding_filler)));
    hiding_filler[filler + 1] ^= 0x40;
    // A track's size that runs past the movie box, and so over the track after it, if any.
    const auto track_size_past_the_movie = [&](size_t track) {
        Bytes bytes = original;
        auto trak = bytes.begin();
        for (size_t n = 0; n <= track; ++n) trak = std::search(trak + 1, bytes.end(), "trak", "trak" + 4);
        kvx::store_be<uint32_t>(&*(trak - 4), 0x100000);
        return bytes;
    };
    // A movie box at the end whose size claims a byte more than the file holds, too few for a box of its own.
    Bytes enlarged_movie = original;
    const auto movie = static_cast<size_t>(std::ranges::find_end(enlarged_movie, std::string_view("moov")).begin() -
                                           enlarged_movie.begin() - 4);
    kvx::store_be<uint32_t>(&enlarged_movie[movie], be32(enlarged_movie, movie) + 1);
    // The same with every bit of its size set, as no writer gives a box: one that needs it writes a 64-bit size.
    Bytes full_sized_movie = original;
    kvx::store_be<uint32_t>(&full_sized_movie[movie], UINT32_MAX);
    // And with a bit above its size set. A bit flipped in the type of the media data left a file of no media data.
    Bytes movie_enlarged_by_a_bit = original, renamed_media_data = original;
    kvx::store_be<uint32_t>(&movie_enlarged_by_a_bit[movie],
                            be32(original, movie) | std::bit_ceil(be32(original, movie) + 1));
    renamed_media_data[static_cast<size_t>(offset_of("mdat", renamed_media_data)) + 3] ^= 0x01;
    // And 8 bytes larger, which no box but an empty one fills, from a size with bit 3 set, which the 8 bytes don't
    // merely flip, or doubled: the file was refused as cut inside it. A cut file behind whole tracks, whose number the
    // movie header's next one reaches, has its index whole, as where it lost its tags; one that the cut leaves a track
    // short of it is refused, and one cut inside its last track keeps the tracks before it: each was refused as cut.
    Box padded{.children = boxes_of(original)};
    if ((be32(original, movie) & 8) == 0)
        padded["moov"].children.insert(padded["moov"].children.begin() + 1, Box{"free"});
    Bytes movie_enlarged_by_a_box_header = bytes_of(padded.children), movie_doubled = original;
    ASSERT_EQ(be32(movie_enlarged_by_a_box_header, movie) & 8, 8u);
    kvx::store_be<uint32_t>(&movie_enlarged_by_a_box_header[movie], be32(movie_enlarged_by_a_box_header, movie) + 8);
    kvx::store_be<uint32_t>(&movie_doubled[movie], 2 * be32(original, movie));
    const auto tags = std::ranges::find_end(original, std::string_view("udta")).begin() - 4;
    const Bytes cut_before_tags(original.begin(), tags);
    const auto last_track = std::ranges::find_end(original, std::string_view("trak")).begin() - 4;
    const Bytes cut_before_last_track(original.begin(), last_track);
    // And with its size halved, so that it ends inside the sound's track before its handler: the sound was lost as a
    // track of data, with exit 0.
    Bytes movie_halved = original;
    kvx::store_be<uint32_t>(&movie_halved[movie], be32(original, movie) / 2);
    // And with a bit of 128 or above cleared, so that it ends inside the sound's track: the track was refused, its box
    // running past the movie box.
    Bytes movie_shrunk_by_a_bit = original;
    uint32_t movie_bit = 128;
    while (!(be32(original, movie) & movie_bit)) movie_bit <<= 1;
    kvx::store_be<uint32_t>(&movie_shrunk_by_a_bit[movie], be32(original, movie) ^ movie_bit);
    // A bit flipped in the type of the first track's box, which lost the track without a word.
    Bytes renamed_track = original;
    renamed_track[static_cast<size_t>(offset_of("trak", renamed_track)) + 2] ^= 0x08;
    // A movie header whose size runs past the movie box, and so over every track, which left a file of no streams and
    // no cause: its fields, of one size, end where the first track begins. A filler in front of the tracks so sized,
    // whose end nothing tells, hides them.
    Bytes hiding_header = original;
    kvx::store_be<uint32_t>(&hiding_header[static_cast<size_t>(offset_of("mvhd", hiding_header) - 4)], 0x100000);
    Box with_filler{.children = boxes_of(original)};
    with_filler["moov"].children.insert(with_filler["moov"].children.begin() + 1, Box{"free"});
    Bytes hiding_filler_in_movie = bytes_of(with_filler.children);
    const auto movie_filler =
        static_cast<size_t>(std::ranges::find_end(hiding_filler_in_movie, std::string_view("free")).begin() -
                            hiding_filler_in_movie.begin());
    kvx::store_be<uint32_t>(&hiding_filler_in_movie[movie_filler - 4], 0x100000);
    // A size below that of the box header itself, of the last track and of the user data behind it, which left the
    // movie box unread, and of the sound's media box, data information box or sample group box, or one of 0 of the
    // last, which left its track unread.
    const auto undersized = [&](const char* type, uint32_t size = 7) {
        Bytes bytes = original;
        const auto found = std::ranges::find_end(bytes, std::string_view(type)).begin();
        EXPECT_NE(found, bytes.end()) << type;
        kvx::store_be<uint32_t>(&bytes[static_cast<size_t>(found - bytes.begin() - 4)], size);
        return bytes;
    };
    // Damage in the pictures' track before its sample table is whole: a track header of size 0, whose fields, of one
    // size, end where the next box begins, and a media box whose type damage changed.
    const Bytes unsized_track_header =
        with_picture_box("tkhd", [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], 0); });
    // A handler grown so that it ends where a box of the media information box behind it begins, the sample table: a
    // box stood at its stated end, and the track was refused as holding no media information.
    const Bytes handler_onto_the_table = with_picture_box("hdlr", [](Bytes& bytes, size_t at) {
        kvx::store_be<uint32_t>(&bytes[at], static_cast<uint32_t>(offset_of("stbl", bytes) - 4 - at));
    });
    // A media header or handler of the pictures whose type damage cleared and whose size runs past the media box, which
    // then holds nothing else: the pictures' track was taken for one of data, and a copy had no pictures, with exit 0.
    const auto unnamed_past_the_media = [&](const char* type) {
        return with_picture_box(type, [](Bytes& bytes, size_t at) {
            kvx::store_be<uint32_t>(&bytes[at], 0x100000);
            std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at) + 4, 4, 0);
        });
    };
    const Bytes renamed_media = with_picture_box("mdia", [](Bytes& bytes, size_t at) { bytes[at + 4] = 'x'; });
    // A header's version with a flipped bit that makes it 1, of 64-bit times, in a box the size of version 0's fields:
    // a movie header so damaged gave every track a length of 1 ms and a copy of one picture with exit 0, and a media
    // header its track's refusal.
    const auto of_version_one = [](Bytes& bytes, size_t at) { bytes[at + 8] = 1; };
    // The size of a box of boxes with a set bit from 16 up cleared, which then ends inside its last box: the track was
    // refused, that box cut short.
    const auto shrunk_by_a_bit = [](Bytes& bytes, size_t at) {
        const uint32_t size = be32(bytes, at);
        uint32_t bit = 16;
        while (!(size & bit)) bit <<= 1;
        kvx::store_be<uint32_t>(&bytes[at], size ^ bit);
    };
    // A size of 1, for a 64-bit size behind the type, whose 64 bits, the box's own, run past what holds it: a track's
    // header so damaged was read 8 bytes on, and its track refused as of no media, and an edit, media or media
    // information header box or a sample table lost their track, and so did a table whose 64 bits, its entry count,
    // end it inside itself, as the chunk offsets of size 1. Sample descriptions whose size damage changed, which
    // their entries' sizes tell, lost their track as a sample table that lacks its decoding times.
    const auto of_size_one = [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], 1); };
    // The size of a box of the pictures' track a few bytes off, as damage to its low bits leaves it: the track's
    // swallowed the next track's header, which lost the sound with exit 0; a box of boxes that ends a byte or three
    // short of them cut its last table, the pictures' chunk offsets, and lost a picture with exit 0; an edit box a byte
    // longer than its edit list covered the media box's header, and the data information box a byte shorter than its
    // references left the sample table unread: the track was refused.
    const auto resized = [&](const char* type, int delta) {
        return with_picture_box(type, [delta](Bytes& bytes, size_t at) {
            kvx::store_be<uint32_t>(&bytes[at], be32(bytes, at) + static_cast<uint32_t>(delta));
        });
    };
    // A box of fields of one size whose size damage changed: a movie header grown over the first track's header, a
    // media header grown by 4 and a track header shrunk by 4. The pictures were lost with exit 0, all of them, or their
    // track as data unknown. A handler, whose name ends its fields, a few bytes short of them: the pictures were
    // refused as of no coding. And a box of a sample entry shrunk, a decoder configuration, which then ended inside its
    // record, or had none for a size of 0: the copy was refused, where the judge reads it whole.
    // The size of the sound's sample table with a bit cleared that puts its end 2 bytes inside its sample
    // descriptions, where the next table begins: two ends that a flipped bit gives, of which the table's boxes end
    // together at the later, with the track. The track was refused, its table cut at the first.
    Bytes shrunk_to_descriptions = original;
    const auto sound_stbl =
        static_cast<size_t>(std::ranges::find_end(shrunk_to_descriptions, std::string_view("stbl")).begin() -
                            shrunk_to_descriptions.begin());
    ASSERT_EQ(be32(shrunk_to_descriptions, sound_stbl + 4), (be32(shrunk_to_descriptions, sound_stbl - 4) ^ 1024) - 6)
        << "sample descriptions whose box runs 2 bytes past the table's payload of the size with bit 10 cleared";
    kvx::store_be<uint32_t>(&shrunk_to_descriptions[sound_stbl - 4],
                            be32(shrunk_to_descriptions, sound_stbl - 4) ^ 1024);
    using enum Kept;
    const IndexDamage cases[] = {
        {"a movie box cut in its tags", Bytes(original.begin(), original.end() - 1), kBoth},
        {"a movie box whose size runs a byte past the end", enlarged_movie, kBoth},
        {"a movie box at the end whose size is 2^32 - 1", full_sized_movie, kBoth},
        {"a movie box at the end whose size a bit enlarged", movie_enlarged_by_a_bit, kBoth},
        {"a movie box at the end whose size a bit shrank", movie_shrunk_by_a_bit, kBoth},
        {"a movie box at the end whose size damage halved", movie_halved, kBoth},
        {"a media data box whose type a bit changed", renamed_media_data, kBoth},
        {"a filler whose size hides the boxes after it", hiding_filler, kBoth},
        {"a sound description of a version that damage made unknown", unknown_version, kBoth},
        {"a media header whose type damage changed", unnamed_header, kBoth},
        {"a picture's sample entry whose format damage changed", with_entry("avc1", renamed), kBoth},
        {"a sound's sample entry whose format damage changed", with_entry("mp4a", renamed), kBoth},
        {"a sample entry whose size runs past its table", oversized_entry, kBoth},
        {"a last sample entry whose size a bit shrank", shrunk_entry, kBoth},
        {"a sound decoder configuration of object type 0", with_object_type(0x00), kBoth},
        {"a sound decoder configuration of no object type specified", with_object_type(0xFF), kBoth},
        {"a sound decoder configuration of the object type of MPEG-4 pictures", with_object_type(0x20), kBoth},
        {"an edit box whose size covers the media box after it", oversized_edits, kBoth},
        {"a track box whose type damage changed", renamed_track, kBoth},
        {"a track box whose size a bit shrank", with_picture_box("trak", shrunk_by_a_bit), kBoth},
        {"a media information box whose size a bit shrank", with_picture_box("minf", shrunk_by_a_bit), kBoth},
        {"a sample table whose size a bit shrank", with_picture_box("stbl", shrunk_by_a_bit), kBoth},
        {"a movie header of version 1 the size of version 0", with_picture_box("mvhd", of_version_one), kBoth},
        {"a media header of version 1 the size of version 0", with_picture_box("mdhd", of_version_one), kBoth},
        {"a movie header grown over the first track's header", resized("mvhd", 16), kBoth},
        {"a movie header grown to end on the first track's header", resized("mvhd", 8), kBoth},
        {"a movie header whose size runs past the movie box", hiding_header, kBoth},
        {"a media header grown by 4 bytes", resized("mdhd", 4), kBoth},
        {"a track header shrunk by 4 bytes", resized("tkhd", -4), kBoth},
        {"a track header of size 0", unsized_track_header, kBoth},
        {"a handler grown so that it ends on the sample table", handler_onto_the_table, kBoth},
        {"a handler three bytes short of its name", resized("hdlr", -3), kBoth},
        {"a decoder configuration whose size a byte shrank", resized("avcC", -1), kBoth},
        {"a decoder configuration whose size 8 bytes shrank", resized("avcC", -8), kBoth},
        {"a picture decoder configuration of size 0",
         with_picture_box("avcC", [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], 0); }), kBoth},
        {"a sound decoder configuration of size 0",
         with_picture_box("esds", [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], 0); }), kBoth},
        {"a track box whose size a few bytes enlarged over the next track", resized("trak", 3), kBoth},
        {"a track box of size 1, whose 64-bit size runs past the movie box", with_picture_box("trak", of_size_one),
         kBoth},
        {"a track header of size 1, whose 64-bit size is of its fields", with_picture_box("tkhd", of_size_one), kBoth},
        {"an edit box of size 1", with_picture_box("edts", of_size_one), kBoth},
        {"a media box of size 1", with_picture_box("mdia", of_size_one), kBoth},
        {"a video media header of size 1", with_picture_box("vmhd", of_size_one), kBoth},
        {"a sample table of size 1", with_picture_box("stbl", of_size_one), kBoth},
        {"chunk offsets of size 1", with_picture_box("stco", of_size_one), kBoth},
        {"sample descriptions a byte short of their entry", resized("stsd", -1), kBoth},
        {"sample descriptions 8 bytes over their entry", resized("stsd", 8), kBoth},
        {"sample descriptions of twice their size",
         with_picture_box("stsd",
                          [](Bytes& bytes, size_t at) { kvx::store_be<uint32_t>(&bytes[at], 2 * be32(bytes, at)); }),
         kBoth},
        {"a media box a byte short of its boxes", resized("mdia", -1), kBoth},
        {"a track box a box header's bytes short of its boxes", resized("trak", -8), kBoth},
        {"a sample table three bytes short of its boxes", resized("stbl", -3), kBoth},
        {"an edit box a byte longer than its edit list", resized("edts", 1), kBoth},
        {"a data information box a byte shorter than its references", resized("dinf", -1), kBoth},
        {"a sample table whose size a bit shrank to within its first box", shrunk_to_descriptions, kBoth},
        {"a first track whose size runs past the movie box", track_size_past_the_movie(0), kBoth},
        {"a last track whose size runs past the movie box", track_size_past_the_movie(1), kBoth},
        {"a last track whose size is below its header's", undersized("trak"), kBoth},
        {"user data whose size is below its header's", undersized("udta"), kBoth},
        {"a sample group box whose size is below its header's", undersized("sbgp"), kBoth},
        {"a sample group box of size 0", undersized("sbgp", 0), kBoth},
        {"a media box whose size is below its header's", undersized("mdia"), kBoth},
        {"a data information box whose size is below its header's", undersized("dinf"), kBoth},
        {"a movie box at the end whose size 8 bytes enlarged", movie_enlarged_by_a_box_header, kBoth},
        {"a movie box at the end whose size damage doubled", movie_doubled, kBoth},
        {"a movie box cut behind its tracks", cut_before_tags, kBoth},
        {"a movie box cut in its last track", Bytes(original.begin(), original.end() - 600), kPictures,
         "The file ends inside track 2 of the movie box (moov) that indexes its media: it is cut."},
        {"a movie box cut behind its first track", cut_before_last_track, kNone,
         "The file ends inside the movie box (moov)"},
        {"a filler in the movie box whose size runs past it", hiding_filler_in_movie, kNone,
         "The size of the box 'free' of the movie box (moov), at byte " + std::to_string(movie_filler - 4) +
             ", is damaged: it runs past the movie box, and hides its tracks."},
        {"a file whose first bytes are lost", Bytes(original.begin() + 100, original.end()), kNone,
         "The file begins with no box, as where its first bytes are lost: its movie box (moov) stands at byte "},
        {"a media header of no type whose size runs past the media box", unnamed_past_the_media("mdhd"), kSound,
         "The sample table (stbl) of track 1 lacks its 'stsd' box"},
        {"a handler of no type whose size runs past the media box", unnamed_past_the_media("hdlr"), kSound,
         "The sample table (stbl) of track 1 lacks its 'stsd' box"},
        {"a media box whose type damage changed", renamed_media, kSound,
         "The media box (mdia) of track 1 is missing: it, or the size of a box before it, is damaged."},
        {"a track of no ticks a second", no_ticks, kPictures,
         "The media header (mdhd) of track 2 gives it 0 ticks a second."},
        {"a movie extends box that extends no track", extending_no_track, kNone,
         "The movie extends box (mvex) holds no track extends box (trex), and the tracks have no samples of their own"},
        {"fragments cut in the first", before_fragments, kNone,
         "The file ends before the first fragment of track 1: it is cut, or no fragment extends it."},
        {"a fragmented track of no ticks a second", fragments_of_no_ticks(fragmented, 1), kPictures,
         "The media header (mdhd) of track 2 gives it 0 ticks a second."},
        {"a fragmented track of no ticks a second whose data comes first",
         fragments_of_no_ticks(read_file(fragmented_file(dir, "fragmented.mp4", "+omit_tfhd_offset")), 0), kSound,
         "The media header (mdhd) of track 1 gives it 0 ticks a second."},
    };
    expect_damage_costs(cases);
}

// A box of fields of a fragment whose size damage changed ends with its fields where the next box begins, as those of
// the movie box do: a movie fragment header a byte larger, a track fragment header a byte smaller or 4 larger, or a
// decode time a byte larger lost the fragment of every track, or of its own, with exit 0. A decode time of size 0,
// which lost its track's fragment, ends so too, and a track fragment a byte short of its boxes or a few bytes over
// them ends where they do, as a track does. So does a movie fragment, before the media data: a byte larger, it lost
// every fragment behind it with exit 0, and a byte smaller, it was refused. The defaults of the first track's samples
// (trex) a byte larger lost every fragment with exit 0, and a byte smaller refused them. A run of samples, whose count
// of entries gives its size, ends there, as a table of a sample table does: two bytes smaller, it lost its fragment
// with exit 0. So does the handler of a track, whose name ends its fields, grown over the box behind it, of size 0, or
// a byte short, where the zero that ends its name and the next box's size read as a box of size 1: the pictures were
// refused as of no coding. A box of boxes, a track fragment or the movie extends box, one of whose boxes runs past its
// stated end, ends where they do before its parent's next box, or with its parent: a track fragment halved lost its
// fragment, or the next track's, with exit 0, and the movie extends box a few bytes short of its last box refused the
// file. A size of 1, whose 64-bit size behind the type runs past the parent, tells nothing either: a track fragment so
// damaged lost its fragment with exit 0, and a track header or media box refused the file. The movie extends box shrunk
// to its header leaves its boxes among the movie's, which hold no other of their kind: the file was refused as of two
// streams of no known media.
TEST_F(Mp4Damage, ABoxOfFieldsOfAFragmentWhoseSizeDamageChangedEndsWithItsFields) {
    const Bytes& original = source_bytes(Source::Fragmented);
    // Of the box of a type that comes `nth` in the file, from 1: the boxes of a fragment's first track fragment are of
    // the pictures. A change of 0 sets the size to 0, and one of `kHalved` halves it.
    constexpr int kHalved = std::numeric_limits<int>::min(), kSizeOne = kHalved + 1, kHeaderOnly = kHalved + 2;
    const struct {
        const char* type;
        int change, nth;
    } cases[] = {{"mfhd", 1, 2},          {"tfhd", -1, 2},       {"tfhd", 4, 2},        {"tfdt", 1, 2},
                 {"tfdt", 0, 2},          {"traf", -1, 2},       {"traf", 3, 1},        {"moof", 1, 1},
                 {"moof", -1, 1},         {"trex", 1, 1},        {"trex", -1, 1},       {"trun", 1, 1},
                 {"trun", -2, 2},         {"hdlr", 5, 1},        {"hdlr", 0, 1},        {"hdlr", -1, 1},
                 {"mvex", -1, 1},         {"mvex", -5, 1},       {"traf", kHalved, 1},  {"traf", kHalved, 2},
                 {"traf", kSizeOne, 1},   {"traf", kSizeOne, 2}, {"tkhd", kSizeOne, 1}, {"mdia", kSizeOne, 2},
                 {"mvex", kHeaderOnly, 1}};
    for (const auto& [type, change, nth] : cases) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(change) + " of the box " + std::to_string(nth));
        Bytes damaged = original;
        auto box = damaged.begin() - 1;
        for (int n = 0; n < nth; ++n) box = std::search(box + 1, damaged.end(), type, type + 4);
        const auto at = static_cast<size_t>(box - damaged.begin()) - 4;
        const uint32_t size = be32(damaged, at);
        kvx::store_be<uint32_t>(&damaged[at], change == 0             ? 0
                                              : change == kHalved     ? size / 2
                                              : change == kSizeOne    ? 1
                                              : change == kHeaderOnly ? 8
                                                                      : size + static_cast<uint32_t>(change));
        expect_whole(copy_damaged(damaged, Source::Fragmented), Source::Fragmented);
    }
}

// A box of a fragmented file whose size damage changed, so that no box begins at its stated end, ends where the boxes
// of the file go on:
// - a movie box whose size a flipped bit enlarged, over the first fragments or past the end of the file, where its
//   boxes end a bit away, before the first movie fragment, or that damage doubled. The fragments that it claimed were
//   lost with exit 0, or the file was refused as cut inside the movie box;
// - the media data behind a movie fragment, before the next movie fragment. A size made smaller lost the samples
//   behind it and every fragment after it, and one made larger, into the next fragment's boxes or past the end of the
//   file, every fragment after it, with exit 0.
TEST_F(Mp4Damage, AFileBoxWhoseSizeDamageChangedEndsWhereTheNextBoxOfTheFileBegins) {
    const Bytes& original = source_bytes(Source::Fragmented);
    const auto first_fragment = std::ranges::search(original, std::string_view("moof")).begin() - original.begin();
    const struct {
        const char* type;
        int nth;  // of the boxes of the type behind the first movie fragment, or 0 for the movie box
        const char* change;
        uint32_t (*size)(uint32_t);
    } cases[] = {
        {"moov", 0, "bit 3 set", [](uint32_t size) { return size | 1u << 3; }},
        {"moov", 0, "bit 11 set", [](uint32_t size) { return size | 1u << 11; }},
        {"moov", 0, "bit 24 set", [](uint32_t size) { return size | 1u << 24; }},
        {"moov", 0, "doubled", [](uint32_t size) { return 2 * size; }},
        {"mdat", 1, "a half", [](uint32_t size) { return size / 2; }},
        {"mdat", 2, "a half", [](uint32_t size) { return size / 2; }},
        {"mdat", 1, "a byte less", [](uint32_t size) { return size - 1; }},
        {"mdat", 2, "a byte less", [](uint32_t size) { return size - 1; }},
        {"mdat", 1, "8 bytes more, into the next fragment", [](uint32_t size) { return size + 8; }},
        {"mdat", 2, "8 bytes more, into the next fragment", [](uint32_t size) { return size + 8; }},
        {"mdat", 1, "its top bit set", [](uint32_t size) { return size | 0x80000000; }},
        {"mdat", 2, "its top bit set", [](uint32_t size) { return size | 0x80000000; }},
    };
    for (const auto& [type, nth, change, size] : cases) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(nth) + ": " + change);
        Bytes damaged = original;
        auto box = nth == 0 ? damaged.begin() : damaged.begin() + first_fragment;
        for (int n = 0; n < std::max(nth, 1); ++n) box = std::search(box + 1, damaged.end(), type, type + 4);
        const auto at = static_cast<size_t>(box - damaged.begin()) - 4;
        ASSERT_NE(size(be32(damaged, at)), be32(damaged, at));
        kvx::store_be<uint32_t>(&damaged[at], size(be32(damaged, at)));
        expect_whole(copy_damaged(damaged, Source::Fragmented), Source::Fragmented);
    }
}

// Where damage shrank one size of a track, its chunks no longer lie side by side, and another size that a flipped bit
// enlarged is told by that bit alone: the frames of its chunk keep their bytes, where the rest of the chunk was lost
// with exit 0.
TEST_F(Mp4Damage, ASizeThatAFlippedBitEnlargedBesideOneThatDamageShrankKeepsItsChunk) {
    Box file{.children = boxes_of(source_bytes(Source::Mp4))};
    Box& sound_table = file["moov"].children[2]["mdia"]["minf"]["stbl"];
    ASSERT_EQ(be32(sound_table["stsc"].payload, 24), 2u) << "the second frame shares its chunk with the third";
    Bytes& sizes = sound_table["stsz"].payload;
    kvx::store_be<uint32_t>(&sizes[12 + 4], be32(sizes, 12 + 4) - 50);
    kvx::store_be<uint32_t>(&sizes[12 + 4 * 20],
                            be32(sizes, 12 + 4 * 20) | std::bit_ceil(be32(sizes, 12 + 4 * 20) + 1));
    const std::string output = copy_damaged(bytes_of(file.children));
    const auto hashes = [](const std::string& path) {
        std::istringstream text(packets(path, "a", "data_hash"));
        return std::vector<std::string>(std::istream_iterator<std::string>(text), {});
    };
    const std::vector<std::string> copied = hashes(output), whole = hashes(source_path(Source::Mp4));
    ASSERT_EQ(copied.size(), whole.size());
    // The shrunk frame and the one behind it in its chunk share their bytes otherwise.
    EXPECT_TRUE(std::equal(copied.begin() + 3, copied.end(), whole.begin() + 3));
}

/// A chunk whose offset a flipped bit moved beyond the end of the file, in front of chunks that lie within it, costs
/// its own samples: the track goes on behind it, where the sound had ended there, 20 ms into 2 s, with exit 0.
TEST_F(Mp4Damage, AChunkOffsetThatDamageMovedBeyondTheFileCostsItsOwnSamples) {
    Bytes bytes = source_bytes(Source::Mp4);
    const auto offsets =
        static_cast<size_t>(std::ranges::find_end(bytes, std::string_view("stco")).begin() - bytes.begin());
    ASSERT_LT(offset_of("smhd", bytes), static_cast<ptrdiff_t>(offsets)) << "of the sound";
    ASSERT_GT(be32(bytes, offsets + 8), 3u);
    bytes[offsets + 12 + 4 + 1] ^= 0x40;  // the second chunk's, 4 MiB further
    const std::string damaged = dir.write("damaged.mp4", bytes), output = dir / "out.wav";
    ASSERT_TRUE(transcode("--audio pcm,bits=16 " + damaged + " " + output).silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(output).size()),
                ffmpeg_decode_audio(source_path(Source::Mp4)).size(), 4096.0);
}

/// A composition offset in a fragment with a flipped bit moves its picture by hours, and the track would last as long:
/// it is damage, and the picture is shown where the one before it is moved to.
TEST_F(Mp4Damage, ACompositionOffsetThatDamageMadeHoursInAFragmentMovesItsPictureNoFurther) {
    const std::string& fragmented = source_path(Source::Fragmented);
    Bytes bytes = source_bytes(Source::Fragmented);
    constexpr uint32_t kCompositionOffsets = 0x800;
    const std::vector<FragmentBox> runs = fragment_boxes(bytes, "trun");
    const auto run = std::ranges::find_if(runs, [](const FragmentBox& run) { return run.flags & kCompositionOffsets; });
    ASSERT_NE(run, runs.end());
    bytes[run->at + run_field(run->flags, 2, kCompositionOffsets)] ^= 0x20;

    const double seconds = probed_duration(probe(fragmented).text(), "v");
    EXPECT_NEAR(probed_duration(probe(dir.write("probed.mp4", bytes)).text(), "v"), seconds, 0.05);
    const std::string output = copy_damaged(bytes, Source::Fragmented);
    EXPECT_NEAR(ffprobe_start_time(output, "v"), ffprobe_start_time(fragmented, "v"), 0.05);
    // Every picture is decoded, on the timeline of the others.
    const auto decoded = [](const std::string& path) {
        return ffmpeg_frame_listing("-i " + path + " -map 0:v -vsync passthrough").rows.size();
    };
    EXPECT_EQ(decoded(output), decoded(fragmented));
}

/// A sample size in a fragment with a flipped bit runs past the media data behind the fragment, and moves every sample
/// after it in its run: the run's samples from there are damage, which keep their times and are read as nothing, where
/// the bytes read at those places went to the decoders, and a copy into a transport stream failed as "An access unit is
/// too large for an ADTS frame".
TEST_F(Mp4Damage, ASampleSizeThatDamageMadeInAFragmentCostsTheRestOfItsRunAlone) {
    Bytes bytes = source_bytes(Source::Fragmented);
    constexpr uint32_t kSound = 2, kSizes = 0x200;
    const std::vector<FragmentBox> runs = fragment_boxes(bytes, "trun", kSound);
    ASSERT_GT(runs.size(), 1u);
    const FragmentBox& run = runs[1];
    ASSERT_TRUE(run.flags & kSizes);
    const uint32_t run_samples = be32(bytes, run.at + 8);
    ASSERT_GT(run_samples, 0u);
    // The first sample's size grows by 16 kB.
    bytes[run.at + run_field(run.flags, 0, kSizes) + 2] ^= 0x40;
    const std::string output = copy_damaged(bytes, Source::Fragmented, ".ts");
    const CommandResult decoded = run_ffmpeg("-v error -i " + output + " -map 0:a -f null -");
    EXPECT_TRUE(decoded.silent_success()) << decoded.messages;
    const auto frames = [](const std::string& path) {
        return std::stoul(
            ffprobe("-count_packets -select_streams a -show_entries stream=nb_read_packets -of csv=p=0 " + path));
    };
    EXPECT_EQ(frames(output), frames(source_path(Source::Fragmented)) - run_samples);
}

/// The file with the decode time of each track fragment (ISO/IEC 14496-12 8.8.12) of track `track` from its
/// `first`th to its `last`th moved by `ticks`, modulo 2^64.
Bytes with_fragments_decoded_later(Bytes bytes, uint32_t track, uint64_t ticks, int first = 0,
                                   int last = std::numeric_limits<int>::max()) {
    int fragment = 0;
    for (const auto [at, flags] : fragment_boxes(bytes, "tfdt", track)) {
        EXPECT_EQ(bytes[at + 4], 1) << "a decode time of 64 bits";
        if (fragment >= first && fragment <= last)
            kvx::store_be<uint64_t>(&bytes[at + 8], kvx::load_be<uint64_t>(&bytes[at + 8]) + ticks);
        ++fragment;
    }
    EXPECT_GT(fragment, first);
    return bytes;
}

/// The file with an edit list (ISO/IEC 14496-12 8.6.6) in its first track that presents its media from `media_time` on,
/// for `duration`, in place of as many bytes of the movie's user data, so that no offset into the file moves.
Bytes with_first_track_edited(const Bytes& bytes, uint32_t duration, uint32_t media_time) {
    Box file{.children = boxes_of(bytes)};
    Box& movie = file["moov"];
    Bytes edits(4);  // version and flags
    for (const uint32_t field : {1u, duration, media_time, 0x10000u}) append_be32(edits, field);
    Box& track = movie["trak"];
    track.children.insert(track.children.begin() + 1, Box{"edts", {}, {Box{"elst", edits}}});
    Bytes& user_data = movie["udta"].payload;
    const auto room = static_cast<uint32_t>(user_data.size() - 8 - edits.size() - 16);
    user_data.assign(room, 0);
    user_data.insert(user_data.begin(), {'f', 'r', 'e', 'e'});
    user_data.insert(user_data.begin(), {0, 0, 0, 0});
    kvx::store_be<uint32_t>(user_data.data(), room + 8);
    Bytes edited = bytes_of(file.children);
    EXPECT_EQ(edited.size(), bytes.size());
    return edited;
}

/// The presentation times of a stream's packets, from the start of the earliest stream, as the judge plays them.
std::vector<double> packet_times(const std::string& path, const std::string& stream) {
    const double start = std::stod(ffprobe("-show_entries format=start_time -of default=nw=1:nk=1 " + path));
    std::istringstream lines(
        ffprobe("-select_streams " + stream + " -show_entries packet=pts_time -of default=nw=1:nk=1 " + path));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (line.find('.') != std::string::npos) times.push_back(std::stod(line) - start);
    std::ranges::sort(times);
    return times;
}

/// A flipped bit in a track fragment's default sample duration (ISO/IEC 14496-12 8.8.7) made each of its frames of
/// sound last 1.5 s, and 2 s of sound last 33 s: a sample that would last longer than the track before it, and
/// than 16 of the sample before it, lasts as that one.
TEST_F(Mp4Damage, ASampleDurationThatDamageMadeInAFragmentLastsAsTheSampleBeforeIt) {
    const std::string& fragmented = source_path(Source::Fragmented);
    Bytes bytes = source_bytes(Source::Fragmented);
    constexpr uint32_t kSound = 2, kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8;
    const std::vector<FragmentBox> headers = fragment_boxes(bytes, "tfhd", kSound);
    ASSERT_GT(headers.size(), 2u);
    const FragmentBox& header = headers[2];
    ASSERT_TRUE(header.flags & kDefaultDuration);
    const size_t duration =
        header.at + 12 + (header.flags & kBaseDataOffset ? 8 : 0) + (header.flags & kDescriptionIndex ? 4 : 0);
    bytes[duration + 1] ^= 0x01;  // 2^16 ticks more
    EXPECT_NEAR(probed_duration(probe(dir.write("probed.mp4", bytes)).text(), "a"),
                probed_duration(probe(fragmented).text(), "a"), 0.001);
    EXPECT_EQ(packet_times(copy_damaged(bytes, Source::Fragmented), "a"), packet_times(fragmented, "a"));
}

/// A track's first fragment has no fragment before it to judge its durations by: a flipped bit in its default duration,
/// or in the duration of its first sample, made the pictures or the sound of 2 s last from 2.5 s to a minute. The
/// decode time of the next fragment tells how long the first lasts.
TEST_F(Mp4Damage, TheDurationsOfAFirstFragmentAreJudgedByTheDecodeTimeOfTheNext) {
    const std::string& fragmented = source_path(Source::Fragmented);
    const Bytes& original = source_bytes(Source::Fragmented);
    constexpr uint32_t kPictures = 1, kSound = 2, kBaseDataOffset = 0x1, kDescriptionIndex = 0x2,
                       kDefaultDuration = 0x8, kDurations = 0x100;
    const FragmentBox header = fragment_boxes(original, "tfhd", kPictures).at(0);
    ASSERT_TRUE(header.flags & kDefaultDuration);
    ASSERT_FALSE(fragment_boxes(original, "trun", kPictures).at(0).flags & kDurations)
        << "the pictures last the default";
    const size_t default_duration =
        header.at + 12 + (header.flags & kBaseDataOffset ? 8 : 0) + (header.flags & kDescriptionIndex ? 4 : 0);
    const FragmentBox run = fragment_boxes(original, "trun", kSound).at(0);
    ASSERT_TRUE(run.flags & kDurations);
    const size_t first_duration = run.at + run_field(run.flags, 0, kDurations);
    for (const auto& [name, at, bit] : {std::tuple{"a default duration 4 times as long", default_duration + 2, 0x08},
                                        {"a default duration of 5 s", default_duration + 1, 0x01},
                                        {"a first sound sample of 3 s", first_duration + 1, 0x02}}) {
        SCOPED_TRACE(name);
        Bytes bytes = original;
        bytes[at] ^= static_cast<uint8_t>(bit);
        const std::string probed = probe(dir.write("probed.mp4", bytes)).text();
        for (const char* stream : {"v", "a"})
            EXPECT_NEAR(probed_duration(probed, stream), probed_duration(probe(fragmented).text(), stream), 0.001);
        const std::string output = copy_damaged(bytes, Source::Fragmented);
        EXPECT_EQ(packet_times(output, "v"), packet_times(fragmented, "v"));
        EXPECT_EQ(packet_times(output, "a"), packet_times(fragmented, "a"));
    }
}

/// Each track fragment says where its samples are decoded. A recording of a live stream starts its tracks at the
/// times that they had there, the sound later than the pictures; a recording that lost a second of pictures jumps
/// their decode time by that second. Copies keep both, as the judge plays the input. A decode time behind the samples
/// before it, or far beyond them, is damage that changes nothing.
TEST(Mp4Jobs, FragmentsPlaceTheirSamplesAtTheirDecodeTimes) {
    const TempDir dir;
    const std::string fragmented = fragmented_file(dir);
    const Bytes original = read_file(fragmented);
    constexpr uint64_t kPictureTicks = 12800, kSoundTicks = 44100;
    struct Case {
        std::string name;
        Bytes file;
        bool damaged;
    };
    const Bytes live = with_fragments_decoded_later(with_fragments_decoded_later(original, 1, 1000 * kPictureTicks), 2,
                                                    1000 * kSoundTicks + kSoundTicks * 3 / 100);
    const std::vector<Case> cases = {
        {"a live recording, its sound 30 ms behind", live, false},
        // The edit maps media times, which the fragments' decode times count, to the presentation: it starts with
        // the first picture shown, 2 pictures after the first decoded, and the sound still follows 30 ms later.
        {"a live recording whose pictures are edited", with_first_track_edited(live, 2000, 2 * kPictureTicks / 25),
         false},
        {"a second of pictures lost", with_fragments_decoded_later(original, 1, kPictureTicks, 2), false},
        // Far beyond what the media lasts, but each time after the gap continues from it.
        {"ten seconds of pictures lost", with_fragments_decoded_later(original, 1, 10 * kPictureTicks, 2), false},
        // 1.28 s, well within what the media lasts; the time after it goes back by as much.
        {"a decode time with a low flipped bit", with_fragments_decoded_later(original, 1, 1 << 14, 2, 2), true},
        {"decode times far beyond", with_fragments_decoded_later(original, 1, uint64_t{1} << 40, 2), true},
        {"a decode time with a flipped bit", with_fragments_decoded_later(original, 1, 1 << 20, 2, 2), true},
        {"decode times behind", with_fragments_decoded_later(original, 1, -kPictureTicks / 4, 2), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = dir.write("in.mp4", test.file);
        const std::string judged = test.damaged ? fragmented : input;
        const std::vector<double> expected = packet_times(judged, "v");
        ASSERT_FALSE(expected.empty());
        // Pictures of 25 a second, the last of which lasts one period.
        EXPECT_NEAR(probed_duration(probe(input).text(), "v"), expected.back() - expected.front() + 0.04, 0.005);
        for (const std::string& output : {dir / "out.mp4", dir / "out.ts"}) {
            SCOPED_TRACE(output);
            const CommandResult result = transcode("--force --video copy --audio copy " + input + " " + output);
            ASSERT_TRUE(result.silent_success()) << result.messages;
            EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"),
                        ffprobe_start_time(judged, "a") - ffprobe_start_time(judged, "v"), 0.005);
            const std::vector<double> copied = packet_times(output, "v");
            ASSERT_EQ(copied.size(), expected.size());
            for (size_t i = 0; i < copied.size(); ++i) ASSERT_NEAR(copied[i], expected[i], 0.002) << i;
        }
    }
}

/// The file with each decode time of track `track` written in 32 bits, as a box of version 0 that keeps its size.
Bytes with_32_bit_decode_times(Bytes bytes, uint32_t track) {
    for (const auto [at, flags] : fragment_boxes(bytes, "tfdt", track)) {
        const uint64_t ticks = kvx::load_be<uint64_t>(&bytes[at + 8]);
        bytes[at + 4] = 0;
        kvx::store_be<uint32_t>(&bytes[at + 8], static_cast<uint32_t>(ticks));
        kvx::store_be<uint32_t>(&bytes[at + 12], 0);
    }
    return bytes;
}

/// A decode time of 32 bits counts on past 2^32 as its counter does: a recording 27 hours into a live stream wraps
/// its sound's 44.1 kHz clock, and a second of sound that it lost after the wrap was taken for a time behind the
/// samples before, and closed, so that the sound after it came a second early.
TEST(Mp4Jobs, DecodeTimesOf32BitsCountOnPastTheirWrap) {
    const TempDir dir;
    const std::string fragmented = fragmented_file(dir);
    constexpr uint64_t kPictureTicks = 12800, kSoundTicks = 44100, kSeconds = 97391;
    // The sound's clock passes 2^32 0.55 s in, before its third fragment.
    const Bytes live = with_fragments_decoded_later(
        with_fragments_decoded_later(read_file(fragmented), 1, kSeconds * kPictureTicks), 2, kSeconds * kSoundTicks);
    const std::string judged = dir.write("judged.mp4", with_fragments_decoded_later(live, 2, kSoundTicks, 2));
    const std::string input = dir.write("in.mp4", with_32_bit_decode_times(read_file(judged), 2));
    EXPECT_NEAR(probed_duration(probe(input).text(), "a"), probed_duration(probe(judged).text(), "a"), 0.001);
    const std::vector<double> expected = packet_times(judged, "a");
    for (const std::string& output : {dir / "out.mp4", dir / "out.ts"}) {
        SCOPED_TRACE(output);
        const CommandResult result = transcode("--force --video copy --audio copy " + input + " " + output);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        const std::vector<double> copied = packet_times(output, "a");
        ASSERT_EQ(copied.size(), expected.size());
        for (size_t i = 0; i < copied.size(); ++i) ASSERT_NEAR(copied[i], expected[i], 0.002) << i;
    }
}

/// An edit that would begin where the media ends presents nothing, and one that would begin before it presents what
/// isn't there: no writer means either, it is damage, and the track plays as if it had no edit. A flipped sign bit
/// put the pictures 46 hours into the movie, and every job into MP4 failed.
TEST_F(Mp4Damage, AnEditThatBeginsOutsideTheMediaIsTakenForNone) {
    const std::string& input = source_path(Source::Mp4);
    const std::string output = dir / "out.yuv";
    const Bytes& original = source_bytes(Source::Mp4);
    // The first edit's media_time (ISO/IEC 14496-12 8.6.6), behind its size, version, flags, count and duration.
    const ptrdiff_t elst = offset_of("elst", original);
    ASSERT_LT(elst, std::ssize(original));
    const auto media_time = static_cast<size_t>(elst) + 16;
    for (const uint32_t damaged : {0x7FFFFFF0u, be32(original, media_time) | 0x80000000u}) {
        SCOPED_TRACE(damaged);
        Bytes file = original;
        kvx::store_be<uint32_t>(&file[media_time], damaged);
        const std::string path = dir.write("damaged.mp4", file);
        const CommandResult decoded = transcode("--force --video raw,format=yuv420 " + path + " " + output);
        ASSERT_TRUE(decoded.silent_success()) << decoded.messages;
        EXPECT_TRUE(read_file(output) == pictures(input));
        EXPECT_TRUE(pictures(copy_damaged(file)) == pictures(input));
    }
}

/// The movie lasts as long as its longest track with its edits (ISO/IEC 14496-12 8.2.2). An empty edit that a flipped
/// bit made minutes or days long, far beyond that, is damage: the track starts with the movie, where the sound of a
/// copy began 524 s after its pictures had ended. A delay within the movie stays.
TEST(Mp4Jobs, AnEmptyEditFarBeyondTheMovieDelaysNothing) {
    const TempDir dir;
    const std::string input = dir / "in.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -itsoffset 0.5 -f lavfi -i sine=r=44100:d=1 -c:v libx264 -c:a aac " +
        input);
    const Bytes original = read_file(input);
    // The sound's edit list, behind the pictures': an empty edit, then the media.
    const size_t elst =
        static_cast<size_t>(std::ranges::find_end(original, std::string_view("elst")).begin() - original.begin());
    ASSERT_EQ(be32(original, elst + 8), 2u);
    ASSERT_EQ(be32(original, elst + 16), 0xFFFFFFFFu) << "an empty edit";
    const uint32_t delay = be32(original, elst + 12);
    for (const uint32_t damaged : {delay, delay | 0x80000, delay | 0x40000000}) {
        SCOPED_TRACE(damaged);
        Bytes bytes = original;
        kvx::store_be<uint32_t>(&bytes[elst + 12], damaged);
        const std::string path = dir.write("damaged.mp4", bytes), output = dir / "out.mp4";
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + path + " " + output).silent_success());
        const double start = damaged == delay ? ffprobe_start_time(input, "a") : 0;
        EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"), start, 0.03);
    }
}

// A movie header whose time scale damage raised to 2^31 ticks a second or more counts no time that an edit's duration
// can take, and a run of the time-to-sample table whose count damage lowered leaves the samples behind it to last as
// those of the longest run: every picture and frame of sound is copied, where the edits had cut each track to one
// sample, or the track ended where its table's counts ran out, with exit 0. The samples behind count in the track's
// length, which bounds the composition offsets of its B pictures: two pictures of 50 had been shown on the times of
// others and lost.
TEST_F(Mp4Damage, AMovieTimeScaleOrASampleCountOrDurationThatDamageChangedCostsNoSample) {
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    const std::string& whole = whole_copy(Source::Mp4);
    const Box file{.children = boxes_of(source_bytes(Source::Mp4))};
    const auto edited = [&](auto edit) {
        Box copy = file;
        edit(copy["moov"]);
        return bytes_of(copy.children);
    };
    const auto counts_one = [](size_t track) {
        return [track](Box& movie) {
            Box& times = movie.children.at(track)["mdia"]["minf"]["stbl"]["stts"];
            kvx::store_be<uint32_t>(&times.payload[8], 1);  // the first run's sample_count
        };
    };
    // A first run of 2^32 - 1 samples of 2^32 - 1 ticks: the other samples lay past the end of the track, and a
    // decode gave one picture of 25, with exit 0.
    const auto counts_all_for_ever = [](size_t track) {
        return [track](Box& movie) {
            Box& times = movie.children.at(track)["mdia"]["minf"]["stbl"]["stts"];
            std::fill_n(&times.payload.at(8), 8, uint8_t{0xFF});
        };
    };
    for (const auto& [name, bytes] :
         {std::pair{"movie time scale", edited([](Box& movie) { movie["mvhd"].payload.at(12) |= 0x80; })},
          {"pictures' count", edited(counts_one(1))},
          {"sound's count", edited(counts_one(2))},
          {"pictures' count and delta", edited(counts_all_for_ever(1))},
          {"sound's count and delta", edited(counts_all_for_ever(2))}}) {
        SCOPED_TRACE(name);
        const std::string output = copy_damaged(bytes);
        EXPECT_EQ(ffprobe(streams + output), ffprobe(streams + whole));
        EXPECT_EQ(ffprobe_picture_count(output), ffprobe_picture_count(whole));
        const std::string duration = "-show_entries format=duration -of csv=p=0 ";
        EXPECT_NEAR(std::stod(ffprobe(duration + output)), std::stod(ffprobe(duration + whole)), 0.05);
    }
}

// Where some encoders write no edit list, they state a sound track's priming, padding and length in the movie's user
// data: the item "iTunSMPB" of the domain "com.apple.iTunes". Like the tag of an MP3 file, it is an encoder's note: a
// copy into MP4 marks it as the same edit would, and a decode into WAV keeps the priming, as a plain decoder gives it,
// but ends with the stated length.
TEST(Mp4Jobs, TheGaplessStatementInTheUserDataIsReadAsAnEncodersNote) {
    const TempDir dir;
    const std::string recipe = "-f lavfi -i sine=f=440:r=44100:d=1 -c:a aac ";
    ffmpeg(recipe + dir / "edited.m4a");
    ffmpeg(recipe + "-use_editlist 0 " + dir / "plain.m4a");
    // The encoder primes with one frame and pads the last of the 45 frames that 1024 + 44100 samples fill.
    constexpr uint32_t kPriming = 1024, kLength = 44100, kPadding = 45 * 1024 - kPriming - kLength;
    std::vector<Box> boxes = boxes_of(read_file(dir / "plain.m4a"));
    ASSERT_EQ(boxes.back().type, "moov") << "behind the media, so that no chunk moves";
    const auto box = [](std::string_view type, std::string_view payload) {
        Bytes bytes;
        append_be32(bytes, static_cast<uint32_t>(payload.size() + 8));
        bytes.insert(bytes.end(), type.begin(), type.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return std::string(bytes.begin(), bytes.end());
    };
    char words[128];
    std::snprintf(words, sizeof words, " 00000000 %08X %08X %016X 00000000 00000000", kPriming, kPadding, kLength);
    const std::string zero(4, '\0'), item = box("mean", zero + "com.apple.iTunes") + box("name", zero + "iTunSMPB") +
                                            box("data", std::string("\0\0\0\1\0\0\0\0", 8) + words);
    const std::string udta = box("meta", zero + box("ilst", box("----", item)));
    boxes.back().children.push_back(Box{"udta", Bytes(udta.begin(), udta.end())});
    const std::string stated = dir.write("stated.m4a", bytes_of(boxes));

    EXPECT_NEAR(probed_duration(probe(stated).text(), "a"), 1.0, 1e-6);
    ASSERT_TRUE(transcode("--audio copy " + stated + " " + dir / "copy.mp4").silent_success());
    EXPECT_TRUE(ffmpeg_decode_audio(dir / "copy.mp4") == ffmpeg_decode_audio(dir / "edited.m4a"));

    ASSERT_TRUE(transcode("--audio pcm " + stated + " " + dir / "stated.wav").silent_success());
    const std::vector<int16_t> ours = ffmpeg_decode_audio(dir / "stated.wav"),
                               every_frame = ffmpeg_decode_audio(dir / "plain.m4a");
    ASSERT_EQ(ours.size(), kPriming + kLength);
    // Two decoders round a few steps apart; a sample out of place is hundreds of steps off.
    EXPECT_LE(max_error(ours, std::vector<int16_t>(every_frame.begin(), every_frame.begin() + ours.size())), 16);
}

// A sample-to-chunk table that can't be right, with runs that put more samples in a chunk than the track has or that
// begin at chunks out of order or beyond the last, is read from the layout: each chunk holds the samples that fill it
// up to the next chunk; one run alone that puts too many holds those that the others leave. Where the samples don't
// fill the chunks, the job fails naming the table and the track.
TEST_F(Mp4Damage, ASampleToChunkTableThatCantBeRightIsReadFromTheLayout) {
    const std::string& input = source_path(Source::Mp4);
    const std::string output = dir / "out.mp4";
    const Bytes& original = source_bytes(Source::Mp4);
    constexpr size_t kFirstRun = 8, kRun = 12;
    const struct {
        std::string name;
        size_t track;  ///< Among the children of the movie box
        size_t field;  ///< In the table
        uint32_t value;
        /// The track's second chunk begins a byte late, so that no chunk is filled, and the first run puts too many
        /// samples in its chunks too.
        bool moved_chunk = false;
    } cases[] = {
        {"the rest of the sound in one chunk", 2, kFirstRun + 2 * kRun + 4, 0x7FFFFFFF},
        {"a run of the pictures that begins beyond the last chunk", 1, kFirstRun + kRun, 0x7FFFFFFF},
        {"a run of the sound that begins before the run in front of it", 2, kFirstRun + 2 * kRun, 1},
        {"more pictures in each chunk than the track has", 1, kFirstRun + 4, 0x10000},
        {"two runs that can't be right, and chunks that their samples don't fill", 2, kFirstRun + 2 * kRun + 4,
         0x7FFFFFFF, true},
    };
    for (const auto& [name, track, field, value, moved_chunk] : cases) {
        SCOPED_TRACE(name);
        Box file{.children = boxes_of(original)};
        Box& table = file["moov"].children[track]["mdia"]["minf"]["stbl"];
        ASSERT_LT(field, kFirstRun + kRun * be32(table["stsc"].payload, 4));
        kvx::store_be<uint32_t>(&table["stsc"].payload[field], value);
        if (moved_chunk) {
            kvx::store_be<uint32_t>(&table["stco"].payload[12], be32(table["stco"].payload, 12) + 1);
            kvx::store_be<uint32_t>(&table["stsc"].payload[kFirstRun + 4], value);
        }
        const std::string damaged = dir.write("damaged.mp4", bytes_of(file.children));

        const CommandResult result = transcode("--video copy --audio copy " + damaged + " " + output);
        if (moved_chunk) {
            EXPECT_TRUE(refused(result,
                                {"The sample-to-chunk table (stsc) of track 2 is damaged, and the chunks don't tell "
                                 "where its samples lie."},
                                output));
        } else {
            EXPECT_TRUE(result.silent_success()) << result.messages;
            EXPECT_TRUE(pictures(output) == pictures(input));
            EXPECT_EQ(packets(output, "a", "data_hash"), packets(input, "a", "data_hash"));
        }
        std::filesystem::remove(output);
    }
}

// Our own files give each sample a chunk of its own, back to back. A sample-to-chunk table whose count of samples in
// each chunk damage raised puts every sample into the chunks before the last ones, which then hold none: its chunks
// overlap, and the chunk offsets (stco) were blamed for it and the track refused. The chunks tell their samples.
TEST_F(Mp4Damage, ASampleToChunkTableThatLeavesTheLastChunksEmptyIsNoSignOfMovedChunks) {
    const Bytes ours = read_file(whole_copy(Source::Mp4));
    constexpr size_t kFirstSamplesPerChunk = 12;
    for (const size_t track : {0, 1}) {
        for (const uint32_t samples : {2u, 3u}) {
            SCOPED_TRACE("track " + std::to_string(track + 1) + ", " + std::to_string(samples) + " samples a chunk");
            Box file{.children = boxes_of(ours)};
            std::vector<Box>& boxes = file["moov"].children;
            const auto first_track = std::ranges::find(boxes, "trak", &Box::type);
            ASSERT_LT(first_track + static_cast<ptrdiff_t>(track), boxes.end());
            Bytes& runs = first_track[static_cast<ptrdiff_t>(track)]["mdia"]["minf"]["stbl"]["stsc"].payload;
            ASSERT_EQ(be32(runs, 4), 1u) << "one run";
            ASSERT_EQ(be32(runs, kFirstSamplesPerChunk), 1u) << "of chunks of one sample";
            kvx::store_be<uint32_t>(&runs[kFirstSamplesPerChunk], samples);
            expect_whole(copy_damaged(bytes_of(file.children)), Source::Mp4);
        }
    }
}

// An edit list whose size damage changed, cut short of its edit or set to 0, ends where its count of edits does, with
// the edit box, and one set to 1, whose 64-bit size behind it would fall below its header's, where the edit box ends;
// an edit box a box header's bytes short of its edit list ends with it: the edit that moves the pictures back by the
// composition offset of their B pictures was lost, and a copy presented every picture 80 ms late, with exit 0.
TEST_F(Mp4Damage, AnEditListWhoseSizeDamageChangedKeepsItsEdit) {
    const Bytes& original = source_bytes(Source::Mp4);
    const auto times = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + path);
    };
    ASSERT_EQ(be32(original, static_cast<size_t>(offset_of("elst", original) - 4)), 28u) << "one edit";
    for (const auto& [type, size] :
         {std::pair{"elst", 27u}, {"elst", 20u}, {"elst", 0u}, {"elst", 1u}, {"edts", 36u - 8}}) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(size));
        Bytes damaged = original;
        const auto box = static_cast<size_t>(offset_of(type, damaged) - 4);
        kvx::store_be<uint32_t>(&damaged[box], size);
        EXPECT_EQ(times(copy_damaged(damaged)), times(whole_copy(Source::Mp4)));
    }
}

// A box of a track whose type a flipped bit changed is read as the box that it holds: an edit box, which opens with
// its edit list, an edit list, and the composition offsets of a sample table, a table whose count of entries gives
// its size. The edit was lost, and a copy presented every picture 80 ms late, or the offsets were, and a copy
// presented the pictures in the order of their decoding, with exit 0.
TEST_F(Mp4Damage, ABoxOfATrackWhoseTypeAFlippedBitChangedIsReadAsTheBoxThatItHolds) {
    const Bytes& original = source_bytes(Source::Mp4);
    const auto times = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + path);
    };
    for (const std::string_view type : {"edts", "elst", "ctts"}) {
        for (const int bit : {0, 13, 28, 30}) {
            SCOPED_TRACE(std::string(type) + " bit " + std::to_string(bit));
            Bytes damaged = original;
            const auto at = static_cast<size_t>(offset_of(type, damaged));
            kvx::store_be<uint32_t>(&damaged[at], be32(damaged, at) ^ (1u << bit));
            EXPECT_EQ(times(copy_damaged(damaged)), times(whole_copy(Source::Mp4)));
        }
    }
}

// The reference of a QuickTime track to its timecode, whose size damage set below a box header's or to 1, costs the
// reference alone, which reading the pictures doesn't need: the pictures were refused as of a damaged track.
TEST_F(Mp4Damage, ATrackReferenceThatDamageLeftUnreadableCostsItAlone) {
    const Bytes& original = source_bytes(Source::MovWithTimecode);
    const auto references = static_cast<size_t>(offset_of("tref", original) + 4);
    ASSERT_EQ(std::string(original.begin() + references + 4, original.begin() + references + 8), "tmcd");
    for (const uint32_t size : {1u, 4u, 7u}) {
        SCOPED_TRACE(size);
        Bytes damaged = original;
        kvx::store_be<uint32_t>(&damaged[references], size);
        expect_whole(copy_damaged(damaged, Source::MovWithTimecode), Source::MovWithTimecode);
    }
}

// A box of a QuickTime track grown by damage over the header of the box behind it ends where that box begins: a handler
// reference, whose name is of any length, over the media information box, which in QuickTime holds a handler of its
// own, for its data, that was taken for the media's; and a media header over the handler, whose fields of zeros and
// letters read as a box of size 0. The track was lost as data unknown with exit 0.
TEST_F(Mp4Damage, AQuickTimeBoxGrownOverTheNextEndsWhereItBegins) {
    const Bytes& original = source_bytes(Source::Mov);
    Box file{.children = boxes_of(original)};
    ASSERT_TRUE(file["moov"]["trak"]["mdia"]["minf"].has("hdlr")) << "a handler of the data";
    for (const auto& [type, growth] : {std::pair{"hdlr", 16}, {"mdhd", 8}}) {
        for (const int track : {1, 2}) {
            SCOPED_TRACE(std::string(type) + " of track " + std::to_string(track));
            Bytes damaged = original;
            auto media_header = damaged.begin();
            for (int n = 0; n < track; ++n)
                media_header = std::search(media_header + 1, damaged.end(), "mdhd", "mdhd" + 4);
            const auto box =
                static_cast<size_t>(std::search(media_header, damaged.end(), type, type + 4) - damaged.begin()) - 4;
            kvx::store_be<uint32_t>(&damaged[box], be32(damaged, box) + static_cast<uint32_t>(growth));
            expect_whole(copy_damaged(damaged, Source::Mov, ".mov"), Source::Mov, ".mov");
        }
    }
}

// A decoder configuration of size 1, whose 64-bit size behind its type is the record's own bytes and runs past its
// entry, ends where the boxes behind it begin, as one of size 0 does: an "avcC" or "esds" so damaged, in MP4 or in a
// QuickTime "wave", was refused, where the judge reads it whole.
TEST_F(Mp4Damage, ADecoderConfigurationOfSizeOneEndsWhereTheBoxesBehindItBegin) {
    for (const auto& [kind, source] : {std::pair{"mp4", Source::Mp4}, {"mov", Source::Mov}}) {
        for (const std::string_view type : {"avcC", "esds"}) {
            SCOPED_TRACE(kind + (" " + std::string(type)));
            Bytes damaged = source_bytes(source);
            kvx::store_be<uint32_t>(&damaged[static_cast<size_t>(offset_of(type, damaged) - 4)], 1);
            expect_whole(copy_damaged(damaged, source), source);
        }
    }
}

// PCM frames that a chunk is said to hold beyond the start of the next chunk are lost as well: they become silence, and
// the sound of the chunks behind them keeps its time.
TEST(Mp4Jobs, PcmFramesSaidToLieBeyondTheNextChunkAreSilence) {
    const TempDir dir;
    const std::string input = dir / "in.mov", output = dir / "out.wav";
    ffmpeg(kInputs + "-c:v mjpeg -c:a pcm_s16le " + input);
    Box file{.children = boxes_of(read_file(input))};
    Box& runs = file["moov"].children[2]["mdia"]["minf"]["stbl"]["stsc"];
    constexpr size_t kFirstRun = 8;
    constexpr uint32_t kLost = 1024;
    const uint32_t frames = be32(runs.payload, kFirstRun + 4);  // in each chunk of the first run
    kvx::store_be<uint32_t>(&runs.payload[kFirstRun + 4], frames + kLost);
    const std::string damaged = dir.write("damaged.mov", bytes_of(file.children));

    EXPECT_TRUE(transcode("--audio pcm " + damaged + " " + output).silent_success());
    const std::vector<int16_t> whole = ffmpeg_decode_audio(input), sound = ffmpeg_decode_audio(output);
    ASSERT_EQ(sound.size(), whole.size());
    const std::span<const int16_t> ours(sound), theirs(whole);
    EXPECT_TRUE(std::ranges::equal(ours.first(frames), theirs.first(frames)));
    EXPECT_TRUE(std::ranges::all_of(ours.subspan(frames, kLost), [](int16_t value) { return value == 0; }));
    EXPECT_TRUE(std::ranges::equal(ours.subspan(frames + kLost, frames), theirs.subspan(frames, frames)));

    // More frames in each chunk than the track has can't be right: each chunk holds the frames that fill it.
    kvx::store_be<uint32_t>(&runs.payload[kFirstRun + 4], 0x7FFFFFFF);
    const std::string beyond = dir.write("beyond.mov", bytes_of(file.children)), whole_sound = dir / "whole.wav";
    EXPECT_TRUE(transcode("--audio pcm " + beyond + " " + whole_sound).silent_success());
    EXPECT_EQ(ffmpeg_decode_audio(whole_sound), whole);
}

// A copy reads a damaged sample as the decoder does: the length of its last NAL unit, which runs past the sample here,
// is cut to the sample's end.
TEST(Mp4Jobs, ALengthThatRunsPastItsSampleIsCutToIt) {
    const TempDir dir;
    const std::string input = dir / "in.mp4";
    ffmpeg(kInputs + kAvc + "-an " + input);
    Bytes damaged = read_file(input);
    Box file{.children = boxes_of(damaged)};
    Box& table = file["moov"]["trak"]["mdia"]["minf"]["stbl"];
    const size_t start = be32(table["stco"].payload, 8), end = start + be32(table["stsz"].payload, 12);
    size_t last = start;
    while (last + 4 + be32(damaged, last) < end) last += 4 + be32(damaged, last);
    const uint32_t longer = be32(damaged, last) + 256;  // 256 bytes beyond the first sample
    kvx::store_be<uint32_t>(&damaged[last], longer);
    const std::string copied = dir.write("damaged.mp4", damaged);
    for (const std::string& output : {dir / "out.mp4", dir / "out.ts"}) {
        const CommandResult result = transcode("--video copy " + copied + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        EXPECT_TRUE(pictures(output) == pictures(input)) << output;
    }
}

// Whether the stream is copied or decoded, a configuration record that can't be read is named as the cause.
TEST(Mp4Jobs, ADamagedConfigurationRecordIsNamedAsTheCause) {
    const TempDir dir;
    const std::string input = dir / "in.mp4";
    ffmpeg(kInputs + kAvc + "-an " + input);
    Bytes damaged = read_file(input), lengths_of_3 = damaged;
    const ptrdiff_t record = offset_of("avcC", damaged) + 4;
    damaged[record + 6] = damaged[record + 7] = 0xFF;  // the length of the first sequence parameter set
    lengths_of_3[record + 4] = 0xFE;                   // lengthSizeMinusOne
    const std::string copied = dir.write("damaged.mp4", damaged), short_lengths = dir.write("short.mp4", lengths_of_3);
    lengths_of_3[record] = 2;  // configurationVersion
    const std::string other_version = dir.write("version.mp4", lengths_of_3);
    const std::string unread_lengths =
        "The H.264 decoder configuration record gives NAL unit lengths of 3 bytes, which aren't read here.";
    const std::pair<std::string, std::string> cases[] = {
        {"--video copy " + copied + " " + dir / "out.mp4", "The H.264 decoder configuration record is damaged."},
        {"--video copy " + copied + " " + dir / "out.ts", "The H.264 decoder configuration record is damaged."},
        {"--video mpeg2 " + copied + " " + dir / "out.m2v", "The decoder configuration of the stream is damaged."},
        {"--video copy " + short_lengths + " " + dir / "out.mp4", unread_lengths},
        {"--video copy " + short_lengths + " " + dir / "out.ts", unread_lengths},
        {"--video copy " + other_version + " " + dir / "out.mp4", "The H.264 decoder configuration record is damaged."},
    };
    for (const auto& [arguments, cause] : cases) {
        EXPECT_TRUE(refused(transcode(arguments), {cause})) << arguments;
    }
}

// Packets of sound whose payload is lost to zeros, more of them in a row than a frame could span.
TEST(Mp4Jobs, SoundThatLongHoldsNoFrameIsRefusedAsDamaged) {
    const TempDir dir;
    Bytes program = ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 -b:a 384k -f mpeg -");
    const Bytes sound_code = {0, 0, 1, 0xC0};
    auto packet = program.begin();
    for (int count = 0; count < 20; ++count) {
        packet = std::search(packet + 1, program.end(), sound_code.begin(), sound_code.end());
        ASSERT_NE(packet, program.end());
        // ISO/IEC 13818-1 2.4.3.7: the length, and the header data behind the flags.
        const auto payload = packet + 9 + packet[8], end = packet + 6 + kvx::load_be<uint16_t>(&packet[4]);
        if (count >= 4) std::fill(payload, end, uint8_t{0});
    }
    EXPECT_TRUE(refused(transcode("--video copy --audio copy " + dir.write("in.mpg", program) + " " + dir / "out.mp4"),
                        {"bytes in a row of the sound are no frame of it: the stream is damaged."}, dir / "out.mp4"));
}

TEST(Mp4Jobs, ChangedParameterSetsSurviveTheWayInAndOut) {
    const TempDir dir;
    Bytes stream;
    for (const std::string options : {"-coder 0", "-coder 1 -qp 40", "-coder 0"}) {
        const Bytes part =
            ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 -bf 0 -g 5 " + options + " -f h264 -");
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const Pins copy = {video_of(StreamType::Unknown)};
    ASSERT_EQ(run(file_socket(dir.write("in.h264", stream)), file_socket(dir / "out.mp4", copy)), kSuccess);
    ASSERT_EQ(run(file_socket(dir / "out.mp4"), file_socket(dir / "out.h264", copy)), kSuccess);
    EXPECT_TRUE(pictures(dir / "out.mp4") == pictures(dir / "in.h264"));
    EXPECT_TRUE(pictures(dir / "out.h264") == pictures(dir / "in.h264"));
}

// An elementary stream has only decoding times: H.264's picture order counts, and the places of MPEG-4 Part 2's B-VOPs
// between their references, tell when each picture is presented, which for B-VOPs is not the order of decoding.
TEST(Mp4Jobs, CopiedElementaryVideoIsPresentedInPictureOrder) {
    const TempDir dir;
    for (const auto& [recipe, input, options] :
         {std::tuple{kAvc, "in.h264", ""}, {"-c:v mpeg4 -bf 2 -f m4v ", "in.m4v", "--input-type mpeg4 "}}) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, out = dir / (std::string(input) + ".mp4");
        ffmpeg(kInputs + "-an " + recipe + in);
        ASSERT_TRUE(transcode(options + std::string("--video copy ") + in + " " + out).silent_success());
        EXPECT_TRUE(pictures(out) == pictures(in));
        const CommandResult played = run_ffmpeg("-v warning -i " + out + " -f null -");
        EXPECT_TRUE(played.silent_success()) << played.messages;
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out), "50");

        std::istringstream times(packets(out, "v", "pts"));
        std::vector<int64_t> presentation{std::istream_iterator<int64_t>(times), {}};
        EXPECT_FALSE(std::ranges::is_sorted(presentation));
        std::ranges::sort(presentation);
        EXPECT_EQ(std::ranges::adjacent_find(presentation), presentation.end());
        EXPECT_EQ(presentation.back() - presentation.front(), 49 * (presentation[1] - presentation[0]));
    }
}

// Without composition offsets, every sample is presented at its decoding time, though B pictures are shown in another
// order. A decoder shows them all the same, in order, at the times that the file with the offsets gives.
TEST(Mp4Jobs, PicturesTimedOnlyByTheirDecodingAreShownInTheirOrder) {
    const TempDir dir;
    ffmpeg(kInputs + "-an -c:v rawvideo " + dir / "in.avi");
    const auto decode = [&dir](const std::string& input) {
        const CommandResult result = transcode("--force --video vp8 " + input + " " + dir / "out.webm");
        EXPECT_TRUE(result.silent_success()) << result.messages;
        std::istringstream times(
            ffprobe("-select_streams v -show_entries frame=pts_time -of default=nw=1:nk=1 " + dir / "out.webm"));
        const std::vector<double> shown{std::istream_iterator<double>(times), {}};
        EXPECT_EQ(shown.size(), 50u);
        for (size_t frame = 0; frame < shown.size(); ++frame) EXPECT_NEAR(shown[frame], 0.04 * frame, 0.001);
        EXPECT_TRUE(transcode("--force --video raw " + input + " " + dir / "out.yuv").silent_success());
        return read_file(dir / "out.yuv");
    };
    for (const std::string pin : {"mpeg2", "h264,ENCODER_H264_NUM_B_FRAMES=2"}) {
        SCOPED_TRACE(pin);
        const std::string timed = dir / "timed.mp4";
        ASSERT_TRUE(transcode("--force --video " + pin + " " + dir / "in.avi" + " " + timed).silent_success());
        Box file{.children = boxes_of(read_file(timed))};
        for (Box& box : file["moov"]["trak"].children)
            if (box.type == "edts") box.type = "free";
        for (Box& box : file["moov"]["trak"]["mdia"]["minf"]["stbl"].children)
            if (box.type == "ctts") box.type = "free";
        const std::string untimed = dir.write("decoding_times.mp4", bytes_of(file.children));
        EXPECT_NE(ffprobe("-show_entries packet=pts,dts -of csv=p=0 " + timed),
                  ffprobe("-show_entries packet=pts,dts -of csv=p=0 " + untimed));
        EXPECT_TRUE(decode(untimed) == decode(timed));
    }
}

// The judge muxes an elementary MPEG-2 stream into MP4 without composition offsets, and a file of MPEG-4 Part 2 loses
// them here. A copy presents each picture when its header says, so that the B pictures come before the reference
// decoded ahead of them, in every container.
TEST(Mp4Jobs, CopiesOfPicturesTimedOnlyByTheirDecodingAreShownInTheirOrder) {
    const TempDir dir;
    const auto hashes = [](const std::string& path) {
        std::vector<std::string> shown;
        for (FrameListing::Row& row : ffmpeg_frame_listing("-i " + path + " -map 0:v -vsync passthrough").rows)
            shown.push_back(std::move(row.hash));
        return shown;
    };
    ffmpeg(kInputs + "-an -c:v mpeg2video -bf 2 -g 12 -q:v 4 " + dir / "in.m2v");
    ffmpeg("-i " + dir / "in.m2v" + " -c copy " + dir / "mpeg2.mp4");
    ffmpeg(kInputs + "-an -c:v mpeg4 -bf 2 -g 12 -q:v 4 " + dir / "timed.mp4");
    Box file{.children = boxes_of(read_file(dir / "timed.mp4"))};
    for (Box& box : file["moov"]["trak"].children)
        if (box.type == "edts") box.type = "free";
    for (Box& box : file["moov"]["trak"]["mdia"]["minf"]["stbl"].children)
        if (box.type == "ctts") box.type = "free";
    dir.write("mpeg4.mp4", bytes_of(file.children));

    for (const auto& [input, reference, outputs] :
         {std::tuple{"mpeg2.mp4", "in.m2v", std::vector<std::string>{"out.mp4", "out.ts", "out.mpg"}},
          {"mpeg4.mp4", "timed.mp4", {"out.mp4", "out.ts"}}}) {
        const std::vector<std::string> expected = hashes(dir / reference);
        ASSERT_EQ(expected.size(), 50u);
        EXPECT_EQ(packets(dir / input, "v", "pts"), packets(dir / input, "v", "dts"));
        for (const std::string& output : outputs) {
            SCOPED_TRACE(std::string(input) + " into " + output);
            ASSERT_TRUE(transcode("--force --video copy " + dir / input + " " + dir / output).silent_success());
            const CommandResult played = run_ffmpeg("-v warning -i " + dir / output + " -f null -");
            EXPECT_EQ(played.messages.find("non monotonically"), std::string::npos) << played.messages;
            EXPECT_EQ(hashes(dir / output), expected);
            std::istringstream times(
                ffprobe("-select_streams v -show_entries frame=pts -of default=nw=1:nk=1 " + dir / output));
            const std::vector<int64_t> shown{std::istream_iterator<int64_t>(times), {}};
            EXPECT_EQ(shown.size(), 50u);
            EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal{}), shown.end());
        }
    }
}

// An MP4 file's times say when a copy shows each picture, where the picture's own count of its order says otherwise, as
// damage to its slice header makes it say. Interlaced coding without B pictures counts the order by the low bits of a
// count in each slice (ISO/IEC 14496-10 8.2.1.1), which this damage changes in the sixth picture: the copy had given
// the pictures from there the times of others, out of order. A copy into a transport stream stamps each picture's
// packet with its time, and a copy from there keeps the stamp of the picture whose count lies off it: that stamp keeps
// the clock of the stamps before it, as a stamp that damage moved doesn't. It had taken the time of the ninth picture.
TEST(Mp4Jobs, CopiesKeepThePresentationTimesOfTheirSource) {
    const TempDir dir;
    ffmpeg(kInputs + "-an -c:v libx264 -preset veryfast -bf 0 -flags +ildct+ilme -x264opts interlaced=1 " +
           dir / "coded.mp4");
    Bytes file = read_file(dir / "coded.mp4");
    const size_t media = static_cast<size_t>(offset_of("mdat", file)) + 4;
    int slices = 0;
    for (size_t at = media; at + 5 <= media - 8 + be32(file, media - 8); at += 4 + be32(file, at)) {
        // Behind the NAL unit's header: first_mb_in_slice, slice_type and pic_parameter_set_id take 7 bits, frame_num
        // 4 and field_pic_flag 1, and the low nibble is pic_order_cnt_lsb.
        if ((file[at + 4] & 0x1f) == 1 && ++slices == 5) file[at + 6] ^= 0x0A;
    }
    ASSERT_EQ(slices, 49);
    const std::string damaged = dir.write("in.mp4", file);
    std::istringstream source_times(packets(damaged, "v", "pts_time"));
    const std::vector<double> source{std::istream_iterator<double>(source_times), {}};
    ASSERT_EQ(source.size(), 50u);
    ASSERT_EQ(std::ranges::adjacent_find(source, std::greater_equal{}), source.end());
    ASSERT_TRUE(transcode("--video copy " + damaged + " " + dir / "out.ts").silent_success());
    for (const auto& [input, output] :
         {std::pair{damaged, "out.mp4"}, {damaged, "out.mov"}, {dir / "out.ts", "ts.mp4"}}) {
        ASSERT_TRUE(transcode("--video copy " + input + " " + dir / output).silent_success()) << output;
        std::istringstream times(packets(dir / output, "v", "pts_time"));
        EXPECT_EQ(std::vector<double>(std::istream_iterator<double>(times), {}), source) << output;
    }
}

// MPEG-2 video without B pictures is written decoded a picture before it is shown: the same composition offset for
// every picture, and an edit that takes it off, or none, so that the pictures start a picture late. Nothing is
// reordered, and a copy keeps the lead, each picture decoded and shown as in its source: the copies into MP4 had been
// decoded at their presentation times.
TEST(Mp4Jobs, CopiesKeepTheDecodingLeadOfTheirSource) {
    const TempDir dir;
    // Of each picture, in milliseconds: the presentation time from the first, and the lead of its decoding.
    const auto timings = [](const std::string& path) {
        std::istringstream listed(
            ffprobe("-select_streams v -show_entries packet=pts_time,dts_time -of csv=p=0 " + path));
        std::vector<std::pair<int64_t, int64_t>> found;
        double first = 0, pts = 0, dts = 0;
        for (std::string line; std::getline(listed, line);) {
            if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dts) != 2) continue;
            if (found.empty()) first = pts;
            found.emplace_back(std::llround((pts - first) * 1000), std::llround((pts - dts) * 1000));
        }
        return found;
    };
    const std::string mpeg2 = kInputs + "-an -c:v mpeg2video -q:v 4 ";
    ffmpeg(mpeg2 + "-bf 0 " + dir / "edited.mp4");
    ffmpeg(mpeg2 + "-bf 0 -use_editlist 0 " + dir / "unedited.mov");
    ffmpeg("-i " + dir / "edited.mp4" + " -c copy " + dir / "in.ts");
    // B pictures lead by a picture too, and the I or P picture behind them by as many more.
    ffmpeg(mpeg2 + "-bf 2 " + dir / "reordered.mp4");
    for (const std::string input : {"edited.mp4", "unedited.mov", "in.ts", "reordered.mp4"}) {
        const auto source = timings(dir / input);
        ASSERT_EQ(source.size(), 50u) << input;
        using Timing = std::pair<int64_t, int64_t>;
        ASSERT_EQ(source[0], Timing(0, 40)) << input;
        for (const std::string output : {"out.mp4", "out.mov", "out.ts"}) {
            ASSERT_TRUE(transcode("--force --video copy " + dir / input + " " + dir / output).silent_success());
            EXPECT_EQ(timings(dir / output), source) << input << " into " << output;
        }
    }
}

// Interlaced coding brings picture timing SEI in front of each slice, which a decoder reads against the active
// sequence parameter set: the sets that a copy repeats must stand before them.
TEST(Mp4Jobs, RepeatedParameterSetsPrecedeTheSeiOfTheirAccessUnit) {
    const TempDir dir;
    ffmpeg(kInputs + "-an -c:v libx264 -preset veryfast -flags +ildct+ilme -x264opts interlaced=1 -g 12 " +
           dir / "in.mp4");
    const Bytes expected = pictures(dir / "in.mp4");
    for (const std::string out : {"out.h264", "out.ts"}) {
        ASSERT_TRUE(transcode("--video copy " + dir / "in.mp4" + " " + dir / out).silent_success()) << out;
        EXPECT_TRUE(pictures(dir / out) == expected) << out;
    }
}

/// `stream`, of start codes, with an ATSC A/53 caption in front of each picture's first slice: cc_data in SEI user data
/// registered by ITU-T T.35 (ISO/IEC 14496-10 D.1.6), as broadcasts carry it.
Bytes with_captions(const Bytes& stream) {
    constexpr uint8_t kCaption[] = {0,   0,    1,    0x06, 4,    17,   0xB5, 0x00, 0x31, 'G',  'A',  '9',
                                    '4', 0x03, 0x42, 0xFF, 0xFC, 0x94, 0x20, 0xFC, 0x94, 0xAE, 0xFF, 0x80};
    constexpr uint8_t kSlice = 1, kIdrSlice = 5, kFirstMacroblock = 0x80;
    Bytes captioned;
    for (size_t at = 0; at < stream.size(); ++at) {
        const bool slice_start = at + 4 < stream.size() && stream[at] == 0 && stream[at + 1] == 0 &&
                                 stream[at + 2] == 1 &&
                                 ((stream[at + 3] & 0x1F) == kSlice || (stream[at + 3] & 0x1F) == kIdrSlice);
        if (slice_start && stream[at + 4] & kFirstMacroblock)
            captioned.insert(captioned.end(), std::begin(kCaption), std::end(kCaption));
        captioned.push_back(stream[at]);
    }
    return captioned;
}

// A copy carries a picture's SEI messages in its sample as they came (ISO/IEC 14496-15 5.3.3), from every container
// into every one that takes H.264: the MP4 writer kept only recovery points, and its copies lost their captions.
TEST(Mp4Jobs, CopiesCarryTheCaptionsOfEveryPicture) {
    const TempDir dir;
    // Without B pictures, the judge times the pictures of an elementary stream for its containers.
    ffmpeg(kInputs + "-an -c:v libx264 -preset veryfast -bf 0 -g 12 " + dir / "plain.h264");
    const std::string source = dir.write("in.h264", with_captions(read_file(dir / "plain.h264")));
    for (const std::string container : {"mp4", "ts", "avi", "mpg"})
        ffmpeg("-r 25 -i " + source + " -c copy " + (container == "mpg" ? "-f vob " : "") + dir / "in." + container);
    const auto captioned_pictures = [](const std::string& path) {
        std::istringstream lines(
            ffprobe("-select_streams v -show_entries frame_side_data=side_data_type -of csv=p=0 " + path));
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line == "ATSC A53 Part 4 Closed Captions";
        return count;
    };
    ASSERT_EQ(captioned_pictures(source), 50);
    for (const std::string input : {"in.h264", "in.mp4", "in.ts", "in.avi", "in.mpg"}) {
        for (const std::string output : {"out.mp4", "out.mov", "out.m4v", "out.ts", "out.m2ts", "out.h264"}) {
            SCOPED_TRACE(input + " to " + output);
            ASSERT_TRUE(transcode("--force --video copy " + dir / input + " " + dir / output).silent_success());
            EXPECT_THAT(ffprobe("-v info -hide_banner " + dir / output + " 2>&1"),
                        testing::HasSubstr("Closed Captions"));
            EXPECT_EQ(captioned_pictures(dir / output), 50);
        }
    }
}

/// `file`, whose samples each open with an access unit delimiter, with the delimiter moved to the end of its sample
/// and put behind a start code within the sample's last NAL unit, as some writers leave it. Sizes stay as they were.
Bytes with_delimiters_behind_start_codes(const Bytes& file) {
    constexpr uint8_t kAccessUnitDelimiter = 9;
    Box boxes{.children = boxes_of(file)};
    Bytes& media = boxes["mdat"].payload;
    std::vector<std::span<uint8_t>> units;
    for (size_t at = 0; at + 4 <= media.size(); at += 4 + be32(media, at))
        units.emplace_back(media.data() + at, 4 + be32(media, at));
    Bytes changed;
    for (size_t first = 0; first < units.size();) {
        EXPECT_EQ(units[first][4] & 0x1F, kAccessUnitDelimiter);
        size_t end = first + 1;
        while (end < units.size() && (units[end][4] & 0x1F) != kAccessUnitDelimiter) ++end;
        const std::span<uint8_t> delimiter = units[first].subspan(4), last = units[end - 1];
        for (size_t unit = first + 1; unit + 1 < end; ++unit)
            changed.insert(changed.end(), units[unit].begin(), units[unit].end());
        append_be32(changed, be32(last, 0) + 4 + static_cast<uint32_t>(delimiter.size()));
        changed.insert(changed.end(), last.begin() + 4, last.end());
        changed.insert(changed.end(), {0, 0, 0, 1});
        changed.insert(changed.end(), delimiter.begin(), delimiter.end());
        first = end;
    }
    EXPECT_EQ(changed.size(), media.size());
    media = changed;
    return bytes_of(boxes.children);
}

// No NAL unit holds a start code, so units that a sample hides behind one are units of their own, and a delimiter
// that ends a sample opens the next access unit: written where it stands, it would end the stream on no picture.
TEST(Mp4Jobs, DelimitersBehindStartCodesWithinSamplesOpenTheNextAccessUnit) {
    const TempDir dir;
    ffmpeg(kInputs + "-an " + kAvc + "-bsf:v h264_metadata=aud=insert " + dir / "aud.mp4");
    const std::string in = dir.write("in.mp4", with_delimiters_behind_start_codes(read_file(dir / "aud.mp4")));
    const Bytes expected = pictures(in);
    ASSERT_EQ(expected.size(), 50u * 176 * 144 * 3 / 2);
    for (const std::string out : {"out.h264", "out.ts", "out.mp4"}) {
        ASSERT_TRUE(transcode("--video copy " + in + " " + dir / out).silent_success()) << out;
        EXPECT_TRUE(pictures(dir / out) == expected) << out;
    }
}

/// The file with its one track given an edit (8.6.6) that presents its media from picture `first` on, for `count`
/// pictures of `rate` a second.
Bytes edited_from_picture(const Bytes& bytes, int first, int count, int rate) {
    Box file{.children = boxes_of(bytes)};
    Box& track = file["moov"]["trak"];
    constexpr size_t kTimeScaleOfVersion0 = 12;
    const uint32_t movie_scale = be32(file["moov"]["mvhd"].payload, kTimeScaleOfVersion0);
    const uint32_t media_scale = be32(track["mdia"]["mdhd"].payload, kTimeScaleOfVersion0);
    Bytes list;
    for (const uint32_t field : {0u, 1u, count * movie_scale / rate, first * media_scale / rate, 0x10000u})
        append_be32(list, field);  // version and flags, entry_count, segment_duration, media_time, media_rate
    const auto media = std::ranges::find(track.children, "mdia", &Box::type);
    track.children.insert(media, Box{.type = "edts", .children = {Box{.type = "elst", .payload = list}}});
    return bytes_of(file.children);
}

// Each sample takes the parameter sets of its own entry, also where an edit starts the track behind the change and the
// intra-only pictures in front of it are left out.
TEST(Mp4Jobs, EachSampleEntryOfATrackGivesItsParameterSetsToItsSamples) {
    const TempDir dir;
    constexpr size_t kPictureSize = 64 * 48 * 3 / 2;
    for (const auto& [group, first] : {std::pair{std::string("-g 5 "), 0}, {"-g 1 ", 15}}) {
        SCOPED_TRACE(group + "from picture " + std::to_string(first));
        const auto part = [&](const std::string& name, const std::string& options) {
            const std::string path = dir / name;
            ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 -bf 0 " + group + options + " " + path);
            return read_file(path);
        };
        Bytes file = with_two_sample_entries(part("a.mp4", "-coder 0"), part("b.mp4", "-coder 1 -qp 40"));
        const Bytes whole = pictures(dir.write("whole.mp4", file));
        ASSERT_EQ(whole.size(), 20 * kPictureSize);
        if (first > 0) file = edited_from_picture(file, first, 20 - first, 25);
        const std::string in = dir.write("in.mp4", file);
        const Bytes expected(whole.begin() + static_cast<ptrdiff_t>(first * kPictureSize), whole.end());
        for (const std::string out : {"out.mp4", "out.ts"}) {
            ASSERT_TRUE(transcode("--force --video copy " + in + " " + dir / out).silent_success()) << out;
            EXPECT_TRUE(pictures(dir / out) == expected) << out;
        }
        ASSERT_TRUE(transcode("--force --video raw " + in + " " + dir / "out.yuv").silent_success());
        EXPECT_TRUE(read_file(dir / "out.yuv") == expected);
    }
}

// A track whose last sample lasts a tick, as some cameras end one, or whose first sample a cut shortened, still has
// the rate of its other samples: counted over its duration, five pictures at 29.97 a second would make 37.5, and an
// MPEG-2 encoding of them would gain a picture; a first sample of 813 ticks for 1001 would make them 31.4.
TEST(Mp4Jobs, AShortFirstOrLastSampleKeepsTheFrameRateOfTheOthers) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=96x80:r=30000/1001 -frames:v 5 -c:v libx264 -bf 0 -video_track_timescale 30000 " +
           dir / "even.mp4");
    // The time-to-sample runs, (count, duration) each.
    for (const std::vector<uint32_t>& runs : {std::vector<uint32_t>{4, 1001, 1, 1}, {1, 813, 4, 1001}}) {
        SCOPED_TRACE(::testing::PrintToString(runs));
        Box file{.children = boxes_of(read_file(dir / "even.mp4"))};
        Box& media = file["moov"]["trak"]["mdia"];
        Box& times = media["minf"]["stbl"]["stts"];
        ASSERT_EQ(be32(times.payload, 4), 1u);
        times.payload.resize(8);
        times.payload[7] = 2;
        uint32_t duration = 0;
        for (size_t run = 0; run < runs.size(); run += 2) duration += runs[run] * runs[run + 1];
        for (const uint32_t value : runs) append_be32(times.payload, value);
        constexpr size_t kDurationOfVersion0 = 16;
        for (int byte = 0; byte < 4; ++byte)
            media["mdhd"].payload[kDurationOfVersion0 + byte] = static_cast<uint8_t>(duration >> (24 - 8 * byte));
        for (Box& box : file["moov"]["trak"].children)
            if (box.type == "edts") box.type = "free";
        const std::string in = dir.write("short.mp4", bytes_of(file.children));

        EXPECT_NE(probe(in).text().find(" rate=29.97 "), std::string::npos) << probe(in).text();
        ASSERT_TRUE(transcode("--force --video mpeg2 " + in + " " + dir / "out.m2v").silent_success());
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + dir / "out.m2v"),
                  "5");
    }
}

// A track of one picture has no step between samples to give its rate, and its media header's duration may be
// damaged: the picture lasts as its sample does. Counted over a header that said an hour, the rate was one picture an
// hour, and a copy into a transport stream carried its clock for that hour: megabytes of 2 KB.
TEST(Mp4Jobs, ALonePictureHasTheRateOfItsSampleWhateverTheHeaderSays) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 1 -c:v mpeg4 -video_track_timescale 25 " + dir / "one.mp4");
    Box file{.children = boxes_of(read_file(dir / "one.mp4"))};
    Box& media = file["moov"]["trak"]["mdia"];
    constexpr size_t kDurationOfVersion0 = 16;
    ASSERT_EQ(be32(media["mdhd"].payload, kDurationOfVersion0), 1u);
    const uint32_t hour = 3600 * 25;
    for (int byte = 0; byte < 4; ++byte)
        media["mdhd"].payload[kDurationOfVersion0 + byte] = static_cast<uint8_t>(hour >> (24 - 8 * byte));
    const std::string in = dir.write("in.mp4", bytes_of(file.children));

    EXPECT_NE(probe(in).text().find(" rate=25 "), std::string::npos) << probe(in).text();
    ASSERT_TRUE(transcode("--video copy " + in + " " + dir / "out.ts").silent_success());
    EXPECT_LT(std::filesystem::file_size(dir / "out.ts"), 16384u);
}

// Times kept to milliseconds take turns at 33 and 34 ms for 30000/1001 pictures a second: the rate is still that one,
// as a player shows it, with B pictures or without. Two seconds of 60000/1001 are long enough to tell it from 60.
TEST(Mp4Jobs, PicturesTimedInMillisecondsKeepTheirNtscRate) {
    const TempDir dir;
    for (const auto& [rate, shown] :
         {std::pair{"24000/1001", " rate=23.976 "}, {"30000/1001", " rate=29.97 "}, {"60000/1001", " rate=59.9401 "}}) {
        for (const char* b_pictures : {"0", "2"}) {
            SCOPED_TRACE(std::string(rate) + " with " + b_pictures + " B pictures");
            const std::string in = dir / "in.mp4";
            ffmpeg(std::string("-f lavfi -i testsrc2=s=96x80:r=") + rate + " -frames:v 120 -c:v libx264 -bf " +
                   b_pictures + " -video_track_timescale 1000 " + in);
            EXPECT_NE(probe(in).text().find(shown), std::string::npos) << probe(in).text();
        }
    }
}

// Milliseconds put pictures 15 a second 67, 66 and 67 ms apart, and a transport stream's copy or new coding kept
// those times, 6030 and 5940 ticks apart, where the judge puts two of them on one time of its own.
TEST(Mp4Jobs, PicturesTimedInMillisecondsKeepTheirRateInFinerClocks) {
    const TempDir dir;
    for (const auto& [rate, b_pictures, ticks] : {std::tuple{"15", "0", 6000L}, {"30000/1001", "2", 3003L}}) {
        const std::string in = dir / "in.mp4";
        ffmpeg(std::string("-f lavfi -i testsrc2=s=96x80:r=") + rate + ":d=3 -c:v libx264 -bf " + b_pictures +
               " -video_track_timescale 1000 " + in);
        for (const char* video : {"copy", "h264"}) {
            SCOPED_TRACE(std::string(rate) + ", " + video);
            const std::string out = dir / (std::string(video) + ".ts");
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(std::string("--video ") + video + " " + in + " " + out).silent_success());
            EXPECT_EQ(presentation_steps(out), std::set<long>{ticks});
        }
    }
}

// A camera at 25 pictures a second that keeps its first ten and then one of three: more intervals are three periods
// long than one, and the rate is still the camera's, in MP4 as in WebM, whose grid a program stream puts every
// picture on, repeated where it was dropped.
TEST(Mp4Jobs, PicturesMostlyDroppedKeepTheRateOfTheCamera) {
    const TempDir dir;
    for (const auto& [name, coding] :
         {std::pair{"dropped.mp4", "-c:v libx264 -bf 0 "}, {"dropped.webm", "-c:v libvpx "}}) {
        SCOPED_TRACE(name);
        const std::string in = dir / name, out = dir / (std::string(name) + ".mpg");
        ffmpeg("-f lavfi -i testsrc2=s=96x80:r=25:d=3 -vf \"select='lt(n,10)+not(mod(n,3))'\" -vsync vfr " +
               std::string(coding) + in);
        EXPECT_NE(probe(in).text().find(" rate=25 "), std::string::npos) << probe(in).text();
        ASSERT_TRUE(transcode("--video mpeg2 " + in + " " + out).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + out), "25/1");
        const double lasted = std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + in));
        EXPECT_EQ(ffmpeg_frame_listing("-i " + out + " -vsync passthrough").rows.size(), std::lround(lasted * 25));
    }
}

// A quarter of the pictures follow the one before by a tick of a millisecond, as where a writer moved times that
// collided: every interval is a whole number of ticks, but a tick is no camera's period, and the rate stays 25.
TEST(Mp4Jobs, PicturesATickApartDontMakeATickThePeriod) {
    const TempDir dir;
    const std::string in = dir / "in.mp4", out = dir / "out.mpg";
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x80:r=25:d=4 -vf \"settb=1/1000,setpts='floor(N/4)*160+eq(mod(N,4),1)+"
        "80*eq(mod(N,4),2)+120*eq(mod(N,4),3)'\" -vsync passthrough -c:v libx264 -bf 0 -video_track_timescale 1000 " +
        in);
    EXPECT_NE(probe(in).text().find(" rate=25 "), std::string::npos) << probe(in).text();
    ASSERT_TRUE(transcode("--video mpeg2 " + in + " " + out).silent_success());
    EXPECT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + out), "25/1");
}

TEST(Mp4Jobs, LateTimesAreRebasedToStartAtZero) {
    const TempDir dir;
    for (const std::string offset : {"100", "50000"}) {
        ffmpeg(kInputs + "-an -c:v libx264 -bf 0 -output_ts_offset " + offset + " " + dir / "in.ts");
        const std::string output = dir / offset + ".mp4";
        ASSERT_EQ(run(file_socket(dir / "in.ts"), file_socket(output, {copies()[0]})), kSuccess);
        EXPECT_NEAR(std::stod(packets(output, "v", "pts_time")), 0, 0.001);
    }
}

// Wherever the source's clock starts, and however far its decoding runs ahead of its pictures, the movie presents its
// earliest sample at 0, and its header lasts as long as its tracks: a player shows no empty lead.
TEST(Mp4Jobs, ThePresentationStartsWithTheEarliestSample) {
    const TempDir dir;
    // A transport stream from the judge starts at 1.4 s; an MP4 with B pictures decodes two pictures ahead. With bit
    // rates of their own, the streams are encoded anew rather than copied.
    ffmpeg(kInputs + kAvc + "-c:a aac " + dir / "in.ts");
    ffmpeg(kInputs + kAvc + "-c:a aac " + dir / "in.mp4");
    for (const auto& [source, options] : {std::pair{"in.ts", "--video copy --audio copy"},
                                          {"in.mp4", "--video copy --audio copy"},
                                          {"in.mp4", "--video h264,bitrate=300000 --audio aac,bitrate=64000"}}) {
        SCOPED_TRACE(std::string(source) + " " + options);
        const std::string in = dir / source, out = dir / "out.mp4";
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + out).silent_success());
        const double video = ffprobe_start_time(out, "v"), audio = ffprobe_start_time(out, "a");
        EXPECT_NEAR(std::min(video, audio), 0, 0.001);
        if (std::string(options).find("copy") != std::string::npos) {
            EXPECT_NEAR(audio - video, ffprobe_start_time(in, "a") - ffprobe_start_time(in, "v"), 0.001);
        }
        // The movie header's duration, against the end of the longest track: 2 s and the last frame's padding.
        double end = 0;
        for (const std::string stream : {"v", "a"}) {
            end = std::max(end, ffprobe_start_time(out, stream) +
                                    std::stod(ffprobe("-select_streams " + stream +
                                                      " -show_entries stream=duration -of default=nw=1:nk=1 " + out)));
        }
        const double movie = std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out));
        EXPECT_NEAR(movie, end, 0.001);
        EXPECT_NEAR(movie, 2, 0.05);
    }
}

// Without an edit list, each track presents its samples at their times on the movie's timeline (ISO/IEC 14496-12
// 8.6.6): a seek counts from its start, where the sound begins, and not from the first picture, which B pictures show
// two periods later. Counted from the first picture, the seek would show pictures 80 ms later than the judge's.
TEST(Mp4Jobs, ASeekWithoutAnEditListCountsFromTheStartOfTheMovie) {
    const TempDir dir;
    const std::string in = dir / "in.mp4", out = dir / "out.yuv";
    ffmpeg(kInputs + kAvc + "-c:a aac -use_editlist 0 " + in);
    ASSERT_NEAR(ffprobe_start_time(in, "v"), 0.08, 0.001);
    ASSERT_TRUE(transcode("--seek 1 --video raw,format=yuv420 " + in + " " + out).silent_success());
    const Bytes ours = read_file(out), theirs = ffmpeg_decode_video(in, "-ss 1");
    constexpr size_t kPicture = 176 * 144 * 3 / 2;
    ASSERT_GE(theirs.size(), kPicture);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + kPicture, theirs.begin()));
}

// An audio track counts its samples (ISO/IEC 14496-12 8.4.2.3), so every frame lasts the same whole number of ticks,
// copied or encoded, and the track lasts exactly its samples.
TEST(Mp4Jobs, AudioTracksTickAtTheirSampleRate) {
    const TempDir dir;
    struct Case {
        std::string source;
        std::string job;
        int rate;
        int frame;
    };
    for (const auto& [source, job, rate, frame] :
         {Case{"-c:a aac in.mp4", "--audio copy", 44100, 1024},
          Case{"-c:a libmp3lame in.mp4", "--audio copy", 22050, 576},
          Case{"-c:a ac3 in.mp4", "--audio copy", 44100, 1536}, Case{"in.wav", "--audio aac", 44100, 1024},
          Case{"in.wav", "--audio aac,rate=11025", 11025, 1024}}) {
        SCOPED_TRACE(source + " " + job);
        const std::string in = dir / source.substr(source.rfind(' ') + 1), out = dir / "out.mp4";
        std::filesystem::remove(out);
        ffmpeg("-f lavfi -i sine=r=" + std::to_string(rate) + ":d=0.5 " + source.substr(0, source.rfind(' ') + 1) + in);
        ASSERT_TRUE(transcode(job + " " + in + " " + out).silent_success());
        const std::string ticks = "1/" + std::to_string(rate);
        EXPECT_EQ(ffprobe("-show_entries stream=time_base -of default=nw=1:nk=1 " + out), ticks);
        const std::string durations = packets(out, "a", "duration");
        const size_t count = std::ranges::count(durations, '\n') + 1;
        std::string every_frame;
        for (size_t i = 0; i < count; ++i) every_frame += (i ? "\n" : "") + std::to_string(frame);
        EXPECT_EQ(durations, every_frame);
        EXPECT_EQ(ffprobe(whole_timeline(out) + "-show_entries stream=duration_ts -of default=nw=1:nk=1 " + out),
                  std::to_string(count * frame));
        ASSERT_TRUE(transcode("--audio copy " + out + " " + out + ".mp4").silent_success());
        EXPECT_EQ(packets(out + ".mp4", "a", "pts,duration,data_hash"), packets(out, "a", "pts,duration,data_hash"));
        std::filesystem::remove(out + ".mp4");
    }
}

// Pictures at a constant rate last a whole number of ticks each, all alike: at n/1001 a second, 48000 a second would
// step by 1601 and 1602 in turn, off the rate's grid, so such a track counts in a multiple of n. Rates whose pictures
// last whole ticks of 48000 keep that clock. So do pictures whose stamps of 90 kHz stand a tick more or less apart by
// turns, as at 24000/1001 and 60000/1001, from any fraction of a tick that the first one starts at.
TEST(Mp4Jobs, PicturesOfAConstantRateLastTheSameWholeTicks) {
    const TempDir dir;
    const struct {
        const char* rate;
        const char* source;
        const char* job;
        const char* ticks;
        const char* duration;
    } cases[] = {
        {"30000/1001", "-c:v libx264 -bf 2 in.mp4", "--video copy", "1/30000", "1001"},
        {"30000/1001", "-c:v mpeg2video in.ts", "--video h264", "1/30000", "1001"},
        {"60000/1001", "-c:v mpeg2video in.m2v", "--video copy", "1/60000", "1001"},
        {"24000/1001", "-c:v libx264 -bf 2 in.mp4", "--video copy", "1/48000", "2002"},
        {"24000/1001", "-c:v libx264 -bf 2 in.ts", "--video copy", "1/48000", "2002"},
        {"60000/1001", "-c:v mpeg2video -bf 2 in.mpg", "--video copy", "1/60000", "1001"},
        {"25/1", "-c:v libx264 -bf 2 in.mp4", "--video h264", "1/48000", "1920"},
    };
    for (const auto& [rate, source, job, ticks, duration] : cases) {
        const std::string options(source);
        SCOPED_TRACE(std::string(rate) + " " + options + " " + job);
        const std::string in = dir / options.substr(options.rfind(' ') + 1), out = dir / "out.mp4";
        std::filesystem::remove(out);
        ffmpeg(std::string("-f lavfi -i testsrc2=s=96x64:r=") + rate + ":d=1 -pix_fmt yuv420p " +
               options.substr(0, options.rfind(' ') + 1) + in);
        ASSERT_TRUE(transcode(std::string(job) + " " + in + " " + out).silent_success());
        for (const auto& [entry, value] :
             {std::pair{"time_base", ticks}, {"r_frame_rate", rate}, {"avg_frame_rate", rate}})
            EXPECT_EQ(ffprobe("-show_entries stream=" + std::string(entry) + " -of default=nw=1:nk=1 " + out), value);
        std::set<std::string> durations;
        std::istringstream lines(packets(out, "v", "duration"));
        for (std::string line; std::getline(lines, line);) durations.insert(line);
        EXPECT_EQ(durations, std::set<std::string>{duration});
        // The decoding times, which the time-to-sample box alone tells, step alike.
        std::istringstream times(packets(out, "v", "dts"));
        const std::vector<int64_t> decoded{std::istream_iterator<int64_t>(times), {}};
        std::set<int64_t> steps;
        for (size_t i = 1; i < decoded.size(); ++i) steps.insert(decoded[i] - decoded[i - 1]);
        EXPECT_EQ(steps, std::set<int64_t>{std::stoll(duration)});
    }
}

// With no sample behind it, the last lasts what its frame holds, and so does a track of one frame.
TEST(Mp4Jobs, ATrackOfOneFrameLastsTheSoundOfThatFrame) {
    const TempDir dir;
    for (const auto& [recipe, input, frame] :
         {std::tuple{"-c:a aac -f adts", "in.aac", 1024}, {"-c:a aac", "in.m4a", 1024}, {"-c:a ac3", "in.ac3", 1536}}) {
        SCOPED_TRACE(input);
        ffmpeg("-f lavfi -i sine=r=44100:d=1 -frames:a 1 " + std::string(recipe) + " " + dir / input);
        const std::string out = dir / "out.mp4";
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode("--audio copy " + dir / input + " " + out).silent_success());
        EXPECT_EQ(ffprobe(whole_timeline(out) + "-show_entries stream=duration_ts -of default=nw=1:nk=1 " + out),
                  std::to_string(frame));
        EXPECT_NE(probe(out).text().find(" duration=" + std::to_string(frame / 44100.0).substr(0, 6)),
                  std::string::npos)
            << probe(out).text();
    }
}

// A host that stops the job at once, as a cancel pressed at the start does, has only the first picture written, and
// the sound that plays with it: the sound copied from an MP4 file has sent its configuration, and no frame yet. The
// job answers true with that sound, and neither calls the sound damaged nor leaves its track empty.
TEST(Mp4Jobs, ACopyStoppedBeforeItsFirstSoundFrameFinishesWithTheSoundOfItsFirstPicture) {
    struct StopAtOnce final : TranscoderCallback {
        bool onContinue(double) override { return false; }
    } stop;
    const TempDir dir;
    ffmpeg(kInputs + kAvc + "-c:a aac " + dir / "in.mp4");
    Job job(file_socket(dir / "in.mp4"), file_socket(dir / "out.mp4", copies()));
    job->setCallback(&stop);
    ASSERT_EQ(job.run(), kSuccess);
    EXPECT_EQ(ffprobe_picture_count(dir / "out.mp4"), 1);
    EXPECT_EQ(ffprobe("-show_entries stream=codec_name -of csv=p=0 " + dir / "out.mp4"), "h264\naac");
    EXPECT_GE(ffmpeg_decode_audio(dir / "out.mp4").size(), 44100u / 25);
}

TEST(Mp4Jobs, TracksOfDifferentTicksAreRebasedTogether) {
    const TempDir dir;
    ffmpeg(kInputs + "-c:v libx264 -bf 0 -c:a aac -output_ts_offset 50000 " + dir / "in.ts");
    ASSERT_EQ(run(file_socket(dir / "in.ts"), file_socket(dir / "out.mp4", copies())), kSuccess);
    const auto lead = [](const std::string& path) {
        return ffprobe_start_time(path, "a") - ffprobe_start_time(path, "v");
    };
    EXPECT_LT(std::min(ffprobe_start_time(dir / "out.mp4", "a"), ffprobe_start_time(dir / "out.mp4", "v")), 0.001);
    EXPECT_NEAR(lead(dir / "out.mp4"), lead(dir / "in.ts"), 0.001);
}

// Tracks tick at rates of their own, the pictures at 48 kHz and the sound at its sample rate: the samples are written
// in the order of their seconds, never of their ticks. By ticks the sound at 32 kHz ran ahead by a half, and after
// 40 s the pictures waited beyond what the writer holds: a copy failed with "Not enough buffer".
TEST(Mp4Jobs, TracksOfOtherTicksInterleaveByTheirTimes) {
    const TempDir dir;
    constexpr double kSeconds = 60;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=60 -f lavfi -i sine=r=32000:d=60 -c:v mpeg2video -c:a mp2 " +
           dir / "in.ts");
    ASSERT_EQ(run(file_socket(dir / "in.ts"), file_socket(dir / "out.mp4", copies())), kSuccess);
    std::istringstream packets(
        ffprobe("-show_entries packet=pos,stream_index,pts_time -of csv=p=0 " + dir / "out.mp4"));
    std::vector<std::tuple<long, int, double>> by_position;
    for (std::string line; std::getline(packets, line);) {
        long position = 0;
        int stream = 0;
        double time = 0;
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> stream >> comma >> time >> comma >> position) by_position.emplace_back(position, stream, time);
    }
    std::ranges::sort(by_position);
    double latest[2] = {0, 0}, widest = 0;
    for (const auto& [position, stream, time] : by_position) {
        latest[stream] = std::max(latest[stream], time);
        widest = std::max(widest, std::abs(latest[0] - latest[1]));
    }
    EXPECT_GT(latest[0], kSeconds - 1);
    EXPECT_GT(latest[1], kSeconds - 1);
    EXPECT_LT(widest, 1);
}

TEST(Mp4Jobs, AFormatThatNoPlayerCouldOpenIsRefused) {
    const TempDir dir;
    ffmpeg(kInputs + "-vn -c:a pcm_alaw " + dir / "in.wav");
    EXPECT_EQ(run(file_socket(dir / "in.wav"), file_socket(dir / "out.mp4", {copies()[1]})),
              codec_error(CodecError::Unsupported));
}

// A track of a coding that nothing here reads, as one that a protection scheme hides (ISO/IEC 14496-12 8.12), is
// described with the size that its visual sample entry states, where it had none.
TEST(Mp4Jobs, PicturesOfACodingNotReadHereHaveTheSizeOfTheirSampleEntry) {
    const TempDir dir;
    ffmpeg(kInputs + "-an " + kAvc + dir / "avc.mp4");
    Bytes mp4 = read_file(dir / "avc.mp4");
    // The sample entry, behind the brands of the file type box.
    const std::string_view avc1 = "avc1";
    const auto entry = std::search(mp4.begin() + offset_of("stsd", mp4), mp4.end(), avc1.begin(), avc1.end());
    std::ranges::copy(std::string_view("encv"), entry);
    EXPECT_THAT(probe(dir.write("in.mp4", mp4)).text(), testing::HasSubstr("video unknown size=176x144"));
}

// The shape of a pixel that a "pasp" box states (ISO/IEC 14496-12 12.1.4) is how the pictures are shown, where the
// coding has no field for it, as Motion JPEG hasn't, and over what the stream says where a copy reshaped them in the
// container alone; pictures coded anew keep it.
TEST(Mp4Jobs, PicturesTakeTheShapeOfPixelThatTheirSampleEntryStates) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=160x120:r=25:d=0.4 ";
    ffmpeg(clip + "-c:v libx264 " + dir / "avc.mp4");
    ffmpeg(clip + "-c:v mpeg4 " + dir / "mpeg4.mp4");
    const std::pair<std::string, std::string> cases[] = {
        {clip + "-vf setsar=4/3 -c:v mjpeg", "mjpeg.mov"},
        {"-i " + dir / "avc.mp4" + " -c copy -aspect 16:9", "avc.mov"},
        {"-i " + dir / "mpeg4.mp4" + " -c copy -aspect 2:1", "mpeg4.mov"},
    };
    for (const auto& [judge, file] : cases) {
        SCOPED_TRACE(file);
        const std::string in = dir / file, out = dir / (file + ".mp4");
        ffmpeg(judge + " " + in);
        const std::string shown = ffprobe("-show_entries stream=display_aspect_ratio -of csv=p=0 " + in);
        EXPECT_THAT(probe(in).text(), testing::HasSubstr("aspect=" + shown));
        ASSERT_TRUE(transcode("--video h264 " + in + " " + out).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=display_aspect_ratio -of csv=p=0 " + out), shown);
    }
}

// Sound of a coding that nothing here reads is described with the rate and channels that its sound description states,
// and lasts as long as its packets play: QuickTime lists the frames of compressed sound one by one, each of size 1,
// and states in a description of version 1 how many frames a packet of how many bytes holds. One of version 0 states
// only the size of the decoded samples, which tells nothing of the coded bytes: its frames are placed nowhere, rather
// than where their bytes counted as decoded samples would put them, and don't make the file look cut short, but they
// last as long as the table of their times says.
TEST(Mp4Jobs, SoundOfACodingNotReadHereHasTheRateChannelsAndDurationOfItsSampleEntry) {
    const TempDir dir;
    for (const auto& [coding, version_0] : {std::pair{"adpcm_ima_wav -ar 48000 -ac 1", false},
                                            {"adpcm_ms -ar 44100 -ac 2", false},
                                            {"adpcm_ima_wav -ar 48000 -ac 1", true},
                                            {"adpcm_ms -ar 44100 -ac 2", true}}) {
        SCOPED_TRACE(std::string(coding) + (version_0 ? ", version 0" : ""));
        const std::string mov = dir / "in.mov";
        ffmpeg("-f lavfi -i sine=r=48000:d=3 -c:a " + std::string(coding) + " " + mov);
        const std::string judged = ffprobe("-show_entries stream=sample_rate,channels,duration -of csv=p=0 " + mov);
        if (version_0) {
            // Behind the entry's size, format, reserved bytes and data_reference_index lie the 20 bytes of version 0
            // and the 16 that version 1 adds.
            Box file{.children = boxes_of(read_file(mov))};
            Bytes& stsd = file["moov"]["trak"]["mdia"]["minf"]["stbl"]["stsd"].payload;
            constexpr size_t kEntry = 8, kVersion = kEntry + 16, kAdded = kVersion + 20, kAddedSize = 16;
            stsd.erase(stsd.begin() + kAdded, stsd.begin() + kAdded + kAddedSize);
            kvx::store_be<uint16_t>(&stsd[kVersion], 0);
            kvx::store_be<uint32_t>(&stsd[kEntry], be32(stsd, kEntry) - kAddedSize);
            dir.write("in.mov", bytes_of(file.children));
        }
        std::istringstream fields(judged);
        std::string rate, channels, duration;
        std::getline(fields, rate, ',');
        std::getline(fields, channels, ',');
        std::getline(fields, duration);
        const std::string probed = probe(mov).text();
        EXPECT_THAT(probed, testing::HasSubstr("audio unknown rate=" + rate + " channels=" + channels)) << judged;
        EXPECT_NEAR(probed_duration(probed, "a"), std::stod(duration), 0.001) << probed;
        // A job that wants it is refused for its coding, and not as a file cut short.
        const CommandResult refusal = transcode("--audio pcm " + mov + " " + dir / "out.wav");
        EXPECT_TRUE(refused(refusal, {"Its sample entry is"}, dir / "out.wav"));
        EXPECT_THAT(refusal.messages, testing::Not(testing::HasSubstr("it is cut")));
    }
}

// Motion JPEG in AVI whose first image can't be read takes its size from the bitmap header alone.
TEST(Mp4Jobs, PicturesWiderThanATrackDescribesAreRefusedWithTheirSize) {
    const TempDir dir;
    Bytes avi = ffmpeg(kInputs + "-an -c:v mjpeg -f avi -");
    const ptrdiff_t format = offset_of("strf", avi) + 8;                     // BITMAPINFOHEADER
    avi[format + 4] = 0x70, avi[format + 5] = 0x11, avi[format + 6] = 0x01;  // biWidth 70000
    const Bytes start_of_image = {0xFF, 0xD8};
    std::ranges::search(avi, start_of_image)[1] = 0;
    EXPECT_TRUE(refused(transcode("--video copy " + dir.write("in.avi", avi) + " " + dir / "out.mp4"),
                        {"An MP4 track can't describe pictures of 70000x144"}, dir / "out.mp4"));
}

// An "ac-3" sample entry whose AC3SpecificBox comes from the first syncframe, however the syncframes arrive.
TEST(Mp4Jobs, CopiedAc3GetsASampleEntryThatBothReadersUnderstand) {
    const TempDir dir;
    struct Case {
        const char* file;
        const char* layout;
        int rate;
        int channels;
    };
    for (const auto& [file, layout, rate, channels] :
         {Case{"in.mp4", "5.1", 44100, 6}, Case{"in.ac3", "stereo", 48000, 2}, Case{"in.ts", "mono", 32000, 1}}) {
        SCOPED_TRACE(file);
        const std::string in = dir / file, out = in + ".mp4";
        ffmpeg("-f lavfi -i sine=r=" + std::to_string(rate) + ":d=0.4 -af aformat=channel_layouts=" + layout +
               " -c:a ac3 " + in);
        ASSERT_TRUE(transcode("--audio copy " + in + " " + out).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=codec_name,sample_rate,channels -of default=nw=1:nk=1 " + out),
                  "ac3\n" + std::to_string(rate) + "\n" + std::to_string(channels));
        EXPECT_EQ(ffmpeg("-i " + out + " -c copy -f md5 -"), ffmpeg("-i " + in + " -c copy -f md5 -"));
        EXPECT_EQ(ffmpeg_decode_audio(out, whole_timeline(out)), ffmpeg_decode_audio(in, whole_timeline(in)));
        EXPECT_NE(probe(out).text().find("ac3 rate=" + std::to_string(rate) + " channels=" + std::to_string(channels)),
                  std::string::npos);
        for (const std::string& file : {in, out})
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + file + " " + file + ".wav").silent_success());
        EXPECT_EQ(read_file(out + ".wav"), read_file(in + ".wav"));
    }
}

// A copy that seeks presents each video track from its picture shown at the seek time, where the tracks' pictures
// begin at different times (25 and 30 a second, key pictures 2 s and 0.4 s apart): the movie starts with the earliest
// of those pictures. Taken from the first track alone, it started within the second track's picture, which the judge
// then left out.
TEST(Mp4Jobs, ACopyThatSeeksShowsEveryVideoTracksPictureOfTheSeekTime) {
    const TempDir dir;
    const std::string input = dir / "two.mp4", output = dir / "copy.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=25:d=5 -f lavfi -i testsrc=s=96x64:r=30:d=5 -map 0 -map 1 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p -bf 0 -g:0 50 -g:1 12 -disposition:v:0 default -disposition:v:1 default " +
        input);
    for (const double seek : {3.05, 2.99}) {
        SCOPED_TRACE(seek);
        Socket source = file_socket(input);
        source->setSeekTime(seek);
        ASSERT_EQ(run(source, file_socket(output, {video_of(StreamType::Unknown), video_of(StreamType::Unknown)})),
                  kSuccess);
        for (const std::string track : {"v:0", "v:1"}) {
            SCOPED_TRACE(track);
            EXPECT_EQ(ffmpeg_picture_hashes_from(output, 0, track), ffmpeg_picture_hashes_from(input, seek, track));
        }
        std::filesystem::remove(output);
    }
}

// A stream's language, from an MP4 track's media header (packed letters, or QuickTime's Macintosh language code), a
// transport stream's ISO 639 descriptor or a WebM track, goes with it into MP4, WebM and transport streams of either
// packet size, whether copied or coded anew; one that the input doesn't tell is undetermined. Left unwritten, it would
// be English to readers: an MP4 language field of 0 is a QuickTime code that readers take for English, and a WebM track
// without the element is English by default.
TEST(Mp4Jobs, EachTrackTakesItsStreamsLanguageAndAStreamWithoutOneIsUndetermined) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=1 -f lavfi -i sine=r=48000:d=1 ";
    const std::string avc = "-c:v libx264 -preset veryfast -c:a aac ";
    const struct {
        std::string input, recipe;
        /// As ffprobe lists them: index, and language unless it is undetermined. An `.m2ts` file lists as `.ts` does.
        std::string in_mp4, in_webm, in_ts;
    } cases[] = {
        {"in.mp4", avc + "-metadata:s:v language=ger -metadata:s:a language=fre", "0,ger 1,fre", "0,ger 1,fre",
         "0,ger 1,fre"},
        {"in.ts", avc + "-metadata:s:a language=spa", "0,und 1,spa", "0 1,spa", "0 1,spa"},
        {"in.webm", "-c:v libvpx -c:a libvorbis -metadata:s:a language=ita", "0,und 1,ita", "0 1,ita", "0 1,ita"},
        // Macintosh language codes 0 and 6.
        {"in.mov", avc + "-metadata:s:v language=eng -metadata:s:a language=spa", "0,eng 1,spa", "0,eng 1,spa",
         "0,eng 1,spa"},
        {"none.mp4", avc, "0,und 1,und", "0 1", "0 1"},
    };
    const auto languages = [](const std::string& path) {
        std::string listed = ffprobe("-show_entries stream=index:stream_tags=language -of csv=p=0 " + path);
        // A transport stream's streams are listed twice, the first time as its programme's.
        if (const size_t programme_end = listed.rfind("\n\n"); programme_end != std::string::npos)
            listed.erase(0, programme_end + 2);
        std::ranges::replace(listed, '\n', ' ');
        return listed;
    };
    for (const auto& [input, recipe, in_mp4, in_webm, in_ts] : cases) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, mp4 = dir / (input + ".mp4"), webm = dir / (input + ".webm"),
                          ts = dir / (input + ".ts");
        ffmpeg(clip + recipe + " " + in);
        const std::string copies =
            input.ends_with(".webm") ? "--video h264 --audio aac " : "--video copy --audio copy ";
        ASSERT_TRUE(transcode(copies + in + " " + mp4).silent_success());
        EXPECT_EQ(languages(mp4), in_mp4);
        ASSERT_TRUE(transcode("--video vp8 --audio vorbis " + in + " " + webm).silent_success());
        EXPECT_EQ(languages(webm), in_webm);
        ASSERT_TRUE(transcode(copies + in + " " + ts).silent_success());
        EXPECT_EQ(languages(ts), in_ts);
        // A stream of 192-byte packets takes no AAC.
        const std::string m2ts = dir / (input + ".m2ts");
        const std::string video = input.ends_with(".webm") ? "--video h264 " : "--video copy ";
        ASSERT_TRUE(transcode(video + "--audio pcm " + in + " " + m2ts).silent_success());
        EXPECT_EQ(languages(m2ts), in_ts);
    }
}

/// A file of one video track whose track header holds `matrix` (ISO/IEC 14496-12 8.3.2, version 0).
Bytes with_display_matrix(const Bytes& file, const std::array<int32_t, 9>& matrix) {
    constexpr size_t kMatrixAt = 40;  // behind the times, the track's number, the duration, layer, group and volume
    std::vector<Box> boxes = boxes_of(file);
    Box& tkhd = (*std::ranges::find(boxes, "moov", &Box::type))["trak"]["tkhd"];
    Bytes values;
    for (const int32_t value : matrix) append_be32(values, static_cast<uint32_t>(value));
    std::ranges::copy(values, tkhd.payload.begin() + kMatrixAt);
    return bytes_of(boxes);
}

// A phone marks a video that it held upright by the matrix of its track header and leaves the pictures as the camera
// took them. A copy into MP4 or QuickTime keeps that matrix, and so do pictures coded anew, which nothing here turns:
// they play upright, as their source does. Resized pictures keep the turn, and a move scales with them.
TEST(Mp4Jobs, TheTurnThatATrackHeaderGivesThePicturesGoesWithThem) {
    const TempDir dir;
    const auto matrix = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries stream_side_data=displaymatrix,rotation -of default=nw=1 " +
                       path);
    };
    const std::string clip = "-f lavfi -i testsrc2=s=160x96:r=25:d=1 -c:v libx264 -preset veryfast ";
    ffmpeg(clip + dir / "plain.mp4");
    // As a phone held upright writes it: turned a quarter clockwise, and moved by the pictures' height.
    constexpr int32_t kOne = 0x10000;
    dir.write("phone.mov",
              with_display_matrix(read_file(dir / "plain.mp4"), {0, kOne, 0, -kOne, 0, 0, 96 * kOne, 0, 0x40000000}));
    for (const std::string rotate : {"90", "180", "270"}) {
        ffmpeg("-i " + dir / "plain.mp4" + " -c copy -metadata:s:v rotate=" + rotate + " " +
               dir / ("turned" + rotate + ".mp4"));
    }

    for (const std::string input : {"turned90.mp4", "turned180.mp4", "turned270.mp4", "phone.mov"}) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, shown = matrix(in);
        ASSERT_NE(shown.find("rotation="), std::string::npos);
        for (const auto& [options, output] :
             {std::pair{"--video copy", ".copy.mp4"}, {"--video copy", ".copy.mov"}, {"--video h264", ".coded.mp4"}}) {
            ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + in + output).silent_success()) << output;
            EXPECT_EQ(matrix(in + output), shown) << output;
        }
        ASSERT_TRUE(transcode("--video h264,size=80x48 " + in + " " + in + ".half.mp4").silent_success());
        const std::string half = matrix(in + ".half.mp4");
        EXPECT_EQ(half.substr(half.find("rotation=")), shown.substr(shown.find("rotation=")));
        if (input == "phone.mov") {
            EXPECT_NE(half.find(std::to_string(48 * kOne)), std::string::npos) << half;
        }
    }
    // Nothing else moves: a track whose header gives no turn gets none.
    ASSERT_TRUE(transcode("--video copy " + dir / "plain.mp4" + " " + dir / "plain.copy.mp4").silent_success());
    EXPECT_EQ(matrix(dir / "plain.copy.mp4"), "");
}

// A matrix that stretches the pictures along one of their axes more than along the other shows their pixels in another
// shape (ISO/IEC 14496-12 8.3.2), as the judge shows them where the matrix doesn't turn them and no "pasp" box states
// the shape: the probe tells that shape, and every output shows them so, WebM, which has no matrix, as well, and MP4
// without stretching them twice.
TEST(Mp4Jobs, PicturesThatTheirTrackMatrixStretchesAreShownSoInEveryOutput) {
    const TempDir dir;
    const auto shape = [](const std::string& path) {
        const std::string shown =
            ffprobe("-select_streams v -show_entries stream=display_aspect_ratio -of csv=p=0 " + path);
        return shown.substr(0, shown.find(','));  // The turn follows.
    };
    ffmpeg("-f lavfi -i testsrc2=s=160x96:r=25:d=1 -c:v libx264 -preset veryfast " + dir / "pasp.mp4");
    Bytes plain = read_file(dir / "pasp.mp4");
    const std::string_view pasp = "pasp";
    std::ranges::copy(std::string_view("free"), std::search(plain.begin(), plain.end(), pasp.begin(), pasp.end()));
    dir.write("plain.mp4", plain);
    constexpr int32_t kOne = 0x10000, kW = 0x40000000;
    const std::pair<std::string, std::array<int32_t, 9>> cases[] = {
        {"wide.mp4", {2 * kOne, 0, 0, 0, kOne, 0, 0, 0, kW}},
        {"pasp.mp4", {2 * kOne, 0, 0, 0, kOne, 0, 0, 0, kW}},
        // Mirrored, and squeezed along the columns
        {"mirrored.mov", {-kOne, 0, 0, 0, kOne / 2, 0, 160 * kOne, 0, kW}},
    };
    for (const auto& [input, matrix] : cases) {
        SCOPED_TRACE(input);
        const std::string source = input == "pasp.mp4" ? "pasp.mp4" : "plain.mp4";
        const std::string in = dir.write("in-" + input, with_display_matrix(read_file(dir / source), matrix));
        const std::string shown = shape(in);
        EXPECT_THAT(probe(in).text(), testing::HasSubstr("aspect=" + shown + " "));
        for (const auto& [options, output] :
             {std::pair{"--video copy", ".copy.mp4"}, {"--video h264", ".coded.mp4"}, {"--video vp8", ".webm"}}) {
            ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + in + output).silent_success()) << output;
            EXPECT_EQ(shape(in + output), shown) << output;
        }
    }
}

// Interlaced pictures tell players the order of their fields in the QuickTime "fiel" extension of the sample entry,
// as the stream's own headers state it: MPEG-2's picture coding extension, or the counts of an H.264 frame's fields
// (ISO/IEC 14496-10 8.2.1), by which the judge decodes them. Progressive pictures get none.
TEST(Mp4Jobs, InterlacedPicturesTellTheirFieldOrder) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=320x240:r=25:d=1 ";
    const std::string x264 = "-c:v libx264 -preset veryfast -flags +ildct+ilme -top ";
    const std::string mpeg2 = "-c:v mpeg2video -flags +ildct+ilme -top ";
    for (const auto& [recipe, input, options, order] :
         {std::tuple{x264 + "1", "avc-tff.mp4", "--video copy", "tt"},
          {x264 + "0 -x264opts bff=1", "avc-bff.mp4", "--video copy", "bb"},
          {x264 + "0 -x264opts bff=1", "avc-bff.ts", "--video copy", "bb"},
          {mpeg2 + "1", "mpeg2-tff.mpg", "--video copy", "tt"},
          {mpeg2 + "0", "mpeg2-bff.mp4", "--video copy", "bb"},
          {mpeg2 + "0", "mpeg2-bff.ts", "--video h264", "bb"},
          {"-c:v libx264 -preset veryfast", "progressive.mp4", "--video copy", "progressive"}}) {
        SCOPED_TRACE(input);
        const std::string in = dir / input;
        ffmpeg(clip + recipe + " " + in);
        ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + in + ".mp4").silent_success());
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=field_order -of default=nw=1:nk=1 " + in + ".mp4"),
                  order);
    }
}

/// The range, matrix, transfer and primaries of the first video stream, as ffprobe names them.
std::string colours(const std::string& path) {
    return ffprobe(
        "-select_streams v -show_entries stream=color_range,color_space,color_transfer,color_primaries "
        "-of csv=p=0 " +
        path);
}

// Motion JPEG, MPEG-4 Part 2 and VP8 pictures leave it to their container to say how their samples are to be taken:
// the "colr" box of MP4 and QuickTime (ISO/IEC 14496-12 12.1.5), WebM's Colour element. A copy keeps what the source
// stated, where copies lost it, but for the range of MPEG-2, which is video range whatever a container says. A
// QuickTime movie takes its own "nclc", which has no range and which its players take for video range, and states full
// range in "nclx"; an MP4 file always has "nclx".
TEST(Mp4Jobs, CopiesKeepTheColoursThatTheirContainerStates) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -movflags +write_colr ";
    const std::string bt709 = "-color_primaries bt709 -color_trc bt709 -colorspace bt709 ";
    const std::string mjpeg = "-c:v mjpeg -pix_fmt yuvj420p -color_range pc " + bt709;
    const std::string mpeg4 =
        "-c:v mpeg4 -color_range tv -color_primaries bt470bg -color_trc smpte170m -colorspace smpte170m ";
    for (const auto& [recipe, input, output, colour_type] :
         {std::tuple{mjpeg, "mjpeg.mov", std::string("out.mp4"), "nclx"},
          {mjpeg, "mjpeg.mov", "out.mov", "nclx"},
          {mpeg4, "mpeg4.mp4", "out.mp4", "nclx"},
          {mpeg4, "mpeg4.mp4", "out.MOV", "nclc"},
          {"-c:v mpeg2video -color_range pc " + bt709, "mpeg2.mp4", "out.mp4", "nclx"},
          {"-c:v libvpx -color_range tv " + bt709, "vp8.webm", "out.webm", ""}}) {
        const std::string in = dir / input, out = dir / output;
        SCOPED_TRACE(in + " to " + out);
        ffmpeg(clip + recipe + in);
        ASSERT_THAT(colours(in), testing::Not(testing::HasSubstr("unknown")));
        ASSERT_TRUE(transcode("--force --video copy " + in + " " + out).silent_success());
        const bool has_range = colour_type != std::string_view("nclc");
        // "nclc" leaves the range to the pictures, and these don't state it, so ffprobe, which doesn't take
        // QuickTime's video range for granted, calls it unknown.
        const std::string stated = colours(in);
        EXPECT_EQ(colours(out), has_range ? stated : "unknown" + stated.substr(stated.find(',')));
        // The source's "nclc" states no range, so a written "nclx" takes the one that the pictures have.
        if (output.ends_with(".webm")) continue;
        constexpr size_t kRangeAt = 14;
        const Bytes file = read_file(out);
        const ptrdiff_t colr = offset_of(std::string("colr") + colour_type, file);
        ASSERT_LT(colr + kRangeAt, std::ssize(file));
        EXPECT_EQ(be32(file, colr - 4), has_range ? 19u : 18u);
        if (has_range) {
            EXPECT_EQ((file[colr + kRangeAt] & 0x80) != 0, colours(in).starts_with("pc"));
        }
    }
}

// The name alone makes a QuickTime movie: a host that gives its socket no settings at all gets the movie's own "nclc"
// for video range, where only settings that a list had filled told the muxer so and such a movie took "nclx".
TEST(Mp4Jobs, AMovieNamedSoTakesItsOwnFormsWithoutAnySettings) {
    const TempDir dir;
    const std::string in = dir / "mpeg4.mp4", out = dir / "out.mov";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -movflags +write_colr -c:v mpeg4 -color_range tv "
        "-color_primaries bt470bg -color_trc smpte170m -colorspace smpte170m " +
        in);
    const Socket output = file_socket(out, {video_of(StreamType::Unknown)});
    ASSERT_TRUE(output->setParams(nullptr));
    ASSERT_EQ(run(file_socket(in), output), kSuccess);
    const Bytes file = read_file(out);
    EXPECT_LT(offset_of("colrnclc", file), std::ssize(file));
    EXPECT_EQ(offset_of("colrnclx", file), std::ssize(file));
}

/// The file with the range of its first track's "nclx" box cut off, as some writers end that box: after the three
/// numbers, as an "nclc" box ends.
Bytes without_the_range_of_its_colours(const std::string& path) {
    Box file{.children = boxes_of(read_file(path))};
    Bytes& stsd = file["moov"]["trak"]["mdia"]["minf"]["stbl"]["stsd"].payload;
    const auto colr = static_cast<size_t>(offset_of("colrnclx", stsd)) - 4;
    constexpr size_t kRangeAt = 18;
    stsd.erase(stsd.begin() + static_cast<ptrdiff_t>(colr + kRangeAt));
    for (const size_t at : {colr, size_t{8}}) {  // the "colr" box, the sample entry
        const uint32_t size = be32(stsd, at) - 1;
        for (size_t byte = 0; byte < 4; ++byte) stsd[at + byte] = static_cast<uint8_t>(size >> (24 - 8 * byte));
    }
    return bytes_of(file.children);
}

// An "nclx" box that ends before its range still states the numbers of the colours, as players read it; the range
// is then the one that the pictures have. A copy and a new coding keep them.
TEST(Mp4Jobs, AColourBoxThatEndsBeforeItsRangeStillStatesTheColours) {
    const TempDir dir;
    const std::string stated = dir / "stated.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -movflags +write_colr -c:v mpeg4 -color_range tv "
        "-color_primaries bt709 -color_trc bt709 -colorspace bt709 " +
        stated);
    const std::string input = dir.write("short.mp4", without_the_range_of_its_colours(stated));
    ASSERT_EQ(colours(stated), "tv,bt709,bt709,bt709");
    for (const std::string options : {"--video copy", "--video h264"}) {
        SCOPED_TRACE(options);
        const std::string output = dir / "out.mp4";
        std::filesystem::remove(output);
        ASSERT_TRUE(transcode(options + " " + input + " " + output).silent_success());
        EXPECT_EQ(colours(output), colours(stated));
    }
}

Ref<VideoStreamInfo> coded_video(int stream_type) {
    const Ref<VideoStreamInfo> video = raw_video(64, 64, 25, ColorFormat::Unknown);
    video->setStreamType(stream_type);
    return video;
}

TEST(Mp4Jobs, AnEmptyPushedJobFailsRatherThanLeaveAFileThatNothingReads) {
    const TempDir dir;
    for (const bool ends_input_first : {true, false}) {
        SCOPED_TRACE(ends_input_first ? "ended" : "flushed");
        const std::string output = dir / (ends_input_first ? "ended.mp4" : "flushed.mp4");
        Job job(host_socket({raw_video(64, 48)}), file_socket(output, {video_of(StreamType::H264)}));
        ASSERT_TRUE(job->open());
        EXPECT_FALSE((!ends_input_first || job->endOfInput(0)) && job->flush());
        EXPECT_THAT(job.outcome().text, testing::HasSubstr("Output #0 stream #0 (video AVC/H.264) received no sample"));
        job->close();
        EXPECT_NE(job.outcome(), kSuccess);
    }
}

TEST(Mp4Jobs, TimesBeyondWhatATrackCountsAreRefusedWithTheTrackAndItsLength) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x64:r=25:d=0.08 -c:v libx265 -x265-params log-level=none:aud=1 " +
           dir / "in.hevc");
    const Bytes stream = read_file(dir / "in.hevc"), delimiter = {0, 0, 0, 1, 0x46, 1};
    const auto second = std::search(stream.begin() + 1, stream.end(), delimiter.begin(), delimiter.end());
    Job job(host_socket({coded_video(StreamType::H265)}, StreamType::H265),
            file_socket(dir / "out.mp4", {copies()[0]}));
    ASSERT_TRUE(job->open()) << job.outcome();
    ASSERT_TRUE(job->push(0, sample_of({stream.begin(), second}, 0).get())) << job.outcome();
    ASSERT_TRUE(job->push(0, sample_of({second, stream.end()}, 50000).get())) << job.outcome();
    EXPECT_FALSE(job->flush());
    EXPECT_THAT(job.outcome().text,
                testing::HasSubstr("Track 1 pauses 50000 s between two samples, longer than the 2^30"));
}

/// Pushes a stream of HEVC whose access units begin with delimiters, one to a sample at 25 a second, to be copied into
/// `out`, an MP4 file.
void push_hevc(const Bytes& stream, const std::string& out) {
    const Bytes delimiter = {0, 0, 0, 1, 0x46, 1};
    Job job(host_socket({coded_video(StreamType::H265)}, StreamType::H265), file_socket(out, {copies()[0]}));
    ASSERT_TRUE(job->open()) << job.outcome();
    int count = 0;
    for (auto start = stream.begin(); start != stream.end(); ++count) {
        const auto end = std::search(start + 1, stream.end(), delimiter.begin(), delimiter.end());
        ASSERT_TRUE(job->push(0, sample_of({start, end}, count / 25.0).get())) << job.outcome();
        start = end;
    }
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
}

// The key pictures after the first are CRA pictures of open groups, sync samples as IDR pictures are.
TEST(Mp4Jobs, PushedHevcDecodesAndHasTheJudgesRecordAndSyncSamples) {
    const TempDir dir;
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x64:r=25:d=0.4 -c:v libx265 -x265-params "
        "log-level=none:bframes=0:aud=1:info=0:hrd=1:vbv-maxrate=500:vbv-bufsize=500:scaling-list=default:"
        "keyint=4:open-gop=1 " +
        dir / "in.hevc");
    const Bytes stream = read_file(dir / "in.hevc");
    ASSERT_NO_FATAL_FAILURE(push_hevc(stream, dir / "out.mp4"));
    EXPECT_TRUE(pictures(dir / "out.mp4") == pictures(dir / "in.hevc"));

    ffmpeg("-i " + dir / "in.hevc" + " -c copy " + dir / "theirs.mp4");
    const auto record_fields = [](const Bytes& file) {
        const auto fields = file.begin() + offset_of("hvcC", file) + 4;
        return Bytes(fields, fields + 23);
    };
    EXPECT_EQ(record_fields(read_file(dir / "out.mp4")), record_fields(read_file(dir / "theirs.mp4")));
    EXPECT_EQ(sync_samples(dir / "out.mp4"), (std::vector<uint32_t>{1, 5, 9}));
    EXPECT_EQ(sync_samples(dir / "out.mp4"), sync_samples(dir / "theirs.mp4"));
}

// HEVC whose parameter sets change in mid-stream, as where a broadcast joins programmes coded otherwise, goes on under
// a sample entry of its own that states the new size, inside its conformance window, and a return to the first sets
// returns to the first entry. The judge decodes every picture as it decodes the stream.
TEST(Mp4Jobs, PushedHevcWhoseParameterSetsChangeGoesOnUnderASampleEntryOfItsOwn) {
    const TempDir dir;
    Bytes stream;
    for (const std::string size : {"64x64", "100x60", "64x64"}) {
        const Bytes part = ffmpeg("-f lavfi -i testsrc2=s=" + size +
                                  ":r=25:d=0.2 -c:v libx265 -x265-params log-level=none:bframes=0:aud=1 -f hevc -");
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const std::string in = dir.write("in.hevc", stream);
    ASSERT_NO_FATAL_FAILURE(push_hevc(stream, dir / "out.mp4"));
    EXPECT_EQ(sample_entries(read_file(dir / "out.mp4")),
              (std::vector<std::vector<std::string>>{{"hev1 64x64", "hev1 100x60"}}));
    const auto sizes = [](const std::string& path) {
        return ffprobe("-v error -show_entries frame=width,height -of csv=p=0 " + path);
    };
    EXPECT_EQ(sizes(dir / "out.mp4"), sizes(in));
    const auto shown = [](const std::string& path) {
        return ffmpeg("-v error -i " + path + " -vsync 0 -f rawvideo -");
    };
    EXPECT_TRUE(shown(dir / "out.mp4") == shown(in));
}

/// The ADTS frames of a stream of one raw data block each, joined `blocks` to a frame (ISO/IEC 13818-7 6.2.1): without
/// protection, the blocks of a frame follow each other behind its header.
Bytes with_raw_data_blocks(const Bytes& stream, int blocks) {
    Bytes joined;
    for (size_t at = 0; at + 7 <= stream.size();) {
        Bytes frame(stream.begin() + at, stream.begin() + at + 7);
        int count = 0;
        for (; count < blocks && at + 7 <= stream.size(); ++count) {
            const size_t length = (stream[at + 3] & 3) << 11 | stream[at + 4] << 3 | stream[at + 5] >> 5;
            frame.insert(frame.end(), stream.begin() + at + 7, stream.begin() + at + length);
            at += length;
        }
        frame[3] = static_cast<uint8_t>((frame[3] & 0xFC) | frame.size() >> 11);
        frame[4] = static_cast<uint8_t>(frame.size() >> 3);
        frame[5] = static_cast<uint8_t>((frame.size() & 7) << 5 | (frame[5] & 0x1F));
        frame[6] = static_cast<uint8_t>((frame[6] & 0xFC) | (count - 1));
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    return joined;
}

// An MP4 sample of AAC holds one raw data block. A copy into MP4 of ADTS frames of several, from an ADTS file or
// through a transport stream, gives the samples that frames of one block each give, as the judge's copy of those.
TEST(Mp4Jobs, AdtsFramesOfSeveralRawDataBlocksAreCopiedOneBlockToASample) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=44100:d=2 -ac 2 -c:a aac " + dir / "one.aac");
    ffmpeg("-i " + dir / "one.aac" + " -c copy " + dir / "judged.m4a");
    const std::string in = dir.write("joined.aac", with_raw_data_blocks(read_file(dir / "one.aac"), 4));
    const auto packets = [](const std::string& path) {
        return ffprobe("-show_data_hash crc32 -show_entries packet=data_hash -of csv=p=0 " + path);
    };
    ASSERT_NE(packets(in), packets(dir / "one.aac"));
    for (const auto& [from, to] :
         {std::pair{in, dir / "copy.m4a"}, {in, dir / "joined.ts"}, {dir / "joined.ts", dir / "copy.mp4"}}) {
        const CommandResult result = transcode("--audio copy " + from + " " + to);
        EXPECT_TRUE(result.silent_success()) << to << ": " << result.messages;
    }
    for (const std::string out : {"copy.m4a", "copy.mp4"}) {
        EXPECT_EQ(packets(dir / out), packets(dir / "judged.m4a")) << out;
        EXPECT_EQ(ffmpeg_decode_audio(dir / out), ffmpeg_decode_audio(dir / "one.aac")) << out;
    }
}

// A track whose sample entries configure its AAC otherwise, as where a recorder's sound changes its rate and channels,
// is decoded in the configuration of each, as the stream of its frames in ADTS is, also where a layout that has no
// channel configuration comes with its program config element: its samples had all been decoded in the first's. A copy
// into ADTS frames them so, and the judge decodes it as it decodes the frames of the parts. Entries that no ADTS header
// can describe are refused, naming the entry and why.
TEST(Mp4Jobs, AacOfSeveralSampleEntriesIsDecodedInTheConfigurationOfEach) {
    // The frameLengthFlag of an AudioSpecificConfig (ISO/IEC 14496-3 4.4.1), in its second byte: 960 samples a frame.
    constexpr uint8_t kFrameLength960 = 0x04;
    const struct {
        std::string later;
        bool of_960_samples;
        std::string refusal;
    } cases[] = {
        {"sine=f=880:r=44100:d=1 -ac 1", false, ""},
        {"sine=f=880:r=44100:d=1 -af aformat=channel_layouts=2.1", false, ""},
        {"sine=f=880:r=44100:d=1 -ac 1", true, "sample entry 2: an ADTS frame holds 1024 samples, not 960"},
    };
    for (const auto& [later, of_960_samples, refusal] : cases) {
        SCOPED_TRACE(later + (of_960_samples ? " of 960 samples" : ""));
        const TempDir dir;
        Bytes adts;
        std::vector<Bytes> parts;
        for (const std::string& sound : {std::string("sine=r=48000:d=1 -ac 2"), later}) {
            const std::string part = dir / ("part" + std::to_string(parts.size()) + ".m4a");
            ffmpeg("-f lavfi -i " + sound + " -c:a aac " + part);
            parts.push_back(read_file(part));
            const Bytes framed = ffmpeg("-i " + part + " -c copy -f adts -");
            adts.insert(adts.end(), framed.begin(), framed.end());
        }
        if (of_960_samples) {
            // The DecoderSpecificInfo, whose length the judge's writer gives in four bytes (ISO/IEC 14496-1 8.3.3).
            const Bytes tag = {0x05, 0x80, 0x80, 0x80};
            const auto config =
                std::search(parts[1].begin() + offset_of("esds", parts[1]), parts[1].end(), tag.begin(), tag.end()) + 5;
            ASSERT_LT(config + 1, parts[1].end());
            config[1] |= kFrameLength960;
        }
        const std::string in = dir.write("joined.m4a", with_two_sample_entries(parts[0], parts[1])),
                          framed = dir.write("joined.aac", adts);
        const auto decoded = [&](const std::string& path) {
            const std::string out = dir / "out.wav";
            const CommandResult result = transcode("--force " + path + " " + out);
            EXPECT_TRUE(result.silent_success()) << result.messages;
            return read_file(out);
        };
        if (!refusal.empty()) {
            EXPECT_TRUE(refused(transcode("--force " + in + " " + dir / "out.wav"), {refusal}));
            continue;
        }
        EXPECT_TRUE(decoded(in) == decoded(framed));
        const std::string copy = dir / "copy.aac";
        ASSERT_TRUE(transcode("--audio copy " + in + " " + copy).silent_success());
        EXPECT_TRUE(ffmpeg_decode_audio(copy) == ffmpeg_decode_audio(framed));
    }
}

// Samples of a layout that no channel configuration names may carry its program config element in band, as the judge
// keeps it from ADTS frames that each carry one. A copy of a track of several entries into ADTS puts the entry's
// element in front of the others alone: the judge takes a second for damage, and decoded such frames to nothing.
TEST(Mp4Jobs, AacSamplesThatCarryTheirLayoutAreFramedWithItOnce) {
    const TempDir dir;
    Bytes framed;
    std::vector<Bytes> parts;
    for (const std::string rate : {"48000", "44100"}) {
        const std::string coded = dir / (rate + ".m4a"), frames = dir / rate;
        ffmpeg("-f lavfi -i sine=r=" + rate + ":d=0.5 -af aformat=channel_layouts=2.1 -c:a aac " + coded);
        // The judge's ADTS writer puts the element into the first frame of a file: into each, one frame a file.
        std::filesystem::create_directory(frames);
        ffmpeg("-i " + coded + " -c copy -f segment -segment_time 0.001 -segment_format adts " + frames + "/%04d.aac");
        std::vector<std::filesystem::path> pieces(std::filesystem::directory_iterator(frames), {});
        std::ranges::sort(pieces);
        Bytes adts;
        for (const auto& piece : pieces) {
            const Bytes frame = read_file(piece.string());
            adts.insert(adts.end(), frame.begin(), frame.end());
        }
        framed.insert(framed.end(), adts.begin(), adts.end());
        const std::string in_band = dir / (rate + "-in-band.m4a");
        ffmpeg("-i " + dir.write(rate + ".aac", adts) + " -c copy " + in_band);
        parts.push_back(read_file(in_band));
    }
    const std::string in = dir.write("joined.m4a", with_two_sample_entries(parts[0], parts[1]));
    const std::string copy = dir / "copy.aac";
    ASSERT_TRUE(transcode("--audio copy " + in + " " + copy).silent_success());
    const std::vector<int16_t> sound = ffmpeg_decode_audio(dir.write("framed.aac", framed));
    ASSERT_FALSE(sound.empty());
    EXPECT_TRUE(ffmpeg_decode_audio(copy) == sound);
}

/// The number of sample entries of the file's first track (ISO/IEC 14496-12 8.5.2).
uint32_t sample_entry_count(const std::string& path) {
    Box file{.children = boxes_of(read_file(path))};
    return be32(file["moov"]["trak"]["mdia"]["minf"]["stbl"]["stsd"].payload, 4);
}

/// The numbers that a listing of one field gives, one a line.
std::vector<int64_t> numbers_of(const std::string& listing) {
    std::istringstream lines(listing);
    std::vector<int64_t> numbers;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) numbers.push_back(std::stoll(line));
    return numbers;
}

/// Sound that changes its rate, its channels or its profile in mid-stream, as where a broadcast joins programmes coded
/// otherwise, goes on under a sample entry of its own from there, and one that returns to the first coding returns to
/// its entry; a new bit rate is no change. The track counts in ticks in which the frames of every entry are whole. The
/// judge decodes every frame in the coding of its part, and our own reader decodes the copy as it decodes the stream
/// that was copied.
TEST(Mp4Jobs, SoundThatChangesItsConfigurationInMidStreamGoesOnUnderASampleEntryOfItsOwn) {
    const TempDir dir;
    const std::string sine = "-f lavfi -i sine=r=48000:d=1 ", later = "-f lavfi -i sine=f=880:r=48000:d=1 ";
    // One line for each frame; those of side data are left out.
    const auto frames = [](const std::string& path) {
        std::istringstream lines(ffprobe(
            "-v error -select_streams a -show_entries frame=sample_rate,channels,nb_samples -of csv=p=0 " + path));
        std::string listed;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) listed += line + "\n";
        return listed;
    };
    const struct {
        const char* extension;
        std::vector<std::string> parts;
        uint32_t entries;
    } cases[] = {
        {".aac", {"-c:a aac -b:a 96k", "-ar 44100 -c:a aac"}, 2},
        {".aac", {"-c:a aac -b:a 96k", "-ac 2 -c:a aac", "-c:a aac"}, 2},
        {".aac", {"-c:a aac -profile:a aac_main", "-c:a aac"}, 2},
        {".aac", {"-c:a aac -b:a 96k", "-c:a aac -b:a 48k"}, 1},
        {".ac3", {"-c:a ac3", "-ar 44100 -c:a ac3"}, 2},
        {".mp2", {"-c:a mp2", "-ar 44100 -c:a mp2", "-c:a mp2"}, 2},
        {".mp2", {"-c:a mp2 -b:a 192k", "-c:a mp2 -b:a 64k"}, 1},
        {".mp3", {"-c:a libmp3lame", "-ar 32000 -c:a libmp3lame"}, 2},
    };
    for (const auto& [extension, parts, entries] : cases) {
        SCOPED_TRACE(testing::PrintToString(parts));
        // The muxer of each extension; ffmpeg would put an Info frame, which is no sound, in front of MP3.
        const std::string muxer = extension == std::string(".aac") ? "adts" : extension + 1;
        const std::string format = (muxer == "mp3" ? " -write_xing 0" : "") + (" -f " + muxer + " -");
        Bytes joined;
        std::string frames_of_parts;
        std::vector<std::pair<int64_t, int64_t>> samples_and_rates;  // Of each frame of the parts
        for (size_t part = 0; part < parts.size(); ++part) {
            const Bytes bytes = ffmpeg((part % 2 ? later : sine) + parts[part] + format);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
            const std::string path = dir.write("part" + std::to_string(part) + extension, bytes);
            frames_of_parts += frames(path);
            const int64_t rate = std::stoll(ffprobe("-v error -show_entries stream=sample_rate -of csv=p=0 " + path));
            for (const int64_t samples :
                 numbers_of(ffprobe("-v error -show_entries frame=nb_samples -of csv=p=0 " + path)))
                samples_and_rates.emplace_back(samples, rate);
        }
        const std::string input = dir.write(std::string("joined") + extension, joined), output = dir / "out.m4a";
        ASSERT_TRUE(transcode("--audio copy " + input + " " + output).silent_success());
        EXPECT_EQ(sample_entry_count(output), entries);
        // Every frame lasts as long as its samples at the rate of its part, to the tick: where ticks of one rate
        // count frames of another, durations that round by turns move the sound from its times. So it is also where
        // the frames come through a transport stream, whose clock of 90 kHz rounds their times.
        const std::string through_ts = dir / "through.ts", from_ts = dir / "from_ts.m4a";
        ASSERT_TRUE(transcode("--force --audio copy " + input + " " + through_ts).silent_success());
        ASSERT_TRUE(transcode("--force --audio copy " + through_ts + " " + from_ts).silent_success());
        for (const std::string& copy : {output, from_ts}) {
            const std::string time_base = ffprobe("-v error -show_entries stream=time_base -of csv=p=0 " + copy);
            const int64_t ticks = std::stoll(time_base.substr(time_base.find('/') + 1));
            const std::vector<int64_t> durations =
                numbers_of(ffprobe("-v error -show_entries frame=duration -of csv=p=0 " + copy));
            ASSERT_EQ(durations.size(), samples_and_rates.size()) << copy;
            size_t inexact = 0;
            for (size_t i = 0; i < durations.size(); ++i)
                inexact += durations[i] * samples_and_rates[i].second != samples_and_rates[i].first * ticks;
            EXPECT_EQ(inexact, 0u) << copy << ": of " << durations.size() << " frames, in ticks of " << time_base;
        }
        // Where the rate changes, the judge's own output of MPEG audio complains of the times that it gives the
        // frames it resampled, as it does for the joined stream; its decoder has nothing to say.
        const CommandResult decoded = run_ffmpeg("-v error -i " + output + " -f null -");
        EXPECT_EQ(decoded.exit_status, 0);
        std::istringstream messages(decoded.messages);
        for (std::string line; std::getline(messages, line);)
            EXPECT_THAT(line, testing::HasSubstr("non monotonically increasing dts to muxer"));
        // Each part keeps its frames, and the decoder's configuration changes with the entry.
        EXPECT_EQ(frames(output), frames_of_parts);
        const std::string ours = dir / "ours.wav", theirs = dir / "theirs.wav";
        ASSERT_TRUE(transcode("--force " + output + " " + ours).silent_success());
        ASSERT_TRUE(transcode("--force " + input + " " + theirs).silent_success());
        EXPECT_TRUE(read_file(ours) == read_file(theirs));
        std::filesystem::remove(output);
    }
}

/// Damage may change the coding that a frame's header tells and leave a header that still reads, as in a broadcast
/// received badly. Only a change that the next frame confirms is one: a damaged header whose frame the next one follows
/// costs nothing in ADTS, whose frames keep their length at another profile; a rate that changed the frame's length
/// leaves no frame at its end, and only that frame goes.
TEST(Mp4Jobs, AFrameHeaderThatDamageChangedIsNoChangeOfCoding) {
    const TempDir dir;
    const auto packets = [](const std::string& path) {
        return std::stoi(
            ffprobe("-v error -select_streams a -count_packets -show_entries stream=nb_read_packets "
                    "-of csv=p=0 " +
                    path));
    };
    // The profile of ADTS (ISO/IEC 13818-7 6.2.1), the sampling frequency of MPEG audio (ISO/IEC 11172-3 2.4.2.3)
    // and of AC-3 (ATSC A/52 5.4.1.3), each from 48 kHz to 44.1 kHz.
    using Spoil = void (*)(uint8_t * frame);
    for (const auto& [muxer, extension, spoil, lost] :
         {std::tuple{"adts", ".aac", Spoil{[](uint8_t* f) { f[2] ^= 0x40; }}, 0},
          {"mp3", ".mp3", Spoil{[](uint8_t* f) { f[2] ^= 0x04; }}, 1},
          {"ac3", ".ac3", Spoil{[](uint8_t* f) { f[4] ^= 0x40; }}, 1}}) {
        SCOPED_TRACE(muxer);
        const std::string clean = dir.write(
            std::string("clean") + extension,
            ffmpeg(std::string("-f lavfi -i sine=r=48000:d=1 -write_xing 0 -id3v2_version 0 -f ") + muxer + " -"));
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        spoil(bytes.data() + starts[10]);
        const std::string spoilt = dir.write(std::string("spoilt") + extension, bytes), input = dir / "spoilt.ts";
        const std::string output = dir / "out.m4a";
        std::filesystem::remove(output);
        ffmpeg("-i " + spoilt + " -c copy " + input);
        const CommandResult result = transcode("--audio copy " + input + " " + output);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(packets(output), packets(clean) - lost);
    }
}

/// The file with its first track's "avcC" emptied of parameter sets (ISO/IEC 14496-15 5.3.3.1), so that only its
/// samples carry them. The movie follows the media, whose places stay where they are.
Bytes without_configured_parameter_sets(const std::string& path) {
    Box file{.children = boxes_of(read_file(path))};
    Bytes& stsd = file["moov"]["trak"]["mdia"]["minf"]["stbl"]["stsd"].payload;
    const auto record = static_cast<size_t>(offset_of("avcC", stsd)) + 4;
    const size_t old_size = be32(stsd, record - 8) - 8;
    // The version, profile, compatibility and level; the length size; no sequence and no picture parameter set.
    Bytes emptied(stsd.begin() + static_cast<ptrdiff_t>(record), stsd.begin() + static_cast<ptrdiff_t>(record) + 4);
    emptied.insert(emptied.end(), {0xFF, 0xE0, 0x00});
    stsd.erase(stsd.begin() + static_cast<ptrdiff_t>(record), stsd.begin() + static_cast<ptrdiff_t>(record + old_size));
    stsd.insert(stsd.begin() + static_cast<ptrdiff_t>(record), emptied.begin(), emptied.end());
    const auto shrink = [&](size_t at) {
        const uint32_t size = be32(stsd, at) - static_cast<uint32_t>(old_size - emptied.size());
        for (size_t byte = 0; byte < 4; ++byte) stsd[at + byte] = static_cast<uint8_t>(size >> (24 - 8 * byte));
    };
    shrink(record - 8);  // avcC
    shrink(8);           // the sample entry
    return bytes_of(file.children);
}

// An "avc3" sample entry is H.264 as "avc1" is, with parameter sets that may come in the samples too or alone, as
// live and broadcast writers keep them: every route reads it, and a copy shows the source's pictures.
TEST(Mp4Jobs, AnAvc3TrackIsReadWhereverItsParameterSetsStand) {
    const TempDir dir;
    const std::string configured = dir / "configured.mp4";
    ffmpeg(kInputs + kAvc + "-x264-params repeat-headers=1 -tag:v avc3 -c:a aac " + configured);
    const std::string in_samples = dir.write("in-samples.mp4", without_configured_parameter_sets(configured));
    const Bytes shown = pictures(configured);
    ASSERT_EQ(pictures(in_samples), shown);
    for (const std::string& source : {configured, in_samples}) {
        SCOPED_TRACE(source);
        for (const std::string options : {"--video copy --audio copy", "--video h264 --audio aac"}) {
            for (const std::string extension : {".mp4", ".ts"}) {
                const std::string output = dir / ("out" + extension);
                std::filesystem::remove(output);
                const CommandResult result = transcode(options + " " + source + " " + output);
                ASSERT_TRUE(result.silent_success()) << options << " " << extension << ": " << result.messages;
                if (options.starts_with("--video copy")) {
                    EXPECT_EQ(pictures(output), shown) << extension;
                }
                EXPECT_EQ(ffprobe_picture_count(output), 50) << options << " " << extension;
            }
        }
    }
}

// A copy from AVI into MOV keeps the name that the AVI gave MPEG-4 Part 2, with no "esds": the VOL headers open the
// first sample.
TEST(Mp4Jobs, Mpeg4VideoUnderItsAviNameInMovIsRead) {
    const TempDir dir;
    const std::string avi = dir / "in.avi", mov = dir / "in.mov", copy = dir / "copy.mp4", coded = dir / "coded.mp4";
    for (const std::string name : {"XVID", "xvid", "DIVX", "3IV2"}) {
        SCOPED_TRACE(name);
        ffmpeg(kInputs + "-c:v mpeg4 -bf 2 -vtag " + name + " -c:a mp2 " + avi);
        ffmpeg("-i " + avi + " -c copy " + mov);
        ASSERT_EQ(ffprobe("-select_streams v -show_entries stream=codec_tag_string -of csv=p=0 " + mov), name);
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + mov + " " + copy).silent_success());
        EXPECT_EQ(pictures(copy), pictures(avi));
        ASSERT_TRUE(transcode("--force --video h264 --audio aac " + mov + " " + coded).silent_success());
        EXPECT_EQ(ffprobe_picture_count(coded), 50);
    }
}

/// The tracks of a file as their headers state them (ISO/IEC 14496-12). Version 1 of a header, which a file made from
/// February 2040 on takes for its time of creation, widens that time and the duration.
struct TrackHeaders {
    uint32_t width = 0, height = 0;  ///< Of the track header, in 16.16
    uint64_t media_duration = 0;     ///< Of the media header, in the media's ticks
    uint64_t sample_durations = 0;   ///< The sum of the time-to-sample table's
    uint32_t entry_rate = 0;         ///< The samplerate field of a sound sample entry, in 16.16
};

std::vector<TrackHeaders> track_headers(const std::string& path) {
    constexpr size_t kWidthAt = 76, kMediaDurationAt = 16, kSoundEntryRateAt = 40, kWidenedBy = 12;
    Box file{.children = boxes_of(read_file(path))};
    std::vector<TrackHeaders> tracks;
    for (Box& trak : file["moov"].children) {
        if (trak.type != "trak") continue;
        TrackHeaders& track = tracks.emplace_back();
        const Bytes &tkhd = trak["tkhd"].payload, &mdhd = trak["mdia"]["mdhd"].payload;
        const size_t width_at = kWidthAt + (tkhd[0] == 1 ? kWidenedBy : 0);
        track.width = be32(tkhd, width_at);
        track.height = be32(tkhd, width_at + 4);
        track.media_duration =
            mdhd[0] == 1 ? uint64_t{be32(mdhd, kMediaDurationAt + 8)} << 32 | be32(mdhd, kMediaDurationAt + 12)
                         : be32(mdhd, kMediaDurationAt);
        Box& table = trak["mdia"]["minf"]["stbl"];
        const Bytes& times = table["stts"].payload;
        for (uint32_t run = 0; run < be32(times, 4); ++run)
            track.sample_durations += uint64_t{be32(times, 8 + 8 * run)} * be32(times, 12 + 8 * run);
        if (trak["mdia"]["minf"].has("smhd")) track.entry_rate = be32(table["stsd"].payload, kSoundEntryRateAt);
    }
    return tracks;
}

// A track header states the size at which its pictures are shown (ISO/IEC 14496-12 8.3.2.3), by which players that
// don't read the pixel aspect of the sample entry size them: pictures of pixels that aren't square are stated as wide
// as ffprobe shows them, where their header gave their coded width and such players squeezed them.
TEST(Mp4Jobs, ATrackHeaderStatesTheSizeAtWhichThePicturesAreShown) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=1 ";
    const std::string avc = "-c:v libx264 -preset veryfast ";
    for (const auto& [recipe, input, options] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {avc + "-vf setsar=16/11", "wide.mp4", "--video copy"},
             {"-c:v mpeg2video -vf setdar=4/3", "narrow.m2v", "--video copy"},
             {avc, "square.mp4", "--video h264,size=720x576,aspect=16:9"},
             {avc, "square.mp4", "--video mpeg4,size=352x288,aspect=4:3"},
             {avc, "square.mp4", "--video copy"}}) {
        SCOPED_TRACE(input + " " + options);
        const std::string in = dir / input, out = dir / "out.mp4";
        ffmpeg(clip + recipe + " " + in);
        ASSERT_TRUE(transcode("--force " + options + " " + in + " " + out).silent_success());
        std::istringstream shown(
            ffprobe("-select_streams v -show_entries stream=width,height,sample_aspect_ratio -of csv=p=0 " + out));
        int width = 0, height = 0, across = 1, down = 1;
        char comma = 0, colon = 0;
        shown >> width >> comma >> height >> comma >> across >> colon >> down;
        const std::vector<TrackHeaders> tracks = track_headers(out);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].width, (uint64_t{0x10000} * width * across + down / 2) / down) << across << ":" << down;
        EXPECT_EQ(tracks[0].height, 0x10000u * height);
    }
}

// A media header gives the track as long as its samples last (8.4.2.3), which players take for its duration: a copy of
// pictures at 24000/1001 a second, whose last sample lasted as long as the one before it, was a tick shorter. A sound
// entry's rate field holds 16 bits of whole hertz: a rate above them is stated as 0, not known, where 96 kHz came out
// as 30464 Hz.
TEST(Mp4Jobs, HeadersStateTheSamplesDurationsAndRatesThatTheyCanHold) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=f=440:d=1:r=";
    for (const auto& [recipe, input, options, rate] :
         std::vector<std::tuple<std::string, std::string, std::string, uint32_t>>{
             {"-f lavfi -i testsrc2=s=176x144:r=24000/1001:d=1 -c:v mpeg4", "film.avi", "--video copy", 0u},
             {"-f lavfi -i testsrc2=s=176x144:r=30000/1001:d=1 -c:v mpeg2video -bf 0", "ntsc.m2v", "--video h264", 0u},
             {sound + "44100 -c:a aac", "cd.m4a", "--audio copy", 44100u << 16},
             {sound + "96000 -c:a aac", "studio.m4a", "--audio copy", 0u}}) {
        SCOPED_TRACE(input + " " + options);
        const std::string in = dir / input, out = dir / "out.mp4";
        ffmpeg(recipe + " " + in);
        ASSERT_TRUE(transcode("--force " + options + " " + in + " " + out).silent_success());
        for (const TrackHeaders& track : track_headers(out)) {
            EXPECT_EQ(track.media_duration, track.sample_durations);
            EXPECT_EQ(track.entry_rate, rate);
        }
    }
}

}  // namespace
}  // namespace jobs
