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
        const std::optional<FrameHeader> header = synchronize(source);
        if (!header || source.peek(header->frame_size()).size() < header->frame_size()) return nullptr;
        const StreamChannels channels = *decoded_channels_of(source.peek(header->frame_size()));
        const Ref<AudioStreamInfo> info = describe(StreamType::MpegAudio, kSubtypes[header->layer - 1],
                                                   header->sample_rate(), channels.count, header->bit_rate());
        info->setChannelLayout(static_cast<int>(channels.mask));
        return info;
    }

    int readFrame(StreamReader& source, MediaSample& sample) override {
        std::optional<FrameHeader> header = headerAt(source, 0);
        if (!header) header = synchronize(source);
        if (!header) return CodecError::EndOfStream;
        return takeAudioFrame(source, header->frame_size(), header->samples_per_frame(), header->sample_rate(), sample);
    }

private:
    static constexpr int kChainedFrames = 5;
    static constexpr size_t kMaxJunk = 10 << 20;
    static constexpr size_t kMaxBytesWithoutSyncWord = 512 << 10;

    static std::optional<FrameHeader> headerAt(StreamReader& source, size_t offset) {
        const std::span<const uint8_t> bytes = source.peek(offset + kHeaderSize);
        const std::optional<FrameHeader> header = parse_frame_header(bytes.subspan(std::min(offset, bytes.size())));
        return header && !header->is_free_format() ? header : std::nullopt;
    }

    /// Whether several frames follow each other from here, or at least one up to the end.
    static bool startsChain(StreamReader& source) {
        size_t offset = 0;
        for (int frame = 0; frame < kChainedFrames; ++frame) {
            const std::optional<FrameHeader> header = headerAt(source, offset);
            if (!header) return frame > 0 && source.peek(offset + kHeaderSize).size() < offset + kHeaderSize;
            offset += header->frame_size();
        }
        return true;
    }

    static std::optional<FrameHeader> synchronize(StreamReader& source) {
        for (size_t junk = 0, gap = 0; junk < kMaxJunk && gap < kMaxBytesWithoutSyncWord; ++junk, ++gap) {
            const std::span<const uint8_t> bytes = source.peek(kHeaderSize);
            if (bytes.size() < kHeaderSize) break;
            if (bytes[0] == 0xFF && bytes[1] >= 0xE0) {
                if (startsChain(source)) return headerAt(source, 0);
                gap = 0;
            }
            source.skip(1);
        }
        return std::nullopt;
    }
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
