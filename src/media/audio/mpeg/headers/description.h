// Describes an MPEG audio track from a frame header.
#pragma once

#include "media/audio/mpeg/headers/frame_header.h"
#include "media/core/stream_records.h"

namespace kvx::mpa {

inline AudioStreamType stream_type_of(const FrameHeader& header) {
    using enum AudioStreamType;
    constexpr AudioStreamType kTypes[2][3] = {{kMpeg1Layer1, kMpeg1Layer2, kMpeg1Layer3},
                                              {kMpeg2Layer1, kMpeg2Layer2, kMpeg2Layer3}};
    return kTypes[header.is_lsf()][header.layer - 1];
}

}  // namespace kvx::mpa
