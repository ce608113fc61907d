// The decoder and the encoder of a stream's coding, not open, which the engine asks what they declare of the stream.
#pragma once

#include "api/codec.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

/// The type of a stream's uncompressed form; a stream that is neither sound nor pictures has none but its own.
int uncompressed_type_of(const codecs::StreamInfo& info);
/// The decoder of a coded stream; null where there is none.
Ref<codecs::Codec> decoder_for(const codecs::StreamInfo& coded);
/// Likewise the encoder that makes a coded stream; null where there is none.
Ref<codecs::Codec> encoder_for(const codecs::StreamInfo& coded);

}  // namespace kovix::corvana
