/*
 * Bytes join the back of a deque and leave from its front under one mutex, while a condition
 * variable wakes the reader for new bytes or the announced end.
 */
#include "api/push_stream.h"

#include <algorithm>

namespace kovix::codecs {

bool PushStream::open() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
    position_ = 0;
    ended_ = false;
    return true;
}

bool PushStream::read(void* buffer, int32_t count, int32_t* bytes_read) {
    if (count < 0 || (count > 0 && !buffer)) return false;
    std::unique_lock lock(mutex_);
    // After the end is announced a read takes what is left: with 3 bytes queued, a read of 10
    // answers true with 3, and the next one true with 0.
    changed_.wait(lock, [&] { return ended_ || std::ssize(queue_) >= count; });

    const auto taken = std::min<int64_t>(count, std::ssize(queue_));
    std::copy(queue_.begin(), queue_.begin() + taken, static_cast<uint8_t*>(buffer));
    queue_.erase(queue_.begin(), queue_.begin() + taken);
    position_ += taken;
    if (bytes_read) *bytes_read = static_cast<int32_t>(taken);
    return true;
}

bool PushStream::write(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && !buffer)) return false;
    return without_throwing([&] {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        const std::lock_guard lock(mutex_);
        queue_.insert(queue_.end(), bytes, bytes + count);
        changed_.notify_one();
        return true;
    });
}

int64_t PushStream::position() const {
    const std::lock_guard lock(mutex_);
    return position_;
}

// True from the announcement on, even while bytes are still queued.
bool PushStream::isEndOfStream() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

bool PushStream::setEndOfStream() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_one();
    return true;
}

}  // namespace kovix::codecs
