// Objects that take data in, and give it out, by lending their own memory.
#pragma once

#include <memory>

#include "media/core/media_data.h"
#include "media/core/memory_allocator.h"

namespace kvx {

struct MediaReceiverParams : Identifiable {
    KVX_CLASS_IDENTITY(MediaReceiverParams, Identifiable);
};

struct MediaBufferParams : MediaReceiverParams {
    KVX_CLASS_IDENTITY(MediaBufferParams, MediaReceiverParams);

    size_t input_unit_size = 0;  ///< The most that a writer puts in at once.
    int unit_count = 0;
    size_t output_unit_size = 0;  ///< The most that a reader takes out at once.
    MemoryAllocator* allocator = nullptr;
};

class MediaReceiver : public Identifiable {
public:
    KVX_CLASS_IDENTITY(MediaReceiver, Identifiable);

    virtual Status Init(MediaReceiverParams* params) = 0;
    virtual Status Close() { return Status::kOk; }
    /// Sets the buffer of `in` to free space of the receiver.
    virtual Status LockInput(MediaData* in) = 0;
    /// Commits what was written there. A status other than `kOk` ends the input; `in` may then be null.
    virtual Status UnlockInput(MediaData* in, Status status = Status::kOk) = 0;
    virtual Status Reset() { return Status::kOk; }
};

class MediaBuffer : public MediaReceiver {
public:
    KVX_CLASS_IDENTITY(MediaBuffer, MediaReceiver);

    /// Takes the allocator of a `MediaBufferParams`, or makes one.
    Status Init(MediaReceiverParams* params) override;
    Status Close() override;
    /// Points `out` at the oldest unit.
    virtual Status LockOutput(MediaData* out) = 0;
    /// Releases as much of it as `out` has consumed.
    virtual Status UnlockOutput(MediaData* out) = 0;

protected:
    MemoryAllocator* allocator() const { return allocator_; }

private:
    MemoryAllocator* allocator_ = nullptr;
    std::unique_ptr<MemoryAllocator> own_allocator_;
};

}  // namespace kvx
