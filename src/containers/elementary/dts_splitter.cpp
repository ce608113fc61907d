#include "containers/elementary/dts_splitter.h"

#include "api/stream_info.h"
#include "containers/elementary/elementary_stream_splitter.h"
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

std::optional<CoreHeader> peek_header(StreamReader& source) {
    kvx::BitReader bits(source.peek(kHeaderBytes));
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

class DTSStreamReader final : public ElementaryStreamReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        const std::optional<CoreHeader> header = peek_header(source);
        if (!header || source.peek(header->frame_size).size() < header->frame_size) return nullptr;
        const Ref<AudioStreamInfo> info = create_audio_stream_info();
        info->setStreamType(StreamType::Dts);
        info->setStreamSubType(StreamSubType::None);
        info->setBitrate(header->bit_rate);
        info->setBitsPerSample(16);
        info->setSampleRate(header->sample_rate);
        info->setChannels(header->channels);
        return info;
    }

    int readFrame(StreamReader& source, MediaSample& sample) override {
        const std::optional<CoreHeader> header = peek_header(source);
        if (!header) return CodecError::EndOfStream;
        const double start_time = time_;
        time_ += static_cast<double>(header->samples) / header->sample_rate;
        return takeFrame(source, header->frame_size, start_time, time_, sample);
    }

private:
    double time_ = 0;
};

}  // namespace

Ref<Demuxer> create_dts_splitter() {
    return make_ref<ElementaryStreamSplitter<DTSStreamReader>>("dts-demuxer");
}

}  // namespace kovix::codecs
