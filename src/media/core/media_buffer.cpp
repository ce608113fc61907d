/*
 * Chooses between the caller's allocator, which is only borrowed, and one that the buffer makes
 * and owns.
 */
#include "media/core/media_buffer.h"

namespace kvx {

Status MediaBuffer::Init(MediaReceiverParams* params) {
    const MediaBufferParams* buffer_params = MediaBufferParams::DynamicCast(params);
    if (!buffer_params) return Status::kNullPointer;
    // Being virtual, this runs a derived class's `Close` while the old allocator is still set.
    // Unsuitable parameters return earlier and change nothing.
    Close();
    if (!buffer_params->allocator) own_allocator_ = std::make_unique<DefaultMemoryAllocator>();
    allocator_ = own_allocator_ ? own_allocator_.get() : buffer_params->allocator;
    return Status::kOk;
}

Status MediaBuffer::Close() {
    allocator_ = nullptr;
    own_allocator_.reset();
    return Status::kOk;
}

}  // namespace kvx
