// The configuration that AAC in the LOAS/LATM multiplex carries in band (ISO/IEC 14496-3 1.7), as broadcast transport
// streams have it. Nothing here decodes that multiplex: the configuration describes the sound for a host.
#pragma once

#include <optional>

#include "media/audio/aac/headers/audio_specific_config.h"

namespace kvx::aac {

/// The bytes of the AudioSyncStream frame that `bytes` begin with, as its syncword 0x2B7 and audioMuxLengthBytes tell
/// them. Nothing where no syncword stands there.
std::optional<size_t> loas_frame_size(ByteSpan bytes);

/// The AudioSpecificConfig of the first layer of the first program that the StreamMuxConfig of a frame states, where
/// the frame's AudioMuxElement has one of its own rather than taking the one before. Nothing for a frame that takes
/// it, or a version of the multiplex after the first two (audioMuxVersionA 1).
std::optional<AudioSpecificConfig> latm_stream_config(ByteSpan frame);

}  // namespace kvx::aac
