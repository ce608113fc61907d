/*
 * Checks events, threads and the count of usable processors with real threads. Waits of a few
 * milliseconds show that a signal is absent, while waits without a limit and joins carry the order
 * of steps.
 */
#include "base/threading.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/exception.h"
#include "base/processors.h"

namespace kovix::threading {
namespace {

TEST(Event, KeepsOneSignalOrStaysSetByItsMode) {
    EventWaitHandle automatic(true, EventResetMode::AutoReset);
    // The event is already set and keeps no count, so this second signal is lost.
    automatic.set();
    EXPECT_TRUE(automatic.waitOneFor(0));
    EXPECT_FALSE(automatic.waitOneFor(1));

    EventWaitHandle manual(false, EventResetMode::ManualReset);
    Thread waiter([&] { manual.waitOne(); });
    waiter.start();
    // The waiter gets through whether this comes before or after its wait, as a manual event stays
    // set.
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
        // A signal that let both threads through could show here in the second round.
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
    // A thread must be joined before it starts again, even if its body has already ended.
    EXPECT_THROW(thread.start(), ThreadStateException);
    thread.join();
    thread.start();
    thread.join();
    EXPECT_EQ(runs, 2);
}

TEST(Processors, AreThoseOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_LE(usable_processor_count(), CPU_COUNT(&all));

    // A thread of its own, so that the mask of the others stays.
    std::vector<int> counts;
    Thread narrowed([&] {
        for (int wanted = 1; wanted <= std::min(3, CPU_COUNT(&all)); ++wanted) {
            cpu_set_t some;
            CPU_ZERO(&some);
            // Takes the lowest allowed CPUs; wanted never exceeds their number, so the loop ends.
            for (int cpu = 0; CPU_COUNT(&some) < wanted; ++cpu) {
                if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some);
            }
            if (sched_setaffinity(0, sizeof some, &some) == 0) counts.push_back(usable_processor_count());
        }
    });
    narrowed.start();
    narrowed.join();
    // With no counts the loop below would pass without checking anything.
    ASSERT_FALSE(counts.empty());
    // A CPU quota may allow fewer.
    for (size_t index = 0; index < counts.size(); ++index)
        EXPECT_EQ(counts[index], std::min(static_cast<int>(index) + 1, usable_processor_count()));
}

}  // namespace
}  // namespace kovix::threading
