/*
 * Inserts a display extension with the constructor's colours behind the sequence extension of a
 * unit whose first start code is a sequence header. A pass over the start codes finds the place,
 * and gives up where a display extension already stands; the parsed sequence then supplies the
 * size to state. The result is built in a member buffer.
 */
#include "containers/elementary/mpeg_sequence_colours.h"

#include "media/mpeg2/headers/sequence_display_extension.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {

MpegSequenceColours::MpegSequenceColours(const kvx::ColourDescription& colour)
    : colour_(kvx::carried_by_headers(colour, false)) {}

std::span<const uint8_t> MpegSequenceColours::restated(std::span<const uint8_t> bytes) {
    namespace start_code = kvx::mpeg2::start_code;
    using kvx::mpeg2::ExtensionId;
    const size_t header = kvx::find_start_code(bytes);
    if (header + kvx::kStartCodeSize > bytes.size() || bytes[header + 3] != start_code::kSequenceHeader) return bytes;
    // The extensions and user data that follow the sequence header, up to its group or picture (6.2.2.2).
    size_t behind_extension = 0;
    for (size_t at = kvx::find_start_code(bytes, header + kvx::kStartCodeSize); at + kvx::kStartCodeSize < bytes.size();
         at = kvx::find_start_code(bytes, at + kvx::kStartCodeSize)) {
        const uint8_t code = bytes[at + 3];
        if (code == start_code::kUserData) continue;
        if (code != start_code::kExtension) break;
        // The id is the top four bits behind the start code: 0x14 gives 1, the sequence extension.
        // The loop's strict bound keeps this byte in range.
        const auto id = static_cast<ExtensionId>(bytes[at + 4] >> 4);
        if (id == ExtensionId::kSequenceDisplay) return bytes;
        // Only noted here, since a display extension may still follow. 0 can mean none, as the
        // sequence header lies in front.
        if (id == ExtensionId::kSequence) behind_extension = kvx::find_start_code(bytes, at + kvx::kStartCodeSize);
    }
    const std::optional<kvx::mpeg2::Sequence> sequence = kvx::mpeg2::find_sequence(bytes.subspan(header));
    if (behind_extension == 0 || !sequence || !sequence->extension) return bytes;

    constexpr int kUnspecifiedVideoFormat = 5;
    kvx::BitWriter display;
    kvx::mpeg2::write_sequence_display_extension(display, kUnspecifiedVideoFormat, sequence->width(),
                                                 sequence->height(), colour_);
    // Fills up the last byte, so that the start code behind it stays byte-aligned.
    display.align();
    restated_.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(behind_extension));
    restated_.insert(restated_.end(), display.bytes().begin(), display.bytes().end());
    restated_.insert(restated_.end(), bytes.begin() + static_cast<ptrdiff_t>(behind_extension), bytes.end());
    return restated_;
}

}  // namespace kovix::codecs
