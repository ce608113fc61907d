// Creating metadata objects.
#pragma once

#include "corvana/metadata.h"

namespace kovix::codecs {

Ref<Metadata> create_metadata();
Ref<MetaAttribute> create_meta_attribute();
Ref<MetaPicture> create_meta_picture();

/// Appends a new attribute to metadata that is not frozen. Throws `std::bad_alloc`.
void add_attribute(Metadata& metadata, const char* name, const char16_t* value);

}  // namespace kovix::codecs
