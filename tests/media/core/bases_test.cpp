/*
 * Checks class identity, container probing and the order in which a muxer takes its inputs.
 * QueueingMuxer gives Muxer one SampleBuffer for each input: the Put calls fill these queues,
 * GetNextTime reads the start time at the head of one, and ChooseNextInput picks the earliest
 * head. Init has to come first, since it creates the queues.
 */
#include <gtest/gtest.h>

#include "media/core/codec.h"
#include "media/core/muxer.h"
#include "media/core/sample_buffer.h"
#include "media/core/splitter.h"
#include "support/memory_io.h"

namespace kvx {
namespace {

using namespace std::string_view_literals;

TEST(ClassIdentity, DownCastsOnlyToAnObjectsOwnClasses) {
    VideoDecoderParams params;
    BaseCodecParams* const base = &params;
    EXPECT_EQ(VideoDecoderParams::DynamicCast(base), &params);
    EXPECT_EQ(VideoEncoderParams::DynamicCast(base), nullptr);
    // The same text from another function: MatchesClassFunction compares the function itself and
    // says no, MatchesClassName compares the text and says yes.
    const ClassNameFunction foreign = [] { return "BaseCodecParams"; };
    EXPECT_FALSE(params.MatchesClassFunction(foreign));
    EXPECT_TRUE(params.MatchesClassName(foreign));
    EXPECT_FALSE(params.MatchesClassName([] { return "Video"; }));
}

TEST(Splitter, TheProbeTellsContainersByTheirFirstBytes) {
    // The sv suffix keeps the zero bytes; a view made from a plain literal would end at the first
    // one.
    const std::pair<std::string_view, SystemStreamType> cases[] = {
        {"RIFF....AVI "sv, SystemStreamType::kAvi},
        {"....ftypisom"sv, SystemStreamType::kMp4},
        {"\0\0\1\x0F........"sv, SystemStreamType::kVc1},
        {"\0\0\1\xB0\1\0\0\1\xB5..."sv, SystemStreamType::kMpeg},
        {"RIFF"sv, SystemStreamType::kUndefined}};
    for (const auto& [text, type] : cases) {
        support::MemoryReader reader({text.begin(), text.end()});
        EXPECT_EQ(probe_system_stream_type(reader), type) << text;
    }
}

class QueueingMuxer : public Muxer {
public:
    using Muxer::ChooseNextInput;

    Status Init(MuxerParams* params) override {
        KVX_TRY(SetParams(params));
        for (size_t input = 0; input < receivers_.size(); ++input) {
            receivers_[input] = std::make_unique<SampleBuffer>();
            KVX_TRY(receivers_[input]->Init(&params_.inputs[input].buffer));
        }
        return Status::kOk;
    }
    Status Flush() override { return Status::kOk; }
    Status GetNextTime(int input, double& time) override {
        MediaData unit;
        // The unit is looked at and not unlocked, so it stays queued. An empty queue's
        // kNeedMoreInput is passed on by KVX_TRY.
        KVX_TRY(MediaBuffer::DynamicCast(receivers_[input].get())->LockOutput(&unit));
        time = unit.StartTime();
        return Status::kOk;
    }
};

TEST(Muxer, ChoosesTheEarliestUnitOnceEveryInputHasOne) {
    QueueingMuxer muxer;
    EXPECT_EQ(muxer.PutEndOfStream(0), Status::kNotInitialized);
    MuxerParams params;
    params.inputs = {{AudioStreamRecord{}}, {VideoStreamRecord{}}};
    ASSERT_EQ(muxer.Init(&params), Status::kOk);

    const support::Bytes bytes(100'000);
    MediaData unit(bytes);
    unit.SetTimeStamps(1);
    // Too large for the audio queue but not for the video queue. The refused unit must leave
    // nothing behind, or the first choice below would find both inputs filled.
    EXPECT_EQ(muxer.PutAudioData(&unit), Status::kBufferTooSmall);
    EXPECT_EQ(muxer.PutVideoData(&unit, 1), Status::kOutOfRange);
    ASSERT_EQ(muxer.PutVideoData(&unit), Status::kOk);
    int input = -1;
    double time = 0;
    // The video unit at 1 can't be chosen yet, because the empty audio input might still bring an
    // earlier one.
    EXPECT_EQ(muxer.ChooseNextInput(input, time, false), Status::kNeedMoreInput);
    unit.SetDataSize(10);
    unit.SetTimeStamps(2);
    ASSERT_EQ(muxer.PutAudioData(&unit), Status::kOk);
    ASSERT_EQ(muxer.ChooseNextInput(input, time, false), Status::kOk);
    EXPECT_EQ(input, 1);
    EXPECT_EQ(time, 1);
}

}  // namespace
}  // namespace kvx
