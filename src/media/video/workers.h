// The threads of a video codec: parallel loops, and tasks that run in the background.
#pragma once

#include <climits>
#include <functional>
#include <memory>

namespace kvx {

/// With one thread everything runs at once, on the caller's. What a task throws comes out of the call that waits for
/// it.
class Workers {
public:
    /// A `thread_count` of 0 stands for one for each processor.
    explicit Workers(int thread_count) : Workers(thread_count, processor_count()) {}
    /// For a caller that has asked `processor_count` already.
    Workers(int thread_count, int processors);
    ~Workers();

    /// How many tasks can run at once.
    int thread_count() const;
    /// The processors that a `thread_count` of 0 stands for.
    static int processor_count();

    /// Runs `body` for `first` up to `end`, in any order, and waits for all. At most `helpers` sleeping threads are
    /// woken to help the caller.
    void parallel_for_loop(int first, int end, const std::function<void(int)>& body, int helpers = INT_MAX);

    /// Runs `task` in the background. A task may start others.
    void start(std::function<void()> task);

    /// Helps with the background tasks until none is left.
    void wait();

private:
    class Scheduler;
    std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace kvx
