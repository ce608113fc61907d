// Where the splitter lands when it seeks a file that has neither times nor an index.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "media/vc1/decoder/vc1_video_decoder.h"
#include "media/vc1/splitter/vc1_splitter.h"
#include "primitives/bitstream/byte_order.h"
#include "streams.h"
#include "support/memory_io.h"

namespace kvx {
namespace {

using namespace vc1_test;

/// A splitter opened on a file in memory, and its description; no description where it didn't open.
struct Opened {
    explicit Opened(Bytes file) : reader(std::move(file)) {
        SplitterParams params;
        params.reader = &reader;
        if (splitter.Init(&params) == Status::kOk) splitter.GetInfo(&info);
    }

    support::MemoryReader reader;
    VC1Splitter splitter;
    SplitterInfo* info = nullptr;
};

/// The units that the splitter hands out after a seek, joined.
Bytes read_after_seek(const Bytes& file, double seconds) {
    Opened opened(file);
    EXPECT_NE(opened.info, nullptr);
    EXPECT_EQ(opened.splitter.SeekTime(seconds), Status::kOk);
    Bytes read;
    for (MediaData unit; opened.splitter.LockNextData(&unit, 0) == Status::kOk;)
        read.insert(read.end(), unit.Data().begin(), unit.Data().end());
    return read;
}

/// The units that the splitter hands out from the start: the file's header, then each frame behind its frame header.
std::vector<Bytes> units_read(const Bytes& file) {
    Opened opened(file);
    EXPECT_NE(opened.info, nullptr);
    std::vector<Bytes> units;
    for (MediaData unit; opened.splitter.LockNextData(&unit, 0) == Status::kOk;)
        units.emplace_back(unit.Data().begin(), unit.Data().end());
    return units;
}

/// NUMFRAMES, the first 24 bits of an RCV file; all ones where the writer didn't know it.
uint32_t frame_count(const Bytes& file) {
    return file.at(0) | file.at(1) << 8 | file.at(2) << 16;
}

// An RCV file has no entry points: its frame headers mark the key frames. Counted from the start at the file's rate,
// the last key frame at or before the seek time is where reading resumes, behind the file's header, which then counts
// the frames from there if it counts them at all. The judge decodes from it what it decodes from the start.
TEST(Vc1Splitter, AnRcvFileSeeksToTheLastKeyFrameAtOrBeforeTheSeekTime) {
    VC1EncoderParams params = settings(VC1EncoderParams::kSimple, 6);
    params.GOPLength = 10;
    const Encoded encoded = encode(support::moving_clip(64, 48, 30), std::move(params));
    ASSERT_EQ(encoded.types, "IPPPPPPPPPIPPPPPPPPPIPPPPPPPPP");
    constexpr uint32_t kUnknownCount = 0xFFFFFF;
    ASSERT_EQ(frame_count(encoded.stream), kUnknownCount);
    Bytes counted = encoded.stream;
    counted[0] = 30;
    counted[1] = counted[2] = 0;
    const Bytes whole = judge(encoded.stream);
    constexpr size_t kPictureSize = 64 * 48 * 3 / 2;
    ASSERT_EQ(whole.size(), 30 * kPictureSize);

    for (const bool counts : {false, true}) {
        const Bytes& file = counts ? counted : encoded.stream;
        for (const auto& [seconds, first] : {std::pair{0.3, 0u}, {0.4, 10u}, {0.79, 10u}, {0.8, 20u}, {1.19, 20u}}) {
            SCOPED_TRACE(testing::Message() << seconds << " s, frames counted " << counts);
            const Bytes read = read_after_seek(file, seconds);
            EXPECT_EQ(frame_count(read), counts ? 30 - first : kUnknownCount);
            EXPECT_TRUE(judge(read) == Bytes(whole.begin() + first * kPictureSize, whole.end()));
        }
        EXPECT_TRUE(read_after_seek(file, 1.2).empty());
        for (const double beyond : {1e6, 1e30, HUGE_VAL}) EXPECT_TRUE(read_after_seek(file, beyond).empty()) << beyond;
    }
}

// A frame header whose FRAMESIZE damage changed leads nowhere: to the middle of a frame, or far past the end of the
// file, as a flipped reserved bit of the size's word does, or, where zero bytes stand in its place, into a run of
// zeroes, which read as frames without bytes at time 0. The frame runs to the next frame header that the stamps
// tell, its header states the size that it has, and every frame behind it comes out as it stands, where all from the
// damaged one on had been lost.
TEST(Vc1Splitter, AnRcvFrameWhoseSizeDamageChangedRunsToTheNextFrameHeader) {
    const Encoded encoded = encode(support::moving_clip(64, 48, 12), settings(VC1EncoderParams::kMain, 6));
    const std::vector<Bytes> units = units_read(encoded.stream);
    ASSERT_EQ(units.size(), 13u);
    constexpr size_t kDamaged = 6;
    size_t at = 0;
    for (size_t unit = 0; unit < kDamaged; ++unit) at += units[unit].size();
    const uint32_t size = load_le<uint32_t>(&encoded.stream[at]);
    ASSERT_GT(size, 8u);
    struct Damage {
        const char* name;
        uint32_t word;
        size_t zeroes;  ///< Written from the header on
    };
    for (const auto& [name, word, zeroes] : {Damage{"a reserved bit", size | 1u << 26, 0},
                                             {"fewer bytes", size - 5, 0},
                                             {"more bytes", size + 7, 0},
                                             {"no bytes", size & 0xF0000000, 0},
                                             {"zero bytes over the header and the frame's start", 0, 16}}) {
        SCOPED_TRACE(name);
        Bytes file = encoded.stream;
        store_le<uint32_t>(&file[at], word);
        std::fill_n(file.begin() + static_cast<ptrdiff_t>(at), zeroes, uint8_t{0});
        // The damaged frame's own bytes, behind a header that states their size.
        Bytes damaged(file.begin() + static_cast<ptrdiff_t>(at),
                      file.begin() + static_cast<ptrdiff_t>(at + units[kDamaged].size()));
        store_le<uint32_t>(damaged.data(), (word & 0xF0000000) | static_cast<uint32_t>(damaged.size() - 8));
        const std::vector<Bytes> read = units_read(file);
        ASSERT_EQ(read.size(), units.size());
        for (size_t unit = 0; unit < units.size(); ++unit)
            EXPECT_TRUE(read[unit] == (unit == kDamaged ? damaged : units[unit])) << unit;
    }
}

// A stream of start codes is timed by its frames, which the splitter counts in reads of 64 KiB. Behind the first, the
// frames are a byte longer than a read, so that their start codes lie across each place of the reads' ends in turn.
TEST(Vc1Splitter, CountsTheFramesOfAStreamAlsoWhereTheReadsDivideTheirStartCodes) {
    const Encoded encoded = encode(support::moving_clip(64, 48, 1), settings(VC1EncoderParams::kAdvanced, 6));
    Bytes stream;
    for (const Bytes& unit : units_of(encoded.stream))
        if (unit.at(3) != vc1::kFrameCode) stream.insert(stream.end(), unit.begin(), unit.end());
    constexpr size_t kRead = 64 << 10;
    const Bytes start_code = {0, 0, 1, vc1::kFrameCode};
    constexpr int kFrames = 6;
    for (int frame = 0; frame < kFrames; ++frame) {
        stream.insert(stream.end(), start_code.begin(), start_code.end());
        stream.resize(frame == 0 ? kRead - start_code.size() : stream.size() + kRead + 1 - start_code.size(), 0xFF);
    }
    const Opened opened(stream);
    ASSERT_NE(opened.info, nullptr);
    EXPECT_NEAR(opened.info->duration, kFrames / kRate, 1e-9);
}

// Where STRUCT_B states no rate (FRAMERATE 0), the frames' TIMESTAMPs in their headers time them, rather than
// FRMRTQ_POSTPROC's class of rates (2 a second for the encoder's 0), for the file's duration and for the decoder that
// the file's description opens. Frames with B pictures are stamped in decoding order; stamps of a millisecond tell
// 24000/1001 from 24.
TEST(Vc1Splitter, AnRcvFileWithoutAStatedRateIsTimedByTheStampsOfItsFrames) {
    constexpr int kFrames = 30;
    const Encoded encoded = encode(support::moving_clip(64, 48, kFrames), settings(VC1EncoderParams::kMain, 6));
    ASSERT_NE(encoded.types.find('B'), std::string::npos);
    const size_t struct_c = load_le<uint32_t>(encoded.stream.data() + 4);
    const size_t frame_rate_at = 28 + struct_c, first_frame_at = 32 + struct_c;
    for (const double rate : {kRate, 24000.0 / 1001}) {
        SCOPED_TRACE(rate);
        Bytes file = encoded.stream;
        file[0] = kFrames;  // NUMFRAMES
        file[1] = file[2] = 0;
        store_le<uint32_t>(file.data() + frame_rate_at, 0);
        for (size_t at = first_frame_at; at + 8 <= file.size(); at += 8 + (load_le<uint32_t>(&file[at]) & 0x0FFFFFFF)) {
            const double seconds = load_le<uint32_t>(&file[at + 4]) / 1000.0;
            store_le<uint32_t>(&file[at + 4], static_cast<uint32_t>(std::llround(seconds * kRate / rate * 1000)));
        }
        Opened opened(file);
        ASSERT_NE(opened.info, nullptr);
        EXPECT_NEAR(opened.info->duration, kFrames / rate, 1e-9);

        VideoDecoderParams params;
        params.info = *opened.info->tracks.at(0)->video();
        VC1VideoDecoder decoder;
        ASSERT_EQ(decoder.Init(&params), Status::kOk);
        std::vector<double> times;
        const auto step = [&](MediaData* in) {
            VideoData picture;
            const Status status = decoder.ProcessFrame(in, &picture);
            if (status == Status::kOk) times.push_back(picture.StartTime());
            return status;
        };
        for (MediaData unit; opened.splitter.LockNextData(&unit, 0) == Status::kOk;) {
            const Status status = step(&unit);
            ASSERT_TRUE(status == Status::kOk || status == Status::kNeedMoreInput) << static_cast<int>(status);
        }
        while (step(nullptr) == Status::kOk) continue;
        ASSERT_EQ(times.size(), size_t{kFrames});
        for (int index = 0; index < kFrames; ++index) EXPECT_NEAR(times[index], index / rate, 1e-9) << index;
    }
}

}  // namespace
}  // namespace kvx
