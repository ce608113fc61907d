#include "media/audio/dts/core_header.h"

#include <algorithm>
#include <iterator>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::dts {
namespace {

constexpr int kSamplesPerBlock = 32;
/// By AMODE (Table 5-4); codes 16 to 63 are user-defined.
constexpr int kChannelsByMode[] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
/// By SFREQ (Table 5-5); 0 marks an invalid code.
constexpr int kSampleRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
/// By RATE (Table 5-7); the last three are open, variable and lossless.
constexpr int kBitRates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                               256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                               960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                               1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};

}  // namespace

std::optional<CoreHeader> parse_core_header(ByteSpan bytes) {
    BitReader bits(bytes.first(std::min(bytes.size(), kHeaderSize)));
    if (bits.read(32) != kSyncWord) return std::nullopt;
    bits.skip(7);  // FTYPE, SHORT, CPF
    CoreHeader header;
    header.samples = (static_cast<int>(bits.read(7)) + 1) * kSamplesPerBlock;
    header.frame_size = bits.read(14) + 1;
    const uint32_t amode = bits.read(6);
    header.sample_rate = kSampleRates[bits.read(4)];
    header.bit_rate = kBitRates[bits.read(5)];
    bits.skip(10);  // FixedBit, DYNF, TIMEF, AUXF, HDCD, EXT_AUDIO_ID, EXT_AUDIO, ASPF
    const uint32_t lff = bits.read(2);
    if (amode < std::size(kChannelsByMode)) header.channels = kChannelsByMode[amode] + (lff == 1 || lff == 2);
    if (bits.overrun() || header.sample_rate == 0) return std::nullopt;
    return header;
}

}  // namespace kvx::dts
