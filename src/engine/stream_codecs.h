// The decoder and the encoder of a stream's coding, not open, which the engine asks what they declare of the stream.
#pragma once

#include <string>

#include "api/codec.h"
#include "corvana/parameters.h"
#include "corvana/stream_info.h"
#include "engine/components/components.h"

namespace kovix::corvana {

/// The type of a stream's uncompressed form; a stream that is neither sound nor pictures has none but its own.
int uncompressed_type_of(const codecs::StreamInfo& info);
/// The decoder of a coded stream; null where there is none.
Ref<codecs::Codec> decoder_for(const codecs::StreamInfo& coded);
/// Likewise the encoder that makes a coded stream; null where there is none.
Ref<codecs::Codec> encoder_for(const codecs::StreamInfo& coded);

/// The codec from one stream type to another of the same medium, with the settings that `params` gives it. Fails
/// where there is none, naming `stream`, where given, as the input stream that a decoder is wanted for.
Configured<codecs::Codec, codecs::CodecParams> create_codec(int from_type, int to_type, int media_type,
                                                            const ParameterList* params,
                                                            const std::string& stream = {});
/// The decoder of a coded stream, given the configuration that its container keeps apart, if any.
Configured<codecs::Codec, codecs::CodecParams> create_decoder_codec(const codecs::StreamInfo& coded,
                                                                    codecs::MediaBuffer* config,
                                                                    const ParameterList* params,
                                                                    const std::string& stream);

}  // namespace kovix::corvana
