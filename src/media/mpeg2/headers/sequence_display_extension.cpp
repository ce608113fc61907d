/*
 * Writes a sequence display extension from its start code to its last field, with a colour
 * description in every case. Behind the start code come 61 bits, which nothing here pads to a
 * whole byte.
 */
#include "media/mpeg2/headers/sequence_display_extension.h"

#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx::mpeg2 {

void write_sequence_display_extension(BitWriter& bits, int video_format, int width, int height,
                                      const std::optional<ColourDescription>& colour) {
    constexpr uint16_t kSystemBG = 5;
    // The fallback replaces the description as a whole: one that is given is written with its own
    // three values.
    const ColourDescription said = colour.value_or(ColourDescription{
        .colour_primaries = kSystemBG, .transfer_characteristics = kSystemBG, .matrix_coefficients = kSystemBG});
    write_start_code(bits, start_code::kExtension);
    bits.write(static_cast<uint32_t>(ExtensionId::kSequenceDisplay), 4);
    bits.write(video_format, 3);
    bits.write_flag(true);  // colour_description
    bits.write(said.colour_primaries, 8);
    bits.write(said.transfer_characteristics, 8);
    bits.write(said.matrix_coefficients, 8);
    // Fourteen bits hold sizes up to 16383.
    bits.write(width, 14);
    bits.write_flag(true);  // marker_bit
    bits.write(height, 14);
}

}  // namespace kvx::mpeg2
