#include "media/audio/mpeg/frame_crc.h"

#include "media/audio/crc16.h"

namespace kvx::mpa {

uint16_t frame_crc(ByteSpan frame, size_t protected_bits) {
    Crc16 crc;
    crc.update_bits(frame, 16, 16);
    crc.update_bits(frame, 8 * (kHeaderSize + kCrcSize), protected_bits);
    return crc.value();
}

bool frame_crc_holds(const FrameHeader& header, ByteSpan frame, size_t protected_bits) {
    if (!header.has_crc) return true;
    return frame.size() >= kHeaderSize + kCrcSize &&
           frame_crc(frame, protected_bits) == load_be<uint16_t>(&frame[kHeaderSize]);
}

}  // namespace kvx::mpa
