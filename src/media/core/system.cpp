/*
 * Gives the media layer its events, joinable threads, and queries of processors, memory and time.
 * An event keeps its state under one mutex and counts its waiters, so that it can be set up again
 * or destroyed only once they have left. A thread is built on a manual event that is set whenever
 * no body runs; starting, waiting and testing for a running body all go through it.
 */
#include "media/core/system.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/processors.h"

namespace kvx {

Event::~Event() {
    std::unique_lock lock(mutex_);
    release_waiters(lock);
}

Status Event::Init(Mode mode, bool initially_set) {
    std::unique_lock lock(mutex_);
    release_waiters(lock);
    mode_ = mode;
    // Set only after the old waiters have left, since a leaving waiter of an automatic event
    // clears `set_`.
    set_ = initially_set;
    initialized_ = true;
    return Status::kOk;
}

Status Event::Signal() {
    const std::lock_guard lock(mutex_);
    if (!initialized_) return Status::kNotInitialized;
    set_ = true;
    // All waiters wake, but in automatic mode the first to get the mutex clears `set_` and the
    // others sleep on. Signals don't add up: two before a wait release one waiter.
    changed_.notify_all();
    return Status::kOk;
}

Status Event::Reset() {
    const std::lock_guard lock(mutex_);
    set_ = false;
    return initialized_ ? Status::kOk : Status::kNotInitialized;
}

Status Event::Wait() {
    return await(nullptr);
}

Status Event::Wait(std::chrono::milliseconds timeout) {
    return await(&timeout);
}

Status Event::await(const std::chrono::milliseconds* timeout) {
    std::unique_lock lock(mutex_);
    if (!initialized_) return Status::kNotInitialized;
    const auto released = [this] { return set_ || !initialized_; };
    ++waiters_;
    if (timeout) {
        changed_.wait_for(lock, *timeout, released);
    } else {
        changed_.wait(lock, released);
    }
    // The last waiter to leave wakes `release_waiters`, which sleeps on the same condition.
    if (--waiters_ == 0 && !initialized_) changed_.notify_all();
    // Tests the state, not the clock: a signal that comes just at the deadline still counts.
    if (!released()) return Status::kTimeout;
    if (mode_ == Mode::kAutomatic) set_ = false;
    return Status::kOk;
}

void Event::release_waiters(std::unique_lock<std::mutex>& lock) {
    initialized_ = false;
    changed_.notify_all();
    // The wait gives up the mutex, without which the waiters could not leave. Newcomers meanwhile
    // find `initialized_` false and turn back uncounted.
    changed_.wait(lock, [this] { return waiters_ == 0; });
}

Status Thread::Create(std::function<void()> body) {
    if (!body) return Status::kFailed;
    // An earlier body must end and be joined first, as assigning to a joinable `std::thread`
    // terminates the process.
    Wait();
    const std::lock_guard lock(mutex_);
    finished_.Reset();
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            body();
            finished_.Signal();
        });
    } catch (const std::exception&) {
        // No body will run to signal the end, so without this every later `Wait` would hang.
        finished_.Signal();
        return Status::kFailed;
    }
    return Status::kOk;
}

void Thread::Wait() {
    // Waits before taking `mutex_`, so that `SetPriority` can get it while the body runs. The
    // first waiter through joins, and later ones find nothing to join. The body must not call this
    // on its own thread, as it would wait for itself.
    finished_.Wait();
    const std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

bool Thread::IsRunning() {
    return finished_.Wait(std::chrono::milliseconds(0)) == Status::kTimeout;
}

Status Thread::SetPriority(Priority priority) {
    const std::lock_guard lock(mutex_);
    if (!IsRunning()) return Status::kOk;
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(thread_.native_handle(), &policy, &parameters) != 0) return Status::kFailed;
    // For a policy with priorities 1 to 99 the middle is 50 and the levels are 99, 74, 50, 25 and
    // 1, in the order of `Priority`.
    const int low = sched_get_priority_min(policy), high = sched_get_priority_max(policy), middle = (low + high) / 2;
    const std::array levels = {high, (high + middle) / 2, middle, (low + middle) / 2, low};
    parameters.sched_priority = levels[static_cast<size_t>(priority)];
    return pthread_setschedparam(thread_.native_handle(), policy, &parameters) == 0 ? Status::kOk : Status::kFailed;
}

int sys_cpu_count() {
    return kovix::usable_processor_count();
}

int sys_cpu_count_online() {
    // `sysconf` gives -1 on failure, which becomes 1 here.
    return std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

int64_t sys_memory_size_mb() {
    // The product is in bytes, and the shift makes it MiB: 2097152 pages of 4096 bytes give 8192.
    return sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) >> 20;
}

int64_t sys_time_us() {
    using namespace std::chrono;
    // This is the wall clock, which may be set back or forward, so a difference of two readings
    // need not be the time that passed.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void sys_yield(int milliseconds) {
    if (milliseconds == 0) return std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kvx
