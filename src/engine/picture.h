// Still pictures, which are read whole and decoded in one call: as inputs, for the media info and for overlays.
#pragma once

#include "corvana/media_sample.h"
#include "corvana/metadata.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

struct Picture {
    Ref<codecs::VideoStreamInfo> info;  ///< Of the uncompressed pixels.
    Ref<codecs::MediaBuffer> pixels;
    Ref<codecs::Metadata> metadata;
};

/// All the bytes of an open stream.
Ref<codecs::MediaBuffer> read_picture_file(Stream& stream);

/// `file` is left as it is; null counts as empty.
Picture decode_picture(const codecs::MediaBuffer* file, int picture_type);

}  // namespace kovix::corvana
