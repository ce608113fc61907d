#include "media/h264dec/slices/decoding_threads.h"

namespace kvx::h264 {

DecodingThreads::DecodingThreads(int count) : decoders_(count) {
    if (count == 1) return;
    try {
        for (PictureDecoder& decoder : decoders_) threads_.emplace_back([this, &decoder] { work(decoder); });
    } catch (...) {
        stop();
        throw;
    }
}

DecodingThreads::~DecodingThreads() {
    stop();
}

void DecodingThreads::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    submitted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void DecodingThreads::submit(CodedPicture picture) {
    if (threads_.empty()) return decoders_.front().decode(picture);
    {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return queue_.size() < threads_.size(); });
        queue_.push_back(std::move(picture));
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
        lock.unlock();
        started_.notify_one();
        decoder.decode(picture);
    }
}

}  // namespace kvx::h264
