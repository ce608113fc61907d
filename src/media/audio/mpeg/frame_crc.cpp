/*
 * Computes a frame's check word and compares it with the one stored behind the header.
 * `whole_frame_crc_holds` asks `protected_bits` how far the coverage reaches, then leaves the
 * comparison to `frame_crc_holds`, which suits callers that already know the count.
 */
#include "media/audio/mpeg/frame_crc.h"

#include <algorithm>

#include "media/audio/crc16.h"
#include "media/audio/mpeg/subband_coding.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpa {

uint16_t frame_crc(ByteSpan frame, size_t protected_bits) {
    Crc16 crc;
    crc.update_bits(frame, 16, 16);
    // Starts behind the stored check word, which takes no part in its own sum.
    crc.update_bits(frame, 8 * (kHeaderSize + kCrcSize), protected_bits);
    return crc.value();
}

bool frame_crc_holds(const FrameHeader& header, ByteSpan frame, size_t protected_bits) {
    if (!header.has_crc) return true;
    return frame.size() >= kHeaderSize + kCrcSize &&
           frame_crc(frame, protected_bits) == load_be<uint16_t>(&frame[kHeaderSize]);
}

size_t protected_bits(const FrameHeader& header, ByteSpan frame) {
    if (header.layer == 3) return 8 * side_info_size(header);
    const AllocationTable& table =
        header.layer == 1 ? layer1_allocation_table() : mpa_layer2_select_alloc_table(header);
    const int channels = header.channels();
    const int bound = channels == 2 ? stereo_bound(header, table) : table.sblimit;
    // Each allocation takes four bits: two channels with a bound of 4 give 4 * (32 + 4) = 144.
    if (header.layer == 1) return 4 * static_cast<size_t>(kSubbands + (channels == 2 ? bound : 0));
    // Above the bound one allocation serves both channels, and each of them sends its scalefactor selection.
    BitReader bits(frame.subspan(std::min(frame.size(), audio_data_offset(header))));
    size_t selections = 0;
    for (int sb = 0; sb < table.sblimit; ++sb) {
        const int read = sb < bound ? channels : 1;
        for (int ch = 0; ch < read; ++ch)
            if (bits.read(table.nbal(sb)) != 0) selections += static_cast<size_t>(sb < bound ? 1 : channels);
    }
    // The position counts the allocation bits just read; each selection adds two.
    return bits.position() + 2 * selections;
}

bool whole_frame_crc_holds(const FrameHeader& header, ByteSpan frame) {
    if (!header.has_crc) return true;
    const size_t bits = protected_bits(header, frame);
    // A frame cut short within the protected bits fails before its sum is taken.
    return 8 * frame.size() >= 8 * audio_data_offset(header) + bits && frame_crc_holds(header, frame, bits);
}

}  // namespace kvx::mpa
