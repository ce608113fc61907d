/*
 * Checks the splitter that cuts a bare audio stream into timed samples, first with a made-up
 * format, then with real ones that ffmpeg encodes. ElementaryStreamSplitter has its reader open on
 * the source and then asks it for a frame at a time. Made-up frames of ten bytes and one second
 * keep the sums simple: frame 2 starts 20 bytes in and lasts from 2 to 3 seconds.
 */
#include <gtest/gtest.h>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "containers/elementary/aac_splitter.h"
#include "containers/elementary/ac3_demuxer.h"
#include "containers/elementary/dts_splitter.h"
#include "containers/elementary/elementary_stream_splitter.h"
#include "containers/elementary/mpa_demuxer.h"
#include "support/damage.h"
#include "support/fallible_stream.h"
#include "support/judge.h"

namespace kovix::codecs {
namespace {

using support::Bytes;
using support::FallibleStream;

/// Frames of ten bytes and one second.
class TenByteReader final : public ElementaryStreamReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        // Peeking leaves the frame in place for readFrame. Fewer than ten bytes give null, which
        // the splitter reports as InvalidStream.
        return source.peek(10).size() == 10 ? create_generic_stream_info() : nullptr;
    }
    int readFrame(StreamReader& source, MediaSample& sample) override {
        ++frames_;
        // The times come from the counter alone: the first frame runs from 0 to 1. After a seek
        // back they are right only if the count starts again with the first frame.
        return takeFrame(source, 10, frames_ - 1, frames_, sample);
    }

private:
    int frames_ = 0;
};

Ref<Demuxer> create_test_splitter() {
    return make_ref<ElementaryStreamSplitter<TenByteReader>>("test");
}

TEST(ElementaryStreamSplitter, SeekDeliversTheFrameThatReachesTheTarget) {
    FallibleStream stream(support::counting_bytes(58));
    // Opening at byte 3 leaves 55 of the 58 bytes: five frames, which make the duration of 5, and
    // a rest of five bytes that is no frame.
    stream.seek(3);
    const Ref<Demuxer> splitter = create_test_splitter();
    ASSERT_TRUE(splitter->open(&stream, nullptr));
    EXPECT_EQ(splitter->splitterInfo()->streams.at(0).streamInfo->duration(), 5);

    const Ref<MediaSample> sample = create_media_sample();
    // 2.5 falls within frame 2, so delivery starts there and not at 3. The seek to 0 then has to
    // work after the end was reached.
    for (const double target : {2.5, 0.0}) {
        ASSERT_TRUE(splitter->seek(target));
        for (int frame = static_cast<int>(target); frame < 5; ++frame) {
            ASSERT_TRUE(splitter->pull(sample.get(), 0));
            EXPECT_EQ(sample->startTime(), frame);
            EXPECT_EQ(bytes_of(sample.get())[0], 3 + 10 * frame);
        }
        EXPECT_FALSE(splitter->pull(sample.get(), 0));
        EXPECT_EQ(splitter->errorInfo()->code(), CodecError::EndOfStream);
    }
    EXPECT_FALSE(splitter->seek(6));
    EXPECT_FALSE(splitter->pull(sample.get(), Demuxer::kAnyStream));
    EXPECT_EQ(splitter->errorInfo()->code(), CodecError::InvalidParams);
}

TEST(ElementaryStreamSplitter, TellsAFailingStreamFromAnUnfitOne) {
    FallibleStream too_short(Bytes(5)), failing(Bytes(100));
    // The failure lies in the sixth frame, behind five whole ones, so open has to read well past
    // the first frame to meet it.
    failing.fail_at = 55;
    for (const auto& [stream, code] :
         {std::pair{&too_short, CodecError::InvalidStream}, {&failing, CodecError::StreamRead}}) {
        const Ref<Demuxer> splitter = create_test_splitter();
        EXPECT_FALSE(splitter->open(stream, nullptr));
        EXPECT_EQ(splitter->errorInfo()->code(), code);
    }
}

// A stream that can't seek, as a pipe, is read once from where it stands: its frames are those of the file, its
// duration is not known, and a seek is refused as one that the stream can't do.
TEST(ElementaryStreamSplitter, ReadsAStreamThatCantSeekOnceWithoutADuration) {
    FallibleStream pipe(support::counting_bytes(58));
    pipe.seekable = false;
    const Ref<Demuxer> splitter = create_test_splitter();
    ASSERT_TRUE(splitter->open(&pipe, nullptr));
    EXPECT_EQ(splitter->splitterInfo()->streams.at(0).streamInfo->duration(), kNoTime);
    const Ref<MediaSample> sample = create_media_sample();
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(splitter->pull(sample.get(), 0));
        EXPECT_EQ(sample->startTime(), frame);
        // The first frame starts with byte 0: what open looked at must still be delivered, as a
        // pipe can't be read again.
        EXPECT_EQ(bytes_of(sample.get())[0], 10 * frame);
    }
    EXPECT_FALSE(splitter->pull(sample.get(), 0));
    EXPECT_EQ(splitter->errorInfo()->code(), CodecError::EndOfStream);
    EXPECT_FALSE(splitter->seek(1));
    EXPECT_EQ(splitter->errorInfo()->code(), CodecError::Unsupported);
    EXPECT_EQ(toUtf8(splitter->errorInfo()->hint()), kInputMustSeek);
}

TEST(AacSplitter, DescribesAndDeliversEveryFrame) {
    const struct {
        const char* options;
        int channels;
        int layout;
    } cases[] = {{"-ac 2", 2, 0x3}, {"-ac 2 -aac_pce 1", 2, 0x3}, {"-af aformat=channel_layouts=5.0", 5, 0x37}};
    // The second case has ffmpeg state the layout in a program_config_element, so the channels
    // can't come from the ADTS header's channel configuration alone.
    for (const auto& [options, channels, layout] : cases) {
        FallibleStream stream(
            support::ffmpeg(std::string("-f lavfi -i sine=r=32000:d=0.32 -c:a aac -f adts ") + options + " -"));
        const Ref<Demuxer> splitter = create_aac_splitter();
        ASSERT_TRUE(splitter->open(&stream, nullptr));
        const AudioStreamInfo& info = *as_audio(splitter->splitterInfo()->streams.at(0).streamInfo.get());
        EXPECT_EQ(info.channels(), channels);
        EXPECT_EQ(info.channelLayout(), layout);
        // A frame holds 1024 samples, 0.032 s at 32 kHz. The 0.32 s of sound fill ten, and the
        // encoder's delay adds the eleventh.
        EXPECT_DOUBLE_EQ(info.duration(), 11 * 0.032);
        EXPECT_NEAR(info.bitrate(), 8 * stream.bytes.size() / info.duration(), 1);

        Bytes delivered;
        const Ref<MediaSample> sample = create_media_sample();
        for (int frame = 0; splitter->pull(sample.get(), 0); ++frame) {
            EXPECT_DOUBLE_EQ(sample->startTime(), frame * 0.032);
            delivered.insert(delivered.end(), bytes_of(sample.get()).begin(), bytes_of(sample.get()).end());
        }
        // Joined, the samples give back the whole stream, so they keep their ADTS headers and no
        // byte between them is lost.
        EXPECT_EQ(delivered, stream.bytes);

        for (const Bytes& copy : support::damaged_copies(stream.bytes, 100)) {
            FallibleStream damaged(copy);
            const Ref<Demuxer> other = create_aac_splitter();
            const bool opened = other->open(&damaged, nullptr);
            // Damage may or may not stop the open, but the two answers must agree: success without
            // an error, or failure with one.
            EXPECT_NE(opened, other->errorInfo()->failed());
        }
    }
}

// A stream is taken for one of these formats only where its first frame is whole.
TEST(AudioFrameReaders, OpenOnlyWhereTheFirstFrameIsWhole) {
    const struct {
        Ref<Demuxer> (*create)();
        const char* judge;
    } cases[] = {
        {create_aac_splitter, "-c:a aac -f adts"},
        {create_ac3_demuxer, "-c:a ac3 -f ac3"},
        {create_mpa_demuxer, "-c:a mp2 -f mp2"},
        {create_dts_splitter, "-strict -2 -c:a dca -f dts"},
    };
    for (const auto& [create, judge] : cases) {
        SCOPED_TRACE(judge);
        const Bytes bytes = support::ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -ac 2 " + std::string(judge) + " -");
        FallibleStream whole(bytes);
        const Ref<Demuxer> splitter = create();
        ASSERT_TRUE(splitter->open(&whole, nullptr));
        const Ref<MediaSample> first = create_media_sample();
        ASSERT_TRUE(splitter->pull(first.get(), 0));
        const size_t size = bytes_of(first.get()).size();
        // One byte short must be refused, and the exact size accepted though no second frame
        // follows to confirm the first.
        for (const size_t kept : {size - 1, size}) {
            FallibleStream cut(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(kept)));
            EXPECT_EQ(create()->open(&cut, nullptr), kept == size) << kept << " of " << size << " bytes";
        }
    }
}

}  // namespace
}  // namespace kovix::codecs
