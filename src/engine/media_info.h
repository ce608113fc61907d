// Creating media infos.
#pragma once

#include "corvana/media_info.h"

namespace kovix::corvana {

Ref<MediaInfo> create_media_info();

}  // namespace kovix::corvana
