/*
 * Queues samples of varying size in one ring of locked memory, where writer and reader work in
 * place. `LockInput` offers the room at the write position and `UnlockInput` records what was
 * filled; `LockOutput` shows the oldest sample and `UnlockOutput` frees as much as the reader
 * consumed. A sample's size counts its data, its span all the ring bytes that it holds, gap
 * included.
 */
#include "media/core/sample_buffer.h"

#include <algorithm>

namespace kvx {
namespace {

constexpr size_t kSampleAlignment = 16;
/// Each sample is followed by this gap, so that its reader's vector loads never touch the writer's bytes.
constexpr size_t kGap = 56;
constexpr size_t kOverhead = kGap + kSampleAlignment;
constexpr int kLeastUnits = 3;

}  // namespace

Status SampleBuffer::Init(MediaReceiverParams* params) {
    const MediaBufferParams* sizes = MediaBufferParams::DynamicCast(params);
    if (!sizes) return Status::kNullPointer;
    if (sizes->unit_count == 0 || sizes->input_unit_size == 0) return Status::kInvalidParams;
    KVX_TRY(MediaBuffer::Init(params));

    const CheckedSize unit = CheckedSize(std::max(sizes->input_unit_size, sizes->output_unit_size)) + kOverhead;
    // Units of 1000 bytes with a count of 2 take (1000 + 72) * 3 = 3216 bytes; a size that
    // overflows is reported as a failed allocation.
    const auto size = (unit * std::max(sizes->unit_count, kLeastUnits)).fit<size_t>();
    if (!size || allocator()->Alloc(&memory_, *size, 1, kSampleAlignment) != Status::kOk)
        return Status::kAllocationFailed;
    uint8_t* const start = allocator()->Lock(memory_);
    if (!start) return Status::kAllocationFailed;
    ring_ = {start, *size};
    largest_input_ = sizes->input_unit_size;
    return Status::kOk;
}

Status SampleBuffer::Close() {
    // `ring_` is set only after a successful `Lock`, so a failed one leaves memory to free but
    // nothing to unlock.
    if (!ring_.empty()) allocator()->Unlock(memory_);
    if (memory_) allocator()->Free(memory_);
    memory_ = 0;
    ring_ = {};
    Reset();
    return MediaBuffer::Close();
}

Status SampleBuffer::LockInput(MediaData* in) {
    if (!in) return Status::kNullPointer;
    const std::lock_guard lock(mutex_);
    if (ring_.empty()) return Status::kNotInitialized;
    const size_t needed = largest_input_ + kOverhead + kSampleAlignment;
    if (!has_wrapped() && room_at_write() < needed) skip_tail();
    if (room_at_write() < needed) return Status::kBufferTooSmall;
    return in->SetBuffer(&ring_[write_], room_at_write() - kOverhead);
}

Status SampleBuffer::UnlockInput(MediaData* in, Status status) {
    const std::lock_guard lock(mutex_);
    // Noted before the null check, since the end of the stream may come without a unit.
    if (status != Status::kOk) input_ended_ = true;
    if (!in) return Status::kNullPointer;
    if (ring_.empty()) return Status::kNotInitialized;
    const size_t room = room_at_write(), size = in->DataSize();
    if (room < largest_input_) return Status::kBufferTooSmall;
    if (room < size + kOverhead) return Status::kFailed;

    // 100 bytes take 112 + 56 = 168, rounded up to 176, so that the next sample starts aligned;
    // the cap matters where only 172 are left.
    const size_t span = std::min(round_up(round_up(size, kSampleAlignment) + kGap, kSampleAlignment), room);
    samples_.push_back({in->StartTime(), in->EndTime(), in->frame_type, size, span});
    used_ += span;
    write_ = (write_ + span) % ring_.size();
    return Status::kOk;
}

Status SampleBuffer::Reset() {
    const std::lock_guard lock(mutex_);
    clear();
    input_ended_ = output_taken_ = false;
    return Status::kOk;
}

Status SampleBuffer::LockOutput(MediaData* out) {
    if (!out) return Status::kNullPointer;
    const std::lock_guard lock(mutex_);
    if (ring_.empty()) return Status::kNotInitialized;
    // Once the input has ended, a second call without `UnlockOutput` in between ends the output
    // too and drops what is left.
    if (input_ended_ && (output_taken_ || samples_.empty())) {
        clear();
        return Status::kEndOfStream;
    }
    if (samples_.empty()) return Status::kNeedMoreInput;
    output_taken_ = input_ended_;

    const Sample& oldest = samples_.front();
    out->SetBuffer(&ring_[read_], oldest.size);
    out->SetTimeStamps(oldest.start_time, oldest.end_time);
    out->frame_type = oldest.frame_type;
    return out->SetDataSize(oldest.size);
}

Status SampleBuffer::UnlockOutput(MediaData* out) {
    if (!out) return Status::kNullPointer;
    const std::lock_guard lock(mutex_);
    if (ring_.empty()) return Status::kNotInitialized;
    output_taken_ = false;
    // `LockOutput` made the buffer exactly the sample, so what the data lacks was consumed: 300 of
    // 1000 bytes leave a sample of 700.
    const size_t consumed = out->BufferSize() - out->DataSize();
    if (samples_.empty() || consumed > samples_.front().size) return Status::kFailed;

    Sample& oldest = samples_.front();
    if (consumed == oldest.size) {
        release(oldest.span);
        samples_.pop_front();
    } else if (consumed > 0) {
        release(consumed);
        oldest.size -= consumed;
        oldest.span -= consumed;
        oldest.start_time = out->StartTime();
    }
    return Status::kOk;
}

void SampleBuffer::skip_tail() {
    if (samples_.empty()) return clear();
    const size_t tail = ring_.size() - write_;
    // The newest sample takes over the tail, so that its release carries `read_` past it: for one
    // at 2400 with a span of 400 in a ring of 3216, the span becomes 816 and `read_` wraps to 0.
    samples_.back().span += tail;
    used_ += tail;
    write_ = 0;
}

void SampleBuffer::release(size_t bytes) {
    used_ -= bytes;
    read_ = (read_ + bytes) % ring_.size();
}

void SampleBuffer::clear() {
    samples_.clear();
    write_ = read_ = used_ = 0;
}

}  // namespace kvx
