/*
 * Reads the control header field by field and leaves it to one test at the end to refuse an
 * overrun, an empty packet or one that goes beyond the input.
 */
#include "media/systems/syntax/opus_access_unit.h"

#include "primitives/bitstream/bit_reader.h"

namespace kvx::systems {

std::optional<OpusAccessUnit> parse_opus_access_unit(ByteSpan bytes) {
    constexpr uint32_t kPrefix = 0x3FF;
    BitReader bits(bytes);
    if (bits.read(11) != kPrefix) return std::nullopt;  // control_header_prefix
    const bool start_trim_flag = bits.read_flag(), end_trim_flag = bits.read_flag();
    const bool control_extension_flag = bits.read_flag();
    bits.skip(2);
    // au_size: bytes of 255 and one below, summed
    size_t au_size = 0;
    // The byte that ends the loop is added too: 255, 255 and 90 make 600. An overrun ends the loop
    // as well.
    for (uint32_t byte = 0xFF; byte == 0xFF && !bits.overrun(); au_size += byte) byte = bits.read(8);
    OpusAccessUnit unit;
    if (start_trim_flag) {
        bits.skip(3);
        unit.start_trim = static_cast<int>(bits.read(13));
    }
    if (end_trim_flag) {
        bits.skip(3);
        unit.end_trim = static_cast<int>(bits.read(13));
    }
    if (control_extension_flag) bits.skip(8 * size_t{bits.read(8)});
    // Division is exact: prefix and flags fill 16 bits, and so does each trim.
    const size_t header = bits.position() / 8;
    if (bits.overrun() || au_size == 0 || header + au_size > bytes.size()) return std::nullopt;
    unit.size = header + au_size;
    unit.packet = bytes.subspan(header, au_size);
    return unit;
}

}  // namespace kvx::systems
