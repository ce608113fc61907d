// MP4 behind the demultiplexer and multiplexer interfaces.
#pragma once

#include <string_view>

#include "api/demuxer.h"
#include "api/muxer.h"
#include "corvana/parameters.h"

namespace kovix::codecs {

/// "mp4-demuxer": MP4, QuickTime and 3GP, from a stream that can seek.
Ref<Demuxer> create_mp4_demuxer();

/// "mp4-muxer": H.264 and HEVC with start codes, MPEG-4, MPEG-1/2 and Motion JPEG video; AAC and MPEG audio. It takes
/// `Mp4MuxerParams`. The first sample of a raw AAC input is its AudioSpecificConfig.
Ref<Muxer> create_mp4_muxer();

/// The `Mp4MuxerParams` of a host's parameter list, which may be null, for the file of this name (empty for a host's
/// stream): one named ".mov", in any case, is a QuickTime movie, whose boxes take the forms that QuickTime's players
/// read. Null where neither a list nor the name asks for anything.
Ref<MuxerParams> make_mp4_muxer_params_for(const corvana::ParameterList* list, std::u16string_view file_name);

}  // namespace kovix::codecs
