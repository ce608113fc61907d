// Memory for the large pictures of the video codecs, on the boundaries of the processor's 2 MiB pages, where the kernel
// is asked for such pages. A motion search reads a few cache lines from each of many rows that lie a picture's width
// apart, in several pictures at once; with 4 KiB pages nearly every row of a block is another page, and the address
// translations no longer fit the processor's buffer for them.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "primitives/memory/aligned_memory.h"

namespace kvx {

/// The large page of x86-64.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

/// Uncleared elements. The whole huge pages of the block are marked for the kernel's transparent huge pages, which it
/// grants as its settings allow; the tail keeps small pages, so that no memory is taken beyond the block. A block
/// smaller than one huge page is only vector-aligned. Null for a count of 0, for one whose size overflows, and when
/// memory is short.
template <typename T>
AlignedArray<T> alloc_huge_page_aligned(CheckedSize count) {
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t bytes = (count * sizeof(T)).template fit<size_t>().value_or(0);
    if (bytes == 0) return nullptr;
    const size_t alignment = bytes >= kHugePageSize ? kHugePageSize : kVectorAlignment;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
    // Only advice: where the kernel refuses, the memory works as it is.
    if (const size_t whole_pages = bytes & ~(kHugePageSize - 1); whole_pages != 0)
        madvise(block, whole_pages, MADV_HUGEPAGE);
    return AlignedArray<T>(static_cast<T*>(block));
}

}  // namespace kvx
