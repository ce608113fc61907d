#include "engine/write_behind.h"

#include <system_error>
#include <utility>

namespace kovix::corvana {

using namespace codecs;

WriteBehind::~WriteBehind() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asked_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_) thread_->join();
}

bool WriteBehind::write(Ref<MediaBuffer> holder, std::span<const uint8_t> bytes) {
    if (!settle()) return false;
    if (!thread_) {
        try {
            thread_.emplace([this] { serve(); });
        } catch (const std::system_error&) {
            return writer_.write(bytes);  // Then each sample is written when it comes.
        }
    }
    {
        const std::lock_guard lock(mutex_);
        asked_ = Job{std::move(holder), bytes};
    }
    changed_.notify_all();
    return true;
}

bool WriteBehind::settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !asked_; });
    return succeeded_;
}

void WriteBehind::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return asked_ || stopping_; });
        if (stopping_) return;
        const std::span<const uint8_t> bytes = asked_->bytes;
        lock.unlock();
        const bool written = writer_.write(bytes);
        lock.lock();
        succeeded_ = written;
        asked_.reset();
        changed_.notify_all();
    }
}

}  // namespace kovix::corvana
