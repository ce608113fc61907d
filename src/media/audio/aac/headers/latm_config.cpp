#include "media/audio/aac/headers/latm_config.h"

#include <vector>

namespace kvx::aac {
namespace {

constexpr uint32_t kSyncword = 0x2B7;
constexpr size_t kSyncHeaderBytes = 3;  ///< syncword (11 bits) and audioMuxLengthBytes (13 bits)

/// LatmGetValue()
uint32_t latm_value(BitReader& bits) {
    const int bytes_for_value = static_cast<int>(bits.read(2));
    uint32_t value = 0;
    for (int i = 0; i <= bytes_for_value; ++i) value = value << 8 | bits.read(8);
    return value;
}

/// The bits from where `bits` stands on, moved to begin a byte, as the configuration's reader takes them.
std::vector<uint8_t> aligned_rest(BitReader& bits) {
    std::vector<uint8_t> bytes;
    while (bits.bits_left() >= 8) bytes.push_back(static_cast<uint8_t>(bits.read(8)));
    if (const ptrdiff_t left = bits.bits_left(); left > 0)
        bytes.push_back(static_cast<uint8_t>(bits.read(static_cast<int>(left)) << (8 - left)));
    return bytes;
}

}  // namespace

std::optional<size_t> loas_frame_size(ByteSpan bytes) {
    if (bytes.size() < kSyncHeaderBytes) return std::nullopt;
    BitReader bits(bytes);
    if (bits.read(11) != kSyncword) return std::nullopt;
    return kSyncHeaderBytes + bits.read(13);
}

std::optional<AudioSpecificConfig> latm_stream_config(ByteSpan frame) {
    const std::optional<size_t> size = loas_frame_size(frame);
    if (!size || *size > frame.size()) return std::nullopt;
    BitReader bits(frame.subspan(kSyncHeaderBytes, *size - kSyncHeaderBytes));
    // AudioMuxElement(1) and StreamMuxConfig(), up to the first layer's configuration.
    if (bits.read_flag()) return std::nullopt;  // useSameStreamMux
    const bool audio_mux_version = bits.read_flag();
    if (audio_mux_version && bits.read_flag()) return std::nullopt;  // audioMuxVersionA
    if (audio_mux_version) latm_value(bits);                         // taraBufferFullness
    bits.skip(1 + 6 + 4 + 3);                 // allStreamsSameTimeFraming, numSubFrames, numProgram, numLayer
    if (audio_mux_version) latm_value(bits);  // ascLen; the configuration follows it alike
    if (bits.overrun()) return std::nullopt;
    const std::vector<uint8_t> config = aligned_rest(bits);
    return aac_read_audio_specific_config(config);
}

}  // namespace kvx::aac
