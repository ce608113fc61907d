/*
 * Passes pictures to worker threads through a bounded queue under one mutex. `submit` queues a
 * picture, starts a thread if needed and signals `submitted_`; `work` takes the oldest, signals
 * `started_` for the room it left, and decodes unlocked. `stop` raises a flag, wakes the sleepers
 * and joins them.
 */
#include "media/h264dec/slices/decoding_threads.h"

#include <system_error>

namespace kvx::h264 {

// The decoders are all made before any thread starts, so the references that threads hold stay
// valid.
DecodingThreads::DecodingThreads(int count) : decoders_(count) {
    threads_.reserve(decoders_.size());
}

DecodingThreads::~DecodingThreads() {
    stop();
}

void DecodingThreads::stop() {
    {
        // Under the lock, the flag can't slip in between a worker's check and its sleep, which
        // would lose the wakeup.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    submitted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void DecodingThreads::submit(CodedPicture picture) {
    if (decoders_.size() == 1) return decoders_.front().decode(picture);
    {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return queue_.size() < kQueuedPictures || threads_.size() < decoders_.size(); });
        queue_.push_back(std::move(picture));
        // A thread starts only when the pictures in flight outnumber the threads, so that a short stream doesn't
        // start as many as a long one.
        if (threads_.size() < decoders_.size() && queue_.size() + busy_ > threads_.size()) {
            PictureDecoder& decoder = decoders_[threads_.size()];
            try {
                threads_.emplace_back([this, &decoder] { work(decoder); });
            } catch (const std::system_error&) {
                // An existing thread will get to the queued picture. Without one, nobody else can
                // have taken it, so it is taken back and decoded here.
                if (!threads_.empty()) return submitted_.notify_one();
                picture = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                return decoders_.front().decode(picture);
            }
        }
    }
    submitted_.notify_one();
}

void DecodingThreads::cancel() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
}

void DecodingThreads::work(PictureDecoder& decoder) {
    while (true) {
        std::unique_lock lock(mutex_);
        submitted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const CodedPicture picture = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        started_.notify_one();
        decoder.decode(picture);
        lock.lock();
        --busy_;
    }
}

}  // namespace kvx::h264
