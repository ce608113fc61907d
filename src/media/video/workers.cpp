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

/// Threads of its own, which sleep on a condition variable whenever there is nothing to do. A parallel loop hands
/// out its indices one at a time, and the caller takes them too, so a loop started from within a task can't wait for
/// threads that are all busy.
class Workers::Scheduler {
public:
    /// Where the system lends fewer threads, those that started share the work; with none, this throws.
    explicit Scheduler(int thread_count) {
        threads_.reserve(thread_count - 1);
        try {
            for (int i = 1; i < thread_count; ++i) threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) throw;
        }
    }

    ~Scheduler() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    int thread_count() const { return static_cast<int>(threads_.size()) + 1; }

    void run_loop(int first, int end, const std::function<void(int)>& body, int most_helpers) {
        Loop loop{body, first, end};
        const int helpers = std::min({static_cast<int>(threads_.size()), end - first - 1, most_helpers});
        if (helpers > 0) {
            {
                const std::lock_guard lock(mutex_);
                loops_.push_back(&loop);
            }
            if (helpers == std::ssize(threads_))
                work_.notify_all();
            else
                for (int i = 0; i < helpers; ++i) work_.notify_one();
        }
        loop.run();
        if (helpers > 0) {
            std::unique_lock lock(mutex_);
            std::erase(loops_, &loop);
            done_.wait(lock, [&] { return loop.helpers == 0; });
        }
        if (loop.error) std::rethrow_exception(loop.error);
    }

    void start(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        work_.notify_one();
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
    struct Loop {
        const std::function<void(int)>& body;
        std::atomic<int> next;
        const int end;
        int helpers = 0;  ///< Threads working on the loop besides its caller; guarded by the mutex.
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

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || open_loop() || !tasks_.empty(); });
            if (Loop* const loop = open_loop()) {
                ++loop->helpers;
                lock.unlock();
                loop->run();
                lock.lock();
                if (--loop->helpers == 0) done_.notify_all();
            } else if (!tasks_.empty()) {
                run_task(lock);
            } else {
                return;
            }
        }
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
    std::condition_variable work_;  ///< For idle threads.
    std::condition_variable done_;  ///< For callers waiting on loops and tasks.
    std::vector<Loop*> loops_;
    std::deque<std::function<void()>> tasks_;
    int running_ = 0;
    std::exception_ptr task_error_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Workers::Workers(int thread_count) {
    // libtbb's count follows the affinity mask alone; the library's also follows a CPU quota.
    const int processors = std::min(sys_cpu_count(), tbb::info::default_concurrency());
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
