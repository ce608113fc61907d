#include "containers/mp4/mp4_components.h"

#include "containers/bridge/kvx_demuxer_base.h"
#include "media/mp4/mp4_splitter.h"

namespace kovix::codecs {
namespace {

class Mp4Demuxer final : public KvxDemuxerBase {
public:
    Mp4Demuxer() : KvxDemuxerBase("mp4-demuxer") {}

private:
    std::unique_ptr<kvx::Splitter> createSplitter() override { return std::make_unique<kvx::MP4Splitter>(); }

    void completeSplitterInfo(const kvx::SplitterInfo& container, SplitterInfo& info) override {
        for (size_t index = 0; index < container.tracks.size(); ++index) {
            if (const auto* track = kvx::MP4TrackInfo::DynamicCast(container.tracks[index]))
                info.streams[index].isPresented = track->track_enabled;
        }
    }
};

}  // namespace

Ref<Demuxer> create_mp4_demuxer() {
    return make_ref<Mp4Demuxer>();
}

}  // namespace kovix::codecs
