#include "support/allocation_limit.h"

#include <cstdlib>
#include <new>

thread_local int support::allocations_left = -1;

using support::allocations_left;

[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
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
