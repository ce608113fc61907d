// A RIFF WAVE file is "RIFF", a size and "WAVE", and then chunks: a four-letter id, a size, the payload, and a pad byte
// after an odd one. "fmt " describes the samples, "fact" counts them, "data" holds them and "LIST" may hold tags.
// All numbers are little-endian.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/riff/chunk.h"
#include "media/riff/wave_format.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::wav {

using kvx::riff::kChunkHeaderSize;
using kvx::riff::kIdSize;
using kvx::wave::Extension;
using kvx::wave::Format;
using kvx::wave::FormatTag;

inline void write_chunk_header(kvx::ByteWriter& bytes, std::string_view id, uint64_t payload_size) {
    bytes.text(id);
    bytes.le32(static_cast<uint32_t>(payload_size));
}

}  // namespace kovix::codecs::wav
