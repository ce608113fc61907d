#include "containers/elementary/dts_splitter.h"

#include "containers/elementary/audio_frame_reader.h"
#include "primitives/bitstream/bit_reader.h"

namespace kovix::codecs {
namespace {

// ETSI TS 102 114, 5.3.1
constexpr uint32_t kSyncWord = 0x7FFE8001;
constexpr size_t kHeaderBytes = 11;
constexpr int kSamplesPerBlock = 32;
constexpr int kChannelsByMode[] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
constexpr int kSampleRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
constexpr int kKilobitRates[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,  320,  384,
                                   448,  512,  576,  640,  768,  960,  1024, 1152, 1280, 1344, 1408,
                                   1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    0,    0};

struct CoreHeader {
    int samples;
    size_t frame_size;
    int channels;
    int sample_rate;
    int bit_rate;
};

std::optional<CoreHeader> parse_header(std::span<const uint8_t> bytes) {
    kvx::BitReader bits(bytes);
    if (bits.read(32) != kSyncWord) return std::nullopt;
    bits.skip(7);  // FTYPE, SHORT, CPF
    CoreHeader header;
    header.samples = (bits.read(7) + 1) * kSamplesPerBlock;
    header.frame_size = bits.read(14) + 1;
    const size_t mode = bits.read(6);
    header.sample_rate = kSampleRates[bits.read(4)];
    header.bit_rate = 1000 * kKilobitRates[bits.read(5)];
    bits.skip(10);
    const int low_frequency = bits.read(2);
    header.channels = mode < std::size(kChannelsByMode) ? kChannelsByMode[mode] : 0;
    header.channels += low_frequency == 1 || low_frequency == 2;
    if (bits.overrun() || header.sample_rate == 0) return std::nullopt;
    return header;
}

class DTSStreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        if (!firstFrame(source)) return nullptr;
        const CoreHeader header = *parse_header(source.peek(kHeaderBytes));
        return describe(StreamType::Dts, StreamSubType::None, header.sample_rate, header.channels, header.bit_rate);
    }

private:
    std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        const std::optional<CoreHeader> header = parse_header(bytes);
        if (!header) return std::nullopt;
        return kvx::SoundFrame{header->frame_size, header->samples, header->sample_rate};
    }
    size_t headerBytes() const override { return kHeaderBytes; }
    uint8_t syncByte() const override { return kSyncWord >> 24; }
};

}  // namespace

Ref<Demuxer> create_dts_splitter() {
    return make_ref<ElementaryStreamSplitter<DTSStreamReader>>("dts-demuxer");
}

}  // namespace kovix::codecs
