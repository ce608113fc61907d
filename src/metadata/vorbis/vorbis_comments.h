// Vorbis comments, "FIELD=value" in UTF-8, as metadata. A picture travels as a FLAC picture block in Base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvana/metadata.h"

namespace kovix::codecs {

/// The attributes, then the pictures that have data.
std::vector<std::string> write_vorbis_comments(const Metadata& metadata);

/// Adds an attribute or a picture. A comment without a field name or a value, and a broken picture, add nothing.
void read_vorbis_comment(std::string_view comment, Metadata& metadata);

}  // namespace kovix::codecs
