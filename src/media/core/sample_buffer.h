// A queue of whole samples in one ring of memory, between a producer thread and a consumer thread.
#pragma once

#include <deque>
#include <mutex>
#include <span>

#include "media/core/media_buffer.h"

namespace kvx {

/// Samples are written and read in place and never wrap. No call blocks: a full ring gives `kBufferTooSmall`, an
/// empty one `kNeedMoreInput`, or `kEndOfStream` once the input has ended.
class SampleBuffer : public MediaBuffer {
public:
    KVX_CLASS_IDENTITY(SampleBuffer, MediaBuffer);

    ~SampleBuffer() override { SampleBuffer::Close(); }

    Status Init(MediaReceiverParams* params) override;
    /// Both sides must have stopped.
    Status Close() override;
    Status LockInput(MediaData* in) override;
    Status UnlockInput(MediaData* in, Status status = Status::kOk) override;
    Status Reset() override;
    Status LockOutput(MediaData* out) override;
    Status UnlockOutput(MediaData* out) override;

private:
    struct Sample {
        double start_time;
        double end_time;
        FrameType frame_type;
        size_t size;
        size_t span;  ///< The ring bytes that it takes: its size, padding, and a tail that was skipped after it.
    };

    bool has_wrapped() const { return write_ < used_; }
    size_t room_at_write() const { return ring_.size() - (has_wrapped() ? used_ : write_); }
    void skip_tail();
    void release(size_t bytes);
    void clear();

    std::mutex mutex_;
    MemoryId memory_ = 0;
    std::span<uint8_t> ring_;
    size_t largest_input_ = 0;
    size_t write_ = 0;
    size_t read_ = 0;
    size_t used_ = 0;
    std::deque<Sample> samples_;
    bool input_ended_ = false;
    bool output_taken_ = false;  ///< After the end, a consumer that asks again without releasing has given up.
};

}  // namespace kvx
