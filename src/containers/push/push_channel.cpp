/*
 * Passes bytes from a host to a worker that demuxes them, and samples back, through two bounded
 * queues under one mutex. A single condition variable serves both sides, so each change that a
 * wait may depend on wakes all waiters, which test their own conditions again.
 */
#include "containers/push/push_channel.h"

#include <algorithm>
#include <utility>

namespace kovix::codecs {

bool PushChannel::write(std::span<const uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    const auto has_room = [&] { return bytes_.GetDataSize() + bytes.size() <= kMaxBytes; };
    // A full sample queue ends the wait too: the worker may be blocked in `put_sample`, and a host
    // that writes and takes on one thread would wait for itself.
    changed_.wait(lock, [&] { return has_room() || worker_finished_ || samples_.size() == kMaxSamples; });
    if (worker_finished_) return !outcome_.failed();
    // None of the bytes were taken; samples have to be taken before the same bytes can go in.
    if (!has_room()) return false;
    bytes_.Append(bytes);
    // Cleared here, not when the worker wakes, or `take_sample` could report that it starves while
    // new bytes lie unread.
    worker_starves_ = false;
    changed_.notify_all();
    return true;
}

void PushChannel::end_data() {
    const std::lock_guard lock(mutex_);
    data_ended_ = true;
    worker_starves_ = false;
    changed_.notify_all();
}

DemuxedUnit PushChannel::take_sample() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !samples_.empty() || worker_finished_ || worker_starves_; });
    // Queued samples go out first, even after the worker finished; an empty unit means it finished
    // or needs more bytes.
    if (samples_.empty()) return {};
    DemuxedUnit unit = std::move(samples_.front());
    samples_.pop_front();
    changed_.notify_all();
    return unit;
}

std::optional<SplitterInfo> PushChannel::take_info() {
    const std::lock_guard lock(mutex_);
    return std::exchange(info_, std::nullopt);
}

ErrorInfoImpl PushChannel::failure() const {
    const std::lock_guard lock(mutex_);
    return outcome_;
}

void PushChannel::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::optional<size_t> PushChannel::read(std::span<uint8_t> destination) {
    std::unique_lock lock(mutex_);
    const auto can_answer = [this] { return bytes_.GetDataSize() > 0 || data_ended_ || closed_; };
    worker_starves_ = !can_answer();
    changed_.notify_all();
    changed_.wait(lock, can_answer);
    // Closing wins over bytes still queued. A count of 0, by contrast, tells that the data ended.
    if (closed_) return std::nullopt;
    const size_t count = std::min(destination.size(), bytes_.GetDataSize());
    std::copy_n(bytes_.GetDataStart(), count, destination.data());
    bytes_.Consume(count);
    changed_.notify_all();
    return count;
}

void PushChannel::publish_info(SplitterInfo info) {
    const std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

bool PushChannel::put_sample(DemuxedUnit unit) {
    std::unique_lock lock(mutex_);
    samples_.push_back(std::move(unit));
    changed_.notify_all();
    // The wait follows the push, so the sample that fills the queue is already there to be taken.
    changed_.wait(lock, [this] { return samples_.size() < kMaxSamples || closed_; });
    return !closed_;
}

void PushChannel::finish(const ErrorInfoImpl& outcome) {
    const std::lock_guard lock(mutex_);
    outcome_ = outcome;
    worker_finished_ = true;
    changed_.notify_all();
}

}  // namespace kovix::codecs
