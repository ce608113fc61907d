#include "media/video/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/allocation_limit.h"

namespace kvx {
namespace {

class WorkersTest : public testing::TestWithParam<int> {};

TEST_P(WorkersTest, ParallelLoopRunsEachIndexOnce) {
    Workers workers(GetParam());
    struct Range {
        int first, end;
    };
    for (const Range range : {Range{0, 0}, Range{5, 4}, Range{3, 4}, Range{-2, 3}, Range{0, 100}}) {
        // However few threads are woken to help, the caller sees every index done.
        for (const int helpers : {INT_MAX, 1, 0}) {
            std::vector<std::atomic<int>> runs(110);
            workers.parallel_for_loop(
                range.first, range.end, [&](int index) { ++runs[index + 2]; }, helpers);
            for (int index = -2; index < 108; ++index)
                EXPECT_EQ(runs[index + 2], range.first <= index && index < range.end) << index << " " << helpers;
        }
    }
}

TEST_P(WorkersTest, ParallelLoopWakesAHelperEveryTime) {
    Workers workers(GetParam());
    if (workers.thread_count() == 1) GTEST_SKIP() << "one thread runs a loop alone";
    // Each index waits until the other has started, so a loop ends only if a second thread ran it. Between rounds the
    // threads fall asleep again, and each round must wake one of them.
    for (int round = 0; round < 200; ++round) {
        std::mutex mutex;
        std::condition_variable arrived;
        int started = 0;
        bool met = true;
        workers.parallel_for_loop(
            0, 2,
            [&](int) {
                std::unique_lock lock(mutex);
                ++started;
                arrived.notify_all();
                met &= arrived.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
            },
            round % 2 == 0 ? 1 : INT_MAX);
        ASSERT_TRUE(met) << "round " << round;
        if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_P(WorkersTest, ALoopThatRunsOutOfMemoryLeavesNothingBehind) {
    Workers workers(GetParam());
    std::vector<std::atomic<int>> runs(20);
    const std::function<void(int)> count = [&](int index) { ++runs[index]; };
    // The first loop gives the threads their work, and they fall asleep after it.
    workers.parallel_for_loop(0, 20, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // From a task, so that the frames of the loop lie deeper than those of whatever runs next on that thread.
    bool failed = false;
    workers.start([&] {
        support::allocations_left = 0;
        try {
            workers.parallel_for_loop(0, 20, count);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        support::allocations_left = -1;
    });
    workers.wait();
    // Calling helpers takes memory; a single thread runs the loop without.
    EXPECT_EQ(failed, workers.thread_count() > 1);
    workers.parallel_for_loop(0, 20, count);
    for (const std::atomic<int>& run : runs) EXPECT_EQ(run, failed ? 2 : 3);
}

TEST_P(WorkersTest, WaitOutlastsTasksThatStartTasksAndLoops) {
    Workers workers(GetParam());
    std::atomic<int> leaves = 0;
    std::atomic<int> indices = 0;
    // A binary tree of tasks, each of which also runs a loop, as many at once as there are threads.
    const std::function<void(int)> grow = [&](int depth) {
        workers.parallel_for_loop(0, 8, [&](int) { ++indices; });
        if (depth == 0) {
            ++leaves;
            return;
        }
        for (int branch = 0; branch < 2; ++branch) workers.start([&grow, depth] { grow(depth - 1); });
    };
    workers.start([&] { grow(6); });
    workers.wait();
    EXPECT_EQ(leaves, 64);
    EXPECT_EQ(indices, 8 * 127);
}

TEST_P(WorkersTest, FailuresComeOutOfTheCallThatWaits) {
    Workers workers(GetParam());
    EXPECT_THROW(workers.parallel_for_loop(0, 50,
                                           [](int index) {
                                               if (index == 17) throw std::runtime_error("loop");
                                           }),
                 std::runtime_error);

    // With one thread a task runs at once, and its failure comes out of `start`.
    std::atomic<int> finished = 0;
    const auto start_and_wait = [&] {
        for (int task = 0; task < 20; ++task)
            workers.start([&, task] {
                if (task == 7) throw std::runtime_error("task");
                ++finished;
            });
        workers.wait();
    };
    EXPECT_THROW(start_and_wait(), std::runtime_error);
    EXPECT_EQ(finished, workers.thread_count() == 1 ? 7 : 19);

    // And the workers go on.
    const int before = finished;
    workers.start([&] { ++finished; });
    workers.wait();
    EXPECT_EQ(finished, before + 1);
}

/// The threads of this process.
int threads_of_process() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

TEST(Workers, ThreadsStartOnlyAsWorkNeedsThem) {
    // A sanitizer's runtime starts a thread of its own beside the process's first.
    std::thread([] {}).join();
    const int before = threads_of_process();
    Workers workers(8, 8);
    ASSERT_EQ(workers.thread_count(), 8);
    // Opened and closed without work, as a codec that is asked what it makes.
    EXPECT_EQ(threads_of_process(), before);

    std::atomic<int> runs = 0;
    struct Case {
        int indices, helpers, most_threads;
    };
    // A loop of three indices has two helpers at most, whatever a loop before it had; seven is the most of eight.
    for (const Case& c : {Case{1, INT_MAX, 0}, Case{3, INT_MAX, 2}, Case{20, 1, 2}, Case{2, INT_MAX, 2},
                          Case{50, INT_MAX, 7}, Case{4, INT_MAX, 7}}) {
        workers.parallel_for_loop(
            0, c.indices, [&](int) { ++runs; }, c.helpers);
        EXPECT_LE(threads_of_process() - before, c.most_threads) << c.indices << " " << c.helpers;
    }
    EXPECT_EQ(runs, 1 + 3 + 20 + 2 + 50 + 4);

    // The first task starts a thread, and runs beside its caller: it sees what the caller does after `start`.
    Workers one_task(2, 2);
    std::mutex mutex;
    std::condition_variable told;
    bool given = false, seen = false;
    one_task.start([&] {
        std::unique_lock lock(mutex);
        seen = told.wait_for(lock, std::chrono::seconds(10), [&] { return given; });
    });
    {
        const std::lock_guard lock(mutex);
        given = true;
    }
    told.notify_one();
    one_task.wait();
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkersTest, testing::Values(1, 2, 4, 0));

}  // namespace
}  // namespace kvx
