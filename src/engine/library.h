// Counts the hosts' uses of the library. All three functions may be called from any thread.
#pragma once

namespace kovix::corvana {

/// The first use has the primitives choose their processor variant, which then stays chosen.
bool initialize_library();
void shutdown_library();
bool is_library_initialized();

}  // namespace kovix::corvana
