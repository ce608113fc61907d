#include "media/video/workers.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace kvx {

#ifndef __SANITIZE_THREAD__

class Workers::Scheduler {
public:
    explicit Scheduler(int thread_count) : arena_(thread_count) {}

    int thread_count() const { return arena_.max_concurrency(); }

    void run_loop(int first, int end, const std::function<void(int)>& body) {
        arena_.execute([&] { tbb::parallel_for(first, end, body); });
    }
    void start(std::function<void()> task) {
        arena_.execute([&] { background_.run(std::move(task)); });
    }
    void wait() {
        arena_.execute([&] { background_.wait(); });
    }

private:
    tbb::task_arena arena_;
    tbb::task_group background_;
};

#else

/// The thread sanitizer can't see how libtbb synchronises and would report every task, so it gets plain threads.
class Workers::Scheduler {
public:
    explicit Scheduler(int thread_count) : thread_count_(thread_count) {}

    int thread_count() const { return thread_count_; }

    void run_loop(int first, int end, const std::function<void(int)>& body) const {
        const auto run_share = [&](int thread) {
            for (int index = first + thread; index < end; index += thread_count_) body(index);
        };
        std::vector<std::future<void>> shares;
        for (int thread = 0; thread < std::min(thread_count_, end - first); ++thread)
            shares.push_back(std::async(std::launch::async, run_share, thread));
        for (std::future<void>& share : shares) share.get();
    }
    void start(std::function<void()> task) {
        const std::lock_guard lock(mutex_);
        background_.push_back(std::async(std::launch::async, std::move(task)));
    }
    void wait() {
        for (auto tasks = take_background(); !tasks.empty(); tasks = take_background())
            for (std::future<void>& task : tasks) task.get();
    }

private:
    std::vector<std::future<void>> take_background() {
        const std::lock_guard lock(mutex_);
        return std::exchange(background_, {});
    }

    int thread_count_;
    std::mutex mutex_;
    std::vector<std::future<void>> background_;
};

#endif

Workers::Workers(int thread_count) {
    // An arena that asks for more threads than the scheduler has makes it print a warning.
    const int processors = tbb::info::default_concurrency();
    const int usable = thread_count == 0 ? processors : std::min(thread_count, processors);
    if (usable > 1) scheduler_ = std::make_unique<Scheduler>(usable);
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

void Workers::parallel_for_loop(int first, int end, const std::function<void(int)>& body) {
    if (scheduler_) return scheduler_->run_loop(first, end, body);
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
