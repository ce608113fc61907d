/*
 * Runs the owner's task on one lasting thread. `start` raises `asked_` under the mutex, `serve`
 * runs the task and lowers it, and `finish` waits for that, all through one condition variable.
 */
#include "engine/task_thread.h"

#include <system_error>

namespace kovix::corvana {

TaskThread::~TaskThread() {
    finish();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_) thread_->join();
}

bool TaskThread::start() {
    finish();
    if (!thread_) {
        try {
            thread_.emplace([this] { serve(); });
        } catch (const std::system_error&) {
            // `asked_` is still false here, so a later `finish` returns at once.
            return false;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        asked_ = true;
    }
    changed_.notify_all();
    return true;
}

void TaskThread::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !asked_; });
}

void TaskThread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return asked_ || stopping_; });
        if (stopping_) return;
        // Unlocked, so that `finish` can take the mutex and wait while the task runs.
        lock.unlock();
        task_();
        lock.lock();
        asked_ = false;
        changed_.notify_all();
    }
}

}  // namespace kovix::corvana
