// The configuration of the process.
#pragma once

#include "corvana/config.h"

namespace kovix::corvana {

Config& global_config();

}  // namespace kovix::corvana
