/*
 * Lets threads wait for an event and runs a callable on a restartable thread. `set` either stores
 * a signal in `signalled_`, which a later wait finds at once, or frees waits in progress through
 * `releases_` or `generation_`. All of these change under `mutex_`.
 */
#include "base/threading.h"

#include <chrono>
#include <system_error>

#include "base/exception.h"

namespace kovix::threading {

void EventWaitHandle::set() {
    const std::lock_guard lock(mutex_);
    if (mode_ == EventResetMode::ManualReset) {
        signalled_ = true;
        ++generation_;
    } else if (waiters_ > releases_) {
        // At most one release is given per waiter: with two waiting, three quick calls give two
        // releases, and the third is stored in `signalled_`.
        ++releases_;
    } else {
        signalled_ = true;
    }
    released_.notify_all();
}

void EventWaitHandle::reset() {
    const std::lock_guard lock(mutex_);
    // Takes back only a stored signal. Waits that `set` has already released still return true.
    signalled_ = false;
}

bool EventWaitHandle::waitOneFor(int milliseconds) {
    std::unique_lock lock(mutex_);
    if (signalled_) {
        signalled_ = mode_ == EventResetMode::ManualReset;
        return true;
    }

    const auto is_released = [this, entered = generation_] { return releases_ > 0 || generation_ != entered; };
    ++waiters_;
    if (milliseconds == kForever) {
        released_.wait(lock, is_released);
    } else {
        released_.wait_for(lock, std::chrono::milliseconds(milliseconds), is_released);
    }
    --waiters_;

    // Asked again under the lock, so a signal that comes just as the time runs out still counts,
    // and its release is used up below.
    const bool released = is_released();
    if (releases_ > 0) --releases_;
    return released;
}

Thread::~Thread() {
    if (thread_.joinable()) thread_.detach();
}

void Thread::start() {
    if (thread_.joinable()) throw ThreadStateException(L"Already running.");
    try {
        // Hands over a copy of the callable, so `body_` is still there for another start after
        // `join`.
        thread_ = std::thread(body_);
    } catch (const std::system_error&) {
        throw ThreadStateException(L"Too many threads.");
    }
}

void Thread::join() {
    if (!thread_.joinable()) throw ThreadStateException(L"Not running.");
    thread_.join();
}

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kovix::threading
