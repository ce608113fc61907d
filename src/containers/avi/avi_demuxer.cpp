#include "containers/avi/avi_demuxer.h"

#include "containers/bridge/kvx_demuxer_base.h"
#include "media/avi/avi_splitter.h"

namespace kovix::codecs {
namespace {

class AviDemuxer final : public KvxDemuxerBase {
public:
    AviDemuxer() : KvxDemuxerBase("avi-demuxer") {}

private:
    std::unique_ptr<kvx::Splitter> createSplitter() override { return std::make_unique<kvx::AVISplitter>(); }
    bool needsSeekableInput() const override { return true; }
    /// The chunks of a stream follow each other at its rate, in the order in which they are decoded.
    bool timesPicturesByDecoding(int) const override { return true; }
};

}  // namespace

Ref<Demuxer> create_avi_demuxer() {
    return make_ref<AviDemuxer>();
}

}  // namespace kovix::codecs
