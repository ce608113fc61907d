/*
 * Writes the 32 header bits in the order of the standard, with a zeroed check word behind them,
 * and fills that in once the protected bits are known.
 */
#include "media/audio/mpeg/encoder/framing/frame_writing.h"

#include "media/audio/mpeg/frame_crc.h"

namespace kvx::mpa {

void mpa_write_header(BitWriter& bits, const FrameHeader& header) {
    bits.clear();
    // The twelfth sync bit follows on its own, as it is clear for MPEG-2.5.
    bits.write(0x7FF, 11);
    bits.write_flag(header.version != Version::kMpeg25);
    bits.write_flag(!header.is_lsf());
    bits.write(4 - header.layer, 2);
    bits.write_flag(!header.has_crc);
    bits.write(header.bitrate_index, 4);
    bits.write(header.sampling_frequency, 2);
    bits.write_flag(header.padding_bit);
    bits.write_flag(header.private_bit);
    bits.write(static_cast<uint32_t>(header.mode), 2);
    bits.write(header.mode_extension, 2);
    bits.write_flag(header.copyright);
    bits.write_flag(header.original);
    bits.write(header.emphasis, 2);
    if (header.has_crc) bits.write(0, 8 * kCrcSize);
}

// Call it when the last protected bit has been written and nothing after it, since the position
// gives the length that is checked. The header must have been written with `has_crc`, or the word
// would land on other data.
void seal_protected_bits(BitWriter& bits) {
    bits.overwrite(8 * kHeaderSize, frame_crc(bits.bytes(), bits.position() - kHeaderAndCrcBits), 8 * kCrcSize);
}

}  // namespace kvx::mpa
