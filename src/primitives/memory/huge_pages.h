// Memory for the large pictures of the video codecs, on the boundaries of the processor's 2 MiB pages, where the kernel
// is asked for such pages. A motion search reads a few cache lines from each of many rows that lie a picture's width
// apart, in several pictures at once; with 4 KiB pages nearly every row of a block is another page, and the address
// translations no longer fit the processor's buffer for them.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "primitives/memory/aligned_memory.h"
#include "primitives/memory/checked_size.h"

namespace kvx {

/// The large page of x86-64.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

/// What a block of half a huge page or more takes of the huge page that its end falls in. A picture's last rows are
/// read as its first are, and where they lie on small pages, they cost the address translations that the huge pages
/// save; which wins against the memory a rounding takes is a codec's measure.
enum class HugePageTail {
    kSmallPages,  ///< Nothing: the rest of the block keeps small pages, and a block under one huge page takes none.
    kFirstPage,   ///< A block under one huge page takes a whole one; a larger one keeps small pages at its end.
    kWholePage,   ///< Every block of half a huge page or more is rounded up to whole huge pages.
};

/// Uncleared elements. The whole huge pages of the block are marked for the kernel's transparent huge pages, which it
/// grants as its settings allow; `tail` says what the end of a large block takes. A block smaller than one huge page
/// that isn't rounded up is only vector-aligned. Null for a count of 0, for one whose size overflows, and when memory
/// is short.
template <typename T>
AlignedArray<T> alloc_huge_page_aligned(CheckedSize count, HugePageTail tail = HugePageTail::kSmallPages) {
    static_assert(std::is_trivially_copyable_v<T>);
    size_t bytes = (count * sizeof(T)).template fit<size_t>().value_or(0);
    if (bytes == 0) return nullptr;
    if (bytes >= kHugePageSize / 2) {
        if (tail == HugePageTail::kFirstPage) bytes = std::max(bytes, kHugePageSize);
        if (tail == HugePageTail::kWholePage) {
            bytes = (CheckedSize(ceil_div(bytes, kHugePageSize)) * kHugePageSize).fit<size_t>().value_or(0);
            if (bytes == 0) return nullptr;
        }
    }
    const size_t alignment = bytes >= kHugePageSize ? kHugePageSize : kVectorAlignment;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
    // Only advice: where the kernel refuses, the memory works as it is.
    if (const size_t whole_pages = bytes & ~(kHugePageSize - 1); whole_pages != 0)
        madvise(block, whole_pages, MADV_HUGEPAGE);
    return AlignedArray<T>(static_cast<T*>(block));
}

}  // namespace kvx
