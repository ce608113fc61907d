// Memory that starts on a 32-byte boundary, the width of the widest vector register in use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "primitives/memory/checked_size.h"

namespace kvx {

inline constexpr size_t kVectorAlignment = 32;

/// `alignment` is a power of two.
template <typename T>
T* align_pointer(T* pointer, size_t alignment) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    return reinterpret_cast<T*>(address + (-address & (alignment - 1)));
}

/// Null when `bytes` is not positive or memory is short. The memory is not cleared. `alignment` is a power of two and
/// a multiple of the size of a pointer.
inline void* aligned_alloc32(int bytes, size_t alignment = kVectorAlignment) {
    void* block = nullptr;
    return bytes > 0 && posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

inline void aligned_free32(void* block) {
    std::free(block);
}

struct AlignedDeleter {
    void operator()(void* block) const { aligned_free32(block); }
};

template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedDeleter>;

/// Uncleared elements; null for a count of 0, for 2 GiB or more, and when memory is short.
template <typename T>
AlignedArray<T> alloc_aligned(CheckedSize count, size_t alignment = kVectorAlignment) {
    static_assert(std::is_trivially_copyable_v<T>);
    return AlignedArray<T>(
        static_cast<T*>(aligned_alloc32((count * sizeof(T)).template fit<int>().value_or(0), alignment)));
}

template <typename T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{alignof(T) > kVectorAlignment ? alignof(T) : kVectorAlignment};

    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U>&) {}

    T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
    void deallocate(T* block, size_t) { ::operator delete(block, kAlignment); }
    bool operator==(const AlignedAllocator&) const = default;
};

/// Cleared elements; throws `std::bad_alloc` like any vector.
template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace kvx
