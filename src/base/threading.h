// A thread that can be run again, and an event to wait for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kovix::threading {

enum class EventResetMode {
    AutoReset,    ///< Each `set` releases one wait, present or future. Signals that nobody waits for do not add up.
    ManualReset,  ///< `set` releases every wait until `reset`.
};

class EventWaitHandle {
public:
    static constexpr int kForever = -1;

    EventWaitHandle(bool signalled, EventResetMode mode) : mode_(mode), signalled_(signalled) {}

    void set();
    void reset();
    /// False if the time ran out.
    bool waitOneFor(int milliseconds);
    void waitOne() { waitOneFor(kForever); }

private:
    const EventResetMode mode_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool signalled_;
    int waiters_ = 0;
    int releases_ = 0;         ///< Automatic mode: signals given to waiters that have not woken yet.
    uint64_t generation_ = 0;  ///< Manual mode: counts the signals, so that a quick `reset` loses no waiter.
};

/// Runs a callable, which must not throw. Starting or joining out of turn throws `ThreadStateException`.
class Thread {
public:
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {}
    /// A thread that was not joined runs on, with its own copy of the callable.
    ~Thread();

    void start();
    void join();

private:
    std::function<void()> body_;
    std::thread thread_;
};

void sleep_ms(int milliseconds);

}  // namespace kovix::threading
