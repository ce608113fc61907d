// The public colour formats and the library's own, which code the same layouts of a picture differently.
#pragma once

#include "media/core/color_format.h"

namespace kovix::codecs {

/// `Unknown` and `kNone` stand for a format without a counterpart. BGRA32 becomes `kBgr32`.
int map_kvx_color_format_to_public(kvx::ColorFormat format);
kvx::ColorFormat map_public_color_format_to_kvx(int format);

}  // namespace kovix::codecs
