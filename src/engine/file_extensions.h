// The type of a file, as far as its name tells.
#pragma once

#include <string_view>

#include "corvana/media_types.h"

namespace kovix::corvana {

struct ContainerType {
    int type = StreamType::Unknown;
    int subtype = StreamSubType::Unknown;
};

/// Looks at the name's extension, in any case.
ContainerType containerFromExtension(std::u16string_view file_name);

}  // namespace kovix::corvana
