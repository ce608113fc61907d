// Working memory that its user holds by identifier and locks while it needs the address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/core/class_identity.h"
#include "media/core/status.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

/// Never 0, and never given twice by one allocator.
using MemoryId = uint32_t;

class MemoryAllocator : public Identifiable {
public:
    KVX_CLASS_IDENTITY(MemoryAllocator, Identifiable);

    virtual Status Init() = 0;
    /// Frees every block.
    virtual Status Close() = 0;
    /// `alignment` is a power of two up to 2^20.
    virtual Status Alloc(MemoryId* id, uint64_t size, int flags, int alignment) = 0;
    /// The block's address, which never changes; null for an unknown or freed block.
    virtual uint8_t* Lock(MemoryId id) = 0;
    virtual Status Unlock(MemoryId id) = 0;
    /// Takes effect when the last lock goes.
    virtual Status Free(MemoryId id) = 0;
    /// Frees regardless of locks.
    virtual Status ForceFree(MemoryId id) = 0;
};

/// Keeps freed blocks for later requests. Safe for any number of threads.
class DefaultMemoryAllocator : public MemoryAllocator {
public:
    KVX_CLASS_IDENTITY(DefaultMemoryAllocator, MemoryAllocator);

    Status Init() override { return Close(); }
    Status Close() override;
    Status Alloc(MemoryId* id, uint64_t size, int flags, int alignment) override;
    uint8_t* Lock(MemoryId id) override;
    Status Unlock(MemoryId id) override;
    Status Free(MemoryId id) override;
    Status ForceFree(MemoryId id) override;

private:
    struct Slot {
        AlignedArray<uint8_t> block;
        uint64_t size = 0;
        MemoryId id = 0;  ///< 0 while the slot is free.
        int alignment = 1;
        int locks = 0;
        bool freed = false;

        bool fits(uint64_t bytes, int wanted_alignment) const;
    };

    Slot* find(MemoryId id);
    Slot& choose_slot(uint64_t size, int alignment);

    std::mutex mutex_;
    std::vector<Slot> slots_;
    MemoryId last_id_ = 0;
};

}  // namespace kvx
