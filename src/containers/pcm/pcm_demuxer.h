// Reads audio without a header: linear PCM, A-law or µ-law, in samples of 50 milliseconds.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// Required, since the data says nothing about itself.
struct PcmDemuxerParams : DemuxerParams {
    Ref<AudioStreamInfo> description;
};

Ref<Demuxer> create_pcm_demuxer();

}  // namespace kovix::codecs
