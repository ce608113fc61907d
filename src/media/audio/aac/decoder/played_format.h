// The rate and the channels that AAC plays at, where SBR and parametric stereo stand in the sound without its
// configuration or headers telling of them (ISO/IEC 14496-3, implicit signalling): an ADTS header can't, and
// an AudioSpecificConfig need not. Only the payloads of fill elements tell of them, so the readers that describe such
// a stream parse its first frame, without making its sound.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::aac {

struct PlayedFormat {
    int sample_rate;
    int channels;
};

/// Of ADTS frames at the start of a stream: enough for the first that damage didn't spoil, behind those that it did.
inline constexpr size_t kPlayedFormatBytes = 16384;

/// As the decoder plays the ADTS frames at the start of `frames`, from the first that isn't damaged: nothing where
/// none of the first few can be decoded.
std::optional<PlayedFormat> played_format_of_adts(ByteSpan frames);

/// As the decoder plays `access_units`, the first raw data blocks of a stream of this AudioSpecificConfig, from the
/// first that isn't damaged: nothing where none of the first few can be decoded.
std::optional<PlayedFormat> played_format_of_access_units(ByteSpan config, std::span<const ByteSpan> access_units);

}  // namespace kvx::aac
