/*
 * Drives the bridge from a kvx::Splitter to the Demuxer interface with a small fake splitter, and
 * tests the two readers that feed splitters. Opening the demuxer gives the splitter a reader over
 * the test's stream; a pull then leads to LockNextData, which reads four bytes and derives their
 * times from the reader's position. The fake reports a failed read as the end of the stream, so
 * telling the two apart is left to the bridge.
 */
#include <gtest/gtest.h>

#include <thread>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "containers/bridge/kvx_demuxer_base.h"
#include "containers/bridge/kvx_push_reader.h"
#include "support/fallible_stream.h"

namespace kovix::codecs {
namespace {

using kvx::Status;
using support::Bytes;
using support::counting_bytes;
using support::FallibleStream;

/// Reads an MPEG-2 video track of four-byte units, one a second, and takes any trouble for the end of the file.
class CarelessSplitter final : public kvx::Splitter {
public:
    // Peeking leaves the position at 0, so the first unit is still there for LockNextData. A
    // stream of under four bytes and a failed read both end as kInvalidStream here.
    Status Init(kvx::SplitterParams* params) override {
        reader_ = params->reader;
        video_.SetType(kvx::TrackType::kMpeg2Video);
        video_.video()->width = 720;
        video_.video()->height = 576;
        video_.header = {1, 2};
        info_.system_type = kvx::SystemStreamType::kMpeg2TransportTimed;
        // The list points at members, so it holds good as long as this splitter lives. The second
        // track keeps its default type and has to come out as Unknown.
        info_.tracks = {&video_, &unknown_};
        return reader_->PeekExactly(unit_) == Status::kOk ? Status::kOk : Status::kInvalidStream;
    }
    Status GetInfo(kvx::SplitterInfo** info) override {
        *info = &info_;
        return Status::kOk;
    }
    Status LockNextData(kvx::MediaData* out, uint32_t) override {
        // Taken before the read moves the position: the unit at byte 8 starts at 8 / 4 = 2
        // seconds.
        const double time = static_cast<double>(reader_->GetPosition()) / 4;
        if (reader_->ReadExactly(unit_) != Status::kOk) return Status::kEndOfStream;
        out->ShareFrom(kvx::MediaData(kvx::ByteSpan(unit_)));
        return out->SetTimeStamps(time, time - 0.25);
    }
    // The cast drops the fraction before the multiplication, so 2.7 leads to byte 8, the start of
    // a unit, and not to byte 10.
    Status SeekTime(double seconds) override { return reader_->MoveToPosition(4 * static_cast<uint64_t>(seconds)); }
    Status Run() override { return Status::kOk; }
    Status Stop() override { return Status::kOk; }
    Status Close() override { return Status::kOk; }

private:
    kvx::TrackInfo video_;
    kvx::TrackInfo unknown_;
    Bytes unit_ = Bytes(4);
};

struct CarelessDemuxer final : KvxDemuxerBase {
    CarelessDemuxer() : KvxDemuxerBase("careless") {}
    std::unique_ptr<kvx::Splitter> createSplitter() override { return std::make_unique<CarelessSplitter>(); }
};

// Twelve bytes make three units, so the seek to 2 lands on the last one and the second pull meets
// the end.
TEST(KvxDemuxer, DescribesSeeksAndPulls) {
    FallibleStream stream(counting_bytes(12));
    CarelessDemuxer demuxer;
    ASSERT_TRUE(demuxer.open(&stream, nullptr));
    const SplitterInfo& info = *demuxer.splitterInfo();
    EXPECT_EQ(std::pair(info.containerType, info.containerSubType),
              std::pair(StreamType::MpegTs, StreamSubType::MpegTsBdav));
    const VideoStreamInfo& video = *as_video(info.streams[0].streamInfo.get());
    EXPECT_EQ(std::pair(video.displayRatioWidth(), video.displayRatioHeight()), std::pair(5, 4));
    EXPECT_EQ(info.streams[0].decoderConfig->dataSize(), 2);

    const auto sample = create_media_sample();
    ASSERT_TRUE(demuxer.seek(2));
    ASSERT_TRUE(demuxer.pull(sample.get(), 0));
    EXPECT_TRUE(std::ranges::equal(bytes_of(sample.get()), Bytes{8, 9, 10, 11}));
    EXPECT_EQ(std::tuple(sample->startTime(), sample->endTime(), decode_delay(*sample)), std::tuple(2, kNoTime, 0.25));

    EXPECT_FALSE(demuxer.pull(sample.get(), 0));
    const ErrorInfoImpl error = ErrorInfoImpl::initFromDemuxer(demuxer, 1);
    EXPECT_TRUE(error.isCodecError(CodecError::EndOfStream));
    EXPECT_EQ(toUtf8(error.hint()), "careless\nstreams:2\nstream { Unknown, type: Unknown, subtype: Unknown };");
}

TEST(KvxDemuxer, EveryRefusalHasAReason) {
    FallibleStream stream(counting_bytes(12));
    stream.seekable = false;
    CarelessDemuxer demuxer;
    const auto reason = [&](bool succeeded) { return succeeded ? 0 : demuxer.errorInfo()->code(); };
    EXPECT_EQ(reason(demuxer.seek(0)), CodecError::NotInitialized);
    ASSERT_TRUE(demuxer.open(&stream, nullptr));
    EXPECT_EQ(reason(demuxer.seek(0)), CodecError::StreamSeek);
    EXPECT_EQ(reason(demuxer.enableStream(2, false)), CodecError::InvalidParams);
    EXPECT_EQ(reason(demuxer.enableStream(1, false)), CodecError::NotImplemented);
    EXPECT_EQ(reason(demuxer.pull(create_media_sample().get(), 2)), CodecError::InvalidParams);
}

TEST(KvxDemuxer, FailedReadIsNeverTakenForTheEnd) {
    // At 12 all the content lies in front of the failure, and even then the answer must be
    // StreamRead, not EndOfStream.
    for (int fail_at = 0; fail_at <= 12; ++fail_at) {
        FallibleStream stream(counting_bytes(12));
        stream.fail_at = fail_at;
        CarelessDemuxer demuxer;
        const auto sample = create_media_sample();
        for (bool going = demuxer.open(&stream, nullptr); going;) going = demuxer.pull(sample.get(), 0);
        EXPECT_TRUE(demuxer.errorInfo()->isCodecError(CodecError::StreamRead)) << fail_at;
    }
}

TEST(KvxStreamReader, PeeksAndMovesWithOrWithoutSeeking) {
    for (const bool seekable : {true, false}) {
        FallibleStream stream(counting_bytes(1'500'000));
        stream.seekable = seekable;
        KvxStreamReader reader(stream);
        Bytes bytes(2);
        for (const size_t offset : {10, 500'000}) {
            ASSERT_EQ(reader.PeekExactly(bytes, offset), Status::kOk);
            EXPECT_EQ(bytes[0], stream.bytes[offset]);
            EXPECT_EQ(reader.GetPosition(), 0u);
        }
        // Without seeking, a peek has to keep the bytes it passes over, which the reader does for
        // 500,000 but refuses for 1,400,000. The refusal must leave it fit for the moves below.
        EXPECT_EQ(reader.PeekExactly(bytes, 1'400'000), seekable ? Status::kOk : Status::kFailed);
        ASSERT_EQ(reader.MovePosition(1'000'000), Status::kOk);
        ASSERT_EQ(reader.MoveToPosition(1'499'999), Status::kOk);
        // One byte is left for a buffer of two: the status tells of the end, and count of the byte
        // that did arrive.
        size_t count = 0;
        EXPECT_EQ(reader.ReadData(bytes, count), Status::kEndOfStream);
        EXPECT_EQ(std::pair(count, bytes[0]), std::pair(size_t{1}, stream.bytes.back()));
        // The argument is a fraction of the size: 0.5 of 1,500,000 is 750,000. A refused move
        // leaves the position at the end.
        EXPECT_EQ(reader.SetPosition(0.5), seekable ? Status::kOk : Status::kFailed);
        EXPECT_EQ(reader.GetPosition(), seekable ? 750'000u : 1'500'000u);
    }
}

TEST(KvxStreamReader, AsksTheStreamForItsSizeOnlyWhereAReadComesShort) {
    // A file answers its size with a system call, which every read of a sample would otherwise make.
    struct SizeCounting final : FallibleStream {
        using FallibleStream::FallibleStream;
        int64_t size() const override {
            ++sizes;
            return FallibleStream::size();
        }
        mutable int sizes = 0;
    };
    SizeCounting stream(counting_bytes(4000));
    CarelessDemuxer demuxer;
    const auto sample = create_media_sample();
    int pulls = 0;
    for (bool going = demuxer.open(&stream, nullptr); going; ++pulls) going = demuxer.pull(sample.get(), 0);
    // 4,000 bytes hold 1,000 units, and the pull that meets the end counts too. Without this
    // check, a failed open would satisfy the next one with hardly a read.
    EXPECT_GE(pulls, 1000);
    EXPECT_LT(stream.sizes, 10);
}

TEST(KvxPushReader, WaitsForBytesUntilTheInputEnds) {
    KvxPushReader reader;
    // Declared after the reader, so the thread is joined before the reader is destroyed.
    const std::jthread feeder([&] {
        for (const uint8_t byte : counting_bytes(5)) reader.append(Bytes{byte});
        reader.endInput();
    });
    Bytes bytes(3);
    EXPECT_EQ(reader.PeekExactly(bytes, 2), Status::kOk);
    EXPECT_EQ(bytes, (Bytes{2, 3, 4}));
    EXPECT_EQ(reader.ReadExactly(bytes), Status::kOk);
    // Two bytes are left for three: they fill the front, the last place keeps its 2 from the read
    // before, and the position still advances to 5.
    EXPECT_EQ(reader.ReadExactly(bytes), Status::kEndOfStream);
    EXPECT_EQ(bytes, (Bytes{3, 4, 2}));
    EXPECT_EQ(reader.GetPosition(), 5u);
}

}  // namespace
}  // namespace kovix::codecs
