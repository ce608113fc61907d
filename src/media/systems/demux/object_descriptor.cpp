#include "media/systems/demux/object_descriptor.h"

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::systems {
namespace {

enum class Tag : uint8_t { kInitialObject = 2, kElementaryStream = 3, kDecoderConfig = 4, kDecoderSpecificInfo = 5 };

/// The body of the next descriptor, if it has this tag and fits.
std::optional<ByteCursor> open_descriptor(ByteCursor& parent, Tag tag) {
    if (static_cast<Tag>(parent.u8()) != tag) return std::nullopt;
    size_t size = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = parent.u8();
        size = size << 7 | (byte & 0x7F);
        if (byte < 0x80) break;
    }
    const ByteCursor body = parent.child(size);
    return body.overrun() ? std::nullopt : std::optional(body);
}

/// `stream` stands behind the ES_ID.
std::optional<ObjectDescriptorInfo> parse_stream(ByteCursor& stream) {
    const uint8_t flags = stream.u8();
    if (flags & 0x80) stream.skip(2);            // dependsOn_ES_ID
    if (flags & 0x40) stream.skip(stream.u8());  // URLstring
    if (flags & 0x20) stream.skip(2);            // OCR_ES_Id
    auto config = open_descriptor(stream, Tag::kDecoderConfig);
    if (!config) return std::nullopt;
    config->skip(9);  // objectTypeIndication, streamType, bufferSizeDB, maxBitrate
    const uint32_t average_bit_rate = config->be32();
    const auto specific = open_descriptor(*config, Tag::kDecoderSpecificInfo);
    if (!specific) return std::nullopt;
    return ObjectDescriptorInfo{average_bit_rate, specific->rest()};
}

}  // namespace

std::optional<ObjectDescriptorInfo> parse_initial_object_descriptor(ByteSpan bytes, int es_id) {
    constexpr uint16_t kUrlFlag = 0x20;
    ByteCursor cursor(bytes);
    auto object = open_descriptor(cursor, Tag::kInitialObject);
    if (!object || (object->be16() & kUrlFlag)) return std::nullopt;
    object->skip(5);  // The profile and level indications
    while (auto stream = open_descriptor(*object, Tag::kElementaryStream))
        if (stream->be16() == es_id) return parse_stream(*stream);
    return std::nullopt;
}

}  // namespace kvx::systems
