/*
 * Passes bytes from a feeding thread to a reading one through a queue guarded by one mutex.
 * Appending or ending the input wakes the reader, which waits in `PeekData`; `ReadData` peeks
 * first, then erases what it was given.
 */
#include "containers/bridge/kvx_push_reader.h"

#include <algorithm>

namespace kovix::codecs {

using kvx::Status;

void KvxPushReader::append(kvx::ByteSpan bytes) {
    const std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    changed_.notify_one();
}

void KvxPushReader::endInput() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_one();
}

Status KvxPushReader::Init() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
    position_ = 0;
    ended_ = false;
    return Status::kOk;
}

Status KvxPushReader::ReadData(std::span<uint8_t> buffer, size_t& count) {
    const Status status = PeekData(buffer, count, 0);
    // The lock was free since the peek, but `append` only adds at the back, so with one reader the
    // front is still what was copied.
    const std::lock_guard lock(mutex_);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(count));
    position_ += count;
    return status;
}

Status KvxPushReader::PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) {
    std::unique_lock lock(mutex_);
    const auto available = [&] { return queue_.size() - std::min(offset, queue_.size()); };
    // With 10 bytes queued, offset 4 and a buffer of 8, this waits for 12 bytes; if the input ends
    // first, count is 6.
    changed_.wait(lock, [&] { return ended_ || available() >= buffer.size(); });
    count = std::min(buffer.size(), available());
    std::copy_n(queue_.end() - static_cast<ptrdiff_t>(available()), count, buffer.begin());
    return count == buffer.size() ? Status::kOk : Status::kEndOfStream;
}

uint64_t KvxPushReader::GetPosition() {
    const std::lock_guard lock(mutex_);
    return position_;
}

}  // namespace kovix::codecs
