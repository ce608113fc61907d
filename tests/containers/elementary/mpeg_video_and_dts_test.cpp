#include <gtest/gtest.h>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "containers/elementary/dts_splitter.h"
#include "containers/elementary/mpeg_video_rate.h"
#include "containers/elementary/mpeg_video_splitter.h"
#include "media/mpeg2/headers/mpeg_video_clock.h"
#include "primitives/bitstream/start_code.h"
#include "support/damage.h"
#include "support/fallible_stream.h"
#include "support/judge.h"

namespace kovix::codecs {
namespace {

using support::Bytes;
using support::FallibleStream;

const Bytes& video_stream() {
    std::string matrix = "8";
    for (int i = 1; i < 64; ++i) matrix += ",16";
    static const Bytes stream = support::ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 25 -c:v mpeg2video -bf 2 -g 12 -sc_threshold 1000000000 -aspect "
        "16:9 "
        "-flags +ildct -top 0 -intra_matrix " +
        matrix + " -inter_matrix " + matrix + " -f rawvideo -");
    return stream;
}

std::vector<Ref<MediaSample>> pull_all(Demuxer& splitter) {
    std::vector<Ref<MediaSample>> samples;
    for (auto sample = create_media_sample(); splitter.pull(sample.get(), 0); sample = create_media_sample())
        samples.push_back(sample);
    return samples;
}

TEST(MpegVideoSplitter, DescribesTimesAndSeeks) {
    FallibleStream stream(video_stream());
    const Ref<Demuxer> splitter = create_mpeg_video_splitter();
    ASSERT_TRUE(splitter->open(&stream, nullptr));
    const VideoStreamInfo& info = *as_video(splitter->splitterInfo()->streams.at(0).streamInfo.get());
    EXPECT_EQ(info.streamType(), StreamType::Mpeg2Video);
    EXPECT_EQ(info.scanType(), ScanType::BottomFieldFirst);
    EXPECT_EQ(std::pair(info.displayRatioWidth(), info.displayRatioHeight()), std::pair(16, 9));
    EXPECT_DOUBLE_EQ(info.duration(), 1);

    const auto samples = pull_all(*splitter);
    ASSERT_EQ(samples.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        const int display_index = i == 0 ? 0 : i % 3 == 1 ? i + 2 : i - 1;
        EXPECT_DOUBLE_EQ(samples[i]->startTime(), (display_index + 1) / 25.0) << i;
        EXPECT_DOUBLE_EQ(samples[i]->endTime(), i / 25.0);
    }

    // The B pictures in front of the second I picture need the first group: where the second group is entered, they
    // are passed over.
    for (const auto& [target, samples_after] : {std::pair(0.7, 13u), std::pair(0.46, 25u)}) {
        ASSERT_TRUE(splitter->seek(target));
        EXPECT_EQ(pull_all(*splitter).size(), samples_after);
    }
}

TEST(MpegVideoSplitter, KeepsLargePicturesWholeAndRefusesReservedRates) {
    Bytes bytes = video_stream();
    bytes.resize(bytes.size() + 700'000, 0xFF);
    FallibleStream large(bytes);
    const Ref<Demuxer> splitter = create_mpeg_video_splitter();
    ASSERT_TRUE(splitter->open(&large, nullptr));
    EXPECT_GT(bytes_of(pull_all(*splitter).back().get()).size(), 700'000u);

    // A reserved frame_rate_code in the first sequence header alone gives way to the rate that the next one states;
    // in every one, no rate is told and the stream is refused.
    bytes[7] |= 0x0F;
    FallibleStream first_reserved(bytes);
    const Ref<Demuxer> first = create_mpeg_video_splitter();
    ASSERT_TRUE(first->open(&first_reserved, nullptr));
    EXPECT_DOUBLE_EQ(as_video(first->splitterInfo()->streams.at(0).streamInfo.get())->frameRate(), 25);
    for (size_t at = 0; at + 8 <= bytes.size(); ++at)
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xB3) bytes[at + 7] |= 0x0F;
    FallibleStream reserved(bytes);
    EXPECT_FALSE(create_mpeg_video_splitter()->open(&reserved, nullptr));
    for (const Bytes& damaged : support::damaged_copies(video_stream(), 100)) {
        FallibleStream stream(damaged);
        if (splitter->open(&stream, nullptr)) pull_all(*splitter);
        splitter->close();
    }
}

// The rate that an elementary file's headers state is written over each header's own fields: a sequence header that
// damage cut short ahead of its rate is followed by the next unit, whose start code stays as it stands.
TEST(MpegVideoRate, WritesNoRateOverTheUnitBehindAHeaderCutShort) {
    const auto start_codes = [](kvx::ByteSpan bytes) {
        std::vector<std::pair<size_t, uint8_t>> found;
        for (size_t at = kvx::find_start_code(bytes); at + kvx::kStartCodeSize <= bytes.size();
             at = kvx::find_start_code(bytes, at + kvx::kStartCodeSize))
            found.emplace_back(at, bytes[at + kvx::kStartCodePrefixSize]);
        return found;
    };
    const Bytes& stream = video_stream();
    constexpr size_t kKept = 9;  // of the 12 in front of the header's matrices, its rate in bytes 8 to 10
    Bytes piece(stream.begin(), stream.begin() + kKept);
    piece.insert(piece.end(), stream.begin(), stream.end());
    MpegVideoRate rate(25);
    rate.count(piece, 0);
    Bytes written = piece;
    for (const HeaderRewrite::Patch& patch : rate.completed())
        std::ranges::copy(patch.bytes, written.begin() + static_cast<std::ptrdiff_t>(patch.position));
    EXPECT_EQ(start_codes(written), start_codes(piece));
}

TEST(MpegVideoClock, FieldPairsAndRepeatedFieldsKeepOneTimeLine) {
    using namespace kvx::mpeg2;
    using enum PictureStructure;
    MpegVideoClock clock(false);
    const auto shown_at = [&](int reference, PictureStructure structure, bool repeats = false) {
        const auto type = reference == 0 ? PictureCodingType::kI : PictureCodingType::kP;
        return clock
            .next({reference, type}, {.picture_structure = structure, .repeat_first_field = repeats}, reference == 0)
            .presentation;
    };
    const std::vector<int64_t> times = {shown_at(0, kFrame),      shown_at(1, kTopField),    shown_at(1, kBottomField),
                                        shown_at(2, kFrame),      shown_at(0, kFrame, true), shown_at(1, kFrame),
                                        shown_at(2, kFrame, true)};
    EXPECT_EQ(times, (std::vector<int64_t>{2, 4, 5, 6, 8, 11, 13}));
}

// In a progressive sequence, a frame that repeats its first field is shown for two frame periods, or three with
// top_field_first (ISO/IEC 13818-2 6.3.10). One such frame among plain ones, as damage to one flag makes it, is shown
// longer itself; the frames before it in the group, and all after it, keep a frame period each.
TEST(MpegVideoClock, ARepeatedFieldLengthensItsOwnFrameAlone) {
    using namespace kvx::mpeg2;
    MpegVideoClock clock(true);
    std::vector<int64_t> times;
    for (int group = 0; group < 2; ++group) {
        for (int reference = 0; reference < 6; ++reference) {
            const auto type = reference == 0 ? PictureCodingType::kI : PictureCodingType::kP;
            const PictureCodingExtension coding{.repeat_first_field = group == 0 && reference == 3};
            times.push_back(clock.next({reference, type}, coding, reference == 0).presentation);
        }
    }
    EXPECT_EQ(times, (std::vector<int64_t>{2, 4, 6, 8, 12, 14, 16, 18, 20, 22, 24, 26}));
}

TEST(DtsSplitter, ReadsTheJudgesFrames) {
    Bytes bytes = support::ffmpeg("-f lavfi -i anullsrc=r=48000:cl=5.1 -t 0.1 -strict -2 -c:a dca -f dts -");
    FallibleStream stream(bytes);
    const Ref<Demuxer> splitter = create_dts_splitter();
    ASSERT_TRUE(splitter->open(&stream, nullptr));
    const AudioStreamInfo& info = *as_audio(splitter->splitterInfo()->streams.at(0).streamInfo.get());
    EXPECT_EQ(std::pair(info.channels(), info.sampleRate()), std::pair(6, 48000));
    const auto samples = pull_all(*splitter);
    EXPECT_EQ(samples.size() * bytes_of(samples.at(0).get()).size(), bytes.size());
    EXPECT_DOUBLE_EQ(samples.at(1)->startTime(), 512 / 48000.0);

    // Bytes that begin no frame are stepped over, but a stream of nothing else holds none.
    bytes.insert(bytes.begin(), 16, 0);
    FallibleStream damaged(bytes), junk(Bytes(4096));
    ASSERT_TRUE(splitter->open(&damaged, nullptr));
    EXPECT_EQ(pull_all(*splitter).size(), samples.size());
    EXPECT_FALSE(splitter->open(&junk, nullptr));
    EXPECT_EQ(splitter->errorInfo()->code(), CodecError::InvalidStream);
    splitter->close();
}

}  // namespace
}  // namespace kovix::codecs
