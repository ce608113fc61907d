#include "media/video/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/info.h>

#include "media/core/system.h"

namespace kvx {

/// Threads of its own, each of which sleeps on a condition variable of its own whenever there is nothing to do: new
/// work wakes as many as it can use, and a signal never has other sleepers to sort out. A parallel loop hands out its
/// indices one at a time, and the caller takes them too, so a loop started from within a task can't wait for threads
/// that are all busy.
///
/// A thread starts when work first finds too few, not before: a codec that is opened only to learn what it makes, or
/// whose pictures have fewer bands than there are processors, would otherwise start threads that never work, and each
/// costs its start and its end. A 720p MPEG-2 encoder, opened twice on 15 processors, started 28 threads, of which 17
/// never ran a band: 4 ms of processor time, a sixth of that of a job of one picture.
class Workers::Scheduler {
public:
    explicit Scheduler(int thread_count) : seats_(thread_count - 1) {
        threads_.reserve(seats_.size());
        idle_.reserve(seats_.size());
    }

    ~Scheduler() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            for (Seat* const seat : idle_) {
                seat->called = true;
                seat->woken.notify_one();
            }
            idle_.clear();
        }
        for (std::thread& thread : threads_) thread.join();
    }

    int thread_count() const { return static_cast<int>(seats_.size()) + 1; }

    void run_loop(int first, int end, const std::function<void(int)>& body, int most_helpers) {
        Loop loop{body, first, end};
        const int helpers = std::min({static_cast<int>(seats_.size()), end - first - 1, most_helpers});
        if (helpers > 0) {
            std::vector<Seat*> called;
            called.reserve(helpers);
            std::unique_lock lock(mutex_);
            // Threads on tasks help no loop until their tasks end.
            start_threads(helpers - (static_cast<int>(threads_.size()) - running_));
            loops_.push_back(&loop);
            call_idle(helpers, called);
            wake(called, lock);
        }
        loop.run();
        if (helpers > 0) {
            std::unique_lock lock(mutex_);
            std::erase(loops_, &loop);
            loop.finished.wait(lock, [&] { return loop.helpers == 0; });
        }
        if (loop.error) std::rethrow_exception(loop.error);
    }

    /// Runs `task` at once where not even one thread could start, as a single thread runs it.
    void start(std::function<void()> task) {
        std::vector<Seat*> called;
        called.reserve(1);
        std::unique_lock lock(mutex_);
        if (idle_.empty()) start_threads(1);
        if (threads_.empty()) {
            lock.unlock();
            return task();
        }
        tasks_.push_back(std::move(task));
        call_idle(1, called);
        wake(called, lock);
    }

    void wait() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!tasks_.empty()) {
                run_task(lock);
                continue;
            }
            if (running_ == 0) break;
            done_.wait(lock, [&] { return !tasks_.empty() || running_ == 0; });
        }
        if (std::exception_ptr error = std::exchange(task_error_, nullptr)) std::rethrow_exception(error);
    }

private:
    /// Where one thread sleeps.
    struct Seat {
        std::condition_variable woken;
        bool called = false;  ///< Guarded by the mutex.
    };

    struct Loop {
        const std::function<void(int)>& body;
        std::atomic<int> next;
        const int end;
        int helpers = 0;                   ///< Threads working on the loop besides its caller; guarded by the mutex.
        std::condition_variable finished;  ///< For the caller alone, when the last helper leaves.
        std::exception_ptr error;
        std::mutex error_mutex;

        bool has_indices() const { return next.load(std::memory_order_relaxed) < end; }
        void run() {
            for (int index = next++; index < end; index = next++) {
                try {
                    body(index);
                } catch (...) {
                    const std::lock_guard lock(error_mutex);
                    if (!error) error = std::current_exception();
                    next = end;
                }
            }
        }
    };

    void serve(Seat& seat) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (Loop* const loop = open_loop()) {
                ++loop->helpers;
                lock.unlock();
                loop->run();
                lock.lock();
                if (--loop->helpers == 0) loop->finished.notify_one();
            } else if (!tasks_.empty()) {
                run_task(lock);
            } else if (stopping_) {
                return;
            } else {
                seat.called = false;
                idle_.push_back(&seat);
                seat.woken.wait(lock, [&] { return seat.called; });
            }
        }
    }

    /// Starts up to `count` threads for seats that have none, with the mutex held: each finds the work that its
    /// starter lists before letting go of the mutex. Where the system lends no more, those that started share the work.
    void start_threads(int count) {
        try {
            for (; count > 0 && threads_.size() < seats_.size(); --count) {
                Seat& seat = seats_[threads_.size()];
                threads_.emplace_back([this, &seat] { serve(seat); });
            }
        } catch (const std::system_error&) {
            // The threads that started do the work.
        }
    }

    /// Moves up to `count` threads off the idle ones into `called`, the latest to fall idle first, since their caches
    /// are warmest. Call with the mutex held and room for `count` reserved, so that nothing fails once work is listed;
    /// then have `wake` signal them.
    void call_idle(int count, std::vector<Seat*>& called) {
        for (; count > 0 && !idle_.empty(); --count) {
            called.push_back(idle_.back());
            idle_.pop_back();
            called.back()->called = true;
        }
    }

    /// Lets go of the mutex first, so that a thread that wakes doesn't wait for it.
    static void wake(const std::vector<Seat*>& seats, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        for (Seat* const seat : seats) seat->woken.notify_one();
    }

    Loop* open_loop() const {
        for (Loop* const loop : loops_)
            if (loop->has_indices()) return loop;
        return nullptr;
    }

    /// Runs the oldest task with `lock` released.
    void run_task(std::unique_lock<std::mutex>& lock) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lock.unlock();
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        task = nullptr;
        lock.lock();
        if (error && !task_error_) task_error_ = error;
        if (--running_ == 0 && tasks_.empty()) done_.notify_all();
    }

    std::mutex mutex_;
    std::vector<Seat> seats_;       ///< One for each thread of its own.
    std::vector<Seat*> idle_;       ///< The seats of sleeping threads that nobody has called.
    std::condition_variable done_;  ///< For callers waiting on tasks.
    std::vector<Loop*> loops_;
    std::deque<std::function<void()>> tasks_;
    int running_ = 0;
    std::exception_ptr task_error_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

int Workers::processor_count() {
    // libtbb's count follows the affinity mask alone; the library's also follows a CPU quota.
    return std::min(sys_cpu_count(), tbb::info::default_concurrency());
}

Workers::Workers(int thread_count, int processors) {
    const int usable = thread_count == 0 ? processors : std::min(thread_count, processors);
    try {
        if (usable > 1) scheduler_ = std::make_unique<Scheduler>(usable);
    } catch (const std::system_error&) {
        // Everything runs on the caller's thread.
    }
}

Workers::~Workers() {
    try {
        wait();
    } catch (const std::exception&) {
        // The picture that the task was finishing will never be used.
    }
}

int Workers::thread_count() const {
    return scheduler_ ? scheduler_->thread_count() : 1;
}

void Workers::parallel_for_loop(int first, int end, const std::function<void(int)>& body, int helpers) {
    if (scheduler_) return scheduler_->run_loop(first, end, body, helpers);
    for (int index = first; index < end; ++index) body(index);
}

void Workers::start(std::function<void()> task) {
    if (!scheduler_) return task();
    scheduler_->start(std::move(task));
}

void Workers::wait() {
    if (scheduler_) scheduler_->wait();
}

}  // namespace kvx
