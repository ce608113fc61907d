/*
 * Replaces the global allocation functions so that a test can make memory run out and see the
 * largest request. The throwing forms go through the nothrow ones, so a request is counted once.
 * Array forms need no replacement, as the standard ones forward to these.
 */
#include "support/allocation_limit.h"

#include <cstdlib>
#include <new>

thread_local int support::allocations_left = -1;
std::atomic<size_t> support::largest_allocation = 0;

using support::allocations_left;

namespace {

void note_size(size_t size) {
    size_t largest = support::largest_allocation;
    // A failed exchange reloads `largest`, so the loop also ends when another thread has stored a
    // larger size.
    while (size > largest && !support::largest_allocation.compare_exchange_weak(largest, size)) {
    }
}

}  // namespace

[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
    note_size(size);
    // The count stays at 0, so later requests fail too until it is set again. With 2, two succeed
    // and the third fails.
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    return std::malloc(size);
}

[[gnu::noinline]] void* operator new(size_t size) {
    void* memory = operator new(size, std::nothrow);
    return memory ? memory : throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

// Aligned memory is only measured.
[[gnu::noinline]] void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    note_size(size);
    const auto bytes = static_cast<size_t>(alignment);
    // The size is rounded up to a multiple of the alignment: 100 at 64 becomes 128.
    return std::aligned_alloc(bytes, (size + bytes - 1) / bytes * bytes);
}

[[gnu::noinline]] void* operator new(size_t size, std::align_val_t alignment) {
    void* memory = operator new(size, alignment, std::nothrow);
    return memory ? memory : throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, size_t, std::align_val_t) noexcept {
    std::free(memory);
}
