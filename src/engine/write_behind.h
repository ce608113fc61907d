// Writes a file's large samples on a thread of its own, one behind the caller, so that the caller's thread makes the
// next sample while the last one goes to the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "api/stream_writer.h"
#include "corvana/media_sample.h"

namespace kovix::corvana {

class WriteBehind {
public:
    /// Nobody else uses `writer` while a write is in flight, that is between `write` and the next `settle`.
    explicit WriteBehind(codecs::StreamWriter& writer) : writer_(writer) {}
    /// Waits for the write in flight.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    /// Once the write before has ended, has `bytes` written, which lie in `holder`: it is held until they are. False if
    /// the write before failed, and then the writer tells why.
    bool write(Ref<codecs::MediaBuffer> holder, std::span<const uint8_t> bytes);
    /// Waits for the write in flight, if any. False if it failed, and then the writer tells why.
    bool settle();

private:
    struct Job {
        Ref<codecs::MediaBuffer> holder;
        std::span<const uint8_t> bytes;
    };

    void serve();

    codecs::StreamWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> asked_;  ///< Being written; the writer is the thread's until it is done.
    bool succeeded_ = true;
    bool stopping_ = false;
    std::optional<std::thread> thread_;
};

}  // namespace kovix::corvana
