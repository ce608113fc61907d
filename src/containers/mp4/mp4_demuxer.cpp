/*
 * Plugs `kvx::MP4Splitter` into `KvxDemuxerBase` and adds what only MP4 tracks tell.
 * `completeSplitterInfo` notes for each track whether its pictures are in decoding order, and
 * `timesPicturesByDecoding` answers from those notes, so its answers are false until the former
 * has run.
 */
#include "containers/mp4/mp4_components.h"

#include <vector>

#include "containers/bridge/kvx_demuxer_base.h"
#include "media/mp4/mp4_splitter.h"

namespace kovix::codecs {
namespace {

class Mp4Demuxer final : public KvxDemuxerBase {
public:
    Mp4Demuxer() : KvxDemuxerBase("mp4-demuxer") {}

private:
    std::unique_ptr<kvx::Splitter> createSplitter() override { return std::make_unique<kvx::MP4Splitter>(); }
    bool needsSeekableInput() const override { return true; }

    /// Packed B-VOPs, which a file keeps in the order of decoding where nothing unpacked them.
    bool timesPicturesByDecoding(int stream_index) const override {
        // The sign is tested before the cast, which would turn -1 into a huge index; an index past
        // the last track gives false.
        return stream_index >= 0 && static_cast<size_t>(stream_index) < in_decoding_order_.size() &&
               in_decoding_order_[stream_index];
    }

    void completeSplitterInfo(const kvx::SplitterInfo& container, SplitterInfo& info) override {
        // Starts all over at false, which a track that is no `MP4TrackInfo` keeps.
        in_decoding_order_.assign(container.tracks.size(), false);
        for (size_t index = 0; index < container.tracks.size(); ++index) {
            if (const auto* track = kvx::MP4TrackInfo::DynamicCast(container.tracks[index])) {
                // Needs `info.streams` to hold an entry at the track's own index already.
                info.streams[index].isPresented = track->track_enabled;
                in_decoding_order_[index] = track->in_decoding_order;
            }
        }
    }

    std::vector<bool> in_decoding_order_;  ///< By stream
};

}  // namespace

Ref<Demuxer> create_mp4_demuxer() {
    return make_ref<Mp4Demuxer>();
}

}  // namespace kovix::codecs
