#include "containers/elementary/mpa_demuxer.h"

#include "containers/elementary/audio_frame_reader.h"
#include "media/audio/mpeg/decoder/stream_channels.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "metadata/id3/id3_filter.h"
#include "metadata/id3/id3_metadata.h"

namespace kovix::codecs {
namespace {

using namespace kvx::mpa;

class MPAStreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        constexpr int kSubtypes[] = {StreamSubType::MpegAudioLayer1, StreamSubType::MpegAudioLayer2,
                                     StreamSubType::MpegAudioLayer3};
        const std::optional<AudioFrame> first = firstFrame(source);
        if (!first) return nullptr;
        const std::span<const uint8_t> frame = source.peek(first->size);
        if (frame.size() < first->size) return nullptr;
        const FrameHeader header = *parse_frame_header(frame);
        const StreamChannels channels = *decoded_channels_of(frame);
        const Ref<AudioStreamInfo> info = describe(StreamType::MpegAudio, kSubtypes[header.layer - 1],
                                                   header.sample_rate(), channels.count, header.bit_rate());
        info->setChannelLayout(static_cast<int>(channels.mask));
        return info;
    }

private:
    std::optional<AudioFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        const std::optional<FrameHeader> header = parse_frame_header(bytes);
        if (!header || header->is_free_format()) return std::nullopt;
        return AudioFrame{header->frame_size(), header->samples_per_frame(), header->sample_rate()};
    }
    size_t headerBytes() const override { return kHeaderSize; }
};

class MPADemuxer final : public ElementaryStreamSplitter<MPAStreamReader> {
public:
    MPADemuxer() : ElementaryStreamSplitter("mpeg-audio-demuxer") {}

    bool open(Stream* stream, const DemuxerParams* params) override {
        close();
        if (!stream || !stream->canSeek()) return ElementaryStreamSplitter::open(stream, params);
        if (!stream->isOpen()) return fail(CodecError::InvalidStream, "Stream is not opened.");
        const Ref<ID3Filter> filter = make_ref<ID3Filter>(*stream);
        if (!report(filter->attach())) return false;
        metadata_ = read_id3_metadata(filter->leadingTag(), filter->trailingTag());
        return ElementaryStreamSplitter::open(filter.get(), params);
    }

private:
    void completeSplitterInfo(SplitterInfo& info, int64_t) override { info.metadata = std::move(metadata_); }

    Ref<Metadata> metadata_;
};

}  // namespace

Ref<Demuxer> create_mpa_demuxer() {
    return make_ref<MPADemuxer>();
}

}  // namespace kovix::codecs
