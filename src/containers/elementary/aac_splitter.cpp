#include "containers/elementary/aac_splitter.h"

#include "containers/elementary/audio_frame_reader.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/id3_skipper.h"

namespace kovix::codecs {
namespace {

using namespace kvx::aac;

class AdtsReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        if (!skipId3Tag(source)) return nullptr;
        const std::optional<AdtsHeader> header = nextHeader(source);
        if (!header || header->sample_rate() == 0) return nullptr;
        const std::span<const uint8_t> frame = source.peek(header->frame_length);
        if (frame.size() < header->frame_length) return nullptr;
        const auto layout = layout_of(*audio_specific_config_of_adts_frame(frame));
        sample_rate_ = header->sample_rate();

        const Ref<AudioStreamInfo> info =
            describe(StreamType::Aac, StreamSubType::AacAdts, sample_rate_, layout.channels, 0);
        info->setChannelLayout(static_cast<int>(layout.channel_mask));
        return info;
    }

    int readFrame(StreamReader& source, MediaSample& sample) override {
        const std::optional<AdtsHeader> header = nextHeader(source);
        if (!header) return CodecError::EndOfStream;
        return takeAudioFrame(source, header->frame_length, header->sample_count(), sample_rate_, sample);
    }

private:
    static bool skipId3Tag(StreamReader& source) {
        constexpr size_t kPieceBytes = 4096;
        kvx::Id3Skipper tag;
        while (const size_t bytes = tag.tag_bytes(source.peek(kPieceBytes)).value_or(0))
            if (!source.skip(static_cast<int64_t>(bytes))) return false;
        return true;
    }

    static std::optional<AdtsHeader> nextHeader(StreamReader& source) {
        return aac_read_adts_header(source.peek(AdtsHeader::kBytes));
    }

    int sample_rate_ = 0;
};

class AACSplitter final : public ElementaryStreamSplitter<AdtsReader> {
public:
    AACSplitter() : ElementaryStreamSplitter("aac-splitter") {}

    bool seek(double) override { return fail(CodecError::NotImplemented); }

private:
    void completeSplitterInfo(SplitterInfo& info, int64_t stream_bytes) override {
        StreamInfo& stream = *info.streams.front().streamInfo;
        if (stream.duration() > 0)
            stream.setBitrate(static_cast<int>(8 * static_cast<double>(stream_bytes) / stream.duration()));
    }
};

}  // namespace

Ref<Demuxer> create_aac_splitter() {
    return make_ref<AACSplitter>();
}

}  // namespace kovix::codecs
