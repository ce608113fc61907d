/*
 * Hands out numbered blocks from a list of slots, under one mutex. `Alloc` takes a slot that no
 * identifier holds, replaces its block where that is too small, and gives it a new number; `Lock`
 * and `Unlock` count the users of the address. Giving a block back just clears the slot's number,
 * at once or with the last `Unlock`, so its memory stays for later requests.
 */
#include "media/core/memory_allocator.h"

#include <algorithm>
#include <bit>

namespace kvx {

bool DefaultMemoryAllocator::Slot::fits(uint64_t bytes, int wanted_alignment) const {
    const uint64_t padding = align_pointer(block.get(), wanted_alignment) - block.get();
    // Testing the padding first keeps the subtraction from wrapping below zero. A block of 100
    // bytes at address 0x1010 needs 48 bytes of padding for an alignment of 64, so 52 bytes fit.
    return padding <= size && bytes <= size - padding;
}

Status DefaultMemoryAllocator::Close() {
    const std::lock_guard lock(mutex_);
    // `last_id_` runs on, so an identifier from before doesn't match a later block.
    slots_.clear();
    return Status::kOk;
}

Status DefaultMemoryAllocator::Alloc(MemoryId* id, uint64_t size, int, int alignment) {
    constexpr int kLargestAlignment = 1 << 20;
    if (!id) return Status::kNullPointer;
    *id = 0;
    if (size == 0 || alignment < 1 || alignment > kLargestAlignment || !std::has_single_bit(unsigned(alignment)))
        return Status::kOutOfRange;

    const std::lock_guard lock(mutex_);
    Slot& slot = choose_slot(size, alignment);
    if (!slot.fits(size, alignment)) {
        slot = {};
        // An aligned start lies less than `alignment` bytes into the block, so the extra bytes
        // cover the padding.
        slot.block = alloc_aligned<uint8_t>(CheckedSize(size) + alignment);
        if (!slot.block) return Status::kAllocationFailed;
        slot.size = size + alignment;
    }
    slot.alignment = alignment;
    slot.locks = 0;
    slot.freed = false;
    *id = slot.id = ++last_id_;
    return Status::kOk;
}

uint8_t* DefaultMemoryAllocator::Lock(MemoryId id) {
    const std::lock_guard lock(mutex_);
    Slot* slot = find(id);
    if (!slot || slot->freed) return nullptr;
    ++slot->locks;
    return align_pointer(slot->block.get(), slot->alignment);
}

Status DefaultMemoryAllocator::Unlock(MemoryId id) {
    const std::lock_guard lock(mutex_);
    Slot* slot = find(id);
    if (!slot || slot->locks == 0) return Status::kFailed;
    if (--slot->locks == 0 && slot->freed) slot->id = 0;
    return Status::kOk;
}

Status DefaultMemoryAllocator::Free(MemoryId id) {
    const std::lock_guard lock(mutex_);
    Slot* slot = find(id);
    if (!slot || slot->freed) return Status::kFailed;
    slot->freed = true;
    // While locks remain the number stays, so that `Unlock` still finds the slot although `Lock`
    // refuses it.
    if (slot->locks == 0) slot->id = 0;
    return Status::kOk;
}

Status DefaultMemoryAllocator::ForceFree(MemoryId id) {
    const std::lock_guard lock(mutex_);
    if (Slot* slot = find(id)) slot->id = 0;
    return id == 0 ? Status::kFailed : Status::kOk;
}

DefaultMemoryAllocator::Slot* DefaultMemoryAllocator::find(MemoryId id) {
    const auto slot = std::ranges::find(slots_, id, &Slot::id);
    return id != 0 && slot != slots_.end() ? &*slot : nullptr;
}

/// A free slot whose block fits, else any free slot, else a new one.
DefaultMemoryAllocator::Slot& DefaultMemoryAllocator::choose_slot(uint64_t size, int alignment) {
    Slot* too_small = nullptr;
    for (Slot& slot : slots_) {
        if (slot.id != 0) continue;
        if (slot.fits(size, alignment)) return slot;
        too_small = &slot;
    }
    return too_small ? *too_small : slots_.emplace_back();
}

}  // namespace kvx
