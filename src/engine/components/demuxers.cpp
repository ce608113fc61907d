#include <initializer_list>

#include "containers/pcm/pcm_demuxer.h"
#include "containers/wav/wav_demuxer.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using namespace StreamType;

struct DemuxerRow {
    int container_type;
    Ref<Demuxer> (*create)();
};

// clang-format off
constexpr std::initializer_list<DemuxerRow> kDemuxers = {
    {Lpcm, create_pcm_demuxer},
    {AlawPcm, create_pcm_demuxer},
    {MulawPcm, create_pcm_demuxer},
    {Wave, create_wav_demuxer},
};

constexpr std::initializer_list<DemuxerRow> kPushDemuxers = {
};
// clang-format on

Ref<Demuxer> create_from(std::initializer_list<DemuxerRow> table, int container_type) {
    for (const DemuxerRow& row : table) {
        if (row.container_type != container_type) continue;
        Ref<Demuxer> demuxer = row.create();
        demuxer->setContainerType(container_type);
        return demuxer;
    }
    return nullptr;
}

}  // namespace

Ref<Demuxer> demuxerForContainer(int container_type) {
    return create_from(kDemuxers, container_type);
}

Ref<Demuxer> create_push_demuxer(int container_type) {
    return create_from(kPushDemuxers, container_type);
}

}  // namespace kovix::corvana
