// How many processors the process may use, which is what every thread count that isn't given is derived from.
#pragma once

namespace kovix {

/// The processors of the calling thread's affinity mask, fewer if a CPU quota of its control group allows less
/// time; at least 1.
int usable_processor_count();

}  // namespace kovix
