// The tags of a WAV file: the sub-chunks of a "LIST" chunk of type "INFO", each a zero-terminated UTF-8 text.
#pragma once

#include <cstdint>
#include <vector>

#include "corvana/metadata.h"
#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::wav {

/// Null if no sub-chunk has a text. Ids without an attribute name are dropped.
Ref<Metadata> parse_info_list(kvx::ByteSpan sub_chunks);

/// The sub-chunks for the attributes that have an id, without a pad byte after the last.
std::vector<uint8_t> build_info_list(const Metadata& metadata);

}  // namespace kovix::codecs::wav
