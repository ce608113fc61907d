// The initial object descriptor of ISO/IEC 14496-1, through which a program map hands out decoder configurations.
#pragma once

#include <cstdint>
#include <optional>

#include "primitives/bitstream/byte_order.h"

namespace kvx::systems {

struct ObjectDescriptorInfo {
    uint32_t average_bit_rate = 0;
    ByteSpan decoder_specific_info;
};

/// What the descriptor at the start of `bytes` says about one elementary stream, if it is sound and names it.
std::optional<ObjectDescriptorInfo> parse_initial_object_descriptor(ByteSpan bytes, int es_id);

}  // namespace kvx::systems
