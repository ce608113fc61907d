/*
 * Supplies the DTS core header parsing with which `AudioFrameReader` finds, sizes and times
 * frames, and wraps that reader in a `TaggedAudioSplitter` to make the demuxer.
 */
#include "containers/elementary/dts_splitter.h"

#include "containers/elementary/audio_frame_reader.h"
#include "containers/elementary/tagged_audio_splitter.h"
#include "media/audio/dts/core_header.h"

namespace kovix::codecs {
namespace {

class DTSStreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        if (!firstFrame(source)) return nullptr;
        // Parsed again because `parseHeader` passes on only size, samples and rate, not channels
        // or bit rate; the dereference relies on `firstFrame` having left the source at a header
        // that parses.
        const kvx::dts::CoreHeader header = *kvx::dts::parse_core_header(source.peek(kvx::dts::kHeaderSize));
        return describe(StreamType::Dts, StreamSubType::None, header.sample_rate, header.channels, header.bit_rate);
    }

private:
    std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        const std::optional<kvx::dts::CoreHeader> header = kvx::dts::parse_core_header(bytes);
        if (!header) return std::nullopt;
        return kvx::SoundFrame{header->frame_size, header->samples, header->sample_rate};
    }
    size_t headerBytes() const override { return kvx::dts::kHeaderSize; }
    // Shifting the 32-bit word right by 24 leaves its top byte, which the search looks for first.
    uint8_t syncByte() const override { return kvx::dts::kSyncWord >> 24; }
};

}  // namespace

Ref<Demuxer> create_dts_splitter() {
    return make_ref<TaggedAudioSplitter<DTSStreamReader>>("dts-demuxer");
}

}  // namespace kovix::codecs
