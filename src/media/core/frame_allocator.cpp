/*
 * Pictures are pooled by index and reused once their reference count is 0. `Alloc` picks a frame
 * and lays out its memory only when the geometry differs, `Lock` lends its description, and copies
 * of that description raise the count and lower it when they go. The allocator's methods share one
 * mutex, which the description's own calls back into the allocator take as well.
 */
#include "media/core/frame_allocator.h"

#include <algorithm>
#include <utility>

namespace kvx {
namespace {

constexpr int kFrameAlignment = 64;

bool same_geometry(const VideoDataInfo& a, const VideoDataInfo& b) {
    // The test for a positive plane count comes before plane 0 is dereferenced. It also makes a
    // description without planes differ from everything, so a new frame gets laid out.
    return a.Width() == b.Width() && a.Height() == b.Height() && a.GetColorFormat() == b.GetColorFormat() &&
           a.PlaneCount() == b.PlaneCount() && a.PlaneCount() > 0 &&
           a.GetPlaneInfo(0)->bit_depth == b.GetPlaneInfo(0)->bit_depth;
}

// The width is padded before it is divided, which leaves no remainder for divisors of 1, 2, 4 or
// 8. A width of 1000 becomes 1024: 512 bytes for a half-width plane of 8-bit samples, 2048 for
// cells of 2 pixels with 4 samples.
uint64_t pitch_of(const VideoDataInfo& layout, const VideoDataInfo::PlaneInfo& plane) {
    const uint64_t cells = round_up<uint64_t>(layout.Width(), kFrameAlignment) / plane.cell.width_divisor;
    return cells * plane.sample_size * plane.cell.elements;
}

}  // namespace

// `layout` must not be this object's own, since `Reset` clears that before it is copied.
void FrameData::Init(const VideoDataInfo& layout, int index, FrameAllocator* allocator) {
    Reset();
    layout_ = layout;
    index_ = index;
    allocator_ = allocator;
    if (allocator_ && index_ != kNoFrame) allocator_->IncreaseReference(index_);
}

void FrameData::Assign(const FrameData& other) {
    if (&other == this) return;
    Init(other.layout_, other.index_, other.allocator_);
    // Copied after `Init`, which empties the planes. `locked` isn't copied: the new holder has a
    // reference but no lock.
    planes_ = other.planes_;
}

void FrameData::Reset() {
    if (allocator_ && index_ != kNoFrame) {
        // Unlocking comes first, because the allocator refuses to drop the last holder's reference
        // while the frame is locked.
        if (locked) allocator_->Unlock(index_);
        allocator_->DecreaseReference(index_);
    }
    Detach();
}

int FrameData::Detach() {
    locked = false;
    layout_.Clear();
    planes_ = {};
    allocator_ = nullptr;
    return std::exchange(index_, kNoFrame);
}

void FrameData::SetPlaneMemory(uint8_t* data, int plane, size_t pitch) {
    if (layout_.GetPlaneInfo(plane)) planes_[plane] = {data, pitch};
}

Status DefaultFrameAllocator::Close() {
    const std::lock_guard lock(mutex_);
    // The memory goes even if copies still describe it, so holders must have finished with the
    // planes.
    frames_.clear();
    return Status::kOk;
}

Status DefaultFrameAllocator::Reset() {
    const std::lock_guard lock(mutex_);
    // Layouts and memory stay, so a later `Alloc` of the same geometry needs no new memory.
    for (const auto& frame : frames_) frame->locks = frame->references = 0;
    return Status::kOk;
}

Status DefaultFrameAllocator::Alloc(int* index, const VideoDataInfo* layout, int) {
    if (!index || !layout) return Status::kNullPointer;
    const std::lock_guard lock(mutex_);
    const auto unused = std::ranges::find(frames_, 0, &FrameInformation::references);
    // The index is worked out before `push_back` can invalidate the iterator. With no unused frame
    // it equals the old size, which is where the new one lands.
    const auto chosen = static_cast<int>(unused - frames_.begin());
    if (unused == frames_.end()) frames_.push_back(std::make_unique<FrameInformation>());
    if (!same_geometry(frames_[chosen]->description.GetInfo(), *layout)) KVX_TRY(lay_out(chosen, *layout));
    // Set rather than incremented, because laying out a frame has already raised the count through
    // its description.
    frames_[chosen]->references = 1;
    *index = chosen;
    return Status::kOk;
}

const FrameData* DefaultFrameAllocator::Lock(int index) {
    const std::lock_guard lock(mutex_);
    FrameInformation* frame = find(index);
    if (!frame) return nullptr;
    ++frame->locks;
    // The pointer survives growth of the pool, since the vector holds pointers to frames and not
    // the frames themselves.
    return &frame->description;
}

Status DefaultFrameAllocator::Unlock(int index) {
    const std::lock_guard lock(mutex_);
    FrameInformation* frame = find(index);
    if (!frame) return Status::kFailed;
    --frame->locks;
    return Status::kOk;
}

Status DefaultFrameAllocator::IncreaseReference(int index) {
    const std::lock_guard lock(mutex_);
    FrameInformation* frame = find(index);
    if (!frame) return Status::kFailed;
    ++frame->references;
    return Status::kOk;
}

Status DefaultFrameAllocator::DecreaseReference(int index) {
    const std::lock_guard lock(mutex_);
    FrameInformation* frame = find(index);
    if (!frame) return Status::kFailed;
    // One reference is the allocation's own, and goes with the last holder's.
    const bool last_holder = frame->references == 2;
    if (last_holder && frame->locks != 0) return Status::kFailed;
    // Counts go 3 to 2, then 2 to 0. A frame that was allocated but never copied goes from 1 to 0,
    // and a late release after `Reset` stays at 0.
    frame->references = last_holder ? 0 : std::max(frame->references - 1, 0);
    return Status::kOk;
}

DefaultFrameAllocator::FrameInformation* DefaultFrameAllocator::find(int index) {
    return index >= 0 && index < std::ssize(frames_) ? frames_[index].get() : nullptr;
}

Status DefaultFrameAllocator::lay_out(int index, const VideoDataInfo& layout) {
    FrameInformation& frame = *frames_[index];
    // Forgets the old planes before their memory is replaced, so that none points into freed
    // memory if the allocation fails.
    frame.description.Detach();
    // Aligning the start uses up at most 63 of these 128 spare bytes.
    CheckedSize size = 2 * kFrameAlignment;
    for (int i = 0; const auto* plane = layout.GetPlaneInfo(i); ++i)
        size += CheckedSize(pitch_of(layout, *plane)) * plane->height;
    frame.memory = alloc_aligned<uint8_t>(size);
    if (!frame.memory) return Status::kAllocationFailed;

    // This calls `IncreaseReference`, which takes the mutex that `Alloc` already holds, so `Mutex`
    // has to let one thread lock it again.
    frame.description.Init(layout, index, this);
    uint8_t* next = align_pointer(frame.memory.get(), kFrameAlignment);
    for (int i = 0; const auto* plane = layout.GetPlaneInfo(i); ++i) {
        frame.description.SetPlaneMemory(next, i, pitch_of(layout, *plane));
        next += pitch_of(layout, *plane) * plane->height;
    }
    return Status::kOk;
}

}  // namespace kvx
