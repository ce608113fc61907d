// Creating media infos.
#pragma once

#include <memory>

#include "corvana/media_info.h"

namespace kovix::corvana {

class Input;

Ref<MediaInfo> create_media_info();
/// Its probe of a file keeps the input that it opened, at its start, for that socket of a job, which then doesn't read
/// the file's front, check points and back again.
Ref<MediaInfo> create_media_info_for_socket(int socket_index);
/// That input, once; null where the probe kept none.
std::shared_ptr<Input> take_probed_input(MediaInfo& info);

}  // namespace kovix::corvana
