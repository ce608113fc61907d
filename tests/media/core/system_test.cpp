/*
 * Checks what Event and Thread promise about waiting: who clears a signal, what a second Init does
 * to a blocked waiter, and that two threads may wait for the same worker to end.
 */
#include "media/core/system.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

using namespace std::chrono_literals;

TEST(Event, OnlyAnAutomaticOneIsClearedByItsWaiter) {
    Event event;
    EXPECT_EQ(event.Signal(), Status::kNotInitialized);
    event.Init(Event::Mode::kAutomatic, true);
    EXPECT_EQ(event.Wait(0ms), Status::kOk);
    EXPECT_EQ(event.Wait(1ms), Status::kTimeout);
    event.Init(Event::Mode::kManual, true);
    EXPECT_EQ(event.Wait(), Status::kOk);
    EXPECT_EQ(event.Wait(0ms), Status::kOk);
}

TEST(Event, InitialisingAgainReleasesAWaiter) {
    Event event(Event::Mode::kManual);
    Thread waiter;
    ASSERT_EQ(waiter.Create([&] { EXPECT_EQ(event.Wait(), Status::kOk); }), Status::kOk);
    // The waiter may not be blocked yet at the first Init, so the call is repeated until the
    // thread has ended.
    while (waiter.IsRunning()) {
        sys_yield(1);
        event.Init(Event::Mode::kManual, false);
    }
}

TEST(Thread, SeveralThreadsMayWaitForOne) {
    Event go(Event::Mode::kManual);
    // A plain bool is enough only because Wait returns after the worker has ended and its write is
    // visible.
    bool done = false;
    Thread worker;
    worker.Create([&] {
        go.Wait();
        done = true;
    });
    EXPECT_EQ(worker.SetPriority(Thread::Priority::kLow), Status::kOk);
    const auto await_worker = [&] {
        worker.Wait();
        EXPECT_TRUE(done);
    };
    const std::jthread other(await_worker);
    go.Signal();
    await_worker();
    EXPECT_FALSE(worker.IsRunning());
}

}  // namespace
}  // namespace kvx
