#include "media/video/workers.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>

namespace kvx {

struct Workers::Scheduler {
    explicit Scheduler(int thread_count) : arena(thread_count) {}

    tbb::task_arena arena;
    tbb::task_group background;
};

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
    return scheduler_ ? scheduler_->arena.max_concurrency() : 1;
}

void Workers::parallel_for_loop(int first, int end, const std::function<void(int)>& body) {
    if (scheduler_) return scheduler_->arena.execute([&] { tbb::parallel_for(first, end, body); });
    for (int index = first; index < end; ++index) body(index);
}

void Workers::start(std::function<void()> task) {
    if (!scheduler_) return task();
    scheduler_->arena.execute([&] { scheduler_->background.run(std::move(task)); });
}

void Workers::wait() {
    if (scheduler_) scheduler_->arena.execute([&] { scheduler_->background.wait(); });
}

}  // namespace kvx
