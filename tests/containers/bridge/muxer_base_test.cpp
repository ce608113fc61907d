/*
 * Checks how the muxer bridge finishes a file and reports failed writes. Opening it leads to Init,
 * a push to PutData, the end of an input to PutEndOfStream, and the end of the last input, or
 * close, to Flush. The fake muxer answers kOk whatever the writer says, so noticing a failure is
 * left to the bridge.
 */
#include <gtest/gtest.h>

#include "api/media_sample.h"
#include "containers/bridge/kvx_muxer_base.h"
#include "support/fallible_stream.h"

namespace kovix::codecs {
namespace {

using kvx::Status;
using support::Bytes;

/// Writes a count, the units and a trailer, then mends the count. It never looks at what the writer answers.
class CarelessMuxer final : public kvx::Muxer {
public:
    Status Init(kvx::MuxerParams* params) override {
        params_ = *params;
        // Byte 0 holds the place of the count until Flush knows it.
        return write(Bytes{0});
    }
    Status PutData(kvx::MediaData* in, int) override {
        ++count_;
        return write(in->Data());
    }
    Status PutEndOfStream(int) override { return write(Bytes{'e'}); }
    Status Flush() override {
        params_.writer->Rewind();
        write(Bytes{count_});
        // Back behind the last byte: from where the count was written, the '!' would land on byte
        // 1, over the first unit.
        params_.writer->SetPosition(0, kvx::DataWriter::Origin::kEnd);
        return write(Bytes{'!'});
    }
    Status GetNextTime(int, double&) override { return Status::kEndOfStream; }

private:
    Status write(kvx::ByteSpan bytes) {
        params_.writer->PutData(bytes);
        return Status::kOk;
    }

    uint8_t count_ = 0;
};

struct CarelessMuxerAdapter final : KvxMuxerBase {
    CarelessMuxerAdapter() : KvxMuxerBase("careless") {}
    std::unique_ptr<kvx::Muxer> createMuxer() override { return std::make_unique<CarelessMuxer>(); }
};

class KvxMuxer : public testing::Test {
protected:
    KvxMuxer() {
        muxer_.inputs()->add(create_audio_stream_info().get());
        muxer_.inputs()->add(create_video_stream_info().get());
    }

    bool start(support::FallibleStream& stream) {
        assign_data(*sample_, Bytes{'a', 'b'});
        return muxer_.open(&stream, nullptr, nullptr) && muxer_.push(sample_.get(), 1);
    }
    int reason(bool succeeded) const { return succeeded ? 0 : muxer_.errorInfo()->code(); }

    // The count of one pushed sample, its two bytes, an 'e' for each of the two inputs, and the
    // mark that Flush adds. A second Flush would show as another '!'.
    const Bytes complete_ = {1, 'a', 'b', 'e', 'e', '!'};
    support::FallibleStream stream_;
    CarelessMuxerAdapter muxer_;
    Ref<MediaSample> sample_ = create_media_sample();
};

TEST_F(KvxMuxer, FinishesOnceWhenTheLastInputEnds) {
    ASSERT_TRUE(start(stream_));
    // Input 0 ends twice but may add one 'e' only.
    for (const int input : {0, 0, 1}) EXPECT_TRUE(muxer_.endOfInput(input));
    EXPECT_EQ(stream_.bytes, complete_);
    EXPECT_TRUE(muxer_.endOfInput(1));
    EXPECT_EQ(reason(muxer_.push(sample_.get(), 1)), CodecError::InvalidOperation);
    muxer_.close();
    EXPECT_EQ(stream_.bytes, complete_);
}

TEST_F(KvxMuxer, EveryFailedWriteIsReportedByTheEndOrByClose) {
    // The file has six bytes, so a failure at 6 touches none of them and success is expected
    // there.
    for (int fail_at = 0; fail_at <= std::ssize(complete_); ++fail_at) {
        const int expected = fail_at < std::ssize(complete_) ? CodecError::StreamWrite : CodecError::Success;
        for (const bool ends_inputs : {true, false}) {
            support::FallibleStream stream;
            stream.fail_at = fail_at;
            // Holds even where byte 0 can't be written: the failure comes out later, at the end or
            // on close. The same muxer_ is opened again in each round, so an old error must not
            // outlast a new open.
            ASSERT_TRUE(start(stream));
            if (ends_inputs) {
                EXPECT_EQ(reason(muxer_.endOfInput(0) && muxer_.endOfInput(1)), expected) << fail_at;
            }
            muxer_.close();
            EXPECT_EQ(muxer_.errorInfo()->code(), expected) << fail_at;
            EXPECT_EQ(stream.bytes == complete_, expected == CodecError::Success);
        }
    }
}

TEST_F(KvxMuxer, RefusesMissingStreamsSamplesAndInputs) {
    EXPECT_EQ(reason(muxer_.push(sample_.get(), 0)), CodecError::NotInitialized);
    EXPECT_EQ(reason(muxer_.open(nullptr, nullptr, nullptr)), CodecError::InvalidParams);
    ASSERT_TRUE(start(stream_));
    EXPECT_EQ(reason(muxer_.push(nullptr, 0)), CodecError::InvalidParams);
    EXPECT_EQ(reason(muxer_.endOfInput(2)), CodecError::InvalidParams);
    muxer_.inputs()->add(create_generic_stream_info().get());
    EXPECT_EQ(reason(start(stream_)), CodecError::InvalidParams);
    muxer_.inputs()->clear();
    EXPECT_EQ(reason(muxer_.open(&stream_, nullptr, nullptr)), CodecError::InvalidParams);
    // The refused opens leave the muxer closed, though the first start had opened it.
    EXPECT_FALSE(muxer_.isOpen());
}

}  // namespace
}  // namespace kovix::codecs
