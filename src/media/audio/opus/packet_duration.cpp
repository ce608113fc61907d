#include "media/audio/opus/packet_duration.h"

#include <array>

namespace kvx::opus {

int packet_samples(uint8_t toc, uint8_t frame_count_byte) {
    // Table 2, at 48 kHz: SILK's configurations 0 to 11 frame 10, 20, 40 or 60 ms; the hybrid 12 to 15 10 or 20 ms;
    // CELT's 16 to 31 2.5, 5, 10 or 20 ms.
    constexpr std::array<int, 4> kSilk = {480, 960, 1920, 2880}, kHybrid = {480, 960, 480, 960},
                                 kCelt = {120, 240, 480, 960};
    const int config = toc >> 3;
    const int frame = config < 12 ? kSilk[config % 4] : config < 16 ? kHybrid[config % 4] : kCelt[config % 4];
    // 3.2: code 0 is one frame, codes 1 and 2 two, code 3 the count in the byte behind.
    const int code = toc & 3;
    const int frames = code == 0 ? 1 : code < 3 ? 2 : frame_count_byte & 0x3F;
    return frame * frames;
}

}  // namespace kvx::opus
