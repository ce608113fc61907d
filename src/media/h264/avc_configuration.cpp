/*
 * Walks a span forward through the record: fixed fields, then the sequence sets, then the picture
 * sets. Both lists go through take_length_prefixed_unit, which shortens a unit that runs past the
 * end, so take_parameter_sets compares sizes to notice the cut.
 */
#include "media/h264/avc_configuration.h"

#include <algorithm>

namespace kvx::h264 {
namespace {

constexpr size_t kFixedFieldsSize = 5;
constexpr size_t kParameterSetLengthSize = 2;

size_t big_endian(ByteSpan bytes) {
    size_t value = 0;
    for (const uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

/// Takes a count (the bits `count_mask` of one byte) and that many parameter sets off the front of `data`.
bool take_parameter_sets(ByteSpan& data, int count_mask, std::vector<ByteSpan>& sets) {
    if (data.empty()) return false;
    const int count = data[0] & count_mask;
    data = data.subspan(1);
    for (int i = 0; i < count; ++i) {
        // Keeps the position of the length field, since the next call moves `data` past it.
        const ByteSpan entry = data;
        const auto unit = take_length_prefixed_unit(data, kParameterSetLengthSize);
        // A declared length of 25 with 10 bytes left yields a unit of 10, and the record is
        // refused. The null test comes first because it also proves that the two length bytes
        // exist.
        if (!unit || unit->size() != big_endian(entry.first(kParameterSetLengthSize))) return false;
        if (!unit->empty()) sets.push_back(*unit);
    }
    return true;
}

}  // namespace

std::optional<AvcConfiguration> parse_avc_configuration(ByteSpan record) {
    if (record.size() < kFixedFieldsSize) return std::nullopt;
    AvcConfiguration configuration;
    configuration.profile_idc = record[1];
    configuration.constraint_flags = record[2];
    configuration.level_idc = record[3];
    configuration.length_size = (record[4] & 3) + 1;
    record = record.subspan(kFixedFieldsSize);
    if (!take_parameter_sets(record, 0x1F, configuration.sequence_parameter_sets)) return std::nullopt;
    // Bytes after the last picture set are ignored.
    if (!take_parameter_sets(record, 0xFF, configuration.picture_parameter_sets)) return std::nullopt;
    return configuration;
}

std::optional<ByteSpan> take_length_prefixed_unit(ByteSpan& data, int length_size) {
    if (data.size() < static_cast<size_t>(length_size)) return std::nullopt;
    // The check above keeps this subtraction from wrapping.
    const size_t length = std::min(big_endian(data.first(length_size)), data.size() - length_size);
    const ByteSpan unit = data.subspan(length_size, length);
    data = data.subspan(length_size + length);
    return unit;
}

}  // namespace kvx::h264
