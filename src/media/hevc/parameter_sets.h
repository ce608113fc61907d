// Reads the parameter sets of H.265 (7.3.2) as far as the configuration record needs them.
// `bits` stands behind the unit's header. A parse that meets bad data stops and keeps what it has found.
#pragma once

#include <optional>

#include "media/hevc/hevc_configuration.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::hevc {

void hevc_parse_vps(BitReader& bits, HevcConfigRecord& record);
void hevc_parse_sps(BitReader& bits, HevcConfigRecord& record);
void hevc_parse_pps(BitReader& bits, HevcConfigRecord& record);

/// Of a whole VPS, SPS or PPS unit, with its header: vps_video_parameter_set_id, sps_seq_parameter_set_id or
/// pps_pic_parameter_set_id. None for another unit or one cut short.
std::optional<uint32_t> parameter_set_id(ByteSpan nal_unit);

/// In luma samples, inside the conformance window (7.4.3.2.1).
struct PictureSize {
    int width;
    int height;
};

/// Of a whole SPS unit, with its header.
std::optional<PictureSize> picture_size(ByteSpan sps);

}  // namespace kvx::hevc
