// The text forms of the public codes and of whole descriptions, for error hints.
#pragma once

#include <string>

#include "corvana/stream_info.h"

namespace kovix::codecs {

// Each gives a constant text, which is empty for a code that has none.
const char* media_type_text(int media_type);
const char* stream_type_text(int stream_type);
const char* stream_subtype_text(int subtype);
const char* color_format_text(int color_format);
const char* bitrate_mode_text(int mode);
const char* scan_type_text(int scan_type);

/// A channel layout as hints name it, such as "speakers 0x3F".
std::string speakers_text(int channel_layout);
/// A sound as refusals name it, such as "2 channels at 48000 Hz".
std::string sound_text(int channels, int rate);

/// One line, such as "stream { Audio, type: AAC, subtype: AAC_ADTS, sample rate: 48000, ... };".
std::string describeStreamInfo(const StreamInfo& info);

}  // namespace kovix::codecs
