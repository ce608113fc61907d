// The identification header that opens an Opus stream (RFC 7845 5.1), in an Ogg file's first packet or a Matroska
// track's codec private data. Nothing here decodes Opus: the header describes it for a host that copies it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "primitives/bitstream/byte_order.h"

namespace kvx::opus {

inline constexpr std::string_view kMagic = "OpusHead";
/// Opus is decoded at this rate whatever rate its source had, and its granule positions count samples at it (RFC 7845
/// 4).
inline constexpr int kDecodingRate = 48000;

struct IdentificationHeader {
    int channel_count = 0;
    int pre_skip = 0;  ///< Samples at kDecodingRate that a decoder leaves out first
    int channel_mapping_family = 0;

    /// Families 0 and 1 place the channels as Vorbis does (5.1.1.2); others leave their speakers to the application.
    bool places_channels_as_vorbis() const { return channel_mapping_family <= 1; }
};

/// Refuses bytes that don't open with kMagic, and a header that they cut short.
std::optional<IdentificationHeader> parse_identification_header(ByteSpan bytes);

}  // namespace kvx::opus
