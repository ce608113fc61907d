// AVI files in whole jobs: recordings that lack their index, because they were cut short or written to a pipe,
// streams whose decoder configuration stands in the stream format rather than in the pictures, and pictures that have
// only their order of decoding to be placed by.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <map>
#include <ranges>
#include <span>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "jobs/support/avi_chunks.h"
#include "jobs/support/job.h"
#include "primitives/bitstream/byte_order.h"
#include "support/quality.h"

namespace jobs {
namespace {

constexpr size_t kFrameSize = 176 * 144 * 3 / 2;
const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=r=8000:d=2 ";

struct Chunk {
    size_t position, size;
};

/// The chunks of a stream ("v:0", "a:0") as the judge lists them.
std::vector<Chunk> chunks_of(const std::string& path, const std::string& stream) {
    std::istringstream lines(
        ffprobe("-select_streams " + stream + " -show_entries packet=size,pos -of default=nw=1:nk=1 " + path));
    std::vector<Chunk> chunks;
    for (Chunk chunk{}; lines >> chunk.size >> chunk.position;) chunks.push_back(chunk);
    return chunks;
}

/// How many of the chunks lie wholly within the first `length` bytes, and their bytes.
std::pair<size_t, size_t> held_within(const std::vector<Chunk>& chunks, size_t length) {
    size_t count = 0, bytes = 0;
    for (const Chunk& chunk : chunks)
        if (chunk.position + chunk.size <= length) ++count, bytes += chunk.size;
    return {count, bytes};
}

uint32_t le32_at(const Bytes& bytes, size_t at) {
    return kvx::load_le<uint32_t>(&bytes[at]);
}

void append_le32(Bytes& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

/// The file with its index, which ffmpeg writes last, listing only the first half of the chunks, as a writer that
/// stopped indexing before the end of the recording leaves it.
Bytes with_half_an_index(const Bytes& file) {
    constexpr size_t kEntrySize = 16;
    const size_t at = std::ranges::find_end(file, std::string_view("idx1")).begin() - file.begin();
    const uint32_t size = le32_at(file, at + 4) / kEntrySize / 2 * kEntrySize;
    Bytes cut(file.begin(), file.begin() + at + 8 + size);
    kvx::store_le<uint32_t>(&cut[at + 4], size);
    kvx::store_le<uint32_t>(&cut[4], cut.size() - 8);
    return cut;
}

class AviWithoutIndex : public testing::Test {
protected:
    /// The file that ffmpeg writes with these codecs, and the same written to a pipe, which can't go back to add the
    /// index or the sizes of its lists.
    void write(const std::string& codecs) {
        whole_ = dir_ / "whole.avi";
        ffmpeg(kInputs + codecs + " " + whole_);
        piped_ = ffmpeg(kInputs + codecs + " -f avi -");
        bytes_ = read_file(whole_);
    }

    Bytes pictures(const std::string& path, const std::string& options = "") {
        const std::string output = dir_ / "out.yuv";
        const bool done =
            transcode("--force " + options + " --video raw,format=yuv420 " + path + " " + output).silent_success();
        EXPECT_TRUE(done);
        return done ? read_file(output) : Bytes{};
    }

    const TempDir dir_;
    std::string whole_;
    Bytes bytes_, piped_;
};

TEST_F(AviWithoutIndex, EveryWholeChunkIsRead) {
    for (const char* codecs :
         {"-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le", "-c:v mpeg4 -g 12 -q:v 3 -c:a pcm_s16le"}) {
        SCOPED_TRACE(codecs);
        write(codecs);
        const Bytes expected = ffmpeg_decode_video(whole_);
        const std::vector<int16_t> expected_audio = ffmpeg_decode_audio(whole_);
        const std::vector<Chunk> video = chunks_of(whole_, "v:0"), audio = chunks_of(whole_, "a:0");
        const size_t index_size = bytes_.size() - (video.back().position + video.back().size);
        const size_t last_picture_half = video.back().position + video.back().size / 2;
        const size_t last_sound_half = audio.back().position + audio.back().size / 2 + 1;

        struct Case {
            const char* name;
            Bytes file;
            size_t length = SIZE_MAX;  ///< Of the whole file, that this one's chunks lie in.
        };
        const auto cut = [&](size_t length) { return Bytes(bytes_.begin(), bytes_.begin() + length); };
        // Entry `n` of the index; its fields are the chunk's identifier, flags, offset and size.
        const size_t idx1 = std::ranges::find_end(bytes_, std::string_view("idx1")).begin() - bytes_.begin();
        const auto with_index_field = [&](size_t field, auto change) {
            Bytes file = bytes_;
            for (size_t at = idx1 + 8 + 4 * field; at + 4 <= file.size(); at += 16 * 7)
                kvx::store_le<uint32_t>(&file[at], change(le32_at(file, at)));
            return file;
        };
        const auto with_first_entry_field = [&](size_t field, uint32_t value) {
            Bytes file = bytes_;
            kvx::store_le<uint32_t>(&file[idx1 + 8 + 4 * field], value);
            return file;
        };
        // The filler that ffmpeg writes last before "movi", with a flipped bit that makes it claim 2 GiB more.
        const auto with_filler_size_damaged = [&] {
            Bytes file = bytes_;
            const auto movi = std::ranges::search(file, std::string_view("movi")).begin();
            const size_t filler =
                std::find_end(file.begin(), movi, std::begin("JUNK"), std::end("JUNK") - 1) - file.begin();
            kvx::store_le<uint32_t>(&file[filler + 4], le32_at(file, filler + 4) ^ 0x80000000);
            return file;
        };
        const auto with_riff_size = [&](uint32_t size) {
            Bytes file = bytes_;
            kvx::store_le<uint32_t>(&file[4], size);
            return file;
        };
        const size_t between_chunks = video[video.size() / 2].position - 8;
        // A recorder that lost power never came back to write the sizes of its RIFF form and its list of chunks.
        const auto with_list_sizes_left_0 = [&](Bytes file) {
            const size_t movi = std::ranges::search(file, std::string_view("movi")).begin() - file.begin();
            kvx::store_le<uint32_t>(&file[movi - 4], 0);
            kvx::store_le<uint32_t>(&file[4], 0);
            return file;
        };
        const std::vector<Case> cases = {
            {"written to a pipe", piped_},
            {"with the sizes of its lists left 0", with_list_sizes_left_0(bytes_)},
            {"cut between chunks, with the sizes of its lists left 0", with_list_sizes_left_0(cut(between_chunks)),
             between_chunks},
            {"cut within the chunks", cut(bytes_.size() / 2), bytes_.size() / 2},
            {"cut at an odd byte", cut(bytes_.size() / 3 + 1), bytes_.size() / 3 + 1},
            {"cut within its last picture", cut(last_picture_half), last_picture_half},
            {"cut within its last sound", cut(last_sound_half), last_sound_half},
            {"cut within the index", cut(bytes_.size() - index_size / 2), bytes_.size() - index_size / 2},
            {"indexed only in its first half", with_half_an_index(bytes_)},
            {"with offsets in its index damaged", with_index_field(2, [](uint32_t offset) { return offset ^ 0x5A; })},
            {"with sizes in its index damaged", with_index_field(3, [](uint32_t) { return 0x7FFFFFFF; })},
            {"with the name of its first entry damaged", with_first_entry_field(0, 0x3F3F3F3F)},
            {"with the size of its first entry damaged", with_first_entry_field(3, 0)},
            {"with the size of the filler before its chunks damaged", with_filler_size_damaged()},
            {"with the size of its RIFF form left 0", with_riff_size(0)},
            {"with the size of its RIFF form short of its header", with_riff_size(1000)},
            {"with the size of its RIFF form short of its index", with_riff_size(bytes_.size() - index_size - 8)},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            const std::string path = dir_.write("in.avi", test.file);
            // A chunk that the end cuts gives its whole samples, and a coded picture that its decoder conceals.
            const size_t frames = ffmpeg("-i " + path + " -map 0:v -vsync 0 -f rawvideo -").size() / kFrameSize;
            const size_t whole_frames = held_within(video, test.length).first;
            const Bytes decoded = pictures(path);
            ASSERT_EQ(decoded.size(), frames * kFrameSize);
            const size_t whole = whole_frames * kFrameSize;
            EXPECT_GE(worst_frame_psnr(std::span(expected).first(whole), std::span(decoded).first(whole), kFrameSize),
                      52);

            ASSERT_TRUE(transcode("--force --audio pcm " + path + " " + dir_ / "out.wav").silent_success());
            const std::vector<int16_t> samples = ffmpeg_decode_audio(dir_ / "out.wav");
            EXPECT_EQ(samples.size(), ffmpeg("-i " + path + " -map 0:a -f s16le -").size() / 2);
            EXPECT_GE(samples.size() * 2, held_within(audio, test.length).second);
            EXPECT_TRUE(std::ranges::equal(samples, std::span(expected_audio).first(samples.size())));
        }
    }
}

/// Bytes lost or spoilt in the middle of the chunks cost the chunks they touch, with or without the index, which no
/// longer fits them: the walk over the chunks goes on behind the damage.
TEST_F(AviWithoutIndex, DamageInTheMiddleCostsOnlyTheChunksItTouches) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const Bytes expected = ffmpeg_decode_video(whole_);
    const std::vector<int16_t> expected_audio = ffmpeg_decode_audio(whole_);
    for (const bool indexed : {true, false}) {
        const Bytes& file = indexed ? bytes_ : piped_;
        const std::string undamaged = dir_.write("undamaged.avi", file);
        const std::vector<Chunk> video = chunks_of(undamaged, "v:0"), audio = chunks_of(undamaged, "a:0");
        ASSERT_EQ(expected.size(), video.size() * kFrameSize);
        // From the header of a picture's chunk into the data of the one after the next: the damage leaves no chunk
        // whose header stands before it cut, which the walk would take whole.
        const size_t from = video[video.size() / 2].position - 8, length = 3 * kFrameSize / 2;
        // Zeroed bytes leave an index that fits the chunks, and the chunks that it lists.
        for (const bool lost : indexed ? std::vector{true} : std::vector{true, false}) {
            SCOPED_TRACE(std::string(indexed ? "indexed, " : "without an index, ") + (lost ? "lost" : "zeroed"));
            Bytes damaged = file;
            if (lost) {
                damaged.erase(damaged.begin() + from, damaged.begin() + from + length);
            } else {
                std::fill_n(damaged.begin() + from, length, 0);
            }
            const auto untouched = [&](const Chunk& chunk) {
                return chunk.position + chunk.size <= from || chunk.position - 8 >= from + length;
            };
            Bytes pictures_kept;
            for (size_t i = 0; i < video.size(); ++i)
                if (untouched(video[i]))
                    pictures_kept.insert(pictures_kept.end(), expected.begin() + i * kFrameSize,
                                         expected.begin() + (i + 1) * kFrameSize);
            size_t sound_kept = 0;
            for (const Chunk& chunk : audio) sound_kept += untouched(chunk) ? chunk.size / 2 : 0;
            const std::string path = dir_.write("in.avi", damaged);
            EXPECT_TRUE(pictures(path) == pictures_kept);
            ASSERT_TRUE(transcode("--force --audio pcm " + path + " " + dir_ / "out.wav").silent_success());
            EXPECT_EQ(ffmpeg_decode_audio(dir_ / "out.wav").size(), sound_kept);
        }
    }
}

/// A size that damage enlarged leaves no chunk at the end that it claims: the walk takes the chunk up to where the next
/// one begins, and loses nothing: the chunks that the size covers are not the damaged one's.
TEST_F(AviWithoutIndex, AChunkWhoseSizeDamageEnlargedCostsNothing) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const Bytes expected = ffmpeg_decode_video(whole_);
    const std::vector<int16_t> expected_audio = ffmpeg_decode_audio(whole_);
    const std::string undamaged = dir_.write("undamaged.avi", piped_);
    for (const auto& [stream, flipped] : {std::pair{"v:0", 19}, {"v:0", 16}, {"a:0", 19}, {"a:0", 14}}) {
        const std::vector<Chunk> chunks = chunks_of(undamaged, stream);
        const Chunk& chunk = chunks[chunks.size() / 3];
        const uint32_t claimed = static_cast<uint32_t>(chunk.size) ^ 1u << flipped;
        SCOPED_TRACE(std::string(stream) + " of " + std::to_string(chunk.size) + " bytes claims " +
                     std::to_string(claimed));
        ASSERT_GT(claimed, chunk.size);
        Bytes damaged = piped_;
        kvx::store_le<uint32_t>(&damaged[chunk.position - 4], claimed);
        const std::string path = dir_.write("in.avi", damaged);
        EXPECT_TRUE(pictures(path) == expected);
        ASSERT_TRUE(transcode("--force --audio pcm " + path + " " + dir_ / "out.wav").silent_success());
        EXPECT_TRUE(ffmpeg_decode_audio(dir_ / "out.wav") == expected_audio);
    }
}

/// An enlarged size whose bytes, read as the identifier of a chunk, begin one that ends where the next chunk begins:
/// that place lies in the damaged chunk's header, and the chunk still runs up to the next one.
TEST_F(AviWithoutIndex, AChunkBeginsNoWhereInTheHeaderOfOneThatDamageEnlarged) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const std::vector<Chunk> chunks = chunks_of(dir_.write("undamaged.avi", piped_), "v:0");
    const size_t damaged_picture = chunks.size() / 3;
    const Chunk& chunk = chunks[damaged_picture];
    // "00" and two more bytes name a chunk of stream 0, and the picture's first bytes say it runs to the next chunk.
    const uint32_t claimed = 0x00013030, inner_size = static_cast<uint32_t>(chunk.size - 4);
    ASSERT_GT(claimed, chunk.size);
    Bytes damaged = piped_;
    kvx::store_le<uint32_t>(&damaged[chunk.position - 4], claimed);
    kvx::store_le<uint32_t>(&damaged[chunk.position], inner_size);
    Bytes expected = ffmpeg_decode_video(whole_);
    kvx::store_le<uint32_t>(&expected[damaged_picture * kFrameSize], inner_size);
    EXPECT_TRUE(pictures(dir_.write("in.avi", damaged)) == expected);
}

/// Bytes lost within a chunk of sound, other than whole samples: the chunk keeps its whole samples, so that the sound
/// behind it stays as it was, where each of its samples took a byte of the next one.
TEST_F(AviWithoutIndex, BytesLostWithinASoundChunkLeaveTheSoundBehindItWhole) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const std::vector<int16_t> expected_audio = ffmpeg_decode_audio(whole_);
    for (const bool indexed : {true, false}) {
        const Bytes& file = indexed ? bytes_ : piped_;
        const std::vector<Chunk> audio = chunks_of(dir_.write("undamaged.avi", file), "a:0");
        const Chunk& chunk = audio[audio.size() / 2];
        size_t behind = 0;
        for (const Chunk& later : audio) behind += later.position > chunk.position ? later.size / 2 : 0;
        for (const size_t lost : {1, 3}) {
            SCOPED_TRACE(std::string(indexed ? "indexed, " : "without an index, ") + std::to_string(lost) + " lost");
            Bytes damaged = file;
            const auto from = damaged.begin() + static_cast<std::ptrdiff_t>(chunk.position + chunk.size / 2);
            damaged.erase(from, from + static_cast<std::ptrdiff_t>(lost));
            const std::string path = dir_.write("in.avi", damaged);
            ASSERT_TRUE(transcode("--force --audio pcm " + path + " " + dir_ / "out.wav").silent_success());
            const std::vector<int16_t> samples = ffmpeg_decode_audio(dir_ / "out.wav");
            ASSERT_EQ(samples.size(), expected_audio.size() - (lost + 1) / 2);
            EXPECT_TRUE(std::ranges::equal(std::span(samples).last(behind), std::span(expected_audio).last(behind)));
        }
    }
}

/// Bytes lost within a chunk of raw samples: a part of a picture is none, and would take the place of as many bytes of
/// every picture behind it. The picture before is shown in its place, and the judge keeps as many pictures.
TEST_F(AviWithoutIndex, BytesLostWithinARawPictureShowThePictureBeforeInItsPlace) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const Bytes expected = ffmpeg_decode_video(whole_);
    for (const bool indexed : {true, false}) {
        const Bytes& file = indexed ? bytes_ : piped_;
        const std::vector<Chunk> video = chunks_of(dir_.write("undamaged.avi", file), "v:0");
        const size_t damaged_picture = video.size() / 2;
        for (const size_t lost : {1, 100}) {
            SCOPED_TRACE(std::string(indexed ? "indexed, " : "without an index, ") + std::to_string(lost) + " lost");
            Bytes damaged = file;
            const auto from = damaged.begin() + static_cast<std::ptrdiff_t>(video[damaged_picture].position + 1000);
            damaged.erase(from, from + static_cast<std::ptrdiff_t>(lost));
            const std::string path = dir_.write("in.avi", damaged);
            Bytes shown = expected;
            std::copy_n(expected.begin() + (damaged_picture - 1) * kFrameSize, kFrameSize,
                        shown.begin() + damaged_picture * kFrameSize);
            const Bytes decoded = pictures(path);
            EXPECT_EQ(decoded.size(), ffmpeg("-i " + path + " -map 0:v -vsync 0 -f rawvideo -").size());
            EXPECT_TRUE(decoded == shown);
        }
    }
}

/// The form type of the list of chunks ("movi") with a flipped bit: the list that begins with a chunk of a stream holds
/// them all the same, with or without an index, where the judge reads none.
TEST_F(AviWithoutIndex, AListOfChunksWhoseNameDamageChangedHoldsThemAll) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const Bytes expected = ffmpeg_decode_video(whole_);
    const std::vector<int16_t> expected_audio = ffmpeg_decode_audio(whole_);
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "without an index");
        Bytes damaged = indexed ? bytes_ : piped_;
        *std::ranges::search(damaged, std::string_view("movi")).begin() ^= 0x01;
        const std::string path = dir_.write("in.avi", damaged);
        EXPECT_TRUE(pictures(path) == expected);
        ASSERT_TRUE(transcode("--force --audio pcm " + path + " " + dir_ / "out.wav").silent_success());
        EXPECT_TRUE(ffmpeg_decode_audio(dir_ / "out.wav") == expected_audio);
    }
}

/// An index that lists a chunk again, as writers repeat a picture, is no damage: the picture is shown twice.
TEST_F(AviWithoutIndex, AnIndexThatListsAChunkTwiceRepeatsItsPicture) {
    write("-c:v rawvideo -vtag IYUV -pix_fmt yuv420p -c:a pcm_s16le");
    const Bytes expected = ffmpeg_decode_video(whole_);
    Bytes file = bytes_;
    std::vector<size_t> pictures_listed;  // where the entries of the pictures begin
    const size_t idx1 = std::ranges::find_end(file, std::string_view("idx1")).begin() - file.begin();
    for (size_t at = idx1 + 8; at + 16 <= file.size(); at += 16)
        if (std::string_view(reinterpret_cast<const char*>(&file[at]), 4) == "00dc") pictures_listed.push_back(at);
    ASSERT_EQ(pictures_listed.size() * kFrameSize, expected.size());
    // The eleventh entry lists the tenth chunk: its offset and size.
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(pictures_listed[9] + 8), 8,
                file.begin() + static_cast<ptrdiff_t>(pictures_listed[10] + 8));
    Bytes repeated = expected;
    std::copy_n(expected.begin() + 9 * kFrameSize, kFrameSize, repeated.begin() + 10 * kFrameSize);
    EXPECT_TRUE(pictures(dir_.write("in.avi", file)) == repeated);
}

TEST_F(AviWithoutIndex, SeekingStillFindsItsPlace) {
    write("-c:v mpeg4 -g 12 -q:v 3 -c:a pcm_s16le");
    const std::string path = dir_.write("in.avi", piped_);
    const Bytes whole = pictures(path), tail = pictures(path, "--seek 1");
    ASSERT_EQ(whole.size(), 50 * kFrameSize);
    ASSERT_NEAR(static_cast<double>(tail.size() / kFrameSize), 25, 1);
    EXPECT_TRUE(std::ranges::equal(tail, std::span(whole).last(tail.size())));
}

TEST_F(AviWithoutIndex, AFileCutBeforeItsChunksIsRefused) {
    write("-c:v mpeg4 -c:a pcm_s16le");
    const auto movi = std::ranges::search(bytes_, std::string_view("movi"));
    const std::string path = dir_.write("in.avi", Bytes(bytes_.begin(), movi.begin()));
    EXPECT_EQ(run(file_socket(path), file_socket(dir_ / "out.yuv", {video_of(StreamType::UncompressedVideo)})),
              codec_error(CodecError::NoOutput));
}

/// A recording cut before the first chunk of its sound: a job that wants the sound fails by that cause, and the
/// pictures before the cut are read.
TEST_F(AviWithoutIndex, AStreamCutBeforeItsFirstChunkFailsAJobThatWantsItByTheCause) {
    write("-c:v mpeg4 -c:a pcm_s16le");
    const std::vector<Chunk> sound = chunks_of(whole_, "a:0");
    const std::string path = dir_.write("in.avi", Bytes(bytes_.begin(), bytes_.begin() + sound.front().position - 8));
    EXPECT_TRUE(refused(transcode("--audio pcm " + path + " " + dir_ / "out.wav"),
                        {"Input #0 (" + path +
                         ") stream #1 (audio LPCM) can't be read. The file ends before the first chunk of stream 1: it "
                         "is cut, or the stream holds nothing."},
                        dir_ / "out.wav"));
    const Bytes decoded = pictures(path);
    EXPECT_GT(decoded.size(), 0u);
    EXPECT_EQ(decoded.size(), ffmpeg("-i " + path + " -map 0:v -vsync 0 -f rawvideo -").size());
}

/// The file as a writer that leaves out the byte after each chunk of an odd size writes it, the "movi" list among them:
/// with its index made anew, every chunk a key frame, or without one.
Bytes without_pad_bytes(const Bytes& file, bool with_index) {
    Bytes out(file.begin(), file.begin() + 12);
    const auto text_at = [&](size_t at) { return std::string(file.begin() + at, file.begin() + at + 4); };
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = le32_at(file, at + 4);
        if (text_at(at) == "LIST" && text_at(at + 8) == "movi") {
            Bytes movi = {'m', 'o', 'v', 'i'}, index;
            for (size_t chunk = at + 12; chunk + 8 <= at + 8 + size;) {
                const uint32_t length = le32_at(file, chunk + 4);
                index.insert(index.end(), file.begin() + chunk, file.begin() + chunk + 4);
                append_le32(index, 0x10);
                append_le32(index, movi.size());
                append_le32(index, length);
                movi.insert(movi.end(), file.begin() + chunk, file.begin() + chunk + 8 + length);
                chunk += 8 + length + length % 2;
            }
            if (movi.size() % 2 == 0) movi.insert(movi.end(), {'J', 'U', 'N', 'K', 1, 0, 0, 0, 0});
            out.insert(out.end(), {'L', 'I', 'S', 'T'});
            append_le32(out, movi.size());
            out.insert(out.end(), movi.begin(), movi.end());
            if (with_index) {
                out.insert(out.end(), {'i', 'd', 'x', '1'});
                append_le32(out, index.size());
                out.insert(out.end(), index.begin(), index.end());
            }
        } else if (text_at(at) != "idx1") {
            out.insert(out.end(), file.begin() + at, file.begin() + at + 8 + size + size % 2);
        }
        at += 8 + size + size % 2;
    }
    const Bytes riff_size = [&] {
        Bytes size;
        append_le32(size, out.size() - 8);
        return size;
    }();
    std::ranges::copy(riff_size, out.begin() + 4);
    return out;
}

// Some writers leave out the byte that pads a chunk of an odd size to an even one (here every chunk of sound, 441
// bytes, and about half the pictures). The chunks then stand a byte earlier, where the index or the walk through the
// chunks finds them: every picture and all the sound, as from the file written whole.
TEST(AviChunks, WithoutThePadByteOfAnOddSizeAreAllRead) {
    const TempDir dir;
    const std::string whole = dir / "whole.avi";
    ffmpeg(kInputs + "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_u8 -ar 11025 " + whole);
    const auto decode = [&](const std::string& path) {
        const std::string pictures = dir / "out.yuv", sound = dir / "out.wav";
        EXPECT_TRUE(transcode("--force --video raw,format=yuv420 " + path + " " + pictures).silent_success());
        EXPECT_TRUE(transcode("--force --audio pcm " + path + " " + sound).silent_success());
        return std::pair{read_file(pictures), read_file(sound)};
    };
    const auto [pictures, sound] = decode(whole);
    ASSERT_EQ(pictures.size(), 50 * kFrameSize);
    for (const bool with_index : {true, false}) {
        SCOPED_TRACE(with_index ? "with an index" : "without an index");
        const std::string path = dir.write("unpadded.avi", without_pad_bytes(read_file(whole), with_index));
        const auto [their_pictures, their_sound] = decode(path);
        EXPECT_TRUE(their_pictures == pictures);
        EXPECT_TRUE(their_sound == sound);
    }
}

TEST(AviPictures, WrittenRawWithoutAFormatHaveTheirPlanesInTheOrderOfTheJudge) {
    const TempDir dir;
    for (const std::string codec : {"mjpeg -pix_fmt yuvj420p", "mpeg4"}) {
        SCOPED_TRACE(codec);
        const std::string input = dir / "in.avi", output = dir / "out.yuv";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -c:v " + codec + " -q:v 2 " + input);
        ASSERT_TRUE(transcode("--force --video raw " + input + " " + output).silent_success());
        const Bytes ours = read_file(output), theirs = ffmpeg_decode_video(input, "");
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GT(support::worst_frame_psnr(theirs, ours, kFrameSize), 40);
    }
}

// ffmpeg names planar 4:2:0 "I420", and gives RGB the compression of plain bitmaps and no handler.
TEST(AviPictures, UncompressedUnderEitherCodeAreRead) {
    const TempDir dir;
    for (const auto& [pixels, least_psnr] : {std::pair{"yuv420p", 99.0}, {"bgr24", 40.0}}) {
        SCOPED_TRACE(pixels);
        const std::string input = dir / "in.avi", output = dir / "out.yuv";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -c:v rawvideo -pix_fmt " + std::string(pixels) + " " + input);
        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + input + " " + output).silent_success());
        const Bytes ours = read_file(output), theirs = ffmpeg("-i " + input + " -f rawvideo -pix_fmt yuv420p -");
        ASSERT_EQ(ours.size(), 10 * kFrameSize);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GE(support::worst_frame_psnr(theirs, ours, kFrameSize), least_psnr);
    }
}

TEST(AviStreamFormat, TheConfigurationBehindTheBitmapHeaderReachesDecodesAndCopies) {
    const TempDir dir;
    const std::string source = dir / "source.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -c:v libx264 -bf 2 " + source);
    struct Case {
        const char* name;
        std::string arguments;  ///< How ffmpeg writes the file.
    };
    const Case cases[] = {
        {"MPEG-4 sequence headers", "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -c:v mpeg4 -bf 2 -flags +global_header"},
        {"H.264 parameter sets in start codes",
         "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -c:v libx264 -bf 2 -flags +global_header"},
        {"an H.264 configuration record, with units behind their lengths", "-i " + source + " -c:v copy"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = dir / "in.avi";
        ffmpeg(test.arguments + " " + input);
        const Bytes theirs = ffmpeg_decode_video(input);
        ASSERT_EQ(theirs.size(), 15 * kFrameSize);

        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + input + " " + dir / "out.yuv").silent_success());
        const Bytes ours = read_file(dir / "out.yuv");
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GT(support::worst_frame_psnr(theirs, ours, kFrameSize), 40);
        for (const char* kind : {"mp4", "ts"}) {
            SCOPED_TRACE(kind);
            const std::string copy = dir / (std::string("copy.") + kind);
            ASSERT_TRUE(transcode("--force --video copy " + input + " " + copy).silent_success());
            EXPECT_TRUE(ffmpeg_decode_video(copy) == theirs);
        }
        // The copy from MP4 counts time at twice the rate, with an empty chunk after each picture: an encoding keeps
        // the rate of the pictures.
        const std::string encoded = dir / "out.m2v";
        ASSERT_TRUE(transcode("--force --video mpeg2 " + input + " " + encoded).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + encoded), "25/1");
    }
}

// The writer keeps an empty chunk where the encoder's times skip one, as they do when the rate changes or pictures are
// dropped: it must keep its place in the order of presentation too.
TEST(AviPictures, OfMpegVideoAreShownWhereTheJudgeShowsThemWithEveryEmptyChunkInItsPlace) {
    const TempDir dir;
    struct Case {
        const char* name;
        const char* options;
    };
    const Case cases[] = {
        {"MPEG-1, three B pictures, from 25 to 30000/1001 pictures a second", "-r 30000/1001 -c:v mpeg1video -bf 3"},
        {"MPEG-2 with three pictures dropped",
         "-vf \"select='not(between(n,20,22))'\" -vsync vfr -c:v mpeg2video -bf 2"},
        {"MPEG-2 interlaced", "-c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -g 9"},
    };
    const auto listing = [](const std::string& path) {
        return ffmpeg_frame_listing("-copyts -i " + path + " -map 0:v:0 -vsync passthrough");
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = dir / "in.avi";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -q:v 4 " + std::string(test.options) + " " + input);
        const FrameListing theirs = listing(input);
        ASSERT_GE(theirs.rows.size(), 47u);

        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + input + " " + dir / "out.yuv").silent_success());
        const Bytes ours = read_file(dir / "out.yuv"), decoded = ffmpeg_decode_video(input);
        ASSERT_EQ(ours.size(), decoded.size());
        EXPECT_GT(support::worst_frame_psnr(decoded, ours, kFrameSize), 40);
        for (const char* kind : {"mpg", "mp4"}) {
            SCOPED_TRACE(kind);
            const std::string copy = dir / (std::string("copy.") + kind);
            ASSERT_TRUE(transcode("--force --video copy " + input + " " + copy).silent_success());
            const FrameListing copied = listing(copy);
            ASSERT_EQ(copied.rows.size(), theirs.rows.size());
            // The judge learns that MPEG-1 pictures are reordered only at the first B picture, and so may show the
            // first picture as early as it is decoded: times count from the second.
            EXPECT_LT(copied.rows[0].presented, copied.rows[1].presented);
            for (size_t i = 0; i < theirs.rows.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(copied.rows[i].hash, theirs.rows[i].hash);
                const auto since_second = [i](const FrameListing& frames) {
                    return frames.seconds(frames.rows[i].presented - frames.rows[1].presented);
                };
                if (i > 0) {
                    EXPECT_NEAR(since_second(copied), since_second(theirs), 0.002);
                }
            }
        }
    }
}

// A copy that seeks starts at a group's I picture, and the B pictures behind it, which predict from the group before,
// stay behind with it.
TEST(AviPictures, OfMpegVideoCopiedFromASeekBeginWithWhatADecoderCanShow) {
    const TempDir dir;
    const std::string input = dir / "in.avi";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 12 " + input);
    for (const char* kind : {"ts", "mp4"}) {
        SCOPED_TRACE(kind);
        const std::string copy = dir / (std::string("copy.") + kind);
        ASSERT_TRUE(transcode("--force --seek 1 --video copy " + input + " " + copy).silent_success());
        const size_t frames = ffmpeg_decode_video(copy).size() / kFrameSize;
        EXPECT_GE(frames, 25u);
        // Each packet's presentation time, on a line of its own.
        std::istringstream packets(ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + copy));
        const std::vector<std::string> times{std::istream_iterator<std::string>(packets), {}};
        EXPECT_EQ(times.size(), frames);
        std::vector<double> shown(times.size());
        std::ranges::transform(times, shown.begin(), [](const std::string& time) { return std::stod(time); });
        std::ranges::sort(shown);
        EXPECT_EQ(std::ranges::adjacent_find(shown, [](double a, double b) { return b - a < 0.039; }), shown.end());
    }
}

// An I picture is shown when the next reference is decoded, after the B pictures behind it: a copy that seeks starts
// at the last I picture shown by the seek time, and an MP4 copy presents from the picture shown then.
TEST(AviPictures, OfMpegVideoCopiedFromASeekIntoMp4BeginWithThePictureShownThen) {
    const TempDir dir;
    const std::string input = dir / "in.avi", copy = dir / "copy.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 6 " + input);
    // Each between the decoding of an I picture and its showing.
    for (const double seek : {0.21, 0.93, 1.13}) {
        SCOPED_TRACE(seek);
        ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --video copy " + input + " " + copy)
                        .silent_success());
        EXPECT_EQ(ffmpeg_picture_hashes_from(copy, 0), ffmpeg_picture_hashes_from(input, seek));
    }
}

/// The file of pictures alone with its chunks at `slots` emptied, as a writer that drops pictures keeps their places:
/// each chunk's bytes become a "JUNK" chunk behind it, and its index entry lists no bytes.
Bytes with_pictures_dropped(Bytes file, std::initializer_list<size_t> slots) {
    const auto find = [&](std::string_view id) {
        return static_cast<size_t>(std::ranges::search(file, id).begin() - file.begin());
    };
    const auto put_le32 = [&](size_t at, uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) file[at++] = static_cast<uint8_t>(value >> shift);
    };
    const size_t index = find("idx1") + 8, movi = find("movi");
    for (size_t slot : slots) {
        const size_t entry = index + 16 * slot, chunk = movi + le32_at(file, entry + 8);
        EXPECT_EQ(std::string(file.begin() + chunk, file.begin() + chunk + 4), "00dc");
        const uint32_t size = le32_at(file, chunk + 4);
        put_le32(entry + 12, 0);
        put_le32(chunk + 4, 0);
        std::ranges::copy(std::string_view("JUNK"), file.begin() + chunk + 8);
        put_le32(chunk + 12, size - 8);
    }
    return file;
}

// A picture lasts until the next one, the last until the stream's chunks end, dropped ones included: the rate is the
// header's unless every picture lasts a whole number of slots, as when a writer counts time at twice the pictures'
// rate.
TEST(AviPictures, ThatAWriterDroppedKeepTheRateAndTheDurationOfTheHeader) {
    const TempDir dir;
    struct Case {
        const char* name;
        int slots;
        std::initializer_list<size_t> dropped;
        const char* rate;
        const char* duration;
    };
    const Case cases[] = {
        {"pictures in slots 0, 6 and 8 of 9", 9, {1, 2, 3, 4, 5, 7}, "30/1", "0.300000"},
        {"every other slot of 9, the last one's picture kept", 9, {1, 3, 5, 7}, "30/1", "0.300000"},
        {"every other slot of 10", 10, {1, 3, 5, 7, 9}, "15/1", "0.333333"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string source = dir / "source.avi", copy = dir / "copy.mp4", encoded = dir / "out.m2v";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=30 -frames:v " + std::to_string(test.slots) +
               " -c:v mjpeg -pix_fmt yuvj420p -q:v 5 " + source);
        const std::string input = dir.write("in.avi", with_pictures_dropped(read_file(source), test.dropped));
        ASSERT_TRUE(transcode("--force --video copy " + input + " " + copy).silent_success());
        EXPECT_EQ(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + copy), test.duration);
        ASSERT_TRUE(transcode("--force --video mpeg2 " + input + " " + encoded).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + encoded), test.rate);
    }
}

// Empty chunks before the first picture delay the stream, as a writer leaves them for pictures that came late: the
// stream lasts from its first picture, in the file, in the judge's decode and in a copy.
TEST(AviPictures, ThatAWriterDroppedBeforeTheFirstDelayTheStreamAndLeaveItsDuration) {
    const TempDir dir;
    const std::string source = dir / "source.avi", copy = dir / "copy.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=30 -frames:v 10 -c:v mjpeg -pix_fmt yuvj420p -q:v 5 " + source);
    const std::string input = dir.write("in.avi", with_pictures_dropped(read_file(source), {0, 1, 2, 3}));
    const FrameListing decoded = ffmpeg_frame_listing("-copyts -i " + input + " -map 0:v:0 -vsync passthrough");
    ASSERT_EQ(decoded.rows.size(), 6u);
    const double span =
        decoded.seconds(decoded.rows.back().presented + decoded.rows.back().duration - decoded.rows.front().presented);
    EXPECT_NEAR(span, 0.2, 0.001);
    EXPECT_NEAR(probed_duration(probe(input).text(), "v"), span, 0.001);
    ASSERT_TRUE(transcode("--video copy " + input + " " + copy).silent_success());
    EXPECT_NEAR(probed_duration(probe(copy).text(), "v"), span, 0.001);
}

// A writer of pictures at a varying rate counts their time in a clock of 1/1000 s, with an empty chunk for every
// millisecond between two pictures and none behind the last: the pictures keep their own rate, dropped ones
// included, and an encoding into a file without times of its own has it.
TEST(AviPictures, CountedInAClockKeepTheirOwnRate) {
    const TempDir dir;
    for (const std::string rate : {"25", "30000/1001"}) {
        SCOPED_TRACE(rate);
        const std::string input = dir / "in.avi", encoded = dir / "out.m2v";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=" + rate +
               ":d=2 -vf select='not(eq(mod(n\\,7)\\,3))' -vsync vfr -r 1000 " + "-c:v mpeg4 " + input);
        ASSERT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + input),
                  rate + (rate == "25" ? "/1" : ""));
        const CommandResult result = transcode("--force --video mpeg2 " + input + " " + encoded);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe("-show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + encoded),
                  rate + (rate == "25" ? "/1" : ""));
        EXPECT_EQ(ffprobe_picture_count(encoded), ffprobe_picture_count(input));
    }
}

// The stream format gives the size alone. MPEG video states its display shape in its sequence header and its scan in
// the picture coding extension; the other codings' shape comes from the OpenDML video properties.
TEST(AviPictures, KeepTheShapeOfTheirDisplayAndTheirScan) {
    const TempDir dir;
    for (const auto& [options, aspect, scan] :
         {std::tuple{"-c:v mpeg2video -q:v 4 -aspect 16:9", "16:9", "progressive"},
          {"-c:v mpeg2video -q:v 4 -aspect 4:3 -flags +ilme+ildct -top 1", "4:3", "tff"},
          {"-c:v mpeg4 -aspect 16:9", "16:9", "progressive"},
          {"-c:v mjpeg -pix_fmt yuvj420p -aspect 16:9", "16:9", "progressive"},
          {"-c:v libx264 -aspect 4:3", "4:3", "progressive"}}) {
        SCOPED_TRACE(options);
        const std::string input = dir / "in.avi", encoded = dir / "out.mp4";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 " + std::string(options) + " " + input);
        EXPECT_THAT(probe(input).text(), testing::HasSubstr("aspect=" + std::string(aspect)));
        EXPECT_THAT(probe(input).text(), testing::HasSubstr("scan=" + std::string(scan)));
        ASSERT_TRUE(transcode("--force --video h264 " + input + " " + encoded).silent_success());
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=display_aspect_ratio -of csv=p=0 " + encoded),
                  aspect);
    }
}

TEST(AviPictures, OfVp8AreDecodedAndCopiedIntoWebM) {
    const TempDir dir;
    const std::string input = dir / "in.avi", copy = dir / "copy.webm";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v libvpx -b:v 300k -auto-alt-ref 1 -lag-in-frames 8 " + input);
    const Bytes theirs = ffmpeg_decode_video(input);
    ASSERT_EQ(theirs.size(), 25 * kFrameSize);
    ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + input + " " + dir / "out.yuv").silent_success());
    EXPECT_EQ(read_file(dir / "out.yuv"), theirs);
    ASSERT_TRUE(transcode("--force --video copy " + input + " " + copy).silent_success());
    EXPECT_EQ(ffmpeg_decode_video(copy), theirs);
}

/// When the judge shows the first picture of a file and plays its first sound, in seconds.
std::pair<double, double> first_times(const std::string& path) {
    const auto first = [&](const std::string& stream) {
        std::istringstream times(ffprobe("-select_streams " + stream +
                                         " -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + path));
        std::string line;
        while (std::getline(times, line) && line.empty()) {
        }
        return std::stod(line);
    };
    return {first("v"), first("a")};
}

// A writer that starts the pictures or the sound late says so by the stream's start (dwStart) or, for pictures, by
// the first picture in the first chunk and an empty chunk behind it for each period of the wait, where pictures are
// shown in another order than they are decoded too. A copy and an encoding into every kind of output show every
// picture, the first as far from the first sound as the judge shows it in the file.
TEST(AviPictures, ThatStartBehindTheSoundOrAheadOfItKeepTheirPlace) {
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=1 ", sound = "-f lavfi -i sine=r=48000:d=2 ";
    const struct {
        const char* name;
        std::string pictures, file;  // `pictures` makes pictures.mp4 for `file` to copy, where it isn't empty
        size_t stream_delayed;
        uint32_t start;
    } cases[] = {
        {"B pictures one second late", "", "-itsoffset 1 " + clip + sound + "-c:v libx264 -bf 2 -c:a pcm_s16le", 0, 0},
        {"B pictures behind their lengths one second late", clip + "-c:v libx264 -bf 2",
         "-itsoffset 1 -i PICTURES " + sound + "-c:v copy -c:a pcm_s16le", 0, 0},
        {"pictures without B pictures one second late", "", "-itsoffset 1 " + clip + sound + "-c:v libx264 -bf 0", 0,
         0},
        {"pictures started late by the header", "", clip + sound + "-c:v libx264 -bf 0 -c:a pcm_s16le", 0, 12},
        {"sound started late by the header", "", clip + sound + "-c:v libx264 -bf 0 -c:a libmp3lame", 1, 25},
    };
    const TempDir dir;
    for (const auto& [name, pictures, file, stream_delayed, start] : cases) {
        SCOPED_TRACE(name);
        const std::string made = dir / "made.avi", moved = dir / "pictures.mp4";
        std::string make = file;
        if (!pictures.empty()) {
            ffmpeg(pictures + " " + moved);
            make.replace(make.find("PICTURES"), 8, moved);
        }
        ffmpeg(make + " " + made);
        Bytes bytes = read_file(made);
        if (start != 0)
            avi::set_le32(bytes, "hdrl/strl[" + std::to_string(stream_delayed) + "]/strh", avi::strh::kStart, start);
        const std::string input = dir.write("in.avi", bytes);
        const auto [picture, sounded] = first_times(input);
        const double late = picture - sounded;
        for (const auto& [pins, output] : {std::pair{"--video copy --audio aac", "copy.mp4"},
                                           {"--video copy --audio aac", "copy.ts"},
                                           {"--video h264 --audio aac", "h264.mp4"},
                                           {"--video vp8 --audio vorbis", "vp8.webm"},
                                           {"--video mpeg2 --audio mp2", "mpeg2.mpg"}}) {
            SCOPED_TRACE(output);
            const std::string out = dir / output;
            const CommandResult result = transcode("--force " + std::string(pins) + " " + input + " " + out);
            ASSERT_TRUE(result.silent_success()) << result.messages;
            const auto [our_picture, our_sound] = first_times(out);
            EXPECT_NEAR(our_picture - our_sound, late, 0.03);
            EXPECT_EQ(ffprobe_picture_count(out), ffprobe_picture_count(input));
        }
    }
}

/// Where each stream of a file plays, as the judge reads its container: from its first time (0 in a file without
/// times), for its duration.
std::map<std::string, std::pair<double, double>> played_spans(const std::string& path) {
    std::istringstream lines(ffprobe("-show_entries stream=codec_type,start_time,duration -of csv=p=0 " + path));
    std::map<std::string, std::pair<double, double>> spans;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, start, duration;
        if (std::getline(fields, kind, ',') && std::getline(fields, start, ',') && std::getline(fields, duration, ','))
            spans.try_emplace(kind, start == "N/A" ? 0 : std::stod(start), std::stod(duration));
    }
    return spans;
}

// Writers state the rate of sound in the unit that they count it in: PCM in samples a second, with dwScale 1 or the
// block and dwRate its bytes, or in bytes; sound at a constant bit rate in bytes, whatever dwSampleSize says; sound in
// frames of any size in frames. Each is timed by its unit: it lasts as long as the judge decodes it, decoded and
// copied, and it begins with the pictures. Where damage changed the rate of PCM in its header or in its format, the
// one that the format's byte rate bears out times it: a header's rate or scale with a flipped bit, or a sample rate
// that damage made 2^31 - 1, had the sound refused. Where the byte rate bears out neither, a sample rate of 2^31 - 1
// can't be timed by a header that gives another, whose times would leave gaps of billions of samples: a job that
// wants the sound fails naming both, and one that wants the pictures has them.
TEST(AviSound, IsTimedInTheUnitThatItsHeaderCountsIn) {
    struct Case {
        std::string name;
        std::string sound;  ///< ffmpeg's options for the pictures and the sound
        uint32_t scale, rate, sample_size;
        uint32_t sample_rate = 0;  ///< Where damage changed the format's
        uint32_t byte_rate = 0;    ///< Where damage changed the format's too
    };
    // Blocks of 4 bytes, 192000 bytes a second: a transport stream of Blu-ray carries them as they stand.
    const std::string pcm = "-c:v libx264 -c:a pcm_s16le -ar 48000 -ac 2";
    const std::string mp3 = "-c:v mpeg4 -c:a libmp3lame -ar 48000 -b:a 64k";  // 8000 bytes a second
    const Case cases[] = {
        {"PCM in samples, dwScale 1", pcm, 1, 48000, 4},
        {"PCM in samples, dwScale the block", pcm, 4, 192000, 4},
        {"PCM in bytes, dwSampleSize the block", pcm, 1, 192000, 4},
        {"PCM in bytes", pcm, 1, 192000, 1},
        {"MP3 in bytes", mp3, 1, 8000, 1},
        {"MP3 in bytes, dwSampleSize 0", mp3, 1, 8000, 0},
        {"MP2 in bytes", "-c:v mpeg4 -c:a mp2 -ar 48000 -b:a 128k", 1, 16000, 1},
        {"AC-3 in bytes, dwSampleSize 0", "-c:v mpeg4 -c:a ac3 -ar 48000 -b:a 96k", 1, 12000, 0},
        {"MP3 of a variable rate in frames", "-c:v mpeg4 -c:a libmp3lame -ar 44100 -q:a 4", 1152, 44100, 0},
        {"MP3 of half the rate in frames", "-c:v mpeg4 -c:a libmp3lame -ar 22050 -q:a 4", 576, 22050, 0},
        {"AAC in frames", "-c:v mpeg4 -c:a aac -ar 48000", 1024, 48000, 0},
        {"PCM whose header's rate a flipped bit changed", pcm, 1, 48000 ^ 2048, 4},
        {"PCM whose header's scale a flipped bit changed", pcm, 1 ^ 8, 48000, 4},
        {"PCM of a damaged sample rate", pcm, 1, 48000, 4, 0x7FFFFFFF},
        {"PCM of a damaged sample rate and byte rate", pcm, 1, 48000, 4, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    const TempDir dir;
    for (const auto& [name, sound, scale, rate, sample_size, sample_rate, byte_rate] : cases) {
        SCOPED_TRACE(name);
        const std::string source = dir / "source.avi", judged = dir / "judged.wav";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=d=2 " + sound + " " + source);
        Bytes file = read_file(source);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kScale, scale);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kRate, rate);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kSampleSize, sample_size);
        if (sample_rate != 0) avi::set_le32(file, "hdrl/strl[1]/strf", avi::strf::kSampleRate, sample_rate);
        if (byte_rate != 0) avi::set_le32(file, "hdrl/strl[1]/strf", avi::strf::kBytesPerSecond, byte_rate);
        const std::string input = dir.write("in.avi", file), copy = dir / (sound == pcm ? "copy.m2ts" : "copy.mp4");
        if (byte_rate != 0) {
            EXPECT_TRUE(refused(transcode("--force --audio pcm " + input + " " + dir / "out.wav"),
                                {"The stream header (strh) of stream 1 times its sound at 48000 samples a second, and "
                                 "its format (strf) gives 2147483647"},
                                dir / "out.wav"));
            EXPECT_TRUE(
                transcode("--force --video copy --audio none " + input + " " + dir / "out.mp4").silent_success());
            EXPECT_EQ(ffprobe_picture_count(dir / "out.mp4"), ffprobe_picture_count(source));
            continue;
        }
        ffmpeg("-i " + source + " -map 0:a " + judged);
        const double seconds = played_spans(judged).at("audio").second;
        EXPECT_NEAR(probed_duration(probe(input).text(), "a"), seconds, 0.03);
        for (const std::string& output : {copy, dir / "decoded.mp4"}) {
            SCOPED_TRACE(output);
            const std::string pins = output == copy ? "--video copy --audio copy " : "--video h264 --audio aac ";
            const CommandResult result = transcode("--force " + pins + input + " " + output);
            EXPECT_TRUE(result.silent_success()) << result.messages;
            const auto spans = played_spans(output);
            EXPECT_TRUE(spans.contains("audio") && spans.contains("video"));
            if (!result.silent_success() || spans.size() != 2) continue;
            EXPECT_NEAR(spans.at("audio").first, spans.at("video").first, 0.04);
            EXPECT_NEAR(spans.at("audio").second, seconds, 0.05);
        }
    }
}

/// The file with the sound of stream 1 cut into chunks of `size` bytes whatever its frames, as writers that count sound
/// in bytes cut it, behind the pictures of stream 0, and no index. The last `cut_short` bytes of the sound are left
/// out, as a recording that stopped within its last frame.
Bytes with_sound_in_chunks_of(const Bytes& file, size_t size, size_t cut_short) {
    const avi::Chunk movi = avi::find(file, "movi");
    Bytes cut(file.begin(), file.begin() + movi.data + 4), sound;
    const auto add_chunk = [&](std::string_view id, std::span<const uint8_t> data) {
        cut.insert(cut.end(), id.begin(), id.end());
        append_le32(cut, static_cast<uint32_t>(data.size()));
        cut.insert(cut.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) cut.push_back(0);
    };
    for (const avi::Chunk& chunk : avi::find_all(file, "movi", "00dc"))
        add_chunk("00dc", std::span(file).subspan(chunk.data, chunk.size));
    for (const avi::Chunk& chunk : avi::find_all(file, "movi", "01wb"))
        sound.insert(sound.end(), file.begin() + chunk.data, file.begin() + chunk.data + chunk.size);
    sound.resize(sound.size() - cut_short);
    for (size_t at = 0; at < sound.size(); at += size)
        add_chunk("01wb", std::span(sound).subspan(at, std::min(size, sound.size() - at)));
    kvx::store_le<uint32_t>(&cut[movi.at + 4], cut.size() - movi.data);
    kvx::store_le<uint32_t>(&cut[4], cut.size() - 8);
    return cut;
}

// Chunks of sound counted in bytes cut its frames anywhere: the frame that plays at a seek time may begin in the chunk
// before the one that holds that time, and its place among the frames read from the start is known only to within a
// byte's time, as some frames are a byte longer. A copy of the sound from a seek into any frame, the last too, which
// the end cuts short, starts with it, where the seek first reads from the start for the pictures' one key and then, for
// the sound alone, from the seek time: a copy that started with the next frame, or none, left out up to a frame, or
// failed for want of a sample. Into MP4, whose edit leaves them out, the copy keeps frames before too, from which layer
// III decodes the first that plays whole: the one whose overlap it completes, and where that one takes main data from
// main_data_begin bytes before its own (ISO/IEC 11172-3 2.4.1.7), in the main data areas behind the headers and side
// information of 32 bytes of the frames before, one frame that carries it.
TEST(AviSound, OfFramesThatItsChunksCutIsCopiedFromTheFramePlayingAtTheSeekTime) {
    const TempDir dir;
    const std::string source = dir / "source.avi";
    // 16000 bytes a second
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i sine=r=44100:d=2 -c:v libx264 -g 1000 -c:a libmp3lame "
        "-b:a 128k " +
        source);
    Bytes file = read_file(source);
    avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kScale, 1);
    avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kRate, 16000);
    avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kSampleSize, 1);
    const std::string input = dir.write("in.avi", with_sound_in_chunks_of(file, 500, 36));
    const auto packets = [](const std::string& path) {
        return std::stoi(
            ffprobe("-count_packets -select_streams a -show_entries stream=nb_read_packets -of csv=p=0 " + path));
    };
    const int frames = packets(source);
    constexpr double kFrame = 1152.0 / 44100;
    // Of the source's frames, stereo at 128 kbit/s without check words: each one's main_data_begin and main data area.
    std::vector<std::pair<int, int>> main_data;
    const Bytes mp3 = ffmpeg("-i " + source + " -map 0:a -c copy -write_xing 0 -id3v2_version 0 -f mp3 -");
    for (size_t at = 0; at + 6 <= mp3.size();) {
        const int size = 144 * 128000 / 44100 + (mp3[at + 2] >> 1 & 1);
        main_data.emplace_back(mp3[at + 4] << 1 | mp3[at + 5] >> 7, size - 4 - 32);
        at += static_cast<size_t>(size);
    }
    // The frames in front of one that hold the main data that it takes.
    const auto holding_its_main_data = [&](int frame) {
        int before = 0;
        for (int reached = 0; before < frame && reached < main_data[size_t(frame)].first; ++before)
            reached += main_data[size_t(frame - 1 - before)].second;
        return before;
    };
    // Before the first frame that plays, the one whose overlap it completes and one that carries that one's main data.
    const auto frames_to_decode_by = [&](int playing) {
        return playing > 0 ? 1 + std::min(holding_its_main_data(playing - 1), 1) : 0;
    };
    for (const int playing : {frames / 2, frames / 2 + 1, frames - 3, frames - 2, frames - 1}) {
        for (const double into : {0.1, 0.5, 0.9}) {
            const double seek = (playing + into) * kFrame;
            SCOPED_TRACE(testing::Message() << "seek " << seek);
            const std::string copy = dir / "copy.m4a";
            ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --audio copy " + input + " " + copy)
                            .silent_success());
            EXPECT_EQ(packets(copy), frames - playing + frames_to_decode_by(playing));
        }
    }
}

// Sound whose header's rate damage changed, far from what its frames play, would last days by the header, or a
// fraction of the pictures' time, and its frames would stand apart with gaps between them or on top of each other.
// Frames that tell their length time it instead: it lasts as long as the judge decodes it, copied or decoded, and
// begins with the pictures. PCM has no frames of its own, but its format's byte rate tells which of its header and
// its format is right: it lasts as long as its pictures, where it had no duration.
TEST(AviSound, WhoseHeaderDamageRetimedPlaysAsItsFramesDo) {
    struct Case {
        std::string name;
        std::string sound;
        uint32_t scale, rate, sample_size;
    };
    const std::string mp3 = "-c:a libmp3lame -ar 48000 -b:a 64k";  // frames of 24 ms, 8000 bytes a second
    const Case cases[] = {
        {"MP3 in frames, a unit of 1000 frames' time", mp3, 1152000, 48000, 0},
        {"MP3 in frames, a unit of a second", mp3, 1, 1, 0},
        {"MP3 in frames, dwScale 2^32 - 1", mp3, 0xFFFFFFFF, 48000, 0},
        {"MP3 in frames, dwRate 2^32 - 1", mp3, 1152, 0xFFFFFFFF, 0},
        {"MP3 in frames, dwScale 0", mp3, 0, 48000, 0},
        {"MP3 in bytes, dwRate 0", mp3, 1, 0, 1},
        {"MP3 in bytes, 1 a second", mp3, 1, 1, 1},
        {"AC-3 in frames, a unit of a thousandth of a frame", "-c:a ac3 -ar 48000", 1536, 48000000, 0},
        {"MP2 in frames, dwScale 1", "-c:a mp2 -ar 48000", 1, 48000, 0},
        {"PCM in samples, dwScale 1000", "-c:a pcm_s16le -ar 48000", 1000, 48000, 2},
    };
    const TempDir dir;
    for (const auto& [name, sound, scale, rate, sample_size] : cases) {
        SCOPED_TRACE(name);
        const std::string source = dir / "source.avi", judged = dir / "judged.wav";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=d=2 -c:v mpeg4 " + sound + " " + source);
        Bytes file = read_file(source);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kScale, scale);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kRate, rate);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kSampleSize, sample_size);
        const std::string input = dir.write("in.avi", file);
        const CommandResult probed = probe(input);
        if (sound.find("pcm") != std::string::npos) {
            EXPECT_NEAR(probed_duration(probed.text(), "a"), 2, 0.01) << probed.text();
            EXPECT_NEAR(probed_duration(probed.text(), "v"), 2, 0.01);
            continue;
        }
        ffmpeg("-i " + source + " -map 0:a " + judged);
        const double seconds = played_spans(judged).at("audio").second;
        EXPECT_NEAR(probed_duration(probed.text(), "a"), seconds, 0.03) << probed.text();
        for (const std::string& output : {dir / "copy.mp4", dir / "decoded.mp4"}) {
            SCOPED_TRACE(output);
            const std::string pins =
                output == dir / "copy.mp4" ? "--video copy --audio copy " : "--video h264 --audio aac ";
            const CommandResult result = transcode("--force " + pins + input + " " + output);
            ASSERT_TRUE(result.silent_success()) << result.messages;
            const auto spans = played_spans(output);
            ASSERT_TRUE(spans.contains("audio") && spans.contains("video"));
            EXPECT_NEAR(spans.at("audio").first, spans.at("video").first, 0.04);
            EXPECT_NEAR(spans.at("audio").second, seconds, 0.05);
        }
    }
}

/// A file of MPEG-4 Part 2 pictures and PCM sound as ffmpeg writes it, made for the tests that damage it.
class DamagedAvi : public testing::Test {
protected:
    const std::string& whole_file() {
        if (whole_.empty()) ffmpeg(kInputs + "-c:v mpeg4 -c:a pcm_s16le " + (whole_ = dir_ / "whole.avi"));
        return whole_;
    }

    struct Damage {
        std::string name;
        Bytes bytes;
    };

    /// Expects the pictures and the sound of each damaged copy of the whole file to come out as the whole file's do.
    void expect_read_as_whole(std::span<const Damage> cases) {
        for (const std::string pin : {"--video raw", "--audio pcm"}) {
            const std::string extension = pin.starts_with("--video") ? ".yuv" : ".wav";
            ASSERT_TRUE(transcode(pin + " " + whole_file() + " " + dir_ / ("whole" + extension)).silent_success());
            for (const auto& [name, bytes] : cases) {
                SCOPED_TRACE(name + " " + pin);
                const std::string output = dir_ / ("damaged" + extension);
                const CommandResult result =
                    transcode("--force " + pin + " " + dir_.write("damaged.avi", bytes) + " " + output);
                ASSERT_TRUE(result.silent_success()) << result.messages;
                EXPECT_EQ(read_file(output), read_file(dir_ / ("whole" + extension)));
            }
        }
    }

    const TempDir dir_;

private:
    std::string whole_;
};

// A damaged header can make one picture last for hours. Coded at a fixed rate, it is shown again for every slot, and
// those repeats are media time like any other: the host hears of them and can stop the job there.
TEST_F(DamagedAvi, APictureThatLastsHoursRepeatedAtAFixedRateStopsWhereTheHostSays) {
    struct StopAt final : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < 8; }
    };
    struct Case {
        int pictures;
        double seek;
        bool sound;
        std::string coding = "mpeg4";
    };
    // With three pictures the stop comes while the input is read; with one, once it has ended and only the repeats of
    // the last picture remain. A seek to the second picture reads from the key picture before it, and the time shown
    // still counts from the outputs' start. Sound read far ahead of the pictures' repeats takes them with it up to
    // the stop. MPEG-2 video with B pictures shows its first picture a period after it is read, an hour here: the
    // time shown counts from there.
    for (const auto& [pictures, seek, sound, coding] :
         {Case{3, 0, false}, {1, 0, false}, {3, 3600, false}, {3, 0, true}, {3, 0, false, "mpeg2video -bf 2"}}) {
        SCOPED_TRACE(testing::Message() << coding << ", " << pictures << " pictures, seek " << seek << ", sound "
                                        << sound);
        const TempDir dir;
        const std::string source = dir / "source.avi", output = dir / "out.ts";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=" + std::to_string(pictures / 25.0) +
               (sound ? " -f lavfi -i sine=d=10 -c:a pcm_s16le" : "") + " -c:v " + coding + " " + source);
        Bytes file = read_file(source);
        avi::set_le32(file, "hdrl/strl[0]/strh", avi::strh::kScale, 3600);
        avi::set_le32(file, "hdrl/strl[0]/strh", avi::strh::kRate, 1);
        const Ref<VideoStreamInfo> h264 = video_of(StreamType::H264);
        h264->setFrameRate(25);
        StopAt host;
        const Ref<MediaSocket> input = file_socket(dir.write("in.avi", file));
        input->setSeekTime(seek);
        Job job(input, file_socket(output, sound ? Pins{h264, audio_of(StreamType::MpegAudio)} : Pins{h264}));
        job->setCallback(&host);
        ASSERT_EQ(job.run(), kSuccess);
        std::istringstream durations(ffprobe("-show_entries stream=duration -of csv=p=0 " + output));
        for (const double duration : std::views::istream<double>(durations)) {
            EXPECT_GT(duration, 7.5);
            EXPECT_LT(duration, 9.5);
        }
        EXPECT_GT(host.times.size(), 10u);
    }
}

TEST_F(DamagedAvi, AJobOfWhosePicturesNoneDecodesFailsAsItDoesInTheJudge) {
    const std::string& whole = whole_file();
    const std::vector<Chunk> video = chunks_of(whole, "v:0");
    for (const size_t kept : {size_t{0}, video.size() / 2}) {
        SCOPED_TRACE(kept);
        Bytes file = read_file(whole);
        for (const Chunk& chunk : std::span(video).subspan(kept))
            std::fill_n(file.begin() + static_cast<ptrdiff_t>(chunk.position), chunk.size, uint8_t{0});
        const std::string path = dir_.write("damaged.avi", file), output = dir_ / (std::to_string(kept) + ".yuv");
        const bool judge_succeeds = run_ffmpeg("-i " + path + " -f null -").exit_status == 0;

        const Outcome outcome = run(file_socket(path), file_socket(output, {video_of(StreamType::UncompressedVideo)}));
        ASSERT_EQ(outcome == kSuccess, judge_succeeds) << outcome;
        if (judge_succeeds) {
            EXPECT_EQ(read_file(output).size(), kept * kFrameSize);
        } else {
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidStream), {"mpeg4visual-dec"}));
        }
    }
}

/// Pictures whose headers the reader doesn't read for their size are scaled to the size that the bitmap header
/// declares, within reason: a side that no picture of the stream comes near is refused, however few pixels it makes.
TEST_F(DamagedAvi, APictureSizeFarBeyondTheDecodedOneIsRefused) {
    const std::string whole = dir_ / "whole.avi";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.2 -c:v h263 " + whole);
    for (const auto& [width, height, plausible] :
         {std::tuple{352u, 288u, true}, {1u, 200000u, false}, {200000u, 1u, false}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Bytes file = read_file(whole);
        avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kWidth, width);
        avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kHeight, height);
        const std::string path = dir_.write("declared.avi", file), output = dir_ / (std::to_string(width) + ".yuv");
        const Outcome outcome = run(file_socket(path), file_socket(output, {video_of(StreamType::UncompressedVideo)}));
        if (plausible) {
            ASSERT_EQ(outcome, kSuccess);
            EXPECT_EQ(read_file(output).size(), 5 * width * height * 3 / 2);
        } else {
            EXPECT_TRUE(
                refused(outcome, codec_error(CodecError::InvalidStream), {"far smaller than the input declares"}));
        }
    }
}

/// MPEG audio and AC-3 are decoded at the rate that their frames state (ISO/IEC 11172-3 2.4.2.3, ATSC A/52 5.4.1.3),
/// and a stream format that damage gave another rate is read as a player reads it: the sound of 8203520 samples a
/// second was converted from that rate, seconds for each second of sound, and AC-3's was refused as of a rate too far
/// from the output's. Where no frame tells the rate, one that the coding doesn't have refuses the stream.
TEST_F(DamagedAvi, SoundHasTheRateOfItsFramesWhateverItsFormatStates) {
    for (const auto& [coding, rate, refusal] : {std::tuple{"libmp3lame", "8000", "which no MPEG audio has"},
                                                {"ac3 -ar 48000", "48000", "which no AC-3 has"}}) {
        const std::string whole = dir_ / (std::string(rate) + ".avi");
        ffmpeg(kInputs + "-c:v mpeg4 -c:a " + coding + " " + whole);
        for (const bool keeps_frames : {true, false}) {
            SCOPED_TRACE(std::string(coding) + (keeps_frames ? " frames" : " no frame"));
            Bytes file = read_file(whole);
            avi::set_le32(file, "hdrl/strl[1]/strf", avi::strf::kSampleRate, 8203520);
            if (!keeps_frames) {
                for (const avi::Chunk& chunk : avi::find_all(file, "movi", "01wb"))
                    std::fill_n(file.begin() + static_cast<ptrdiff_t>(chunk.data), chunk.size, uint8_t{0});
            }
            const std::string path = dir_.write("declared.avi", file);
            const std::string output = dir_ / (std::string(rate) + (keeps_frames ? "frames.wav" : "none.wav"));
            const Outcome outcome = run(file_socket(path), file_socket(output, {audio_of(StreamType::Lpcm)}));
            if (keeps_frames) {
                EXPECT_EQ(outcome, kSuccess);
                if (outcome == kSuccess) {
                    EXPECT_EQ(ffprobe("-show_entries stream=sample_rate -of csv=p=0 " + output), rate);
                }
            } else {
                EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {refusal}));
            }
        }
    }
}

/// The size that the codec's own headers state wins over a damaged bitmap header, as players take it: the pictures
/// are decoded, all of them, re-encoded and copied at their own size. The judge takes a VP8 stream's size from the
/// bitmap, and weaves Motion JPEG pictures of half its height in pairs, so the intact file is its case.
TEST_F(DamagedAvi, PicturesKeepTheSizeThatTheirCodecStates) {
    for (const auto& [codec, copy] :
         {std::pair{"mpeg4", "mp4"}, {"libx264", "mp4"}, {"mpeg2video", "mp4"}, {"mjpeg", "mp4"}, {"libvpx", "webm"}}) {
        const std::string whole = dir_ / (std::string(codec) + ".avi");
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.2 -c:v " + std::string(codec) + " " + whole);
        const std::string size = ffprobe("-show_entries stream=width -of default=nw=1:nk=1 " + whole) + "x" +
                                 ffprobe("-show_entries stream=height -of default=nw=1:nk=1 " + whole);
        ASSERT_EQ(size, "176x144");
        const size_t decoded_size = ffmpeg_decode_video(whole).size();
        ASSERT_EQ(decoded_size, 5 * kFrameSize);
        // A negative width, or a height of the one value that names no rows either way up, declares no size.
        for (const auto& [width, height] : {std::pair{177u, 144u},
                                            {0u, 144u},
                                            {352u, 288u},
                                            {176u, 7u},
                                            {static_cast<uint32_t>(-176), 144u},
                                            {176u, 0x80000000u}}) {
            SCOPED_TRACE(std::string(codec) + " declared as " + std::to_string(width) + "x" + std::to_string(height));
            Bytes file = read_file(whole);
            avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kWidth, width);
            avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kHeight, height);
            const std::string path = dir_.write("declared.avi", file);
            EXPECT_THAT(probe(path).text(), testing::HasSubstr("size=" + size));
            const std::string pictures = dir_ / "out.yuv";
            ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + path + " " + pictures).silent_success());
            EXPECT_EQ(read_file(pictures).size(), decoded_size);
            for (const std::string options : {"--video h264", "--video copy"}) {
                const std::string output = dir_ / (options.ends_with("copy") ? "out." + std::string(copy) : "out.mp4");
                const CommandResult result = transcode("--force " + options + " " + path + " " + output);
                EXPECT_TRUE(result.silent_success()) << options << ": " << result.messages;
                EXPECT_THAT(probe(output).text(), testing::HasSubstr("size=" + size)) << options;
            }
        }
    }
}

/// A bitmap header that declares no size leaves H.263 pictures the size of their own picture header, as the judge
/// reads them, and decoded as the undamaged file; pictures that state none, as uncompressed ones, are refused naming
/// the stream's format.
TEST_F(DamagedAvi, PicturesOfADeclaredSizeThatDamageMadeNegativeTakeTheirOwnOrAreRefused) {
    for (const auto& [codec, refusal] : {std::pair{"h263", ""}, {"rawvideo -pix_fmt bgr24", "stream format (strf)"}}) {
        SCOPED_TRACE(codec);
        const std::string whole = dir_ / "negative.avi";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.2 -c:v " + std::string(codec) + " " + whole);
        Bytes file = read_file(whole);
        avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kWidth, static_cast<uint32_t>(-176));
        const std::string path = dir_.write("declared.avi", file), output = dir_ / "out.yuv";
        const Outcome outcome = run(file_socket(path), file_socket(output, {video_of(StreamType::UncompressedVideo)}));
        if (*refusal) {
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {refusal, "no size of their own"}));
            continue;
        }
        ASSERT_EQ(outcome, kSuccess);
        const std::string undamaged = dir_ / "whole.yuv";
        ASSERT_EQ(run(file_socket(whole), file_socket(undamaged, {video_of(StreamType::UncompressedVideo)})), kSuccess);
        EXPECT_EQ(read_file(output), read_file(undamaged));
        EXPECT_EQ(read_file(output).size(), ffmpeg_decode_video(whole).size());
    }
}

/// Motion JPEG pictures of two fields each, one image after the other in a chunk, are woven into frames of twice
/// their height, whatever the bitmap header declares: the size of a field, of the frame, or neither.
TEST_F(DamagedAvi, FieldsOfAMotionJpegChunkAreWovenIntoTheirFrame) {
    const std::string source = "-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 ", fields = dir_ / "fields.avi";
    ffmpeg(source + "-vf setfield=tff,separatefields -c:v mjpeg -pix_fmt yuvj420p -q:v 2 " + fields);
    const std::vector<Chunk> images = chunks_of(fields, "v:0");
    ASSERT_EQ(images.size(), 20u);
    Bytes file = read_file(fields);
    // Each first field's chunk takes in the second's, whose header then stands between the two images, and the index
    // of the separate chunks goes: the reader walks the chunks.
    for (size_t i = 0; i < images.size(); i += 2)
        kvx::store_le<uint32_t>(&file[images[i].position - 4],
                                images[i + 1].position + images[i + 1].size - images[i].position);
    std::ranges::copy(std::string_view("JUNK"), file.begin() + static_cast<ptrdiff_t>(avi::find(file, "idx1").at));
    const Bytes frames = ffmpeg(source + "-f rawvideo -pix_fmt yuvj420p -");
    for (const auto& [width, height] : {std::pair{176u, 144u}, {176u, 72u}, {352u, 288u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kWidth, width);
        avi::set_le32(file, "hdrl/strl[0]/strf", avi::strf::kHeight, height);
        const std::string path = dir_.write("woven.avi", file), output = dir_ / "out.yuv";
        EXPECT_THAT(probe(path).text(), testing::HasSubstr("size=176x144"));
        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + path + " " + output).silent_success());
        const Bytes decoded = read_file(output);
        ASSERT_EQ(decoded.size(), frames.size());
        EXPECT_GE(psnr(frames, decoded), 30);
    }
}

/// A stream list whose form type is damaged is known by the stream header that opens it, and no stream is lost.
TEST_F(DamagedAvi, AStreamListOfADamagedFormIsKnownByItsHeader) {
    const std::string& whole = whole_file();
    Bytes file = read_file(whole);
    file[avi::find(file, "hdrl/strl[0]").data + 3] ^= 0x10;  // of the form type
    const std::string damaged = dir_.write("damaged.avi", file);
    // Both streams come out as they do from the whole file.
    for (const std::string pin : {"--video raw", "--audio pcm"}) {
        SCOPED_TRACE(pin);
        const std::string extension = pin.starts_with("--video") ? ".yuv" : ".wav";
        const CommandResult result = transcode(pin + " " + damaged + " " + dir_ / ("damaged" + extension));
        ASSERT_TRUE(result.silent_success()) << result.messages;
        ASSERT_TRUE(transcode(pin + " " + whole + " " + dir_ / ("whole" + extension)).silent_success());
        EXPECT_EQ(read_file(dir_ / ("damaged" + extension)), read_file(dir_ / ("whole" + extension)));
    }
}

// Players read an AVI file by the lists that it holds: a list whose size damage made reach past the end of the file, a
// stream count in the main header that disagrees with the lists, and a block size of PCM that disagrees with its
// channels, sample size and byte rate, or is 0, are damage that costs nothing, where each was refused. So is a list of
// chunks whose size damage shrank to end before its first chunk does: it runs on up to the index.
TEST_F(DamagedAvi, ListsAndFieldsThatDisagreeWithWhatTheFileHoldsAreReadByIt) {
    const Bytes file = read_file(whole_file());
    const auto with = [&](const std::function<void(Bytes&)>& spoil) {
        Bytes bytes = file;
        spoil(bytes);
        return bytes;
    };
    const auto list_past_the_end = [&](const char* path) {
        return with(
            [path](Bytes& bytes) { kvx::store_le<uint32_t>(&bytes[avi::find(bytes, path).at + 4], 0x7FFFFFF0); });
    };
    const auto streams = [&](uint32_t count) {
        return with([count](Bytes& bytes) { avi::set_le32(bytes, "hdrl/avih", avi::avih::kStreams, count); });
    };
    const auto sized = [&](const char* path, uint32_t size) {
        return with(
            [path, size](Bytes& bytes) { kvx::store_le<uint32_t>(&bytes[avi::find(bytes, path).at + 4], size); });
    };
    const auto enlarged = [&](const char* path, uint32_t by) {
        return with([path, by](Bytes& bytes) {
            const size_t size_at = avi::find(bytes, path).at + 4;
            kvx::store_le<uint32_t>(&bytes[size_at], kvx::load_le<uint32_t>(&bytes[size_at]) + by);
        });
    };
    // Within the header list, into the chunk behind the second stream's list: the second stream was lost, exit 0. A
    // first list of no bytes lost the first stream, and the second, taken for it, had the pictures' chunks decoded
    // as sound.
    const auto first_list_over_the_second = with([](Bytes& bytes) {
        const avi::Chunk first = avi::find(bytes, "hdrl/strl[0]"), second = avi::find(bytes, "hdrl/strl[1]");
        const size_t second_end = second.data + second.size;
        kvx::store_le<uint32_t>(&bytes[first.at + 4], static_cast<uint32_t>(second_end + 4 - first.data));
    });
    const Damage cases[] = {
        {"a header list past the end", list_past_the_end("hdrl")},
        {"a first stream's list past the end", list_past_the_end("hdrl/strl[0]")},
        {"a first stream's list over the second", first_list_over_the_second},
        {"a first stream's list of no bytes", sized("hdrl/strl[0]", 0)},
        {"a header list of no bytes", sized("hdrl", 0)},
        {"a header list over the list of chunks", with([](Bytes& bytes) {
             const avi::Chunk header = avi::find(bytes, "hdrl"), chunks = avi::find(bytes, "movi");
             kvx::store_le<uint32_t>(&bytes[header.at + 4], static_cast<uint32_t>(chunks.data + 16 - header.data));
         })},
        {"a stream header that claims the start of the format", enlarged("hdrl/strl[0]/strh", 8)},
        {"tags a byte into the filler behind them", enlarged("INFO", 1)},
        {"a first stream's list a byte into the second", enlarged("hdrl/strl[0]", 1)},
        {"a first stream's list over the second's size", enlarged("hdrl/strl[0]", 8)},
        {"a picture format of no bytes", sized("hdrl/strl[0]/strf", 0)},
        {"a sound format of a byte", sized("hdrl/strl[1]/strf", 1)},
        {"a second stream's list of no bytes", sized("hdrl/strl[1]", 0)},
        {"a block size of 3",
         with([](Bytes& bytes) { avi::set_le16(bytes, "hdrl/strl[1]/strf", avi::strf::kBlockAlign, 3); })},
        {"a block size of 0",
         with([](Bytes& bytes) { avi::set_le16(bytes, "hdrl/strl[1]/strf", avi::strf::kBlockAlign, 0); })},
        {"a picture stream's type with a flipped bit",
         with([](Bytes& bytes) { bytes[avi::find(bytes, "hdrl/strl[0]/strh").data] ^= 0x04; })},
        {"a sound stream's type with a flipped bit",
         with([](Bytes& bytes) { bytes[avi::find(bytes, "hdrl/strl[1]/strh").data + 1] ^= 0x01; })},
        {"no stream", streams(0)},
        {"one stream", streams(1)},
        {"three streams", streams(3)},
        {"more streams than chunk names number", streams(200)},
        {"a list of chunks of no bytes", sized("movi", 0)},
        {"a list of chunks that ends within its first chunk", sized("movi", 12)},
    };
    expect_read_as_whole(cases);
}

// Where no header of the list of chunks is left, as where its bytes were overwritten, or those from within the filler
// that ends the header list to within the chunks were lost, the chunks that the form holds are found behind the header
// list and read as the judge reads them, where the file was refused as cut before its list of chunks. A list whose
// size damage shrank to end before its first chunk, in a file cut before its index, was refused as holding no chunk.
TEST_F(DamagedAvi, ChunksWhoseListLostItsHeaderAreRead) {
    const Bytes file = read_file(whole_file());
    const avi::Chunk header = avi::find(file, "hdrl"), chunks = avi::find(file, "movi");
    const size_t filler_end = header.data + header.size - 8;
    Bytes spliced(file.begin(), file.begin() + static_cast<ptrdiff_t>(filler_end));
    spliced.insert(spliced.end(), file.begin() + static_cast<ptrdiff_t>(chunks.data + chunks.size / 3), file.end());
    Bytes overwritten = file;
    std::fill_n(overwritten.begin() + static_cast<ptrdiff_t>(chunks.at), 12, 0x5A);
    const auto cut_and_sized = [&](uint32_t size) {
        Bytes bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(chunks.data + chunks.size / 2));
        kvx::store_le<uint32_t>(&bytes[chunks.at + 4], size);
        return bytes;
    };
    const std::string packets = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    for (const auto& [name, bytes] : {std::pair{"spliced", spliced},
                                      {"overwritten", overwritten},
                                      {"cut, of no bytes", cut_and_sized(0)},
                                      {"cut, ending within the first chunk", cut_and_sized(12)}}) {
        SCOPED_TRACE(name);
        const std::string input = dir_.write("damaged.avi", bytes), copy = dir_ / "copy.mp4";
        const CommandResult result = transcode("--force --video copy --audio aac " + input + " " + copy);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe("-select_streams v " + packets + copy), ffprobe("-select_streams v " + packets + input));
        ASSERT_TRUE(transcode("--force --audio pcm " + input + " " + dir_ / "out.wav").silent_success());
        EXPECT_EQ(ffmpeg_decode_audio(dir_ / "out.wav").size(),
                  ffmpeg("-i " + input + " -map 0:a -f s16le -").size() / 2);
    }
}

// A picture's chunk that lost bytes within it, more than the chunks and the index behind it hold, claims more than
// the file: what of it lies before the chunks that follow is the picture, cut, and its decoder conceals the rest, as
// the judge reads it. The picture had been passed over as bytes that begin no chunk: one fewer, or, where it was the
// only one, the job failed with "ended before its first sample".
TEST_F(DamagedAvi, APictureThatLostMoreBytesThanFollowItKeepsWhatIsLeft) {
    const std::string whole = dir_ / "pictures.avi";
    ffmpeg(kInputs + "-t 0.4 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le " + whole);
    const Bytes file = read_file(whole);
    const avi::Chunk last = avi::find_all(file, "movi", "00dc").back();
    const size_t behind = file.size() - (last.data + last.size);
    Bytes bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(last.data + last.size / 2));
    bytes.insert(bytes.end(), file.begin() + static_cast<ptrdiff_t>(last.data + last.size / 2 + behind + 64),
                 file.end());
    const std::string input = dir_.write("damaged.avi", bytes), copy = dir_ / "copy.mp4";
    ASSERT_TRUE(transcode("--video copy --audio aac " + input + " " + copy).silent_success());
    EXPECT_EQ(ffprobe_picture_count(copy), 10);
    EXPECT_TRUE(ffmpeg("-i " + copy + " -map 0:v -f md5 -") == ffmpeg("-i " + input + " -map 0:v -f md5 -"));
}

// An index entry after the first that damage changed, in its name or size, while the chunks that it lists still lie
// apart, fed a stream's decoder another stream's bytes or a cut chunk, or lost the chunk: where the chunks leave room
// behind one that holds no list, index or filler, or an entry names a chunk of the other kind than its stream's, the
// chunks are walked, as the judge reads them.
TEST_F(DamagedAvi, IndexEntriesThatDisagreeWithTheirChunksGiveWayToTheChunks) {
    const Bytes file = read_file(whole_file());
    const size_t idx1 = avi::find(file, "idx1").data;
    const auto entry_of = [&](std::string_view id, int nth) {
        for (size_t at = idx1; at + 16 <= file.size(); at += 16)
            if (std::string_view(reinterpret_cast<const char*>(&file[at]), 4) == id && nth-- == 0) return at;
        throw std::runtime_error("no such entry");
    };
    const auto with = [&](size_t at, const std::function<void(uint8_t*)>& spoil) {
        Bytes bytes = file;
        spoil(&bytes[at]);
        return bytes;
    };
    const auto resized = [](int change) {
        return [change](uint8_t* entry) {
            kvx::store_le<uint32_t>(entry + 12, kvx::load_le<uint32_t>(entry + 12) + change);
        };
    };
    const auto renamed = [](std::string_view id) { return [id](uint8_t* entry) { std::ranges::copy(id, entry); }; };
    const Damage cases[] = {
        {"a picture's size short", with(entry_of("00dc", 7), resized(-256))},
        {"a picture's size of 0",
         with(entry_of("00dc", 7), [](uint8_t* entry) { kvx::store_le<uint32_t>(entry + 12, 0); })},
        {"a picture named as of the sound stream", with(entry_of("00dc", 7), renamed("01dc"))},
        {"a picture named as no stream", with(entry_of("00dc", 7), renamed("x0dc"))},
        {"sound named as of the picture stream", with(entry_of("01wb", 7), renamed("00wb"))},
        {"a picture named as sound of the sound stream", with(entry_of("00dc", 7), renamed("01wb"))},
        {"a key picture named as sound of the sound stream", with(entry_of("00dc", 0), renamed("01wb"))},
        {"sound named as a picture of the picture stream", with(entry_of("01wb", 7), renamed("00dc"))},
        {"sound's size short", with(entry_of("01wb", 7), resized(-64))},
    };
    expect_read_as_whole(cases);
}

// Sizes in front of the chunks that damage changed: a stream header's cut by a byte ends inside rcFrame, its last
// field, where the pad byte of the odd size keeps the chunks behind it, and the rest of the header is read; the filler
// in front of the list of chunks enlarged hides the list from the walk, and the list is found by its name. The file had
// been refused as holding a stream header cut short, or no list of chunks. A header list halved or with its top bit
// cleared, which ends inside a stream's list, ends where its chunks do, and the main header and a stream header, which
// hold fields of a fixed size, end with them where the chunk that follows them begins: the sound's stream had been
// lost, or the file refused, and a main header that claimed the first stream list's header had the sound read as the
// first stream with exit 0. A list of chunks a byte or three short of the index behind it ends there: its last chunk
// was lost with exit 0.
TEST_F(DamagedAvi, HeaderChunksWhoseSizesDamageChangedHideNothing) {
    const Bytes file = read_file(whole_file());
    const auto sized = [&](std::string_view path, const std::function<uint32_t(uint32_t)>& size) {
        Bytes bytes = file;
        uint8_t* const field = &bytes[avi::find(bytes, path).at + 4];
        kvx::store_le<uint32_t>(field, size(kvx::load_le<uint32_t>(field)));
        return bytes;
    };
    const auto cut = [](uint32_t) { return uint32_t{55}; };
    const Damage cases[] = {
        {"the pictures' header", sized("hdrl/strl[0]/strh", cut)},
        {"the sound's header", sized("hdrl/strl[1]/strh", cut)},
        {"the filler in front of the chunks", sized("JUNK", [](uint32_t size) { return size + 8; })},
        {"the header list halved", sized("hdrl", [](uint32_t size) { return size / 2; })},
        {"the header list with its top bit cleared",
         sized("hdrl", [](uint32_t size) { return size ^ std::bit_floor(size); })},
        {"the main header over the first stream's list", sized("hdrl/avih", [](uint32_t size) { return size + 8; })},
        {"the main header of no bytes", sized("hdrl/avih", [](uint32_t) { return 0u; })},
        {"the pictures' header of no bytes", sized("hdrl/strl[0]/strh", [](uint32_t) { return 0u; })},
        {"the list of chunks a byte short", sized("movi", [](uint32_t size) { return size - 1; })},
        {"the list of chunks three bytes short", sized("movi", [](uint32_t size) { return size - 3; })},
    };
    expect_read_as_whole(cases);
}

// The main header comes first in the header list, and a stream's header first in its list, but a writer or damage
// may move them, as players read them wherever they stand: the main header behind the streams' lists, or a stream's
// list in front of it, lost every stream, and a stream's format in front of its header refused the file. The lists of
// the streams in another order than the numbers of their chunks ("00dc", "01wb") are read by those numbers: swapped,
// the pictures were read as sound, and the file refused.
TEST_F(DamagedAvi, HeaderChunksInAnotherOrderAreReadWhereTheyStand) {
    const Bytes file = read_file(whole_file());
    // The file with the chunk at `path` moved to `to`, a place in the same list.
    const auto moved = [&](std::string_view path, size_t to) {
        const avi::Chunk chunk = avi::find(file, path);
        const size_t end = chunk.data + chunk.size + (chunk.size & 1);
        Bytes bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(chunk.at));
        bytes.insert(bytes.end(), file.begin() + static_cast<ptrdiff_t>(end), file.end());
        const size_t place = to > chunk.at ? to - (end - chunk.at) : to;
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(place), file.begin() + static_cast<ptrdiff_t>(chunk.at),
                     file.begin() + static_cast<ptrdiff_t>(end));
        return bytes;
    };
    const auto end_of = [&](std::string_view path) {
        const avi::Chunk list = avi::find(file, path);
        return list.data + list.size;
    };
    const Damage cases[] = {
        {"the main header behind the streams' lists", moved("hdrl/avih", end_of("hdrl"))},
        {"the pictures' list in front of the main header", moved("hdrl/strl[0]", avi::find(file, "hdrl/avih").at)},
        {"the pictures' format in front of their header",
         moved("hdrl/strl[0]/strf", avi::find(file, "hdrl/strl[0]/strh").at)},
        {"the sound's header behind the rest of its list", moved("hdrl/strl[1]/strh", end_of("hdrl/strl[1]"))},
        {"the sound's list in front of the pictures'", moved("hdrl/strl[1]", avi::find(file, "hdrl/strl[0]").at)},
    };
    expect_read_as_whole(cases);
}

// The main header opens the header list, and no other chunk of it has its size: one whose identifier a flipped bit
// changed is read all the same, where the file was refused as holding none.
TEST_F(DamagedAvi, AMainHeaderWhoseIdentifierDamageChangedIsKnownByItsPlaceAndSize) {
    const Bytes file = read_file(whole_file());
    const size_t id = avi::find(file, "hdrl/avih").at;
    std::vector<Damage> cases;
    for (const int bit : {0, 13, 30}) {
        Bytes bytes = file;
        bytes[id + static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1 << bit % 8);
        cases.push_back({"bit " + std::to_string(bit), bytes});
    }
    expect_read_as_whole(cases);
}

// A chunk's own size that damage changed, where the index gives the size behind which the next chunk stands, is the
// header's fault: the chunk is read by its entry. Where it was the first chunk, its key picture was lost, and with it
// every picture up to the next key picture, with exit 0.
TEST_F(DamagedAvi, AChunkWhoseOwnSizeIsDamagedIsReadByItsIndexEntry) {
    const Bytes file = read_file(whole_file());
    const auto sized = [&](std::string_view path, uint32_t size) {
        Bytes bytes = file;
        kvx::store_le<uint32_t>(&bytes[avi::find(bytes, path).at + 4], size);
        return bytes;
    };
    const Damage cases[] = {
        {"the first picture of size 0", sized("movi/00dc[0]", 0)},
        {"the first picture past the end", sized("movi/00dc[0]", 0x7FFFFFFF)},
        {"a later picture of size 0", sized("movi/00dc[7]", 0)},
        {"the first sound of size 1", sized("movi/01wb[0]", 1)},
    };
    expect_read_as_whole(cases);
}

// Bytes lost from the middle of the chunks, or written twice, move every chunk behind them from where the index lists
// it: the chunks are then found where they stand, and the sound behind the damage is the sound of the whole file.
TEST_F(DamagedAvi, ChunksThatDamageMovedFromTheirPlaceInTheIndexAreFoundWhereTheyStand) {
    const std::string& whole = whole_file();
    const Bytes file = read_file(whole);
    const std::vector<int16_t> sound = ffmpeg_decode_audio(whole);
    constexpr size_t kDamage = 1000, kTail = 4000;  // bytes; samples, half a second
    const auto middle = file.begin() + static_cast<ptrdiff_t>(file.size() / 2);
    Bytes lost(file.begin(), middle), doubled(file.begin(), middle + kDamage);
    lost.insert(lost.end(), middle + kDamage, file.end());
    doubled.insert(doubled.end(), middle, file.end());
    for (const auto& [name, bytes] : {std::pair{"lost", &lost}, {"doubled", &doubled}}) {
        SCOPED_TRACE(name);
        const std::string input = dir_.write(name + std::string(".avi"), *bytes), output = input + ".wav";
        ASSERT_TRUE(transcode("--audio pcm " + input + " " + output).silent_success());
        const std::vector<int16_t> ours = ffmpeg_decode_audio(output);
        ASSERT_GT(ours.size(), kTail);
        EXPECT_TRUE(std::equal(ours.end() - kTail, ours.end(), sound.end() - kTail));
    }
}

// Damage that took the start code of a VOP leaves its chunk with no picture that can be told: it keeps its place, as
// a B-VOP where the stream has them (its layer says so before the first comes) and as a P-VOP where it has none, and
// the pictures around it are shown in their order, not each at the time of its chunk, nor one at the time of the lost
// one. ffmpeg shows the pictures of a copy into a transport stream, each in a packet of its own, as those of the file.
TEST_F(DamagedAvi, APictureWhoseStartCodeIsLostLeavesTheOthersInTheirOrder) {
    // Each picture as the judge shows it, from the first one's time on.
    const auto shown = [](const std::string& path) {
        const FrameListing listing = ffmpeg_frame_listing("-i " + path + " -map 0:v");
        std::vector<std::pair<long, std::string>> pictures;
        for (const FrameListing::Row& row : listing.rows) {
            const double since_first = listing.seconds(row.presented - listing.rows.front().presented);
            pictures.emplace_back(std::lround(since_first * 1000), row.hash);
        }
        return pictures;
    };
    const struct {
        std::string options;
        int lost_type;  ///< vop_coding_type
        bool first;     ///< The first VOP of that type is lost, else one in the middle.
    } cases[] = {{"-bf 2", 2, false}, {"-bf 2", 2, true}, {"-bf 0", 1, false}};
    for (const auto& [options, lost_type, first] : cases) {
        const std::string name = std::to_string(lost_type) + (first ? "first" : "");
        SCOPED_TRACE(name);
        const std::string whole = dir_ / (name + "whole.avi");
        ffmpeg(kInputs + "-c:v mpeg4 -an " + options + " " + whole);
        Bytes file = read_file(whole);
        // The chunks of the pictures, in the order of decoding (ffmpeg writes one VOP to each).
        constexpr uint8_t kVopStartCode[] = {0, 0, 1, 0xB6};
        std::vector<size_t> lost_kind;
        for (const avi::Chunk& chunk : avi::find_all(file, "movi", "00dc")) {
            const auto vop = file.begin() + static_cast<ptrdiff_t>(chunk.data);
            if (chunk.size > 4 && std::equal(std::begin(kVopStartCode), std::end(kVopStartCode), vop) &&
                (vop[4] >> 6) == lost_type)
                lost_kind.push_back(chunk.data);
        }
        ASSERT_GT(lost_kind.size(), 6u);
        std::fill_n(file.begin() + static_cast<ptrdiff_t>(lost_kind[first ? 0 : lost_kind.size() / 2]), 8, 0);
        const std::string damaged = dir_.write(name + "damaged.avi", file);

        const auto copy = [&](const std::string& input, const std::string& extension) {
            const std::string output = input + extension;
            EXPECT_TRUE(transcode("--video copy " + input + " " + output).silent_success());
            return output;
        };
        const auto presentation_times = [](const std::string& path) {
            return ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + path);
        };
        EXPECT_EQ(presentation_times(copy(damaged, ".mp4")), presentation_times(copy(whole, ".mp4")));
        EXPECT_EQ(shown(copy(damaged, ".ts")), shown(damaged));
    }
}

// An H.264 picture whose start code damage took, as its 01 (ISO/IEC 14496-10 B.1), holds no unit that can be told: a
// copy into MP4 leaves it out, as a decoder passes over it, and keeps the pictures around it, where the job failed.
TEST_F(DamagedAvi, AnH264PictureWhoseStartCodeIsLostIsLeftOutOfACopyIntoMp4) {
    const std::string whole = dir_ / "h264.avi", output = dir_ / "h264.mp4";
    ffmpeg(kInputs + "-c:v libx264 -bf 0 -an " + whole);
    Bytes file = read_file(whole);
    const std::vector<avi::Chunk> pictures = avi::find_all(file, "movi", "00dc");
    ASSERT_GT(pictures.size(), 10u);
    const size_t start_code = pictures[pictures.size() / 2].data;
    ASSERT_EQ(kvx::load_be<uint32_t>(&file[start_code]), 1u) << "a picture of one unit";
    for (const uint8_t damaged : {0x00, 0x41}) {
        SCOPED_TRACE(damaged);
        file[start_code + 3] = damaged;
        const std::string input = dir_.write("damaged.avi", file);
        const CommandResult result = transcode("--force --video copy " + input + " " + output);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffmpeg_picture_hashes_from(output, 0), ffmpeg_picture_hashes_from(input, 0));
        EXPECT_EQ(ffprobe_picture_count(output), static_cast<int>(pictures.size()) - 1);
    }
}

// A stream header whose rate damage zeroed, or made one picture last longer than the main header can state between
// frames (2^32 microseconds), as a century: pictures take the main header's time between frames, as players give
// them, and sound its format's rate, where it failed the job; sound whose format gives none either fails the job naming
// the header. Shown again for every slot of an output's rate, a picture of a century made a job that never ended.
TEST_F(DamagedAvi, AStreamHeaderWithoutARateIsReadByTheMainHeaderOrNamed) {
    using namespace std::string_literals;
    const std::string& whole = whole_file();
    const Bytes file = read_file(whole);
    const auto with_rate = [&](size_t stream, uint32_t scale, uint32_t rate) {
        Bytes damaged = file;
        avi::set_le32(damaged, "hdrl/strl[" + std::to_string(stream) + "]/strh", avi::strh::kScale, scale);
        avi::set_le32(damaged, "hdrl/strl[" + std::to_string(stream) + "]/strh", avi::strh::kRate, rate);
        return damaged;
    };
    for (const auto& [scale, rate] : {std::pair<uint32_t, uint32_t>{0, 25}, {0xFFFFFFFF, 1}, {4'294'968, 1000}}) {
        SCOPED_TRACE(testing::Message() << scale << " / " << rate);
        const std::string damaged = dir_.write("video.avi", with_rate(0, scale, rate));
        for (const auto& [pin, extension] :
             {std::pair{"--video copy", ".mp4"}, {"--audio pcm", ".wav"}, {"--video mpeg2", ".ts"}}) {
            SCOPED_TRACE(pin);
            const std::string output = dir_ / (std::to_string(scale) + extension),
                              reference = dir_ / ("whole" + std::to_string(scale) + extension);
            ASSERT_TRUE(transcode(pin + " "s + damaged + " " + output).silent_success());
            ASSERT_TRUE(transcode(pin + " "s + whole + " " + reference).silent_success());
            ASSERT_EQ(ffmpeg("-i " + output + " -map 0 -c copy -f framemd5 -"),
                      ffmpeg("-i " + reference + " -map 0 -c copy -f framemd5 -"));
        }
    }
    // Sound takes its format's rate, where the format states one.
    const Damage sound_cases[] = {{"sound of 8000 units in 0 seconds", with_rate(1, 0, 8000)},
                                  {"sound of no units in a second", with_rate(1, 1, 0)}};
    expect_read_as_whole(sound_cases);
    Bytes unrated = with_rate(1, 0, 8000);
    avi::set_le32(unrated, "hdrl/strl[1]/strf", avi::strf::kSampleRate, 0);
    avi::set_le32(unrated, "hdrl/strl[1]/strf", avi::strf::kBytesPerSecond, 0);
    EXPECT_TRUE(refused(transcode("--audio pcm " + dir_.write("audio.avi", unrated) + " " + dir_ / "out.wav"),
                        {"The stream header (strh) of stream 1, in the list at byte " +
                         std::to_string(avi::find(file, "hdrl/strl[1]").at) + ", gives it 8000 units in 0"},
                        dir_ / "out.wav"));
}

// A start (dwStart) that would delay a stream far beyond all that the file lasts, as 0x7FFFFFFF units of sound, three
// days, is damage, which players read as 0: every output is the undamaged file's. A start within the file delays the
// stream.
TEST_F(DamagedAvi, AStreamStartFarBeyondAllThatTheFileLastsIsReadAsNone) {
    const std::string& whole = whole_file();
    const auto starting_at = [&](uint32_t units) {
        Bytes file = read_file(whole);
        avi::set_le32(file, "hdrl/strl[1]/strh", avi::strh::kStart, units);
        return dir_.write("start" + std::to_string(units) + ".avi", file);
    };
    const std::string damaged = starting_at(0x7FFFFFFF);
    const auto decoded = [](const std::string& path) {
        const Bytes listing = ffmpeg("-i " + path + " -map 0 -f framemd5 -");
        return std::string(listing.begin(), listing.end());
    };
    for (const auto& [options, extension] : {std::pair{"", ".mp4"},
                                             {"--video h264 --audio aac", ".ts"},
                                             {"--video mpeg2 --audio mp2", ".mpg"},
                                             {"--video h264 --audio pcm", ".m2ts"}}) {
        SCOPED_TRACE(extension);
        const std::string output = dir_ / ("damaged" + std::string(extension)),
                          reference = dir_ / ("whole" + std::string(extension));
        ASSERT_TRUE(transcode(std::string(options) + " " + damaged + " " + output).silent_success());
        ASSERT_TRUE(transcode(std::string(options) + " " + whole + " " + reference).silent_success());
        EXPECT_EQ(decoded(output), decoded(reference));
    }
    // 8000 samples a second
    const std::string delayed = starting_at(4000), output = dir_ / "delayed.mp4";
    ASSERT_TRUE(transcode(delayed + " " + output).silent_success());
    EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"), 0.5, 0.01);
}

// A stream's list that damage hid, with the stream header that would tell of it, while the main header counts the
// stream and the file holds its chunks, or a stream header whose type damage made one of no stream while its format
// describes sound, lost the stream: a copy of what the file holds had only the pictures, with exit 0. A job that wants
// the stream, or would take it, now fails naming the damage; one that wants only the pictures has them. Where only the
// count is damaged, no chunk of the stream stands, and nothing is missing.
TEST_F(DamagedAvi, AStreamThatDamageHidFailsAJobThatWouldTakeIt) {
    const Bytes file = read_file(whole_file());
    const avi::Chunk sound_list = avi::find(file, "hdrl/strl[1]"), sound_header = avi::find(file, "hdrl/strl[1]/strh");
    const auto with = [&](std::initializer_list<std::pair<size_t, std::string_view>> changes) {
        Bytes damaged = file;
        for (const auto& [at, bytes] : changes) std::ranges::copy(bytes, damaged.begin() + static_cast<ptrdiff_t>(at));
        return damaged;
    };
    const struct {
        Bytes bytes;
        std::string cause;
    } cases[] = {
        {with({{sound_list.at, "LIsT"}, {sound_header.at, "strx"}}),
         "The header list (LIST hdrl) at byte " + std::to_string(avi::find(file, "hdrl").at) +
             " holds no list (LIST strl) for stream 1 of the 2 that the main header (avih) lists, and the file holds "
             "chunks of it"},
        {with({{sound_header.data, "xxxx"}}),
         "The stream header (strh) of stream 1, in the list at byte " + std::to_string(sound_list.at) +
             ", gives it the type 'xxxx', of no stream that AVI holds, where its format (strf) describes sound"},
    };
    ASSERT_TRUE(transcode("--video raw " + whole_file() + " " + dir_ / "whole.yuv").silent_success());
    for (const auto& [bytes, cause] : cases) {
        SCOPED_TRACE(cause);
        const std::string damaged = dir_.write("damaged.avi", bytes);
        for (const auto& [pins, extension] : {std::pair{"--video copy --audio copy", ".mp4"},
                                              {"--video copy --audio aac", ".mp4"},
                                              {"--audio copy", ".wav"}}) {
            SCOPED_TRACE(pins);
            const std::string output = dir_ / ("out" + std::string(extension));
            EXPECT_TRUE(refused(transcode(std::string(pins) + " " + damaged + " " + output), {cause}, output));
        }
        const CommandResult pictures = transcode("--force --video raw " + damaged + " " + dir_ / "damaged.yuv");
        ASSERT_TRUE(pictures.silent_success()) << pictures.messages;
        EXPECT_EQ(read_file(dir_ / "damaged.yuv"), read_file(dir_ / "whole.yuv"));
    }
}

// A header whose lists or chunks damage has hidden names what is missing, and where, as damage, and the job leaves no
// file; a file that ends before its header or its chunks do says so, where it was called damaged, and is short of
// input, as is a file of no container at all.
TEST_F(DamagedAvi, AHeaderThatCantBeReadNamesWhatIsMissing) {
    const std::string& whole = whole_file();
    const Bytes file = read_file(whole);
    const auto start_of = [&](std::string_view path) { return avi::find(file, path).at; };
    const auto with = [&](size_t at, std::string_view bytes) {
        Bytes damaged = file;
        std::ranges::copy(bytes, damaged.begin() + static_cast<ptrdiff_t>(at));
        return damaged;
    };
    const auto cut_at = [&](size_t at) { return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at)); };
    const std::string header_list = std::to_string(start_of("hdrl")),
                      first_list = std::to_string(start_of("hdrl/strl[0]"));
    const size_t in_header = start_of("hdrl/strl[1]") + 4, before_chunks = start_of("movi") - 4;
    const std::string damaged = "Invalid stream (", short_of_input = "No output / insufficient input data (";
    for (const auto& [bytes, causes] : std::initializer_list<std::pair<Bytes, std::vector<std::string>>>{
             {with(start_of("hdrl"), "LIsT"), {damaged, "The header list (LIST hdrl) is not among the first"}},
             {with(start_of("hdrl/strl[1]"), "LIsT"),
              {damaged, "The header list (LIST hdrl) at byte " + header_list +
                            " holds no list (LIST strl) for stream 1 of the 2"}},
             {with(start_of("hdrl/strl[0]/strf"), "strx"),
              {damaged, "The list of stream 0 (LIST strl) at byte " + first_list + " holds no stream format"}},
             {with(start_of("movi"), "JUNK"), {damaged, "The file holds no list of chunks (LIST movi)"}},
             {cut_at(in_header),
              {short_of_input, "The file ends at byte " + std::to_string(in_header) +
                                   ", within the header list (LIST hdrl) at byte " + header_list +
                                   ", before its list (LIST strl) for stream 1: it is cut."}},
             {cut_at(before_chunks),
              {short_of_input, "The file ends at byte " + std::to_string(before_chunks) +
                                   " before its list of chunks (LIST movi): it is cut."}},
             {cut_at(12),
              {short_of_input,
               "The file ends at byte 12, within its RIFF form, before its header list (LIST hdrl): it is cut."}},
             {Bytes(64, 'Z'), {short_of_input, "damaged.avi is not AVI, nor any other container that is read here"}},
         }) {
        SCOPED_TRACE(causes.back());
        EXPECT_TRUE(refused(transcode("--force " + dir_.write("damaged.avi", bytes) + " " + dir_ / "out.mp4"), causes,
                            dir_ / "out.mp4"));
    }
}

}  // namespace
}  // namespace jobs
