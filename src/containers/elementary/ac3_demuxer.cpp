#include "containers/elementary/ac3_demuxer.h"

#include "containers/elementary/audio_frame_reader.h"
#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kovix::codecs {
namespace {

using namespace kvx::ac3;

class AC3StreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        const std::optional<SyncInfo> sync = parse_sync_info(source.peek(kSyncInfoSize));
        if (!sync) return nullptr;
        const std::span<const uint8_t> frame = source.peek(sync->frame_size());
        if (frame.size() < sync->frame_size()) return nullptr;
        kvx::BitReader bits(frame.subspan(kSyncInfoSize));
        return describe(StreamType::Ac3, StreamSubType::None, sync->sample_rate(), parse_coding_mode(bits).channels(),
                        sync->bit_rate());
    }

    int readFrame(StreamReader& source, MediaSample& sample) override {
        const std::optional<SyncInfo> sync = parse_sync_info(source.peek(kSyncInfoSize));
        if (!sync) return CodecError::EndOfStream;
        return takeAudioFrame(source, sync->frame_size(), kSamplesPerFrame, sync->sample_rate(), sample);
    }
};

}  // namespace

Ref<Demuxer> create_ac3_demuxer() {
    return make_ref<ElementaryStreamSplitter<AC3StreamReader>>("ac3-demuxer");
}

}  // namespace kovix::codecs
