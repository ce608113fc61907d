// Reads the parameter sets of H.265 (7.3.2) as far as the configuration record needs them.
// `bits` stands behind the unit's header. A parse that meets bad data stops and keeps what it has found.
#pragma once

#include <optional>

#include "media/core/color_format.h"
#include "media/hevc/hevc_configuration.h"
#include "media/video/vui/sample_aspect_ratio.h"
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

/// What a sequence parameter set tells of how its pictures are shown, for a stream that nothing here decodes.
struct SequenceDescription {
    PictureSize size;
    ColorFormat color_format = ColorFormat::kYuv420;  ///< Of chroma_format_idc (Table 6-1)
    h26x::SampleAspectRatio sample_aspect;            ///< Square where the video usability information states none
    /// Pictures a second, as vui_time_scale / vui_num_units_in_tick states it (E.3.1); 0 where it isn't stated, or
    /// where the pictures are fields.
    double picture_rate = 0;
};

/// Of a whole SPS unit, with its header; none where its size doesn't read.
std::optional<SequenceDescription> describe_sequence(ByteSpan sps);

}  // namespace kvx::hevc
