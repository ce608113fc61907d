// Decodes several pictures at a time, each on one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media/h264dec/slices/picture_decoder.h"

namespace kvx::h264 {

/// Pictures start in the order in which they were submitted, and wait only for earlier ones; so the oldest can always
/// go on. Idle threads sleep.
class DecodingThreads {
public:
    /// With a count of 1, `submit` itself decodes; otherwise it starts threads, up to `count`, as pictures wait for
    /// them, and decodes itself while none can be started.
    explicit DecodingThreads(int count);
    /// Finishes the pictures that have started, and drops the others.
    ~DecodingThreads();

    int count() const { return static_cast<int>(decoders_.size()); }

    /// Once every thread has started, waits while kQueuedPictures wait for one, which bounds the memory in flight.
    void submit(CodedPicture picture);

    /// Drops the pictures that haven't started. Their frames never become complete.
    void cancel();

private:
    /// Enough that a thread which finishes finds the next picture ready. Each queued picture holds a frame, and one
    /// queued per thread made a 1080p decode on six threads fault in and clear 16 MiB more for no gain in time.
    static constexpr size_t kQueuedPictures = 2;

    void work(PictureDecoder& decoder);
    void stop();

    std::vector<PictureDecoder> decoders_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable started_;
    std::deque<CodedPicture> queue_;
    size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kvx::h264
