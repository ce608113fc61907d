// A thread of its own that does one task at a time for its owner, so that the owner's thread goes on meanwhile: it
// reads a file's pictures ahead of a chain.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kovix::corvana {

class TaskThread {
public:
    /// `task` runs on the thread once for each `start`. What it reads and writes, the owner touches only before `start`
    /// and after `finish`.
    explicit TaskThread(std::function<void()> task) : task_(std::move(task)) {}
    /// Waits for the task in flight.
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    /// Once the task in flight has finished, has it run again, on a thread that the first call starts. False where no
    /// thread can be started: then the task doesn't run.
    bool start();
    /// Waits until the task in flight, if any, has finished.
    void finish();

private:
    void serve();

    std::function<void()> task_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;  ///< The task is to run, or runs.
    bool stopping_ = false;
    std::optional<std::thread> thread_;
};

}  // namespace kovix::corvana
