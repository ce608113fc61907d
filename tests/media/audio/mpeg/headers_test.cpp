// The frame header that MPEG audio decoders, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include <utility>

#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/frame_crc.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/audio/mpeg/headers/info_header.h"
#include "support/files.h"
#include "support/judge.h"

namespace kvx {
namespace {

support::Bytes tone(int rate, const std::string& options) {
    return support::ffmpeg("-f lavfi -i sine=d=0.5:r=" + std::to_string(rate) + " " + options + " -");
}

TEST(MpegAudioHeader, SizesLeadFromFrameToFrame) {
    for (const auto& [rate, options] : {std::pair{44100, "-b:a 64k -f mp2"},
                                        {22050, "-b:a 64k -f mp2"},
                                        {44100, "-b:a 64k -write_xing 0 -f mp3"},
                                        {11025, "-b:a 64k -write_xing 0 -f mp3"}}) {
        const auto stream = tone(rate, options);
        size_t at = id3v2_tag_size(stream);
        while (const auto header = mpa::parse_frame_header(ByteSpan(stream).subspan(at))) {
            ASSERT_EQ(header->sample_rate(), rate);
            ASSERT_EQ(header->bit_rate(), 64000);
            at += header->frame_size();
        }
        EXPECT_EQ(at, stream.size()) << options;
    }
    EXPECT_EQ(mpa::parse_frame_header(0xFFFFC600u)->frame_size(), 388u);  // Layer I pads by four bytes.
    for (const uint32_t reserved : {0xFFEB9000u, 0xFFF99000u, 0xFFFBF000u, 0xFFFB9C00u, 0xFF7B9000u})
        EXPECT_FALSE(mpa::parse_frame_header(reserved));
}

// A free-format frame ends at the next header of its stream, but a frame is whole slots, four bytes in layer I
// (ISO/IEC 11172-3 2.4.3.1), and the bit rate is fixed: a frame of the stream's size ends where its size says unless
// the frame behind the new end shows the new size again.
TEST(MpegAudioHeader, FreeFormatFramesAreWholeSlotsOfTheStreamsOneSize) {
    const auto free_frames = [](uint32_t word, std::initializer_list<size_t> starts) {
        support::Bytes bytes(6000, 0x55);
        for (const size_t at : starts) store_be<uint32_t>(bytes.data() + at, word);
        return bytes;
    };
    constexpr uint32_t kLayer1 = 0xFFFF0000, kLayer2 = 0xFFFD0000;
    const struct {
        uint32_t word;
        std::initializer_list<size_t> starts;
        size_t known_size;
        size_t size;
    } cases[] = {
        {kLayer1, {0, 57}, 0, 0},
        {kLayer2, {0, 57}, 0, 57},
        {kLayer1, {0, 60}, 0, 60},
        {kLayer2, {0, 500, 1000}, 400, 500},
        {kLayer2, {0, 500, 1100}, 400, 400},
        {kLayer2, {0, 400, 900}, 400, 400},
    };
    for (const auto& [word, starts, known_size, size] : cases) {
        const support::Bytes bytes = free_frames(word, starts);
        const auto header = mpa::parse_frame_header(word);
        ASSERT_TRUE(header && header->is_free_format());
        EXPECT_EQ(mpa::free_format_frame_size(*header, bytes, known_size), size)
            << std::hex << word << std::dec << " at " << *(starts.begin() + 1) << ", known " << known_size;
    }
}

// The check word covers what each layer protects (ISO/IEC 11172-3 2.4.3.1): layer II's allocation and scalefactor
// selection have a length that the allocation read tells. Each frame of conformance streams with check words passes,
// and fails with a bit of its audio data flipped.
TEST(MpegAudioHeader, CheckWordsCoverWhatEachLayerProtects) {
    for (const char* name : {"l1-fl1.mpa", "l2-fl10.mpa", "l2-fl16.mpa", "l3-hecommon.mp3"}) {
        const auto path = support::corpus_file(std::string("mpeg-audio/") + name);
        if (!path) GTEST_SKIP() << "CORVANA_CORPUS names no corpus";
        support::Bytes stream = support::read_file(*path);
        int checked = 0;
        size_t at = 0;
        while (const auto header = mpa::parse_frame_header(ByteSpan(stream).subspan(at))) {
            const size_t start = std::exchange(at, at + header->frame_size());
            const std::span<uint8_t> frame = std::span(stream).subspan(start, header->frame_size());
            if (!header->has_crc) continue;
            ++checked;
            EXPECT_TRUE(mpa::whole_frame_crc_holds(*header, frame)) << name << " at " << start;
            frame[mpa::audio_data_offset(*header)] ^= 0x40;
            EXPECT_FALSE(mpa::whole_frame_crc_holds(*header, frame)) << name << " at " << start;
        }
        EXPECT_GT(checked, 20) << name;
    }
}

// An encoder's header frame decodes to silence where a decoder doesn't read it: its side information is zero. The
// name at its place in a frame whose side information says that the frame holds sound, as the frame behind it has,
// is a chance spelling in its main data, and the frame is sound. A bit that damage set leaves the header one.
TEST(MpegAudioHeader, AFrameHoldsAnEncodersHeaderOnlyBehindSideInformationOfNoSound) {
    // The encoder writes its header only into a file, once it knows what follows.
    const support::TempDir dir;
    for (const std::string options : {"-b:a 64k -id3v2_version 0", "-q:a 4 -ac 2 -id3v2_version 0"}) {
        support::ffmpeg("-f lavfi -i sine=d=0.5:r=44100 " + options + " " + dir / "tone.mp3");
        support::Bytes stream = support::read_file(dir / "tone.mp3");
        const auto header = mpa::parse_frame_header(stream);
        ASSERT_TRUE(header) << options;
        const std::span<uint8_t> frame = std::span(stream).first(header->frame_size());
        ASSERT_TRUE(mpa::parse_info_header(*header, frame)) << options;
        EXPECT_TRUE(mpa::is_header_frame(*header, frame)) << options;
        const std::span<uint8_t> side_info =
            frame.subspan(mpa::audio_data_offset(*header), mpa::side_info_size(*header));
        for (const size_t at : {size_t{0}, side_info.size() - 1}) {
            side_info[at] = 0x10;
            EXPECT_TRUE(mpa::parse_info_header(*header, frame)) << options << " at " << at;
            side_info[at] = 0;
        }
        const std::span<const uint8_t> next = std::span(stream).subspan(frame.size());
        const auto next_header = mpa::parse_frame_header(next);
        ASSERT_TRUE(next_header && next_header->has_crc == header->has_crc) << options;
        std::ranges::copy(next.subspan(mpa::audio_data_offset(*header), side_info.size()), side_info.begin());
        EXPECT_FALSE(mpa::parse_info_header(*header, frame)) << options;
        EXPECT_FALSE(mpa::is_header_frame(*header, frame)) << options;
    }
}

}  // namespace
}  // namespace kvx
