// A queue of bytes from a writing thread to a reading thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::codecs {

/// A write never waits. A read waits until all that it asks for is there, or until the end has been announced.
class PushStream final : public ReferenceImp<Stream> {
public:
    /// Starts over with an empty queue.
    bool open() override;
    void close() override {}
    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return false; }
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void* buffer, int32_t count) override;
    int64_t size() const override { return -1; }
    /// The bytes read since `open`.
    int64_t position() const override;
    bool seek(int64_t) override { return false; }

    bool isEndOfStream() const;
    bool setEndOfStream();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> queue_;
    int64_t position_ = 0;
    bool ended_ = false;
};

inline Ref<PushStream> create_push_stream() {
    return make_ref<PushStream>();
}

}  // namespace kovix::codecs
