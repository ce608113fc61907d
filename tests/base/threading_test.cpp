#include "base/threading.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/exception.h"

namespace kovix::threading {
namespace {

TEST(Event, KeepsOneSignalOrStaysSetByItsMode) {
    EventWaitHandle automatic(true, EventResetMode::AutoReset);
    automatic.set();
    EXPECT_TRUE(automatic.waitOneFor(0));
    EXPECT_FALSE(automatic.waitOneFor(1));

    EventWaitHandle manual(false, EventResetMode::ManualReset);
    Thread waiter([&] { manual.waitOne(); });
    waiter.start();
    manual.set();
    waiter.join();
    EXPECT_TRUE(manual.waitOneFor(0));
    manual.reset();
    EXPECT_FALSE(manual.waitOneFor(0));
}

TEST(Event, ReleasesOneWaiterForEachSignal) {
    EventWaitHandle go(false, EventResetMode::AutoReset);
    EventWaitHandle passed(false, EventResetMode::AutoReset);
    const auto pass = [&] {
        go.waitOne();
        passed.set();
    };
    Thread first(pass);
    Thread second(pass);
    first.start();
    second.start();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(passed.waitOneFor(10));
        go.set();
        passed.waitOne();
    }
    first.join();
    second.join();
}

TEST(Thread, RunsAgainAfterJoinAndRefusesCallsOutOfTurn) {
    std::atomic<int> runs = 0;
    Thread thread([&] { ++runs; });
    EXPECT_THROW(thread.join(), ThreadStateException);
    thread.start();
    EXPECT_THROW(thread.start(), ThreadStateException);
    thread.join();
    thread.start();
    thread.join();
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace kovix::threading
