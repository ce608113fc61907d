// A byte source for a splitter on one thread that is fed from another.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "media/core/data_io.h"

namespace kovix::codecs {

/// Reading and peeking wait until the bytes are there or the input has ended. It can't be repositioned.
class KvxPushReader final : public kvx::DataReader {
public:
    void append(kvx::ByteSpan bytes);
    void endInput();

    /// Starts over with an empty queue.
    kvx::Status Init() override;
    kvx::Status ReadData(std::span<uint8_t> buffer, size_t& count) override;
    kvx::Status PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) override;
    uint64_t GetPosition() override;
    uint64_t GetSize() override { return 0; }

    kvx::Status Reset() override { return kvx::Status::kNotImplemented; }
    kvx::Status SetPosition(double) override { return kvx::Status::kNotImplemented; }
    kvx::Status MovePosition(int64_t distance) override {
        return distance == 0 ? kvx::Status::kOk : kvx::Status::kNotImplemented;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> queue_;
    uint64_t position_ = 0;
    bool ended_ = false;
};

}  // namespace kovix::codecs
