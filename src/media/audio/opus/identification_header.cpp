/*
 * Reads the channel count, pre-skip and mapping family from the fixed part of an Opus
 * identification header, and gives nothing if the magic is absent.
 */
#include "media/audio/opus/identification_header.h"

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kvx::opus {

std::optional<IdentificationHeader> parse_identification_header(ByteSpan bytes) {
    if (!starts_with(bytes, kMagic)) return std::nullopt;
    ByteCursor header(bytes);
    header.skip(kMagic.size() + 1);  // and the version
    IdentificationHeader fields;
    fields.channel_count = header.u8();
    fields.pre_skip = header.le16();
    header.skip(6);  // input_sample_rate and output_gain
    fields.channel_mapping_family = header.u8();
    // One test after the last read covers all the fields, so a header that is cut short gives no
    // partial result.
    if (header.overrun()) return std::nullopt;
    return fields;
}

}  // namespace kvx::opus
