// Events, mutexes, threads and clocks of the media-class layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "media/core/status.h"

namespace kvx {

/// Recursive, and valid from construction. Hold it through `std::lock_guard`.
using Mutex = std::recursive_mutex;

/// A flag that threads wait for.
class Event {
public:
    enum class Mode {
        kAutomatic,  ///< A signal releases one waiter, who clears it.
        kManual,     ///< A signal releases all waiters until `Reset`.
    };

    Event() = default;
    explicit Event(Mode mode, bool initially_set = false) { Init(mode, initially_set); }
    /// Releases all waiters and returns when they have left.
    ~Event();

    /// Until this is called, every other operation gives `kNotInitialized`. Releases earlier waiters like `~Event`.
    Status Init(Mode mode, bool initially_set);
    Status Signal();
    Status Reset();
    Status Wait();
    /// `kTimeout` when no signal came; a time-out of 0 only tests.
    Status Wait(std::chrono::milliseconds timeout);

private:
    Status await(const std::chrono::milliseconds* timeout);
    void release_waiters(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::kAutomatic;
    bool initialized_ = false;
    bool set_ = false;
    int waiters_ = 0;
};

/// A thread that any number of others may wait for, and that is joined on destruction.
class Thread {
public:
    enum class Priority { kHighest, kHigh, kNormal, kLow, kLowest };

    ~Thread() { Wait(); }

    /// `kFailed` when the system has no thread to give. `body` must not throw.
    Status Create(std::function<void()> body);
    void Wait();
    bool IsRunning();
    Status SetPriority(Priority priority);

private:
    std::mutex mutex_;  ///< Guards `thread_`.
    Event finished_{Event::Mode::kManual, true};
    std::thread thread_;
};

/// The processors that the process may use: what codecs size their thread pools by.
int sys_cpu_count();
int sys_cpu_count_online();
int64_t sys_memory_size_mb();
/// Microseconds since 1970.
int64_t sys_time_us();
/// Sleeps; for 0, only gives up the processor.
void sys_yield(int milliseconds);

}  // namespace kvx
