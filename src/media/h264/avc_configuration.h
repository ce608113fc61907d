// The AVCDecoderConfigurationRecord of ISO/IEC 14496-15 ("avcC"): the parameter sets of a stream whose NAL units are
// prefixed with their lengths.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::h264 {

struct AvcConfiguration {
    int profile_idc = 0;
    uint8_t constraint_flags = 0;
    int level_idc = 0;
    int length_size = 4;  ///< Bytes in front of each NAL unit, 1 to 4.
    // Whole NAL units. They point into the record that was parsed.
    std::vector<ByteSpan> sequence_parameter_sets;
    std::vector<ByteSpan> picture_parameter_sets;
};

/// Fails when the record is too short for the parameter sets that it announces. Empty sets are left out.
std::optional<AvcConfiguration> parse_avc_configuration(ByteSpan record);

/// Takes one length-prefixed NAL unit off the front of `data`; a length beyond the data is cut to it.
/// Gives nothing, and leaves `data` alone, when not even the length is there.
std::optional<ByteSpan> take_length_prefixed_unit(ByteSpan& data, int length_size);

}  // namespace kvx::h264
