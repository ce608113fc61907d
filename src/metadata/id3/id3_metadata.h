// Between ID3 tags and the public metadata object.
#pragma once

#include <span>
#include <vector>

#include "corvana/metadata.h"

namespace kovix::codecs {

/// The ID3v1 tag fills in what the ID3v2 tag has no frame for; either may be empty. Null if they say nothing.
Ref<Metadata> read_id3_metadata(std::span<const uint8_t> v2_tag, std::span<const uint8_t> v1_tag);

/// An ID3v2.3 tag with the pictures and the attributes that have a frame. Empty if they are too large for one.
std::vector<uint8_t> build_id3v2_tag(const Metadata& metadata);

}  // namespace kovix::codecs
