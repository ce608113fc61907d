/*
 * Reads and writes the ADIF header field by field, the two functions mirroring each other in order
 * and widths. Whether the buffer fullness is present stands for the constant or variable rate in
 * both directions.
 */
#include "media/audio/aac/headers/adif_header.h"

#include <algorithm>

namespace kvx::aac {
namespace {

constexpr uint32_t kAdifId = 0x41444946;  // "ADIF"
constexpr int kBitrateBits = 23;

}  // namespace

std::optional<AdifHeader> aac_read_adif_header(BitReader& bits) {
    if (bits.read(32) != kAdifId) return std::nullopt;

    AdifHeader header;
    if (bits.read_flag())
        for (uint8_t& byte : header.copyright_id.emplace()) byte = static_cast<uint8_t>(bits.read(8));
    header.original_copy = bits.read_flag();
    header.home = bits.read_flag();
    const bool variable_rate = bits.read_flag();
    header.bitrate = bits.read(kBitrateBits);
    // The field holds the count less one, so 0 to 15 means 1 to 16 programs and the list is not
    // empty.
    header.programs.resize(bits.read(4) + 1);
    if (!variable_rate) header.adif_buffer_fullness = bits.read(20);
    for (ProgramConfig& program : header.programs) program = aac_read_program_config(bits);
    return header;
}

void aac_write_adif_header(const AdifHeader& header, BitWriter& bits) {
    bits.write(kAdifId, 32);
    bits.write_flag(header.copyright_id.has_value());
    if (header.copyright_id) bits.write_bytes(*header.copyright_id);
    bits.write_flag(header.original_copy);
    bits.write_flag(header.home);
    bits.write_flag(!header.adif_buffer_fullness);
    // A larger rate is written as 8388607, the most that 23 bits hold, instead of losing its upper
    // bits.
    bits.write(std::min(header.bitrate, (1 << kBitrateBits) - 1), kBitrateBits);
    // Needs at least one program, as the count less one is stored.
    bits.write(header.programs.size() - 1, 4);
    if (header.adif_buffer_fullness) bits.write(*header.adif_buffer_fullness, 20);
    for (const ProgramConfig& program : header.programs) aac_write_program_config(program, bits);
}

}  // namespace kvx::aac
