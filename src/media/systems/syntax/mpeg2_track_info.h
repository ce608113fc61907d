// A track of an MPEG systems stream.
#pragma once

#include <optional>
#include <string>

#include "media/core/track_info.h"
#include "media/systems/syntax/lpcm.h"

namespace kvx {

/// Kinds of data track besides teletext, which is `TrackType::kData`.
inline constexpr auto kSubPictureTrack = static_cast<TrackType>(0x10000000);
inline constexpr auto kPrivateStream2Track = static_cast<TrackType>(0x20000000);
inline constexpr auto kVbiTrack = static_cast<TrackType>(0xC0000000);

struct Mpeg2TrackInfo : TrackInfo {
    KVX_CLASS_IDENTITY(Mpeg2TrackInfo, TrackInfo);

    int program_number = 0;
    /// Counts the tracks in the order of their first frames; -1 until then.
    int announcement_number = -1;
    /// How an LPCM track is coded: the kind from its stream type, the format once a packet has told.
    systems::LpcmCoding lpcm_coding = systems::LpcmCoding::kDvd;
    std::optional<systems::LpcmFormat> lpcm_format;
    /// The channels of sound that nothing here decodes, as a descriptor states them, which its packets can't.
    bool channels_stated = false;

    bool is_announced() const { return announcement_number >= 0; }
};

}  // namespace kvx
