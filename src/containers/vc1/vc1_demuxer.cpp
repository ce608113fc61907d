/*
 * Offers `kvx::VC1Splitter` as a `Demuxer`, supplying only a name and the splitter and leaving all
 * else to `KvxDemuxerBase`.
 */
#include "containers/vc1/vc1_demuxer.h"

#include "containers/bridge/kvx_demuxer_base.h"
#include "media/vc1/splitter/vc1_splitter.h"

namespace kovix::codecs {
namespace {

class VC1SplitterImpl final : public KvxDemuxerBase {
public:
    VC1SplitterImpl() : KvxDemuxerBase("vc1-demuxer") {}

private:
    std::unique_ptr<kvx::Splitter> createSplitter() override { return std::make_unique<kvx::VC1Splitter>(); }
};

}  // namespace

Ref<Demuxer> create_vc1_demuxer() {
    return make_ref<VC1SplitterImpl>();
}

}  // namespace kovix::codecs
