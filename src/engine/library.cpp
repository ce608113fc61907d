/*
 * Counts uses under one mutex, so that no use is counted before the primitives are initialised.
 */
#include "engine/library.h"

#include <mutex>

#include "primitives/dispatch/cpu_features.h"

namespace kovix::corvana {
namespace {

std::mutex library_mutex;
int use_count = 0;

}  // namespace

bool initialize_library() {
    const std::lock_guard lock(library_mutex);
    // A failure leaves the count at zero, so the next call tries again.
    if (use_count == 0 && !kvx::primitives_init()) return false;
    ++use_count;
    return true;
}

void shutdown_library() {
    const std::lock_guard lock(library_mutex);
    if (use_count > 0) --use_count;
}

bool is_library_initialized() {
    const std::lock_guard lock(library_mutex);
    return use_count > 0;
}

}  // namespace kovix::corvana
