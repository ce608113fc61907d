// Writes a file's large samples on a thread of its own, one behind the caller, so that the caller's thread makes the
// next sample while the last one goes to the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "api/stream_writer.h"
#include "corvana/media_sample.h"
#include "engine/task_thread.h"

namespace kovix::corvana {

class WriteBehind {
public:
    /// Nobody else uses `writer` while a write is in flight, that is between `write` and the next `settle`, or the end.
    explicit WriteBehind(codecs::StreamWriter& writer);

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

    codecs::StreamWriter& writer_;
    std::optional<Job> asked_;  ///< Being written; the writer is the thread's until it is done.
    bool succeeded_ = true;
    /// Ends first, and so waits for the write in flight before the rest goes.
    TaskThread thread_;
};

}  // namespace kovix::corvana
