/*
 * Exercises SampleBuffer as a ring between one producer and one consumer. LockInput lends space,
 * UnlockInput commits what was filled, LockOutput shows the oldest sample, and UnlockOutput gives
 * back the part that AdvanceData consumed. The helper put runs the input half with its number as
 * both byte value and start time, so that a reader can check order and content.
 */
#include "media/core/sample_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/core/system.h"

namespace kvx {
namespace {

class SampleBufferTest : public testing::Test {
protected:
    static constexpr size_t kUnitSize = 1000;

    void SetUp() override {
        MediaBufferParams params;
        params.input_unit_size = kUnitSize;
        params.unit_count = 1;
        ASSERT_EQ(buffer_.Init(&params), Status::kOk);
    }

    // An Append that doesn't fit returns before UnlockInput, so nothing is committed and the same
    // put can be tried again.
    Status put(size_t size, int number) {
        MediaData in;
        KVX_TRY(buffer_.LockInput(&in));
        KVX_TRY(in.Append(std::vector<uint8_t>(size, number)));
        in.SetTimeStamps(number);
        return buffer_.UnlockInput(&in);
    }

    SampleBuffer buffer_;
};

TEST_F(SampleBufferTest, AllThatIsLentCanBeCommitted) {
    MediaData in;
    ASSERT_EQ(buffer_.LockInput(&in), Status::kOk);
    EXPECT_EQ(in.BufferSize(), 3216u - 72);
    EXPECT_EQ(put(in.BufferSize(), 0), Status::kOk);
    EXPECT_EQ(put(1, 0), Status::kBufferTooSmall);
}

TEST_F(SampleBufferTest, DeliversTheRestOfASampleAndThenTheEnd) {
    MediaData in, out;
    EXPECT_EQ(buffer_.LockOutput(&out), Status::kNeedMoreInput);
    ASSERT_EQ(put(10, 0), Status::kOk);
    buffer_.LockInput(&in);
    EXPECT_EQ(in.BufferSize(), 3216u - 80 - 72);
    // The call reports the missing unit but still records the end, which LockOutput delivers once
    // the sample is used up.
    EXPECT_EQ(buffer_.UnlockInput(nullptr, Status::kEndOfStream), Status::kNullPointer);
    for (const auto& [size, consumed] : {std::pair{10u, 4}, {6u, 6}}) {
        ASSERT_EQ(buffer_.LockOutput(&out), Status::kOk);
        EXPECT_EQ(out.DataSize(), size);
        out.AdvanceData(consumed);
        EXPECT_EQ(buffer_.UnlockOutput(&out), Status::kOk);
    }
    EXPECT_EQ(buffer_.LockOutput(&out), Status::kEndOfStream);
}

TEST_F(SampleBufferTest, TwoThreadsPassRandomSizesAcrossManyWraps) {
    constexpr int kCount = 20000;
    // An automatic event keeps a signal that comes between a failed try and the Wait, so no
    // wake-up is lost.
    Event filled(Event::Mode::kAutomatic), drained(Event::Mode::kAutomatic);
    const std::jthread producer([&] {
        std::minstd_rand random;
        for (int number = 0; number < kCount; ++number) {
            const size_t size = random() % (kUnitSize + 1);
            while (put(size, number) == Status::kBufferTooSmall) drained.Wait();
            filled.Signal();
        }
    });

    // Seeded like the producer's generator, so the same sizes come out again. The producer draws
    // once per number, outside its retry loop, to keep the two in step.
    std::minstd_rand random;
    for (int number = 0; number < kCount; ++number) {
        MediaData out;
        while (buffer_.LockOutput(&out) == Status::kNeedMoreInput) filled.Wait();
        EXPECT_EQ(out.StartTime(), number);
        EXPECT_EQ(size_t(std::ranges::count(out.Data(), uint8_t(number))), random() % (kUnitSize + 1));
        out.AdvanceData(out.DataSize());
        buffer_.UnlockOutput(&out);
        drained.Signal();
    }
}

}  // namespace
}  // namespace kvx
